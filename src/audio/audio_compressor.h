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
    // The reconstructed signal of the last Encode, what a decoder outputs
    // (16-bit two's complement in the units of the 14-bit input).
    int Reconstructed() const { return sr_last_; }

    struct RateTables;

private:
    const RateTables* tables_;
    int bits_;

    // Predictor coefficients, two's complement in units of 2^-14.
    int a_[2];
    int b_[6];
    // Past quantised differences and reconstructed signals in the 11-bit
    // floating-point form of the standard (sign, 4-bit exponent, 6-bit mantissa).
    int dq_[6];
    int sr_[2];
    int pk_[2];  // signs of the last two partial reconstructed signals
    int yu_;     // fast scale factor
    int yl_;     // slow scale factor
    int dms_;    // short-term average of F(I)
    int dml_;    // long-term average of F(I)
    int ap_;     // speed control
    int td_;     // tone detected
    int sr_last_;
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
    std::unique_ptr<int16_t[]> pending_;
    int capacity_ = 0;
    int waiting_ = 0;
    int bytes_per_group_ = 0;
    int words_per_group_ = 0;
};

}  // namespace korb
