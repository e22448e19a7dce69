#include "lapi/commands/channel_device_commands.h"

#include <cstring>

#include "lapi/commands/command_support.h"
#include "lapi/commands/lapi_records.h"

namespace korb {
namespace {

bool ReadChannelList(const LapiRequest& request, GetChannelDetailInfosResult* record) {
    const Json::Value& document = GetLapiJson()->ReadAnswer(request, &record->Head);
    const Json::Value& response = ObjectMember(document, "Response");
    bool data_ok = true;
    const Json::Value& data = ObjectMember(response, "Data", &data_ok);
    if (!data_ok) {
        return false;
    }
    if (!ReadOptionalInt(data, "Nums", &record->Nums) || record->Nums < 1) {
        return false;
    }
    ForEachObjectElement(ArrayMember(data, "DetailInfos"), kChannelDetailCapacity,
                         [record](size_t i, const Json::Value& element) {
                             ChannelDetailEntry& entry = record->DetailInfos[i];
                             ReadOptionalInt(element, "ID", &entry.ID);
                             ReadOptionalText(element, "Name", entry.Name);
                             ReadOptionalInt(element, "ChannelType", &entry.ChannelType);
                             ReadOptionalInt(element, "Status", &entry.Status);
                             ReadOptionalInt(element, "StreamNums", &entry.StreamNums);
                             ReadOptionalInt(element, "DeviceType", &entry.DeviceType);
                             ReadOptionalInt(element, "AllowDistribution",
                                             &entry.AllowDistribution);
                             ReadOptionalInt(element, "AddType", &entry.AddType);
                             ReadOptionalInt(element, "AccessProtocol", &entry.AccessProtocol);
                             ReadOptionalInt(element, "OffReason", &entry.OffReason);
                             ReadOptionalInt(element, "RemoteIndex", &entry.RemoteIndex);
                             ReadOptionalText(element, "Manufacturer", entry.Manufacturer);
                             ReadOptionalText(element, "DeviceModel", entry.DeviceModel);
                             ReadOptionalTextMax(element, "GBID", entry.GBID, 16);
                             const Json::Value& address = ObjectMember(element, "AddressInfo");
                             ReadOptionalInt(address, "AddressType", &entry.AddressType);
                             ReadOptionalText(address, "Address", entry.Address);
                             ReadOptionalInt(address, "Port", &entry.Port);
                             ReadOptionalText(address, "MAC", entry.MAC);
                             ReadOptionalText(address, "AccessAddress", entry.AccessAddress);
                             ReadOptionalInt(element, "IsPoEPort", &entry.IsPoEPort);
                         });
    return true;
}

bool ReadNetworkInterfaces(const LapiRequest& request, GetNetworkInterfacesResult* record) {
    const Json::Value& document = GetLapiJson()->ReadAnswer(request, &record->Head);
    const Json::Value& data = ObjectMember(ObjectMember(document, "Response"), "Data");
    if (!ReadOptionalUInt(data, "Num", &record->Num)) {
        return false;
    }
    const Json::Value& list = ArrayMember(data, "NetworkInterfaceList");
    for (uint32_t i = 0; i < record->Num && i < kNetworkInterfaceCapacity && i < list.size(); ++i) {
        ReadOptionalText(list[i], "MAC", record->NetworkInterfaceList[i].MAC);
    }
    return true;
}

// Every member is required; the first one missing or mistyped ends the read,
// and the fields before it keep what they got.
bool ReadDeviceInfo(const Json::Value& object, DeviceInfo* info) {
    return ReadOptionalInt(object, "ID", &info->ID) &&
           ReadOptionalText(object, "DeviceName", info->DeviceName) &&
           ReadOptionalInt(object, "DeviceType", &info->DeviceType) &&
           ReadOptionalInt(object, "DeviceCode", &info->DeviceCode) &&
           ReadOptionalText(object, "DeviceModel", info->DeviceModel) &&
           ReadOptionalText(object, "SerialNumber", info->SerialNumber) &&
           ReadOptionalText(object, "FirmwareVersion", info->FirmwareVersion) &&
           ReadOptionalText(object, "HardwareID", info->HardwareID) &&
           ReadOptionalText(object, "UbootVersion", info->UbootVersion);
}

bool ReadSystemDeviceInfo(const LapiRequest& request, GetDeviceInfoResult* record) {
    const Json::Value& document = GetLapiJson()->ReadAnswer(request, &record->Head);
    return ReadDeviceInfo(ObjectMember(ObjectMember(document, "Response"), "Data"), &record->Info);
}

bool ReadDeviceList(const LapiRequest& request, GetDeviceInfosResult* record) {
    const Json::Value& document = GetLapiJson()->ReadAnswer(request, &record->Head);
    const Json::Value& data = ObjectMember(ObjectMember(document, "Response"), "Data");
    if (!ReadOptionalInt(data, "Nums", &record->Nums) || record->Nums < 1) {
        return false;
    }
    const Json::Value& list = ArrayMember(data, "DeviceInfos");
    const uint32_t count = static_cast<uint32_t>(record->Nums);
    for (uint32_t i = 0; i < count && i < kDeviceInfoCapacity && i < list.size(); ++i) {
        ReadDeviceInfo(list[i], &record->DeviceInfos[i]);  // a failing element keeps its fields
    }
    return true;
}

bool SendAndParseDeviceInfo(LapiRequest* request) {
    return GatedRead<GetDeviceInfoResult>(request, ReadSystemDeviceInfo);
}

}  // namespace

void GetChannelDetailInfos::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/System/ChannelDetailInfos");
}

bool GetChannelDetailInfos::SendAndParse(LapiRequest* request) {
    return GatedRead<GetChannelDetailInfosResult>(request, ReadChannelList);
}

void GetNetworkInterfaces::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Network/Interfaces");
}

bool GetNetworkInterfaces::SendAndParse(LapiRequest* request) {
    request->SetResult(nullptr);
    if (!SendWithoutBody(request, HTTP_VERB_GET)) {
        return false;
    }
    // The zeroed record is handed over first; the reader works on a copy that
    // replaces it only when the whole read succeeded.
    auto* record = Http_Request::NewResult<GetNetworkInterfacesResult>();
    auto* working = Http_Request::NewResult<GetNetworkInterfacesResult>();
    if (record == nullptr || working == nullptr) {
        std::free(record);
        std::free(working);
        return false;
    }
    request->SetResult(record);
    const bool read =
        RunReader<GetNetworkInterfacesResult>(ReadNetworkInterfaces, *request, working);
    if (read) {
        std::memcpy(record, working, sizeof(*record));
    }
    std::free(working);
    return read;
}

void GetSystemDeviceInfo::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/System/DeviceInfo");
}

bool GetSystemDeviceInfo::SendAndParse(LapiRequest* request) {
    return SendAndParseDeviceInfo(request);
}

void GetDeviceInfo::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/System/DeviceInfo", request->Channel);
}

bool GetDeviceInfo::SendAndParse(LapiRequest* request) {
    return SendAndParseDeviceInfo(request);
}

void GetDeviceInfos::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/System/DeviceInfos");
}

bool GetDeviceInfos::SendAndParse(LapiRequest* request) {
    return GatedRead<GetDeviceInfosResult>(request, ReadDeviceList);
}

}  // namespace korb
