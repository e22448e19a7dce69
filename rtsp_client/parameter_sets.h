#pragma once
// Keeps the stream's parameter sets (H.264 SPS/PPS, H.265 VPS/SPS/PPS) so
// that every key frame handed to the host carries them in front, whether the
// server repeats them in the stream or announced them only in its SDP, and
// reads the picture size from the newest SPS. Buffers are Annex B (start
// codes), as libavformat's RTP depacketisers give.
//
// Scan makes one pass over an access unit: it learns the sets the unit
// carries and tells whether it holds a key picture and whether it parses as
// the stream's codec (a slice whose header refers to a known picture
// parameter set) - random bytes do not.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nal_units.h"

namespace korb::rtsp {

bool IsAnnexB(const uint8_t* data, size_t size);

// What one access unit holds.
struct AccessUnit {
    bool keyPicture = false;  // H.264 IDR, H.265 IRAP
    bool parses = false;      // a slice that refers to a known picture parameter set
    bool present[3] = {};     // VPS, SPS, PPS in the unit
};

class ParameterSets {
public:
    explicit ParameterSets(bool h265) : h265_(h265) {}

    // Learns the parameter sets of the buffer and tells what it holds.
    AccessUnit Scan(const uint8_t* data, size_t size);

    // When the unit lacks one of the parameter sets and all are known, `out`
    // becomes the known sets followed by the unit and the result is true.
    // `out` keeps its storage from call to call.
    bool PrependMissing(const uint8_t* data, size_t size, const AccessUnit& unit,
                        std::vector<uint8_t>* out) const;

    // The known sets in decoding order with start codes; empty until complete.
    std::vector<uint8_t> AnnexB() const;

    bool Complete() const;

    // The displayed picture size of the newest SPS that parsed; 0 x 0 until then.
    PictureSize Size() const { return size_; }

private:
    static constexpr int kKinds = 3;  // VPS, SPS, PPS (H.264 has no VPS)
    int KindOf(const uint8_t* nal, size_t length) const;
    void Keep(int kind, const uint8_t* nal, size_t length);
    void AppendAnnexB(std::vector<uint8_t>* out) const;

    bool h265_;
    std::vector<uint8_t> sets_[kKinds];
    std::bitset<256> ppsIds_;  // every picture parameter set id seen
    PictureSize size_;
};

}  // namespace korb::rtsp
