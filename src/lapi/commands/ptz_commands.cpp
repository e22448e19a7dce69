#include "lapi/commands/ptz_commands.h"

#include "lapi/commands/command_support.h"
#include "lapi/commands/lapi_records.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace korb {
namespace {

constexpr wchar_t kPresetPattern[] = L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/Presets/%d";
constexpr wchar_t kFocusPattern[] = L"http://%S:%d/LAPI/V1.0/Channels/%d/Image/FocusInfo";
constexpr size_t kPresetNameChars = 63;

bool ReadCapabilities(const LapiRequest& request, GetPTZCapabilitiesResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    return ReadOptionalInt(data, "IsSupportPTZ", &record->IsSupportPTZ) &&
           ReadOptionalInt(data, "IsSupportRecordPatrol", &record->IsSupportRecordPatrol);
}

bool ReadPresets(const LapiRequest& request, GetPTZPresetsResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    if (!ReadOptionalUInt(data, "Nums", &record->Nums)) {
        return false;
    }
    ForEachObjectElement(ArrayMember(data, "PresetInfos"), kPresetCapacity,
                         [record](size_t i, const Json::Value& element) {
                             ReadOptionalInt(element, "ID", &record->PresetInfos[i].ID);
                             ReadOptionalTextMax(element, "Name", record->PresetInfos[i].Name,
                                                 kPresetNameChars);
                         });
    return true;
}

std::string PresetBody(const LapiRequest& request) {
    char name[kPresetNameChars + 1] = {};
    CopyTerminated(name, InputRecord<const char>(request));
    Json::Value document(Json::objectValue);
    document["ID"] = UIntValue(request.Param1);
    document["Name"] = name;
    return RenderStyled(document);
}

void LogPresetOutcome(const wchar_t* pattern, const LapiRequest& request, bool sent) {
    DebugPrint(pattern, request.Channel, request.Param1, sent ? 1 : 0);
}

std::string MoveBody(const PTZCtrlInput& input) {
    Json::Value document(Json::objectValue);
    document["PTZCmd"] = UIntValue(input.PTZCmd);
    document["Para1"] = UIntValue(input.Para1);
    document["Para2"] = UIntValue(input.Para2);
    document["Para3"] = UIntValue(input.Para3);
    return RenderStyled(document);
}

// The patrol number in the URL: Param1 - 1, never below 0.
int32_t PatrolIndex(const LapiRequest& request) {
    return request.Param1 > 0 ? request.Param1 - 1 : 0;
}

// Reads the number of recorded patrols on a copy of the request, so that the
// request's own response and body stay untouched.
bool ReadRecordedPatrolCount(const LapiRequest& request, int32_t* count) {
    LapiRequest copy(request);
    SetLapiUrl(&copy, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/RecordedPatrols", request.Channel);
    if (!SendWithoutBody(&copy, HTTP_VERB_GET)) {
        return false;
    }
    LapiResponseInfo head = {};
    const Json::Value* response = nullptr;
    try {
        if (!ParseResponse(copy, &head, &response)) {
            return false;
        }
        return ReadOptionalInt(ObjectMember(*response, "Data"), "Num", count);
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadFocus(const LapiRequest& request, PTZGetFocusInfoResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    // Mode and Scene stand directly in "Response", not in its "Data".
    ReadOptionalInt(*response, "Mode", &record->Focus.Mode);
    ReadOptionalInt(*response, "Scene", &record->Focus.Scene);
    return true;
}

std::string FocusBody(const FocusInfo& input) {
    Json::Value document(Json::objectValue);
    document["Mode"] = UIntValue(input.Mode);
    document["Scene"] = UIntValue(input.Scene);
    return RenderStyled(document);
}

// Param1 - 1 as it stands, also below 0 (Param1 0 gives -1), wrapping instead
// of overflowing.
int32_t PatrolNumberMinusOne(const LapiRequest& request) {
    return static_cast<int32_t>(static_cast<uint32_t>(request.Param1) - 1u);
}

void BuildRecordPatrolUrl(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/RecordedPatrols/%d/StopRecord",
               request->Channel, PatrolNumberMinusOne(*request));
}

}  // namespace

void GetPTZCapabilities::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/Capabilities", request->Param1);
}

bool GetPTZCapabilities::SendAndParse(LapiRequest* request) {
    return UngatedRead<GetPTZCapabilitiesResult>(request, ReadCapabilities);
}

void GetPTZPresets::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/Presets", request->Channel);
}

bool GetPTZPresets::SendAndParse(LapiRequest* request) {
    return EarlyRecordRead<GetPTZPresetsResult>(request, ReadPresets);
}

void SetPTZPresets::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kPresetPattern, request->Channel, ZeroAsOne(request->Param1));
}

bool SetPTZPresets::SendAndParse(LapiRequest* request) {
    if (!StoreTerminatedBody(request, PresetBody(*request))) {
        return false;
    }
    const bool sent = SendLapiRequest(request, HTTP_VERB_PUT);
    LogPresetOutcome(L"[DX-KORB] SetPTZPresets: CH=%d, ID=%d, res=%d\n", *request, sent);
    return sent;
}

void DeletePTZPresets::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kPresetPattern, request->Channel, ZeroAsOne(request->Param1));
}

bool DeletePTZPresets::SendAndParse(LapiRequest* request) {
    const bool sent = SendWithoutBody(request, HTTP_VERB_DELETE);
    LogPresetOutcome(L"[DX-KORB] DeletePTZPresets: CH=%d, ID=%d, res=%d\n", *request, sent);
    return sent;
}

void GotoPTZPresets::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/Presets/%d/Goto", request->Channel,
               ZeroAsOne(request->Param1));
}

bool GotoPTZPresets::SendAndParse(LapiRequest* request) {
    const bool sent = SendWithoutBody(request, HTTP_VERB_PUT);
    LogPresetOutcome(L"[DX-KORB] GotoPTZPresets: CH=%d, ID=%d, res=%d\n", *request, sent);
    return sent;
}

void PTZCtrl::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/PTZCtrl", request->Param1);
}

bool PTZCtrl::SendAndParse(LapiRequest* request) {
    const auto* input = InputRecord<const PTZCtrlInput>(*request);
    if (input == nullptr) {
        return false;
    }
    const std::string body = MoveBody(*input);
    if (body.empty() || !StoreTerminatedBody(request, body)) {
        return false;
    }
    return SendLapiRequest(request, HTTP_VERB_PUT);
}

void PatrolStart::BuildRequest(LapiRequest* request) {
    const int32_t n = PatrolIndex(*request);
    int32_t count = 0;
    if (!ReadRecordedPatrolCount(*request, &count)) {
        // No URL: the PUT then fails instead of repeating an earlier target.
        request->URL.clear();
        return;
    }
    if (n > 0 && static_cast<uint32_t>(count) >= static_cast<uint32_t>(n)) {
        SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/RecordedPatrols/%d/Start",
                   request->Channel, n);
    } else {
        SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/Patrols/%d/Start",
                   request->Channel, n);
    }
}

bool PatrolStart::SendAndParse(LapiRequest* request) {
    return SendWithoutBody(request, HTTP_VERB_PUT);
}

void PatrolStop::BuildRequest(LapiRequest* request) {
    const int32_t n = PatrolIndex(*request);
    int32_t count = 0;
    if (!ReadRecordedPatrolCount(*request, &count)) {
        request->URL.clear();
        return;
    }
    if (count >= n) {
        SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/RecordedPatrols/%d/Stop",
                   request->Channel, n);
    } else {
        SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/%d/PTZ/Patrols/%d/Stop",
                   request->Channel, n);
    }
}

bool PatrolStop::SendAndParse(LapiRequest* request) {
    return SendWithoutBody(request, HTTP_VERB_PUT);
}

void RecordPatrolStart::BuildRequest(LapiRequest* request) {
    BuildRecordPatrolUrl(request);
}

bool RecordPatrolStart::SendAndParse(LapiRequest* request) {
    return SendWithoutBody(request, HTTP_VERB_PUT);
}

void RecordPatrolStop::BuildRequest(LapiRequest* request) {
    BuildRecordPatrolUrl(request);
}

bool RecordPatrolStop::SendAndParse(LapiRequest* request) {
    return SendWithoutBody(request, HTTP_VERB_PUT);
}

void PTZGetFocusInfo::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kFocusPattern, request->Channel);
}

bool PTZGetFocusInfo::SendAndParse(LapiRequest* request) {
    request->SetResult(nullptr);
    bool outcome = SendWithoutBody(request, HTTP_VERB_GET);
    if (outcome) {
        outcome = StoreAndRead<PTZGetFocusInfoResult>(request, ReadFocus);
    }
    DebugPrint(L"[DX-KORB] PTZGetFocusInfo: CH=%d, res=%d\n", request->Channel, outcome ? 1 : 0);
    return outcome;
}

void PTZSetFocusInfo::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kFocusPattern, request->Channel);
}

bool PTZSetFocusInfo::SendAndParse(LapiRequest* request) {
    const auto* input = InputRecord<const FocusInfo>(*request);
    if (input == nullptr || !StoreTerminatedBody(request, FocusBody(*input))) {
        return false;
    }
    return SendLapiRequest(request, HTTP_VERB_PUT);
}

}  // namespace korb
