#pragma once
// 16-bit linear PCM to ITU-T G.711 mu-law or ITU-T G.726 code words, packed
// into bytes the way RFC 3551 sends G726-16/24/32/40 (first code word in the
// least significant bits).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korb {

// One ITU-T G.726 encoder: adaptive quantiser, scale factor adaptation with
// adaptation speed control, the 2-pole 6-zero adaptive predictor and the tone
// and transition detectors, in the fixed-point arithmetic of the standard so
// that any conforming decoder tracks it exactly.
class G726Coder {
public:
    // bits per code word: 2, 3, 4 or 5 (16, 24, 32, 40 kbit/s).
    explicit G726Coder(int bits = 4);

    void Reset();
    // Reset and switch to another width (ignored when not 2 to 5).
    void SetBits(int bits);
    int Bits() const { return bits_; }

    // sample14: uniform PCM in 14 bits (-8192..8191). Returns the code word.
    int Encode(int sample14);
    // Encodes count 16-bit samples, each scaled to 14 bits by an arithmetic
    // shift right by 2, into one code word per byte of codes.
    void EncodeBlock(const int16_t* samples, int count, uint8_t* codes);
    // The reconstructed signal of the last Encode, what a decoder outputs
    // (16-bit two's complement in the units of the 14-bit input).
    int Reconstructed() const { return state_.sr_last; }

private:
    // A value in the 11-bit floating-point form of the standard, in its parts.
    struct Float11 {
        int sign;  // -1 for negative, 0 for positive
        int exp;   // 4-bit exponent: the bit length of the magnitude
        int mant;  // 6-bit mantissa with its leading one; 32 for zero
    };

    struct State {
        // Predictor coefficients, two's complement in units of 2^-14.
        int a[2];
        int b[6];
        // Past quantised differences and reconstructed signals.
        Float11 dq[6];
        Float11 sr[2];
        int pk[2];  // signs of the last two partial reconstructed signals
        int yu;     // fast scale factor
        int yl;     // slow scale factor
        int dms;    // short-term average of F(I)
        int dml;    // long-term average of F(I)
        int ap;     // speed control
        int td;     // tone detected
        int sr_last;
    };

    // Codes of samples, each shifted right by shift to 14 bits, at the rate
    // of kBits (EncodeCodes picks the rate).
    template <int kBits>
    static void EncodeRun(State& state, const int16_t* samples, int count, int shift,
                          uint8_t* codes);
    void EncodeCodes(const int16_t* samples, int count, int shift, uint8_t* codes);

    int bits_;
    State state_;
};

// G.711 mu-law of one 16-bit sample (bias 132, no clipping before the
// segment search).
uint8_t MuLawEncode(int16_t sample);

class CAudioCompressor {
public:
    CAudioCompressor();
    virtual ~CAudioCompressor();
    CAudioCompressor(const CAudioCompressor&) = delete;
    CAudioCompressor& operator=(const CAudioCompressor&) = delete;

    // 2, 3, 4, 5 (G.726) or 8 (G.711 mu-law). Always resets the G.726 state;
    // any other width answers false and keeps the earlier width and samples.
    bool SetCompressType(int bits);

    // Encodes whole packing groups of the samples waiting plus the new ones
    // into out and keeps the rest for the next call. out must hold
    // count * bits / 8 bytes plus one group. Returns the bytes written; 0
    // when nothing could be encoded or no width is set.
    int StreamEncode(const int16_t* samples, int count, uint8_t* out);

    int Bits() const { return bits_; }
    int SamplesWaiting() const { return waiting_; }

private:
    G726Coder g726_;
    int bits_ = 0;
    // The samples of a group that a call began and a later call completes.
    std::unique_ptr<int16_t[]> pending_;
    int waiting_ = 0;
    int bytes_per_group_ = 0;
    int words_per_group_ = 0;
};

}  // namespace korb
