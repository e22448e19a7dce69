#pragma once
// Reading H.264 and H.265 Annex B access units: the NAL units between start
// codes, the bits of a NAL unit's payload (emulation prevention bytes
// skipped), the picture size of a sequence parameter set (cropping applied)
// and the first fields of a slice header.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korb::rtsp {

// Walks the NAL units of an Annex B buffer in one pass; start codes are
// found with memchr on their 01 byte. Zero bytes in front of a start code
// (00 00 00 01, trailing zeros) do not belong to the unit before it.
class NalUnitReader {
public:
    NalUnitReader(const uint8_t* data, size_t size)
        : data_(data), size_(data != nullptr ? size : 0), next_(FindStart(0)) {}

    // The next unit without its start code; false at the end.
    bool Next(const uint8_t** nal, size_t* length) {
        while (next_ < size_) {
            const size_t start = next_;
            next_ = FindStart(start);
            size_t end = next_ == size_ ? size_ : next_ - 3;
            if (next_ != size_) {
                while (end > start && data_[end - 1] == 0) {
                    --end;
                }
            }
            if (end > start) {
                *nal = data_ + start;
                *length = end - start;
                return true;
            }
        }
        return false;
    }

private:
    // Index of the first byte after the next 00 00 01 at or after `from`, or size.
    size_t FindStart(size_t from) const {
        size_t at = from + 2;
        while (at < size_) {
            const void* one = memchr(data_ + at, 1, size_ - at);
            if (one == nullptr) {
                return size_;
            }
            at = static_cast<size_t>(static_cast<const uint8_t*>(one) - data_);
            if (data_[at - 1] == 0 && data_[at - 2] == 0) {
                return at + 1;
            }
            ++at;
        }
        return size_;
    }

    const uint8_t* data_;
    size_t size_;
    size_t next_;
};

// Bits of a NAL unit's payload, most significant first, with the emulation
// prevention byte of every 00 00 03 left out. Reading past the end sets a
// flag and gives zeros.
class NalBitReader {
public:
    NalBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint32_t Bit();
    uint32_t Bits(int count);  // at most 32
    void Skip(int count);
    // Exp-Golomb codes; a code longer than 32 bits marks the reader failed.
    uint32_t Ue();
    int64_t Se();
    bool failed() const { return failed_; }

private:
    bool LoadByte();

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int zeros_ = 0;  // zero bytes just before at_, for the emulation prevention rule
    uint32_t byte_ = 0;
    int bitsLeft_ = 0;
    bool failed_ = false;
};

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The displayed size of a sequence parameter set (the NAL unit without its
// start code, header included); false when it does not parse or is absurd.
bool ReadH264PictureSize(const uint8_t* nal, size_t length, PictureSize* size);
bool ReadH265PictureSize(const uint8_t* nal, size_t length, PictureSize* size);

// The parameter set id of a picture parameter set; false when unreadable.
bool ReadPpsId(bool h265, const uint8_t* nal, size_t length, uint32_t* id);

// The id of the picture parameter set a slice refers to, from the first
// fields of its header; false when they are out of range (for an H.264 IDR
// also when it is no reference picture or not intra coded).
bool ReadSlicePpsId(bool h265, const uint8_t* nal, size_t length, uint32_t* id);

}  // namespace korb::rtsp
