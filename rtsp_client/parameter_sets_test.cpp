#include "parameter_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korb::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Nal(const Bytes& bytes, bool longStartCode = true) {
    Bytes out = longStartCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<Bytes> Units(const Bytes& buffer) {
    std::vector<Bytes> units;
    NalUnitReader reader(buffer.data(), buffer.size());
    const uint8_t* nal = nullptr;
    size_t n = 0;
    while (reader.Next(&nal, &n)) {
        units.emplace_back(nal, nal + n);
    }
    return units;
}

// Parameter sets as x264 and x265 write them (through ffmpeg).
const Bytes kSps264 = Nal(Hex("67640028acd940780227e5c044000003000400000300c83c60c658"));  // 1080p
const Bytes kPps264 = Nal(Hex("68ebe3cb22c0"));
// Slices: first_mb 0, slice type 7 (I) or 5 (P), PPS id 0.
const Bytes kIdr264 = Nal(Hex("65888480"), false);
const Bytes kSlice264 = Nal(Hex("419a0280"));
const Bytes kVps265 = Nal(Hex("40010c01ffff016000000300900000030000030078959809"));
const Bytes kSps265 = Nal(
    Hex("420101016000000300900000030000030078a003c08010e596566924caf0168080000003008000000c84"));
const Bytes kPps265 = Nal(Hex("4401c172b46240"));
// IDR_W_RADL 19, CRA 21, trailing picture 1; first slice flag and PPS id 0.
const Bytes kIdr265 = Nal(Hex("2601af00"));
const Bytes kCra265 = Nal(Hex("2a01af00"));
const Bytes kTrail265 = Nal(Hex("0201d000"));

TEST(NalUnitsTest, SplitsAnnexBWithBothStartCodeLengths) {
    Bytes buffer = Join({kPps264, kIdr264, kSlice264, Bytes{0, 0}});
    std::vector<Bytes> units = Units(buffer);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], Hex("68ebe3cb22c0"));
    EXPECT_EQ(units[1], Hex("65888480")) << "the zero before a long start code is not its";
    EXPECT_EQ(units[2], Hex("419a02800000")) << "zeros at the very end stay";
    EXPECT_TRUE(IsAnnexB(buffer.data(), buffer.size()));
    Bytes lengthPrefixed = {0, 0, 0, 4, 0x67, 1, 2, 3};
    EXPECT_FALSE(IsAnnexB(lengthPrefixed.data(), lengthPrefixed.size()));
    EXPECT_TRUE(Units(Bytes{1, 1, 0, 1, 0, 0}).empty());
    EXPECT_TRUE(Units(Bytes{}).empty());
}

TEST(NalUnitsTest, PictureSizeFromTheSequenceParameterSet) {
    struct Case {
        const char* name;
        bool h265;
        const char* sps;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {
        {"H.264 High 1080p, 8 rows cropped", false,
         "67640028acd940780227e5c044000003000400000300c83c60c658", 1920, 1080},
        {"H.264 Baseline 352x290", false, "6742c015d901609fe23011000003000100000300320f162e48", 352,
         290},
        {"H.264 interlaced 720x576", false, "6764001eacd940b424d8088000000300800000190f8a14cb", 720,
         576},
        {"H.264 4:4:4 with scaling matrices, 642x362", false,
         "67f4001e919b281485fc7cf808800000030080000019078b16cb", 642, 362},
        {"H.265 1080p, conformance window", true,
         "420101016000000300900000030000030078a003c08010e596566924caf0168080000003008000000c84",
         1920, 1080},
        {"H.265 350x290", true,
         "42010101600000030090000003000003003ca00b0804a75265959a4932bc05a02000000300200000030321",
         350, 290},
        {"H.265 4:2:2 352x288", true,
         "4201010408000003009d0800000300003cb00b08048596566924caf0168080000003008000000c84", 352,
         288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sps = Hex(c.sps);
        PictureSize size;
        ASSERT_TRUE(c.h265 ? ReadH265PictureSize(sps.data(), sps.size(), &size)
                           : ReadH264PictureSize(sps.data(), sps.size(), &size));
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        // Cut short anywhere, it does not parse (or still gives the same size).
        for (size_t n = 1; n < sps.size(); ++n) {
            PictureSize cut;
            bool ok = c.h265 ? ReadH265PictureSize(sps.data(), n, &cut)
                             : ReadH264PictureSize(sps.data(), n, &cut);
            if (ok) {
                EXPECT_LE(cut.width, 16384u);
                EXPECT_LE(cut.height, 16384u);
            }
        }
    }
    PictureSize size;
    Bytes pps = Hex("68ebe3cb22c0");
    EXPECT_FALSE(ReadH264PictureSize(pps.data(), pps.size(), &size));
}

// Sequence parameter sets the fuzzer made (a scaling-list delta of 2^31
// overflowed the list's arithmetic): they do not parse, or give a plausible
// size, and nothing overflows (the asan preset checks that).
TEST(NalUnitsTest, HostileSequenceParameterSetsAreRefused) {
    const char* const cases[] = {
        "67536100000003000003ffffff74703a2f2f7832363536cf",
        ("67536100000003000003ffffffffff0000030090009b03000300ffffffff687474703a2f2f78323635360030"
         "000183000d"),
        "67536100000003000003ffffffffffffffffffff687474703a2f2f7832363536cf",
        "67536100000003000003ffffffff3d00a40c16",
        "67536100000003000003ffffffffff696e0001",
        "676401",
    };
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        Bytes sps = Hex(hex);
        PictureSize size;
        if (ReadH264PictureSize(sps.data(), sps.size(), &size)) {
            EXPECT_GT(size.width, 0u);
            EXPECT_LE(size.width, 16384u);
            EXPECT_GT(size.height, 0u);
            EXPECT_LE(size.height, 16384u);
        }
    }
}

TEST(ParameterSetsTest, ScanLearnsTheSetsAndReadsTheSize) {
    ParameterSets sets(false);
    EXPECT_EQ(sets.Size().width, 0u);
    Bytes unit = Join({kSps264, kPps264, kIdr264});
    AccessUnit scan = sets.Scan(unit.data(), unit.size());
    EXPECT_TRUE(scan.keyPicture);
    EXPECT_TRUE(scan.parses);
    EXPECT_TRUE(scan.present[1] && scan.present[2]);
    EXPECT_EQ(sets.Size().width, 1920u);
    EXPECT_EQ(sets.Size().height, 1080u);
    EXPECT_EQ(sets.AnnexB(), Join({kSps264, kPps264}));
    // An SPS that does not parse is not kept.
    Bytes broken = Nal(Hex("6764"));
    sets.Scan(broken.data(), broken.size());
    EXPECT_EQ(sets.AnnexB(), Join({kSps264, kPps264}));
    EXPECT_EQ(sets.Size().width, 1920u);
}

TEST(ParameterSetsTest, KeyFrameGetsTheSetsItLacksInFront) {
    struct Case {
        const char* name;
        bool h265;
        Bytes learned;  // from the SDP or earlier frames
        Bytes frame;
        bool key;
        bool prepended;
    };
    const Case cases[] = {
        {"H.264 IDR without sets", false, Join({kSps264, kPps264}), kIdr264, true, true},
        {"H.264 IDR with its sets", false, Join({kSps264, kPps264}),
         Join({kSps264, kPps264, kIdr264}), true, false},
        {"H.264 IDR with SPS only", false, Join({kSps264, kPps264}), Join({kSps264, kIdr264}), true,
         true},
        {"H.264 sets unknown", false, kSps264, kIdr264, true, false},
        {"H.264 other slice is no key frame", false, Join({kSps264, kPps264}), kSlice264, false,
         true},
        {"H.265 IDR without sets", true, Join({kVps265, kSps265, kPps265}), kIdr265, true, true},
        {"H.265 CRA is a key picture", true, Join({kVps265, kSps265, kPps265}), kCra265, true,
         true},
        {"H.265 IDR lacking VPS", true, Join({kVps265, kSps265, kPps265}),
         Join({kSps265, kPps265, kIdr265}), true, true},
        {"H.265 trailing picture", true, Join({kVps265, kSps265, kPps265}), kTrail265, false, true},
        {"H.265 without VPS known", true, Join({kSps265, kPps265}), kIdr265, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterSets sets(c.h265);
        sets.Scan(c.learned.data(), c.learned.size());
        AccessUnit unit = sets.Scan(c.frame.data(), c.frame.size());
        EXPECT_EQ(unit.keyPicture, c.key);
        Bytes out = {9, 9, 9};  // what was there before goes
        bool prepended = sets.PrependMissing(c.frame.data(), c.frame.size(), unit, &out);
        EXPECT_EQ(prepended, c.prepended);
        if (prepended) {
            Bytes expected = c.h265 ? Join({kVps265, kSps265, kPps265, c.frame})
                                    : Join({kSps264, kPps264, c.frame});
            EXPECT_EQ(out, expected);
        }
    }
}

// A unit parses as the codec only with a slice that refers to a known
// picture parameter set; random bytes, a lost PPS or a slice of the other
// codec do not.
TEST(ParameterSetsTest, OnlyUnitsOfTheStreamsCodecParse) {
    struct Case {
        const char* name;
        bool h265;
        Bytes learned;
        Bytes frame;
        bool parses;
    };
    const Case cases[] = {
        {"H.264 slice, PPS known", false, Join({kSps264, kPps264}), kSlice264, true},
        {"H.264 slice, PPS unknown", false, kSps264, kSlice264, false},
        {"H.264 slice of PPS 5, only 0 known", false, Join({kSps264, kPps264}), Nal(Hex("41cd")),
         false},  // ue 0, ue 0, ue 5
        {"H.264 parameter sets alone", false, Join({kSps264, kPps264}), Join({kSps264, kPps264}),
         false},
        {"H.264 forbidden bit", false, Join({kSps264, kPps264}), Nal(Hex("c19a0280")), false},
        {"H.264 IDR with a P slice", false, Join({kSps264, kPps264}), Nal(Hex("659a0280")), false},
        {"H.264 IDR of no reference", false, Join({kSps264, kPps264}), Nal(Hex("05888480")), false},
        {"H.264 data partition outside Extended", false, Join({kSps264, kPps264}),
         Nal(Hex("429a0280")), false},
        {"no start code", false, Join({kSps264, kPps264}), Hex("419a02800000"), false},
        {"H.265 trailing picture", true, Join({kVps265, kSps265, kPps265}), kTrail265, true},
        {"H.265 temporal id 0", true, Join({kVps265, kSps265, kPps265}), Nal(Hex("0200d000")),
         false},
        {"H.265 reserved type 45", true, Join({kVps265, kSps265, kPps265}), Nal(Hex("5a01d000")),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterSets sets(c.h265);
        sets.Scan(c.learned.data(), c.learned.size());
        EXPECT_EQ(sets.Scan(c.frame.data(), c.frame.size()).parses, c.parses);
    }
    // Random payloads behind a start code (what a depacketiser makes of
    // garbage) seldom parse; that they decode is checked as well before
    // an opening counts as delivering video.
    ParameterSets sets(false);
    Bytes known = Join({kSps264, kPps264});
    sets.Scan(known.data(), known.size());
    uint32_t state = 12345;
    int parsed = 0;
    for (int i = 0; i < 1000; ++i) {
        Bytes garbage(1400);
        for (uint8_t& b : garbage) {
            state = state * 1103515245u + 12345u;
            b = static_cast<uint8_t>(state >> 24);
        }
        garbage.insert(garbage.begin(), {0, 0, 0, 1});
        parsed += sets.Scan(garbage.data(), garbage.size()).parses ? 1 : 0;
    }
    EXPECT_LT(parsed, 20);
}

TEST(ParameterSetsTest, NewestSetOfEachKindWins) {
    ParameterSets sets(false);
    const Bytes newerSps = Nal(Hex("6742c015d901609fe23011000003000100000300320f162e48"));
    Bytes first = Join({kSps264, kPps264});
    Bytes second = Join({newerSps, kIdr264});
    sets.Scan(first.data(), first.size());
    sets.Scan(second.data(), second.size());
    EXPECT_EQ(sets.AnnexB(), Join({newerSps, kPps264}));
    EXPECT_EQ(sets.Size().width, 352u);
    EXPECT_EQ(sets.Size().height, 290u);
}

}  // namespace
}  // namespace korb::rtsp
