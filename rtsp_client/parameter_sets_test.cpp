#include "parameter_sets.h"

#include <gtest/gtest.h>

#include <vector>

namespace korb::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Nal(std::initializer_list<uint8_t> bytes, bool longStartCode = true) {
    Bytes out = longStartCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
    out.insert(out.end(), bytes);
    return out;
}

std::vector<Bytes> Units(const Bytes& buffer) {
    std::vector<Bytes> units;
    ForEachNalUnit(buffer.data(), buffer.size(),
                   [&](const uint8_t* nal, size_t n) { units.emplace_back(nal, nal + n); });
    return units;
}

// H.264: SPS 0x67, PPS 0x68, IDR slice 0x65, other slice 0x41.
const Bytes kSps264 = Nal({0x67, 0x42, 0x00, 0x1e});
const Bytes kPps264 = Nal({0x68, 0xce, 0x3c, 0x80});
const Bytes kIdr264 = Nal({0x65, 0x88, 0x84}, false);
const Bytes kSlice264 = Nal({0x41, 0x9a, 0x02});
// H.265: VPS type 32 (0x40 0x01), SPS 33 (0x42 0x01), PPS 34 (0x44 0x01),
// IDR_W_RADL 19 (0x26 0x01), CRA 21 (0x2a 0x01), trailing picture 1 (0x02 0x01).
const Bytes kVps265 = Nal({0x40, 0x01, 0x0c});
const Bytes kSps265 = Nal({0x42, 0x01, 0x01});
const Bytes kPps265 = Nal({0x44, 0x01, 0xc1});
const Bytes kIdr265 = Nal({0x26, 0x01, 0xaf});
const Bytes kCra265 = Nal({0x2a, 0x01, 0xaf});
const Bytes kTrail265 = Nal({0x02, 0x01, 0xd0});

TEST(ParameterSetsTest, SplitsAnnexBWithBothStartCodeLengths) {
    Bytes buffer = Join({kSps264, kIdr264, kSlice264});
    std::vector<Bytes> units = Units(buffer);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], Bytes({0x67, 0x42, 0x00, 0x1e}));
    EXPECT_EQ(units[1], Bytes({0x65, 0x88, 0x84}));
    EXPECT_EQ(units[2], Bytes({0x41, 0x9a, 0x02}));
    EXPECT_TRUE(IsAnnexB(buffer.data(), buffer.size()));
    Bytes lengthPrefixed = {0, 0, 0, 4, 0x67, 1, 2, 3};
    EXPECT_FALSE(IsAnnexB(lengthPrefixed.data(), lengthPrefixed.size()));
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
        sets.Learn(c.learned.data(), c.learned.size());
        EXPECT_EQ(sets.HoldsKeyPicture(c.frame.data(), c.frame.size()), c.key);
        Bytes out;
        bool prepended = sets.PrependMissing(c.frame.data(), c.frame.size(), &out);
        EXPECT_EQ(prepended, c.prepended);
        if (prepended) {
            Bytes expected = c.h265 ? Join({kVps265, kSps265, kPps265, c.frame})
                                    : Join({kSps264, kPps264, c.frame});
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(ParameterSetsTest, NewestSetOfEachKindWins) {
    ParameterSets sets(false);
    const Bytes newerSps = Nal({0x67, 0x64, 0x00, 0x28});
    Bytes first = Join({kSps264, kPps264});
    Bytes second = Join({newerSps, kIdr264});
    sets.Learn(first.data(), first.size());
    sets.Learn(second.data(), second.size());
    EXPECT_EQ(sets.AnnexB(), Join({newerSps, kPps264}));
}

}  // namespace
}  // namespace korb::rtsp
