#pragma once
// What the simulator's built-in recorder gives the host, shared by the
// whole-system tests of every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host_api/host_records.h"

namespace korb::e2e {

// What the built-in recorder's login gives the host: 16 channels, channel 1
// is a remote camera (DeviceType 2), 8 inputs, 4 outputs, two adapters.
inline CamInfo ExpectedCamInfo() {
    CamInfo c{};
    c.firmwareVersion = 100211103;  // "NVR-B3801..." has no leading V
    c.constant730 = 730;
    c.cameraCount = 16;
    c.inputCount = 8;
    c.outputCount = 4;
    for (int i = 0; i < 16; ++i) {
        c.cameras[i].index = static_cast<uint32_t>(i);
        std::snprintf(c.cameras[i].name, 32, "Camera %02d", i + 1);
    }
    for (int k = 0; k < 8; ++k) {
        std::snprintf(c.inputNames[k], 32, "Input %d", k + 1);
    }
    for (int k = 0; k < 4; ++k) {
        std::snprintf(c.outputNames[k], 32, "Output %d", k + 1);
    }
    std::strcpy(c.modelName, "KORB-NVR-16");
    const uint8_t macs[2][6] = {{0x48, 0xea, 0x63, 0x10, 0x20, 0x01},
                                {0x48, 0xea, 0x63, 0x10, 0x20, 0x02}};
    std::memcpy(c.mac, macs, sizeof(macs));
    std::strcpy(c.brand, "Drexa_2");
    c.value2522 = 1;
    c.value2534 = 65535;
    const uint8_t bytes[5] = {1, 7, 1, 0, 18};
    std::memcpy(c.bytes2556, bytes, 5);
    c.value2568 = 256;
    c.value2580 = 1;
    c.flags2592 = 1u << 27;
    c.flags2604 = 1u << 17;
    c.channelMask = 0xFFFF;
    c.words2676[CamInfoWord(2680)] = 1;
    c.words2676[CamInfoWord(2684)] = 1;
    return c;
}

// The offset of the first byte in which two records differ; sizeof(CamInfo)
// when they are the same byte for byte.
inline size_t FirstDifferentByte(const CamInfo& a, const CamInfo& b) {
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    size_t i = 0;
    while (i < sizeof(CamInfo) && x[i] == y[i]) {
        ++i;
    }
    return i;
}

}  // namespace korb::e2e
