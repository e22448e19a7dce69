// The RTSP library's parameter-set learner: the access units of an H.264 or
// H.265 stream as the RTP depacketiser hands them over (Annex B), one pass
// per unit. Input: first byte bit 0 chooses H.265; the rest is split into
// units at every "KORB" marker. Whatever comes, the NAL units lie inside the
// unit, a size read from an SPS is plausible, the sets it keeps come out
// complete in front of a key frame, and a unit parses only once a picture
// parameter set is known.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "nal_units.h"
#include "parameter_sets.h"

namespace {

void CheckUnit(korb::rtsp::ParameterSets* sets, bool h265, const uint8_t* data, size_t size,
               bool* ppsSeen) {
    korb::rtsp::NalUnitReader reader(data, size);
    const uint8_t* nal = nullptr;
    size_t length = 0;
    while (reader.Next(&nal, &length)) {
        FUZZ_CHECK(nal >= data && nal + length <= data + size && length > 0,
                   "a NAL unit lies inside the buffer");
        korb::rtsp::PictureSize picture;
        if ((h265 ? korb::rtsp::ReadH265PictureSize(nal, length, &picture)
                  : korb::rtsp::ReadH264PictureSize(nal, length, &picture))) {
            FUZZ_CHECK(picture.width > 0 && picture.width <= 16384 && picture.height > 0 &&
                           picture.height <= 16384,
                       "an SPS size is plausible");
        }
        uint32_t id = 0;
        const int type = h265 ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
        if ((nal[0] & 0x80) == 0 && type == (h265 ? 34 : 8) &&
            korb::rtsp::ReadPpsId(h265, nal, length, &id)) {
            *ppsSeen = true;
        }
    }
    const korb::rtsp::AccessUnit unit = sets->Scan(data, size);
    FUZZ_CHECK(!unit.parses || *ppsSeen, "nothing parses before a PPS is known");
    const korb::rtsp::PictureSize known = sets->Size();
    FUZZ_CHECK(known.width <= 16384 && known.height <= 16384, "the kept size is plausible");
    std::vector<uint8_t> out = {1, 2, 3};
    if (sets->PrependMissing(data, size, unit, &out)) {
        const std::vector<uint8_t> annexB = sets->AnnexB();
        FUZZ_CHECK(sets->Complete() && !annexB.empty(), "only complete sets go in front");
        FUZZ_CHECK(out.size() == annexB.size() + size, "the sets and then the unit");
        FUZZ_CHECK(std::memcmp(out.data(), annexB.data(), annexB.size()) == 0, "the sets first");
        FUZZ_CHECK(size == 0 || std::memcmp(out.data() + annexB.size(), data, size) == 0,
                   "then the unit unchanged");
    }
    if (!sets->Complete()) {
        FUZZ_CHECK(sets->AnnexB().empty(), "AnnexB is empty until complete");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 15) {
        return 0;
    }
    const bool h265 = (data[0] & 1) != 0;
    korb::rtsp::ParameterSets sets(h265);
    bool ppsSeen = false;
    const uint8_t* unit = data + 1;
    const uint8_t* end = data + size;
    while (unit <= end) {
        const uint8_t* marker = unit;
        while (marker + 4 <= end && std::memcmp(marker, "KORB", 4) != 0) {
            ++marker;
        }
        const uint8_t* stop = marker + 4 <= end ? marker : end;
        CheckUnit(&sets, h265, unit, static_cast<size_t>(stop - unit), &ppsSeen);
        unit = stop + 4;
    }
    return 0;
}
