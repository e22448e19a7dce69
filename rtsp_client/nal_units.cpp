#include "nal_units.h"

namespace korb::rtsp {
namespace {

constexpr uint32_t kMaxDimension = 16384;

// An H.264 scaling list is only skipped: its deltas decide its length. A
// delta outside -128..127 is not H.264.
bool SkipScalingList(NalBitReader* bits, int entries) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < entries && !bits->failed(); ++j) {
        if (next != 0) {
            const int64_t delta = bits->Se();
            if (delta < -128 || delta > 127) {
                return false;
            }
            next = (last + static_cast<int>(delta) + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return !bits->failed();
}

bool Plausible(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension;
}

}  // namespace

bool NalBitReader::LoadByte() {
    for (;;) {
        if (at_ >= size_) {
            failed_ = true;
            return false;
        }
        const uint8_t b = data_[at_++];
        if (zeros_ >= 2 && b == 3) {
            zeros_ = 0;
            continue;  // emulation prevention byte
        }
        zeros_ = b == 0 ? zeros_ + 1 : 0;
        byte_ = b;
        bitsLeft_ = 8;
        return true;
    }
}

uint32_t NalBitReader::Bit() {
    if (bitsLeft_ == 0 && !LoadByte()) {
        return 0;
    }
    --bitsLeft_;
    return (byte_ >> bitsLeft_) & 1u;
}

uint32_t NalBitReader::Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 1 | Bit();
    }
    return value;
}

void NalBitReader::Skip(int count) {
    for (int i = 0; i < count && !failed_; ++i) {
        Bit();
    }
}

uint32_t NalBitReader::Ue() {
    int zeros = 0;
    while (Bit() == 0) {
        if (failed_ || ++zeros > 31) {
            failed_ = true;
            return 0;
        }
    }
    if (zeros == 0) {
        return 0;
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
}

int64_t NalBitReader::Se() {
    const uint32_t code = Ue();
    const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
    return (code & 1u) != 0 ? magnitude : -magnitude;
}

bool ReadH264PictureSize(const uint8_t* nal, size_t length, PictureSize* size) {
    if (length < 2 || (nal[0] & 0x1f) != 7) {
        return false;
    }
    NalBitReader bits(nal + 1, length - 1);
    const uint32_t profile = bits.Bits(8);
    bits.Skip(16);  // constraint flags, level
    if (bits.Ue() > 31) {
        return false;
    }
    uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            chromaFormat = bits.Ue();
            if (chromaFormat > 3) {
                return false;
            }
            if (chromaFormat == 3) {
                separatePlanes = bits.Bit() != 0;
            }
            bits.Ue();  // bit depths
            bits.Ue();
            bits.Bit();
            if (bits.Bit() != 0) {
                for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i) {
                    if (bits.Bit() != 0 && !SkipScalingList(&bits, i < 6 ? 16 : 64)) {
                        return false;
                    }
                }
            }
            break;
        default:
            break;
    }
    bits.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        if (cycle > 255) {
            return false;
        }
        for (uint32_t i = 0; i < cycle && !bits.failed(); ++i) {
            bits.Se();
        }
    } else if (pocType != 2) {
        return false;
    }
    bits.Ue();  // max_num_ref_frames
    bits.Bit();
    const uint64_t widthMbs = uint64_t{bits.Ue()} + 1;
    const uint64_t heightUnits = uint64_t{bits.Ue()} + 1;
    const uint32_t frameMbsOnly = bits.Bit();
    if (frameMbsOnly == 0) {
        bits.Bit();
    }
    bits.Bit();                       // direct_8x8_inference_flag
    uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (bits.Bit() != 0) {
        for (uint64_t& c : crop) {
            c = bits.Ue();
        }
    }
    if (bits.failed()) {
        return false;
    }
    const uint32_t chromaArrayType = separatePlanes ? 0 : chromaFormat;
    const uint64_t fieldFactor = 2 - frameMbsOnly;
    const uint64_t cropX = chromaArrayType == 0 || chromaArrayType == 3 ? 1 : 2;
    const uint64_t cropY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
    const uint64_t fullWidth = widthMbs * 16;
    const uint64_t fullHeight = heightUnits * 16 * fieldFactor;
    const uint64_t cutX = cropX * (crop[0] + crop[1]);
    const uint64_t cutY = cropY * (crop[2] + crop[3]);
    if (cutX >= fullWidth || cutY >= fullHeight) {
        return false;
    }
    const uint64_t width = fullWidth - cutX;
    const uint64_t height = fullHeight - cutY;
    if (width > kMaxDimension || height > kMaxDimension) {
        return false;
    }
    size->width = static_cast<uint32_t>(width);
    size->height = static_cast<uint32_t>(height);
    return true;
}

bool ReadH265PictureSize(const uint8_t* nal, size_t length, PictureSize* size) {
    if (length < 3 || ((nal[0] >> 1) & 0x3f) != 33) {
        return false;
    }
    NalBitReader bits(nal + 2, length - 2);
    bits.Skip(4);  // sps_video_parameter_set_id
    const uint32_t subLayers = bits.Bits(3);
    if (subLayers > 6) {
        return false;
    }
    bits.Skip(1);
    // profile_tier_level: the general profile (88 bits) and level (8 bits),
    // then what each sub-layer carries.
    bits.Skip(88 + 8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.Bit() != 0;
        levelPresent[i] = bits.Bit() != 0;
    }
    if (subLayers > 0) {
        bits.Skip(2 * static_cast<int>(8 - subLayers));
    }
    for (uint32_t i = 0; i < subLayers; ++i) {
        bits.Skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
    }
    if (bits.Ue() > 15) {
        return false;
    }
    const uint32_t chromaFormat = bits.Ue();
    if (chromaFormat > 3) {
        return false;
    }
    bool separatePlanes = false;
    if (chromaFormat == 3) {
        separatePlanes = bits.Bit() != 0;
    }
    const uint64_t fullWidth = bits.Ue();
    const uint64_t fullHeight = bits.Ue();
    uint64_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (bits.Bit() != 0) {
        for (uint64_t& w : window) {
            w = bits.Ue();
        }
    }
    if (bits.failed()) {
        return false;
    }
    const uint32_t chromaArrayType = separatePlanes ? 0 : chromaFormat;
    const uint64_t unitX = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const uint64_t unitY = chromaArrayType == 1 ? 2 : 1;
    const uint64_t cutX = unitX * (window[0] + window[1]);
    const uint64_t cutY = unitY * (window[2] + window[3]);
    if (cutX >= fullWidth || cutY >= fullHeight || fullWidth > kMaxDimension ||
        fullHeight > kMaxDimension) {
        return false;
    }
    size->width = static_cast<uint32_t>(fullWidth - cutX);
    size->height = static_cast<uint32_t>(fullHeight - cutY);
    return Plausible(size->width, size->height);
}

bool ReadPpsId(bool h265, const uint8_t* nal, size_t length, uint32_t* id) {
    const size_t header = h265 ? 2 : 1;
    if (length <= header) {
        return false;
    }
    NalBitReader bits(nal + header, length - header);
    *id = bits.Ue();
    return !bits.failed() && *id <= (h265 ? 63u : 255u);
}

bool ReadSlicePpsId(bool h265, const uint8_t* nal, size_t length, uint32_t* id) {
    const size_t header = h265 ? 2 : 1;
    if (length <= header) {
        return false;
    }
    NalBitReader bits(nal + header, length - header);
    if (h265) {
        const int type = (nal[0] >> 1) & 0x3f;
        bits.Bit();  // first_slice_segment_in_pic_flag
        if (type >= 16 && type <= 23) {
            bits.Bit();  // no_output_of_prior_pics_flag
        }
        *id = bits.Ue();
        return !bits.failed() && *id <= 63;
    }
    bits.Ue();  // first_mb_in_slice
    const uint32_t sliceType = bits.Ue();
    if (sliceType > 9) {
        return false;
    }
    // An IDR picture is a reference picture of I or SI slices.
    if ((nal[0] & 0x1f) == 5 &&
        ((nal[0] & 0x60) == 0 || (sliceType % 5 != 2 && sliceType % 5 != 4))) {
        return false;
    }
    *id = bits.Ue();
    return !bits.failed() && *id <= 255;
}

}  // namespace korb::rtsp
