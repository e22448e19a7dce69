#include "lapi/commands/media_commands.h"

#include "lapi/commands/command_support.h"
#include "lapi/commands/lapi_records.h"

namespace korb {
namespace {

constexpr wchar_t kStreamsPattern[] =
    L"http://%S:%d/LAPI/V1.0/Channels/%d/Media/Video/Streams/DetailInfos";
constexpr wchar_t kImagePattern[] = L"http://%S:%d/LAPI/V1.0/Channels/%d/Image/Enhance";

bool ReadStreamList(const LapiRequest& request, GetVideoStreamInfoListResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    if (!ReadOptionalInt(data, "Num", &record->Num) || record->Num == 0) {
        return false;
    }
    ForEachObjectElement(ArrayMember(data, "VideoStreamInfos"), kVideoStreamCapacity,
                         [record](size_t i, const Json::Value& element) {
                             VideoStreamInfo& info = record->VideoStreamInfos[i];
                             ReadOptionalInt(element, "Enabled", &info.Enabled);
                             ReadOptionalInt(element, "ID", &info.ID);
                             ReadOptionalInt(element, "MainStreamType", &info.MainStreamType);
                             const Json::Value& encode = ObjectMember(element, "VideoEncodeInfo");
                             ReadOptionalInt(encode, "EncodeFormat", &info.EncodeFormat);
                             ReadOptionalInt(encode, "BitRate", &info.BitRate);
                             ReadOptionalInt(encode, "BitRateType", &info.BitRateType);
                             ReadOptionalInt(encode, "FrameRate", &info.FrameRate);
                             ReadOptionalInt(encode, "GOPType", &info.GOPType);
                             ReadOptionalInt(encode, "IFrameInterval", &info.IFrameInterval);
                             ReadOptionalInt(encode, "ImageQuality", &info.ImageQuality);
                             ReadOptionalInt(encode, "SmoothLevel", &info.SmoothLevel);
                             ReadOptionalInt(encode, "SVCMode", &info.SVCMode);
                             ReadOptionalInt(encode, "SmartEncodeMode", &info.SmartEncodeMode);
                             const Json::Value& resolution = ObjectMember(encode, "Resolution");
                             ReadOptionalInt(resolution, "Width", &info.Width);
                             ReadOptionalInt(resolution, "Height", &info.Height);
                         });
    return true;
}

std::string StreamListBody(const GetVideoStreamInfoListResult& input) {
    Json::Value document(Json::objectValue);
    document["Num"] = UIntValue(input.Num);
    Json::Value& list = document["VideoStreamInfos"] = Json::Value(Json::arrayValue);
    for (const VideoStreamInfo& info : input.VideoStreamInfos) {
        Json::Value element(Json::objectValue);
        element["ID"] = UIntValue(info.ID);
        element["Enabled"] = UIntValue(info.Enabled);
        element["MainStreamType"] = UIntValue(info.MainStreamType);
        Json::Value& encode = element["VideoEncodeInfo"] = Json::Value(Json::objectValue);
        encode["EncodeFormat"] = UIntValue(info.EncodeFormat);
        encode["BitRate"] = UIntValue(info.BitRate);
        encode["BitRateType"] = UIntValue(info.BitRateType);
        encode["FrameRate"] = UIntValue(info.FrameRate);
        encode["GOPType"] = UIntValue(info.GOPType);
        encode["IFrameInterval"] = UIntValue(info.IFrameInterval);
        encode["ImageQuality"] = UIntValue(info.ImageQuality);
        encode["SmoothLevel"] = UIntValue(info.SmoothLevel);
        encode["SVCMode"] = UIntValue(info.SVCMode);
        encode["SmartEncodeMode"] = UIntValue(info.SmartEncodeMode);
        Json::Value& resolution = encode["Resolution"] = Json::Value(Json::objectValue);
        resolution["Width"] = UIntValue(info.Width);
        resolution["Height"] = UIntValue(info.Height);
        list.append(element);
    }
    return RenderStyled(document);
}

void ReadSmartEncode(const Json::Value& element, StreamCapability* capability) {
    ReadOptionalInt(element, "H264SmartEncodeModeNum", &capability->H264SmartEncodeModeNum);
    ReadPackedIntList(ArrayMember(element, "H264SmartEncodeModeList"),
                      capability->H264SmartEncodeModeList, kSmartEncodeModeCapacity);
    ReadOptionalInt(element, "H265SmartEncodeModeNum", &capability->H265SmartEncodeModeNum);
    ReadPackedIntList(ArrayMember(element, "H265SmartEncodeModeList"),
                      capability->H265SmartEncodeModeList, kSmartEncodeModeCapacity);
}

bool ReadVideoCapabilities(const LapiRequest& request, GetVideoCapabilitiesResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    ReadOptionalInt(data, "IsSupportCfg", &record->IsSupportCfg);
    ReadOptionalInt(data, "IsSupportSmoothLevel", &record->IsSupportSmoothLevel);
    ReadOptionalInt(data, "IsSupportImageFormat", &record->IsSupportImageFormat);
    ReadOptionalInt(data, "IsSupportScrambled", &record->IsSupportScrambled);
    ReadOptionalInt(data, "EncodeFormatNum", &record->EncodeFormatNum);
    ReadPackedIntList(ArrayMember(data, "EncodeFormatList"), record->EncodeFormatList,
                      kEncodeFormatCapacity);
    ReadOptionalInt(data, "MinIFrameInterval", &record->MinIFrameInterval);
    ReadOptionalInt(data, "MaxIFrameInterval", &record->MaxIFrameInterval);
    ReadOptionalInt(data, "StreamCapabilityNum", &record->StreamCapabilityNum);
    ForEachObjectElement(
        ArrayMember(data, "StreamCapabilityList"), kStreamCapabilityCapacity,
        [record](size_t i, const Json::Value& element) {
            StreamCapability& capability = record->StreamCapabilityList[i];
            ReadOptionalInt(element, "ID", &capability.ID);
            ReadOptionalInt(element, "ResolutionNum", &capability.ResolutionNum);
            ForEachObjectElement(
                ArrayMember(element, "ResolutionCapabilityList"), kResolutionCapabilityCapacity,
                [&capability](size_t k, const Json::Value& item) {
                    ResolutionCapability& r = capability.ResolutionCapabilityList[k];
                    ReadOptionalInt(item, "Width", &r.Width);
                    ReadOptionalInt(item, "Height", &r.Height);
                    ReadOptionalInt(item, "MinBitRate", &r.MinBitRate);
                    ReadOptionalInt(item, "MaxBitRate", &r.MaxBitRate);
                    ReadOptionalInt(item, "DefaultBitRate", &r.DefaultBitRate);
                });
            // A later element overwrites what an earlier one wrote.
            for (const Json::Value& smart : ArrayMember(element, "SmartEncode")) {
                ReadSmartEncode(smart, &capability);
            }
        });
    ReadOptionalInt(data, "VideoModeNum", &record->VideoModeNum);
    // Every "Resolution" pair of every mode, in order, fills the next place.
    size_t place = 0;
    for (const Json::Value& mode : ArrayMember(data, "VideoModeInfoList")) {
        for (const Json::Value& pair : ArrayMember(mode, "Resolution")) {
            if (place >= kVideoModeCapacity) {
                break;
            }
            ReadOptionalInt(pair, "Width", &record->VideoModeList[place].Width);
            ReadOptionalInt(pair, "Height", &record->VideoModeList[place].Height);
            ++place;
        }
    }
    ReadOptionalInt(data, "GOPTypeNum", &record->GOPTypeNum);
    return true;
}

bool ReadAudioCapabilities(const LapiRequest& request, GetAudioCapabilitiesResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    ReadOptionalInt(data, "AudioInNum", &record->AudioInNum);
    bool list_ok = true;
    const Json::Value& list = ArrayMember(data, "AudioInModeInfoList", &list_ok);
    if (!list_ok) {
        return false;
    }
    ForEachObjectElement(list, kAudioInModeCapacity,
                         [record](size_t i, const Json::Value& element) {
                             AudioInModeInfo& info = record->AudioInModeInfoList[i];
                             ReadOptionalInt(element, "Channel", &info.Channel);
                             ReadOptionalInt(element, "ModeNum", &info.ModeNum);
                             if (info.ModeNum != 0) {
                                 ReadPositionalIntList(ArrayMember(element, "ModeList"),
                                                       info.ModeList, kAudioModeCapacity);
                             }
                         });
    return true;
}

bool ReadLiveStreamURL(const LapiRequest& request, GetLiveStreamURLResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    return ReadOptionalText(ObjectMember(*response, "Data"), "URL", record->URL);
}

bool ReadImageEnhance(const LapiRequest& request, GetImageEnhanceResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    ReadOptionalInt(data, "Brightness", &record->Brightness);
    ReadOptionalInt(data, "Contrast", &record->Contrast);
    ReadOptionalInt(data, "Saturation", &record->Saturation);
    ReadOptionalInt(data, "Sharpness", &record->Sharpness);
    ReadOptionalInt(data, "ImageRotation", &record->ImageRotation);
    ReadOptionalInt(data, "2DNoiseReduce", &record->NoiseReduce2D);
    ReadOptionalInt(data, "3DNoiseReduce", &record->NoiseReduce3D);
    ReadOptionalInt(data, "ImageOffset", &record->ImageOffset);
    return true;
}

std::string ImageBody(const GetImageEnhanceResult& input) {
    Json::Value document(Json::objectValue);
    document["Brightness"] = UIntValue(input.Brightness);
    document["Contrast"] = UIntValue(input.Contrast);
    document["Saturation"] = UIntValue(input.Saturation);
    document["Sharpness"] = UIntValue(input.Sharpness);
    document["ImageRotation"] = UIntValue(input.ImageRotation);
    document["2DNoiseReduce"] = UIntValue(input.NoiseReduce2D);
    document["3DNoiseReduce"] = UIntValue(input.NoiseReduce3D);
    document["ImageOffset"] = UIntValue(input.ImageOffset);
    return RenderStyled(document);
}

}  // namespace

void GetVideoStreamInfoList::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kStreamsPattern, request->Param1);
}

bool GetVideoStreamInfoList::SendAndParse(LapiRequest* request) {
    return UngatedRead<GetVideoStreamInfoListResult>(request, ReadStreamList);
}

void SetVideoStreamInfoList::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kStreamsPattern, request->Param1);
}

bool SetVideoStreamInfoList::SendAndParse(LapiRequest* request) {
    const auto* input = InputRecord<const GetVideoStreamInfoListResult>(*request);
    if (input == nullptr || !StoreExactBody(request, StreamListBody(*input))) {
        return false;
    }
    return SendLapiRequest(request, HTTP_VERB_PUT);
}

void GetVideoCapabilities::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/Media/Video/Capabilities",
               request->Param1);
}

bool GetVideoCapabilities::SendAndParse(LapiRequest* request) {
    return GatedRead<GetVideoCapabilitiesResult>(request, ReadVideoCapabilities);
}

void GetAudioCapabilities::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/Media/Audio/Capabilities",
               request->Param1);
}

bool GetAudioCapabilities::SendAndParse(LapiRequest* request) {
    return GatedRead<GetAudioCapabilitiesResult>(request, ReadAudioCapabilities);
}

void GetLiveStreamURL::BuildRequest(LapiRequest* request) {
    int32_t channel = request->Channel;
    int32_t stream = request->Stream;
    if (request->Param1 == 2) {
        const auto* pair = InputRecord<const uint8_t>(*request);
        if (pair == nullptr) {
            // No channel given: no URL, so the transport refuses the request
            // instead of asking for another channel's stream.
            request->URL.clear();
            return;
        }
        channel = pair[0];
        stream = pair[1];
    }
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/Media/Video/Streams/%d/LiveStreamURL",
               channel, stream);
}

bool GetLiveStreamURL::SendAndParse(LapiRequest* request) {
    request->SetResult(nullptr);
    if (request->URL.empty()) {
        return false;
    }
    const bool sent = SendWithoutBody(request, HTTP_VERB_GET);
    if (!StoreAndRead<GetLiveStreamURLResult>(request, ReadLiveStreamURL)) {
        return false;
    }
    return sent;
}

void GetImageEnhance::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kImagePattern, request->Channel);
}

bool GetImageEnhance::SendAndParse(LapiRequest* request) {
    return UngatedRead<GetImageEnhanceResult>(request, ReadImageEnhance);
}

void SetImageEnhance::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kImagePattern, request->Channel);
}

bool SetImageEnhance::SendAndParse(LapiRequest* request) {
    // Recorders expect the current settings to be read before they change.
    if (!SendWithoutBody(request, HTTP_VERB_GET)) {
        return false;
    }
    const auto* input = InputRecord<const GetImageEnhanceResult>(*request);
    if (input == nullptr || !StoreExactBody(request, ImageBody(*input))) {
        return false;
    }
    return SendLapiRequest(request, HTTP_VERB_PUT);
}

}  // namespace korb
