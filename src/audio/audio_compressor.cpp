#include "audio/audio_compressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korb {

// ---------------------------------------------------------------------------
// G.726 tables, indexed by the quantiser magnitude |I|. Log-domain values are
// in units of 1/128, W(I) in units of 1/16, F(I) as integers; the thresholds
// are the lower edges of |I| = 1, 2, ... on the normalised log input DLN.

namespace {

template <int kBits>
struct Rate;

template <>
struct Rate<2> {
    static constexpr int kThresholds[] = {261};
    static constexpr int kDqln[] = {116, 365};
    static constexpr int kW[] = {-22, 439};
    static constexpr int kF[] = {0, 7};
    // Every rate but 16 kbit/s has a zero-output level |I| = 0; its positive
    // code (all zeros) is never sent, the all-ones code stands for it.
    static constexpr bool kZeroLevel = false;
    // The 40 kbit/s rate leaks the zero coefficients more slowly.
    static constexpr int kBLeakShift = 8;
};

template <>
struct Rate<3> {
    static constexpr int kThresholds[] = {8, 218, 331};
    static constexpr int kDqln[] = {-2048, 135, 273, 373};
    static constexpr int kW[] = {-4, 30, 137, 582};
    static constexpr int kF[] = {0, 1, 2, 7};
    static constexpr bool kZeroLevel = true;
    static constexpr int kBLeakShift = 8;
};

template <>
struct Rate<4> {
    static constexpr int kThresholds[] = {-124, 80, 178, 246, 300, 349, 400};
    static constexpr int kDqln[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
    static constexpr int kW[] = {-12, 18, 41, 64, 112, 198, 355, 1122};
    static constexpr int kF[] = {0, 0, 0, 1, 1, 1, 3, 7};
    static constexpr bool kZeroLevel = true;
    static constexpr int kBLeakShift = 8;
};

template <>
struct Rate<5> {
    static constexpr int kThresholds[] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                          378,  413, 445, 475, 502, 528, 553};
    static constexpr int kDqln[] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                                    358,   395, 429, 459, 488, 514, 539, 566};
    static constexpr int kW[] = {14,  14,  24,  39,  40,  41,  58,  100,
                                 141, 179, 219, 280, 358, 440, 529, 696};
    static constexpr int kF[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};
    static constexpr bool kZeroLevel = true;
    static constexpr int kBLeakShift = 9;
};

bool IsG726Width(int bits) {
    return bits >= 2 && bits <= 5;
}

// Wraps to 16-bit two's complement, as every register of the coder does.
inline int Wrap16(int v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

inline int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Number of significant bits of 0 <= v < 2^30: 0 for 0, 1 for 1, 2 for 2..3,
// ... (2v + 1 is never zero, so the count of leading zeros is defined).
constexpr int BitLength(int v) {
    return 31 - __builtin_clz(2u * static_cast<unsigned>(v) + 1u);
}

// The 6-bit mantissa with its leading one of a magnitude whose bit length is
// exp; 32 for zero.
constexpr int Mantissa6(int mag, int exp) {
    return mag == 0 ? 32 : (mag << 6) >> exp;
}

// Exponent << 8 | mantissa of every predictor coefficient magnitude (13
// bits): a load instead of a bit scan for each of the eight products.
struct CoefficientParts {
    uint16_t parts[8192];
};

constexpr CoefficientParts MakeCoefficientParts() {
    CoefficientParts t{};
    for (int mag = 0; mag < 8192; ++mag) {
        int exp = 0;
        while ((mag >> exp) != 0) {
            ++exp;
        }
        t.parts[mag] = static_cast<uint16_t>((exp << 8) | Mantissa6(mag, exp));
    }
    return t;
}

constexpr CoefficientParts kCoefficientParts = MakeCoefficientParts();

// Product of a predictor coefficient (units of 2^-14) and a value in the
// 11-bit floating-point form, as a 16-bit two's complement value at twice
// the resolution of the signal. Eight of these run per sample: no branches.
// (A template only because the value's type is private to the coder.)
template <typename Float11>
inline int FloatMultiply(int coef, const Float11& value) {
    const int scaled = coef >> 2;
    const int negative = scaled >> 31;  // -1 for a negative coefficient
    const int coef_mag = ((scaled ^ negative) - negative) & 8191;
    const int parts = kCoefficientParts.parts[coef_mag];
    const uint64_t mant = static_cast<uint64_t>((((parts & 255) * value.mant) + 48) >> 4);
    // The 8-bit mantissa times 2^(exp - 19), exp up to 28: shifted up in 64
    // bits and then down, which is the standard's shift either way.
    const int exp = (parts >> 8) + value.exp;
    const int mag = static_cast<int>(((mant << exp) >> 19) & 32767);
    const int flip = negative ^ value.sign;
    return (mag ^ flip) - flip;
}

// log2 of a magnitude: exponent << 7 plus the 7 bits below the leading one.
inline int Log2Approx(int mag) {
    const int exp = BitLength(mag) - static_cast<int>(mag > 0);
    const int mant = ((mag << 7) >> exp) & 127;
    return (exp << 7) + mant;
}

// Quantiser magnitude |I|: how many thresholds the normalised log input
// reaches (they rise, so this is the first one it misses). Every comparison
// at once: which one ends the search is not predictable.
template <int kBits>
inline int QuantiserMagnitude(int dln) {
    int mag = 0;
    for (int threshold : Rate<kBits>::kThresholds) {
        mag += static_cast<int>(dln >= threshold);
    }
    return mag;
}

}  // namespace

G726Coder::G726Coder(int bits) : bits_(IsG726Width(bits) ? bits : 4) {
    Reset();
}

void G726Coder::SetBits(int bits) {
    if (IsG726Width(bits)) {
        bits_ = bits;
    }
    Reset();
}

void G726Coder::Reset() {
    State& s = state_;
    for (int& v : s.a) {
        v = 0;
    }
    for (int& v : s.b) {
        v = 0;
    }
    for (Float11& v : s.dq) {
        v = Float11{0, 0, 32};
    }
    for (Float11& v : s.sr) {
        v = Float11{0, 0, 32};
    }
    s.pk[0] = s.pk[1] = 0;
    s.yu = 544;
    s.yl = 34816;
    s.dms = 0;
    s.dml = 0;
    s.ap = 0;
    s.td = 0;
    s.sr_last = 0;
}

template <int kBits>
void G726Coder::EncodeRun(State& state, const int16_t* samples, int count, int shift,
                          uint8_t* codes) {
    // The state lives in locals for the run: a store of a code could alias
    // the members and force them back to memory after every sample.
    using R = Rate<kBits>;
    constexpr int top = (1 << kBits) - 1;
    State s = state;
    // Magnitude and sign to the floating-point form.
    const auto ToFloat11 = [](int negative, int mag) {
        const int exp = BitLength(mag);
        return Float11{-negative, exp, Mantissa6(mag, exp)};
    };
    for (int n = 0; n < count; ++n) {
        const int sample14 = samples[n] >> shift;

        // Signal estimate from the six zeros and two poles.
        int sezi = 0;
        for (int i = 0; i < 6; ++i) {
            sezi = Wrap16(sezi + FloatMultiply(s.b[i], s.dq[i]));
        }
        const int sei =
            Wrap16(sezi + FloatMultiply(s.a[1], s.sr[1]) + FloatMultiply(s.a[0], s.sr[0]));
        const int sez = sezi >> 1;
        const int se = sei >> 1;

        // Quantiser scale factor: a mix of the fast and slow factors.
        const int al = s.ap >= 256 ? 64 : s.ap >> 2;
        const int dif = s.yu - (s.yl >> 6);
        const int prod = (std::abs(dif) * al) >> 6;
        const int y = ((s.yl >> 6) + (dif < 0 ? -prod : prod)) & 8191;

        // Adaptive quantiser.
        const int d = sample14 - se;
        const int dln = Log2Approx(std::abs(d) & 32767) - (y >> 2);
        const int mag = QuantiserMagnitude<kBits>(dln);
        int code;
        if (d < 0) {
            code = top - mag;
        } else {
            code = (mag == 0 && R::kZeroLevel) ? top : mag;
        }

        // Inverse quantiser, exactly what the far decoder computes from code.
        const int dqs = code >> (kBits - 1);
        const int imag = dqs ? top - code : code;
        const int dql = R::kDqln[imag] + (y >> 2);
        int dqmag = 0;
        if (dql >= 0) {
            const int dex = (dql >> 7) & 15;
            dqmag = ((128 + (dql & 127)) << 7) >> (14 - dex);
        }
        const int dq = dqs ? -dqmag : dqmag;

        // Transition detector: a large step while a tone was seen.
        const int ylint = s.yl >> 15;
        const int ylfrac = (s.yl >> 10) & 31;
        const int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
        const int tr = (s.td && dqmag > ((thr + (thr >> 1)) >> 1)) ? 1 : 0;

        // Reconstructed and partial reconstructed signal.
        const int sr = Wrap16(dq + se);
        const int dqsez = Wrap16(dq + sez);
        const int pk0 = dqsez < 0 ? 1 : 0;
        const bool sigpk = dqsez == 0;

        // Scale factor adaptation.
        const int yut = (y + ((R::kW[imag] * 32 - y) >> 5)) & 8191;
        const int yu = Clamp(yut, 544, 5120);
        const int yl = (s.yl + yu + ((-s.yl) >> 6)) & 524287;

        // Short- and long-term averages of F(I).
        const int fi = R::kF[imag];
        const int dms = (s.dms + ((fi * 512 - s.dms) >> 5)) & 4095;
        const int dml = (s.dml + ((fi * 2048 - s.dml) >> 7)) & 16383;

        // Pole coefficients; a2 first, a1 is limited by the new a2.
        const int pks1 = pk0 ^ s.pk[0];
        const int pks2 = pk0 ^ s.pk[1];
        const int a1 = s.a[0];
        const int a2 = s.a[1];
        const int fa1 = a1 < -8191 ? -32764 : (a1 > 8191 ? 32764 : a1 * 4);
        const int uga2 = sigpk ? 0 : ((pks2 ? -16384 : 16384) + (pks1 ? fa1 : -fa1)) >> 7;
        int a2p = Clamp(Wrap16(a2 + uga2 - (a2 >> 7)), -12288, 12288);
        const int uga1 = sigpk ? 0 : (pks1 ? -192 : 192);
        const int a1_limit = 15360 - a2p;
        int a1p = Clamp(Wrap16(a1 + uga1 - (a1 >> 8)), -a1_limit, a1_limit);

        // Zero coefficients: sign correlation of the quantised differences.
        int b[6];
        for (int i = 0; i < 6; ++i) {
            int ugb = 0;
            if (dqmag != 0) {
                ugb = ((s.dq[i].sign & 1) ^ dqs) ? -128 : 128;
            }
            b[i] = Wrap16(s.b[i] + ugb - (s.b[i] >> R::kBLeakShift));
        }

        // Tone detector and adaptation speed control.
        const int tdp = a2p < -11776 ? 1 : 0;
        const int dm = (dms << 2) - dml;
        const int ax = (y >= 1536 && std::abs(dm) < (dml >> 3) && !tdp) ? 0 : 1;
        const int app = (s.ap + ((ax * 512 - s.ap) >> 4)) & 1023;

        // A transition resets the predictor and forces fast adaptation.
        if (tr) {
            a1p = a2p = 0;
            for (int& v : b) {
                v = 0;
            }
        }
        s.a[0] = a1p;
        s.a[1] = a2p;
        for (int i = 0; i < 6; ++i) {
            s.b[i] = b[i];
        }
        for (int i = 5; i > 0; --i) {
            s.dq[i] = s.dq[i - 1];
        }
        s.dq[0] = ToFloat11(dqs, dqmag);
        s.sr[1] = s.sr[0];
        s.sr[0] = ToFloat11(sr < 0 ? 1 : 0, sr < 0 ? (-sr) & 32767 : sr);
        s.pk[1] = s.pk[0];
        s.pk[0] = pk0;
        s.yu = yu;
        s.yl = yl;
        s.dms = dms;
        s.dml = dml;
        s.ap = tr ? 256 : app;
        s.td = tr ? 0 : tdp;
        s.sr_last = sr;
        codes[n] = static_cast<uint8_t>(code);
    }
    state = s;
}

void G726Coder::EncodeCodes(const int16_t* samples, int count, int shift, uint8_t* codes) {
    switch (bits_) {
        case 2:
            EncodeRun<2>(state_, samples, count, shift, codes);
            break;
        case 3:
            EncodeRun<3>(state_, samples, count, shift, codes);
            break;
        case 4:
            EncodeRun<4>(state_, samples, count, shift, codes);
            break;
        default:
            EncodeRun<5>(state_, samples, count, shift, codes);
            break;
    }
}

void G726Coder::EncodeBlock(const int16_t* samples, int count, uint8_t* codes) {
    EncodeCodes(samples, count, 2, codes);
}

int G726Coder::Encode(int sample14) {
    const int16_t sample = static_cast<int16_t>(sample14);
    uint8_t code = 0;
    EncodeCodes(&sample, 1, 0, &code);
    return code;
}

// ---------------------------------------------------------------------------

namespace {

// The segment encoder: magnitude + 132 falls in segment s when it holds
// 2^(s+7) .. 2^(s+8) - 1; beyond the last segment is the largest code.
constexpr uint8_t MuLawSegmentCode(int sample) {
    constexpr int kBias = 132;
    const bool negative = sample < 0;
    const int value = (negative ? -sample : sample) + kBias;
    const int mask = negative ? 0x7F : 0xFF;
    if (value > 32767) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    const int segment = BitLength(value) - 8;
    const int mantissa = (value >> (segment + 3)) & 15;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

// The code of every 16-bit sample, indexed by the sample's bits: one load
// per sample. Filled once, on first use.
const uint8_t* MuLawTable() {
    static const struct Table {
        uint8_t code[65536];
        Table() : code() {
            for (int x = -32768; x <= 32767; ++x) {
                code[static_cast<uint16_t>(x)] = MuLawSegmentCode(x);
            }
        }
    } table;
    return table.code;
}

void MuLawEncodeBlock(const int16_t* samples, int count, uint8_t* out) {
    const uint8_t* table = MuLawTable();
    for (int i = 0; i < count; ++i) {
        out[i] = table[static_cast<uint16_t>(samples[i])];
    }
}

}  // namespace

uint8_t MuLawEncode(int16_t sample) {
    return MuLawTable()[static_cast<uint16_t>(sample)];
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kPendingSamples = 2000;
// Code words made at a time before packing: whole groups of every width.
constexpr int kCodeChunk = 256;

struct Group {
    int bits;
    int bytes;
    int words;
};

constexpr Group kGroups[] = {{2, 1, 4}, {3, 3, 8}, {4, 1, 2}, {5, 5, 8}, {8, 1, 1}};

const Group* GroupFor(int bits) {
    for (const auto& g : kGroups) {
        if (g.bits == bits) {
            return &g;
        }
    }
    return nullptr;
}

// Each group of code words as one little-endian bit string, first word lowest.
template <int kBits>
uint8_t* PackGroups(const uint8_t* codes, int count, uint8_t* out) {
    constexpr int kWords = kBits % 2 ? 8 : 8 / kBits;
    constexpr int kBytes = kWords * kBits / 8;
    for (int g = 0; g + kWords <= count; g += kWords) {
        uint64_t packed = 0;
        for (int w = 0; w < kWords; ++w) {
            packed |= static_cast<uint64_t>(codes[g + w]) << (w * kBits);
        }
        for (int k = 0; k < kBytes; ++k) {
            *out++ = static_cast<uint8_t>(packed >> (8 * k));
        }
    }
    return out;
}

template <int kBits>
uint8_t* EncodeG726(G726Coder* coder, const int16_t* samples, int count, uint8_t* out) {
    uint8_t codes[kCodeChunk];
    for (int done = 0; done < count; done += kCodeChunk) {
        const int n = count - done < kCodeChunk ? count - done : kCodeChunk;
        coder->EncodeBlock(samples + done, n, codes);
        out = PackGroups<kBits>(codes, n, out);
    }
    return out;
}

// Encodes and packs count samples, a whole number of groups; returns the end
// of the output.
uint8_t* EncodeGroups(int bits, G726Coder* coder, const int16_t* samples, int count, uint8_t* out) {
    switch (bits) {
        case 8:
            MuLawEncodeBlock(samples, count, out);
            return out + count;
        case 2:
            return EncodeG726<2>(coder, samples, count, out);
        case 3:
            return EncodeG726<3>(coder, samples, count, out);
        case 4:
            return EncodeG726<4>(coder, samples, count, out);
        default:
            return EncodeG726<5>(coder, samples, count, out);
    }
}

}  // namespace

CAudioCompressor::CAudioCompressor() = default;
CAudioCompressor::~CAudioCompressor() = default;

bool CAudioCompressor::SetCompressType(int bits) {
    g726_.Reset();
    const Group* g = GroupFor(bits);
    if (g == nullptr) {
        return false;
    }
    std::unique_ptr<int16_t[]> pending(new (std::nothrow) int16_t[kPendingSamples]);
    if (!pending) {
        return false;
    }
    if (bits != 8) {
        g726_.SetBits(bits);
    }
    pending_ = std::move(pending);
    waiting_ = 0;
    bits_ = bits;
    bytes_per_group_ = g->bytes;
    words_per_group_ = g->words;
    return true;
}

int CAudioCompressor::StreamEncode(const int16_t* samples, int count, uint8_t* out) {
    if (bits_ == 0 || out == nullptr || count < 0 || (count > 0 && samples == nullptr)) {
        return 0;
    }
    uint8_t* o = out;
    // First the group an earlier call began.
    if (waiting_ > 0) {
        const int take = std::min(count, words_per_group_ - waiting_);
        if (take > 0) {
            std::memcpy(pending_.get() + waiting_, samples, sizeof(int16_t) * take);
        }
        waiting_ += take;
        if (waiting_ < words_per_group_) {
            return 0;
        }
        samples += take;
        count -= take;
        o = EncodeGroups(bits_, &g726_, pending_.get(), waiting_, o);
        waiting_ = 0;
    }
    // Then straight from the caller's samples; less than a group waits.
    const int usable = count / words_per_group_ * words_per_group_;
    o = EncodeGroups(bits_, &g726_, samples, usable, o);
    waiting_ = count - usable;
    if (waiting_ > 0) {
        std::memcpy(pending_.get(), samples + usable, sizeof(int16_t) * waiting_);
    }
    return static_cast<int>(o - out);
}

}  // namespace korb
