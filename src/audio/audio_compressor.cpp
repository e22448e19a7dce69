#include "audio/audio_compressor.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korb {

// ---------------------------------------------------------------------------
// G.726 tables, indexed by the quantiser magnitude |I|. Log-domain values are
// in units of 1/128, W(I) in units of 1/16, F(I) as integers; the thresholds
// are the lower edges of |I| = 1, 2, ... on the normalised log input DLN.

struct G726Coder::RateTables {
    int bits;
    const int* thresholds;
    int threshold_count;
    const int* dqln;
    const int* w;
    const int* f;
    // Every rate but 16 kbit/s has a zero-output level |I| = 0; its positive
    // code (all zeros) is never sent, the all-ones code stands for it.
    bool zero_level;
    // The 40 kbit/s rate leaks the zero coefficients more slowly.
    int b_leak_shift;
};

namespace {

constexpr int kThr16[] = {261};
constexpr int kDqln16[] = {116, 365};
constexpr int kW16[] = {-22, 439};
constexpr int kF16[] = {0, 7};

constexpr int kThr24[] = {8, 218, 331};
constexpr int kDqln24[] = {-2048, 135, 273, 373};
constexpr int kW24[] = {-4, 30, 137, 582};
constexpr int kF24[] = {0, 1, 2, 7};

constexpr int kThr32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int kDqln32[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
constexpr int kW32[] = {-12, 18, 41, 64, 112, 198, 355, 1122};
constexpr int kF32[] = {0, 0, 0, 1, 1, 1, 3, 7};

constexpr int kThr40[] = {-122, -16, 68,  139, 198, 250, 298, 339,
                          378,  413, 445, 475, 502, 528, 553};
constexpr int kDqln40[] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                           358,   395, 429, 459, 488, 514, 539, 566};
constexpr int kW40[] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696};
constexpr int kF40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

const G726Coder::RateTables kRates[] = {
    {2, kThr16, 1, kDqln16, kW16, kF16, false, 8},
    {3, kThr24, 3, kDqln24, kW24, kF24, true, 8},
    {4, kThr32, 7, kDqln32, kW32, kF32, true, 8},
    {5, kThr40, 15, kDqln40, kW40, kF40, true, 9},
};

const G726Coder::RateTables* TablesFor(int bits) {
    for (const auto& t : kRates) {
        if (t.bits == bits) {
            return &t;
        }
    }
    return nullptr;
}

// Wraps to 16-bit two's complement, as every register of the coder does.
int Wrap16(int v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Number of significant bits: 0 for 0, 1 for 1, 2 for 2..3, ...
int BitLength(int v) {
    // Runs for every predictor product: a count of leading zeros, not a loop.
    return v > 0 ? 32 - __builtin_clz(static_cast<unsigned>(v)) : 0;
}

// Magnitude and sign to the 11-bit floating-point form: sign << 10,
// exponent << 6, 6-bit mantissa with its leading one (32 for zero).
int ToFloat11(int sign, int mag) {
    int exp = BitLength(mag);
    int mant = mag == 0 ? 32 : (mag << 6) >> exp;
    return (sign << 10) + (exp << 6) + mant;
}

// Product of a predictor coefficient (units of 2^-14) and a value in the
// 11-bit floating-point form, as a 16-bit two's complement value at twice
// the resolution of the signal.
int FloatMultiply(int coef, int value11) {
    int coef_mag = coef >= 0 ? coef >> 2 : (-(coef >> 2)) & 8191;
    int coef_exp = BitLength(coef_mag);
    int coef_mant = coef_mag == 0 ? 32 : (coef_mag << 6) >> coef_exp;
    int val_sign = (value11 >> 10) & 1;
    int val_exp = (value11 >> 6) & 15;
    int val_mant = value11 & 63;

    int mant = (val_mant * coef_mant + 48) >> 4;
    int shift = coef_exp + val_exp - 19;
    int mag = shift >= 0 ? (mant << shift) & 32767 : mant >> -shift;
    return ((coef < 0 ? 1 : 0) ^ val_sign) ? -mag : mag;
}

// log2 of a magnitude: exponent << 7 plus the 7 bits below the leading one.
int Log2Approx(int mag) {
    int exp = mag > 0 ? BitLength(mag) - 1 : 0;
    int mant = ((mag << 7) >> exp) & 127;
    return (exp << 7) + mant;
}

}  // namespace

G726Coder::G726Coder(int bits) : tables_(TablesFor(bits)), bits_(bits) {
    if (tables_ == nullptr) {
        tables_ = TablesFor(4);
        bits_ = 4;
    }
    Reset();
}

void G726Coder::SetBits(int bits) {
    const RateTables* t = TablesFor(bits);
    if (t != nullptr) {
        tables_ = t;
        bits_ = bits;
    }
    Reset();
}

void G726Coder::Reset() {
    for (int& v : a_) {
        v = 0;
    }
    for (int& v : b_) {
        v = 0;
    }
    for (int& v : dq_) {
        v = 32;
    }
    for (int& v : sr_) {
        v = 32;
    }
    pk_[0] = pk_[1] = 0;
    yu_ = 544;
    yl_ = 34816;
    dms_ = 0;
    dml_ = 0;
    ap_ = 0;
    td_ = 0;
    sr_last_ = 0;
}

int G726Coder::Encode(int sample14) {
    const RateTables& t = *tables_;
    const int top = (1 << bits_) - 1;

    // Signal estimate from the six zeros and two poles.
    int sezi = 0;
    for (int i = 0; i < 6; ++i) {
        sezi = Wrap16(sezi + FloatMultiply(b_[i], dq_[i]));
    }
    int sei = Wrap16(sezi + FloatMultiply(a_[1], sr_[1]) + FloatMultiply(a_[0], sr_[0]));
    int sez = sezi >> 1;
    int se = sei >> 1;

    // Quantiser scale factor: a mix of the fast and slow factors.
    int al = ap_ >= 256 ? 64 : ap_ >> 2;
    int dif = yu_ - (yl_ >> 6);
    int prod = (std::abs(dif) * al) >> 6;
    int y = ((yl_ >> 6) + (dif < 0 ? -prod : prod)) & 8191;

    // Adaptive quantiser.
    int d = sample14 - se;
    int dln = Log2Approx(std::abs(d) & 32767) - (y >> 2);
    int mag = 0;
    while (mag < t.threshold_count && dln >= t.thresholds[mag]) {
        ++mag;
    }
    int code;
    if (d < 0) {
        code = top - mag;
    } else {
        code = (mag == 0 && t.zero_level) ? top : mag;
    }

    // Inverse quantiser, exactly what the far decoder computes from code.
    int dqs = code >> (bits_ - 1);
    int imag = dqs ? top - code : code;
    int dql = t.dqln[imag] + (y >> 2);
    int dqmag = 0;
    if (dql >= 0) {
        int dex = (dql >> 7) & 15;
        dqmag = ((128 + (dql & 127)) << 7) >> (14 - dex);
    }
    int dq = dqs ? -dqmag : dqmag;

    // Transition detector: a large step while a tone was seen.
    int ylint = yl_ >> 15;
    int ylfrac = (yl_ >> 10) & 31;
    int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
    int tr = (td_ && dqmag > ((thr + (thr >> 1)) >> 1)) ? 1 : 0;

    // Reconstructed and partial reconstructed signal.
    int sr = Wrap16(dq + se);
    int dqsez = Wrap16(dq + sez);
    int pk0 = dqsez < 0 ? 1 : 0;
    bool sigpk = dqsez == 0;

    // Scale factor adaptation.
    int yut = (y + ((t.w[imag] * 32 - y) >> 5)) & 8191;
    int yu = Clamp(yut, 544, 5120);
    int yl = (yl_ + yu + ((-yl_) >> 6)) & 524287;

    // Short- and long-term averages of F(I).
    int fi = t.f[imag];
    int dms = (dms_ + ((fi * 512 - dms_) >> 5)) & 4095;
    int dml = (dml_ + ((fi * 2048 - dml_) >> 7)) & 16383;

    // Pole coefficients; a2 first, a1 is limited by the new a2.
    int pks1 = pk0 ^ pk_[0];
    int pks2 = pk0 ^ pk_[1];
    int a1 = a_[0];
    int a2 = a_[1];
    int fa1 = a1 < -8191 ? -32764 : (a1 > 8191 ? 32764 : a1 * 4);
    int uga2 = sigpk ? 0 : ((pks2 ? -16384 : 16384) + (pks1 ? fa1 : -fa1)) >> 7;
    int a2p = Clamp(Wrap16(a2 + uga2 - (a2 >> 7)), -12288, 12288);
    int uga1 = sigpk ? 0 : (pks1 ? -192 : 192);
    int a1_limit = 15360 - a2p;
    int a1p = Clamp(Wrap16(a1 + uga1 - (a1 >> 8)), -a1_limit, a1_limit);

    // Zero coefficients: sign correlation of the quantised differences.
    int b[6];
    for (int i = 0; i < 6; ++i) {
        int ugb = 0;
        if (dqmag != 0) {
            ugb = (((dq_[i] >> 10) & 1) ^ dqs) ? -128 : 128;
        }
        b[i] = Wrap16(b_[i] + ugb - (b_[i] >> t.b_leak_shift));
    }

    // Tone detector and adaptation speed control.
    int tdp = a2p < -11776 ? 1 : 0;
    int dm = (dms << 2) - dml;
    int ax = (y >= 1536 && std::abs(dm) < (dml >> 3) && !tdp) ? 0 : 1;
    int app = (ap_ + ((ax * 512 - ap_) >> 4)) & 1023;

    // A transition resets the predictor and forces fast adaptation.
    if (tr) {
        a1p = a2p = 0;
        for (int& v : b) {
            v = 0;
        }
    }
    a_[0] = a1p;
    a_[1] = a2p;
    for (int i = 0; i < 6; ++i) {
        b_[i] = b[i];
    }
    for (int i = 5; i > 0; --i) {
        dq_[i] = dq_[i - 1];
    }
    dq_[0] = ToFloat11(dqs, dqmag);
    sr_[1] = sr_[0];
    sr_[0] = ToFloat11(sr < 0 ? 1 : 0, sr < 0 ? (-sr) & 32767 : sr);
    pk_[1] = pk_[0];
    pk_[0] = pk0;
    yu_ = yu;
    yl_ = yl;
    dms_ = dms;
    dml_ = dml;
    ap_ = tr ? 256 : app;
    td_ = tr ? 0 : tdp;
    sr_last_ = sr;
    return code;
}

// ---------------------------------------------------------------------------

uint8_t MuLawEncode(int16_t sample) {
    constexpr int kBias = 132;
    bool negative = sample < 0;
    int value = (negative ? -static_cast<int>(sample) : sample) + kBias;
    uint8_t mask = negative ? 0x7F : 0xFF;
    if (value > 32767) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    // Segment s holds 2^(s+7) .. 2^(s+8) - 1.
    int segment = BitLength(value) - 8;
    int mantissa = (value >> (segment + 3)) & 15;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kPendingSamples = 2000;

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
    capacity_ = kPendingSamples;
    waiting_ = 0;
    bits_ = bits;
    bytes_per_group_ = g->bytes;
    words_per_group_ = g->words;
    return true;
}

int CAudioCompressor::StreamEncode(const int16_t* samples, int count, uint8_t* out) {
    if (bits_ == 0 || out == nullptr || count < 0 || (count > 0 && samples == nullptr) ||
        count > INT_MAX - waiting_) {
        return 0;
    }
    if (count > capacity_ - waiting_) {
        std::unique_ptr<int16_t[]> grown(new (std::nothrow) int16_t[waiting_ + count]);
        if (!grown) {
            return 0;
        }
        std::memcpy(grown.get(), pending_.get(), sizeof(int16_t) * waiting_);
        pending_ = std::move(grown);
        capacity_ = waiting_ + count;
    }
    if (count > 0) {
        std::memcpy(pending_.get() + waiting_, samples, sizeof(int16_t) * count);
    }
    waiting_ += count;

    const int groups = waiting_ / words_per_group_;
    const int usable = groups * words_per_group_;
    const int16_t* in = pending_.get();
    uint8_t* o = out;
    for (int g = 0; g < groups; ++g) {
        uint64_t packed = 0;
        for (int w = 0; w < words_per_group_; ++w) {
            int16_t s = *in++;
            uint64_t code =
                bits_ == 8 ? MuLawEncode(s) : static_cast<uint64_t>(g726_.Encode(s >> 2));
            packed |= code << (w * bits_);
        }
        for (int k = 0; k < bytes_per_group_; ++k) {
            *o++ = static_cast<uint8_t>(packed >> (8 * k));
        }
    }

    waiting_ -= usable;
    if (waiting_ > 0) {
        std::memmove(pending_.get(), pending_.get() + usable, sizeof(int16_t) * waiting_);
    }
    return groups * bytes_per_group_;
}

}  // namespace korb
