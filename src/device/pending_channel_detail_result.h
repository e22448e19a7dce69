#pragma once
// TEMPORARY: the result record of command 407 GetChannelDetailInfos as the
// device manager reads it, until the LAPI command family header that defines
// it lands; then this file goes and its includers switch to that header.
#include <cstddef>
#include <cstdint>

#include "lapi/lapi_interface.h"

namespace korb {

struct ChannelDetailEntry {
    int32_t ID;
    char Name[64];
    int32_t ChannelType;
    int32_t Status;
    int32_t StreamNums;
    int32_t DeviceType;
    int32_t AllowDistribution;
    int32_t AddType;
    int32_t AccessProtocol;
    int32_t OffReason;
    int32_t RemoteIndex;
    char Manufacturer[32];
    char DeviceModel[32];
    char GBID[32];
    int32_t AddressType;
    char Address[32];
    int32_t Port;
    char MAC[32];
    char AccessAddress[128];
    int32_t IsPoEPort;
};

constexpr size_t kChannelDetailCapacity = 256;

struct GetChannelDetailInfosResult {
    LapiResponseInfo Response;
    int32_t Nums;
    ChannelDetailEntry DetailInfos[kChannelDetailCapacity];
};

}  // namespace korb
