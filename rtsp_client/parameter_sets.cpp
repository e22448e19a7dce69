#include "parameter_sets.h"

namespace korb::rtsp {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// Index of the first byte after the next 00 00 01 at or after `from`, or size.
size_t NextNalStart(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i + 3;
        }
    }
    return size;
}

}  // namespace

void ForEachNalUnit(const uint8_t* data, size_t size,
                    const std::function<void(const uint8_t* nal, size_t length)>& nal) {
    if (data == nullptr) {
        return;
    }
    size_t start = NextNalStart(data, size, 0);
    while (start < size) {
        size_t next = NextNalStart(data, size, start);
        size_t end = next == size ? size : next - 3;
        // Trailing zeros belong to the next start code (00 00 00 01).
        while (end > start && data[end - 1] == 0 && next != size) {
            --end;
        }
        if (end > start) {
            nal(data + start, end - start);
        }
        start = next;
    }
}

bool IsAnnexB(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 4) {
        return false;
    }
    return (data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

int ParameterSets::KindOf(const uint8_t* nal, size_t length) const {
    if (length == 0) {
        return -1;
    }
    if (h265_) {
        int type = (nal[0] >> 1) & 0x3f;
        return type >= 32 && type <= 34 ? type - 32 : -1;
    }
    int type = nal[0] & 0x1f;
    return type == 7 ? 1 : type == 8 ? 2 : -1;
}

void ParameterSets::Learn(const uint8_t* data, size_t size) {
    ForEachNalUnit(data, size, [this](const uint8_t* nal, size_t length) {
        int kind = KindOf(nal, length);
        if (kind >= 0) {
            sets_[kind].assign(nal, nal + length);
        }
    });
}

bool ParameterSets::HoldsKeyPicture(const uint8_t* data, size_t size) const {
    bool key = false;
    ForEachNalUnit(data, size, [this, &key](const uint8_t* nal, size_t) {
        if (h265_) {
            int type = (nal[0] >> 1) & 0x3f;
            key = key || (type >= 16 && type <= 23);
        } else {
            key = key || (nal[0] & 0x1f) == 5;
        }
    });
    return key;
}

bool ParameterSets::Complete() const {
    for (int kind = h265_ ? 0 : 1; kind < kKinds; ++kind) {
        if (sets_[kind].empty()) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> ParameterSets::AnnexB() const {
    std::vector<uint8_t> out;
    if (!Complete()) {
        return out;
    }
    for (int kind = h265_ ? 0 : 1; kind < kKinds; ++kind) {
        out.insert(out.end(), kStartCode, kStartCode + sizeof kStartCode);
        out.insert(out.end(), sets_[kind].begin(), sets_[kind].end());
    }
    return out;
}

bool ParameterSets::PrependMissing(const uint8_t* data, size_t size,
                                   std::vector<uint8_t>* out) const {
    bool present[kKinds] = {!h265_, false, false};
    ForEachNalUnit(data, size, [this, &present](const uint8_t* nal, size_t length) {
        int kind = KindOf(nal, length);
        if (kind >= 0) {
            present[kind] = true;
        }
    });
    if ((present[0] && present[1] && present[2]) || !Complete()) {
        return false;
    }
    // All known sets go in front, in order: a set that is present stays where
    // it was as well, which decoders accept.
    *out = AnnexB();
    out->insert(out->end(), data, data + size);
    return true;
}

}  // namespace korb::rtsp
