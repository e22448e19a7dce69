#pragma once
// Keeps the stream's parameter sets (H.264 SPS/PPS, H.265 VPS/SPS/PPS) so
// that every key frame handed to the host carries them in front, whether the
// server repeats them in the stream or announced them only in its SDP.
// Buffers are Annex B (start codes), as libavformat's RTP depacketisers give.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace korb::rtsp {

// Calls `nal` for every NAL unit of an Annex B buffer (without start code).
void ForEachNalUnit(const uint8_t* data, size_t size,
                    const std::function<void(const uint8_t* nal, size_t length)>& nal);

bool IsAnnexB(const uint8_t* data, size_t size);

class ParameterSets {
public:
    explicit ParameterSets(bool h265) : h265_(h265) {}

    // Remembers the newest parameter set of each kind found in the buffer.
    void Learn(const uint8_t* data, size_t size);

    // True when the buffer holds a key picture (H.264 IDR, H.265 IRAP).
    bool HoldsKeyPicture(const uint8_t* data, size_t size) const;

    // When the buffer lacks one of the parameter sets and all are known, `out`
    // becomes the known sets followed by the buffer and the result is true.
    bool PrependMissing(const uint8_t* data, size_t size, std::vector<uint8_t>* out) const;

    // The known sets in decoding order with start codes; empty until complete.
    std::vector<uint8_t> AnnexB() const;

    bool Complete() const;

private:
    static constexpr int kKinds = 3;  // VPS, SPS, PPS (H.264 has no VPS)
    int KindOf(const uint8_t* nal, size_t length) const;

    bool h265_;
    std::vector<uint8_t> sets_[kKinds];
};

}  // namespace korb::rtsp
