#include "parameter_sets.h"

#include <algorithm>

namespace korb::rtsp {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

}  // namespace

bool IsAnnexB(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 4) {
        return false;
    }
    return (data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

int ParameterSets::KindOf(const uint8_t* nal, size_t length) const {
    if (h265_) {
        int type = (nal[0] >> 1) & 0x3f;
        return length >= 2 && type >= 32 && type <= 34 ? type - 32 : -1;
    }
    int type = nal[0] & 0x1f;
    return type == 7 ? 1 : type == 8 ? 2 : -1;
}

void ParameterSets::Keep(int kind, const uint8_t* nal, size_t length) {
    std::vector<uint8_t>& set = sets_[kind];
    if (set.size() == length && std::equal(set.begin(), set.end(), nal)) {
        return;  // the usual case: the server repeats the same set
    }
    if (kind == 1) {
        PictureSize size;
        if (!(h265_ ? ReadH265PictureSize(nal, length, &size)
                    : ReadH264PictureSize(nal, length, &size))) {
            return;  // an SPS that does not parse is not kept
        }
        size_ = size;
    } else if (kind == 2) {
        uint32_t id = 0;
        if (!ReadPpsId(h265_, nal, length, &id)) {
            return;
        }
        ppsIds_.set(id);
    }
    set.assign(nal, nal + length);
}

AccessUnit ParameterSets::Scan(const uint8_t* data, size_t size) {
    AccessUnit unit;
    NalUnitReader reader(data, size);
    const uint8_t* nal = nullptr;
    size_t length = 0;
    while (reader.Next(&nal, &length)) {
        if ((nal[0] & 0x80) != 0) {
            continue;  // forbidden_zero_bit: not a NAL unit
        }
        const int kind = KindOf(nal, length);
        if (kind >= 0) {
            unit.present[kind] = true;
            Keep(kind, nal, length);
            continue;
        }
        bool slice = false;
        if (h265_) {
            const int type = (nal[0] >> 1) & 0x3f;
            // VCL types: 0-9 and the IRAP types 16-21; a temporal id of 0 is invalid.
            slice = length >= 2 && (nal[1] & 7) != 0 && (type <= 9 || (type >= 16 && type <= 21));
            unit.keyPicture = unit.keyPicture || (slice && type >= 16);
        } else {
            // Slice data partitions (2-4) exist only in the Extended profile (88).
            const int type = nal[0] & 0x1f;
            const bool extended = sets_[1].size() > 1 && sets_[1][1] == 88;
            slice = type == 1 || type == 5 || (extended && type >= 2 && type <= 4);
            unit.keyPicture = unit.keyPicture || type == 5;
        }
        uint32_t pps = 0;
        if (slice && !unit.parses && ReadSlicePpsId(h265_, nal, length, &pps) &&
            ppsIds_.test(pps)) {
            unit.parses = true;
        }
    }
    return unit;
}

bool ParameterSets::Complete() const {
    for (int kind = h265_ ? 0 : 1; kind < kKinds; ++kind) {
        if (sets_[kind].empty()) {
            return false;
        }
    }
    return true;
}

void ParameterSets::AppendAnnexB(std::vector<uint8_t>* out) const {
    for (int kind = h265_ ? 0 : 1; kind < kKinds; ++kind) {
        out->insert(out->end(), kStartCode, kStartCode + sizeof kStartCode);
        out->insert(out->end(), sets_[kind].begin(), sets_[kind].end());
    }
}

std::vector<uint8_t> ParameterSets::AnnexB() const {
    std::vector<uint8_t> out;
    if (Complete()) {
        AppendAnnexB(&out);
    }
    return out;
}

bool ParameterSets::PrependMissing(const uint8_t* data, size_t size, const AccessUnit& unit,
                                   std::vector<uint8_t>* out) const {
    const bool all = (h265_ ? unit.present[0] : true) && unit.present[1] && unit.present[2];
    if (all || !Complete()) {
        return false;
    }
    // All known sets go in front, in order: a set that is present stays where
    // it was as well, which decoders accept.
    out->clear();
    AppendAnnexB(out);
    out->insert(out->end(), data, data + size);
    return true;
}

}  // namespace korb::rtsp
