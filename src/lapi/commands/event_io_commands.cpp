#include "lapi/commands/event_io_commands.h"

#include <cstring>

#include "lapi/commands/command_support.h"
#include "lapi/commands/lapi_records.h"

namespace korb {
namespace {

constexpr wchar_t kSubscriptionPattern[] = L"http://%S:%d/LAPI/V1.0/System/Event/Subscription";
constexpr size_t kSubscriptionBodySize = 256;
constexpr int32_t kAllEventTypes = 65535;

bool StoreSubscriptionBody(Http_Request* request, const SubscriptionInfo& input) {
    Json::Value document(Json::objectValue);
    document["Type"] = Json::Value(static_cast<Json::Int>(kAllEventTypes));
    document["Duration"] = UIntValue(input.TerminationTime);
    return StorePaddedBody(request, RenderStyled(document), kSubscriptionBodySize);
}

bool ReadSubscription(const LapiRequest& request, EventSubscriptionResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    SubscriptionInfo& info = record->Subscription;
    const Json::Value& data = ObjectMember(*response, "Data");
    ReadOptionalInt(data, "ID", &info.ID);
    ReadOptionalText(data, "Reference", info.Reference);
    ReadOptionalInt(data, "CurrentTime", &info.CurrentTime);
    ReadOptionalInt(data, "TerminationTime", &info.TerminationTime);
    return true;
}

// The answer is read whatever the exchange gave, and the record stays in
// Result; a failed exchange still fails the command, so that a subscription
// the recorder never confirmed is not reported as made.
bool FinishSubscription(LapiRequest* request, bool sent) {
    const bool read = StoreAndRead<EventSubscriptionResult>(request, ReadSubscription);
    return sent && read;
}

// Shared by the input and output lists: Num is required and not 0.
bool ReadSwitchCount(const LapiRequest& request, LapiResponseInfo* head, uint32_t* num,
                     const Json::Value** data) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, head, &response)) {
        return false;
    }
    *data = &ObjectMember(*response, "Data");
    return ReadOptionalUInt(**data, "Num", num) && *num != 0;
}

bool ReadInputList(const LapiRequest& request, IOInputBasicInfosResult* record) {
    std::memset(record->BasicInfos, 0, sizeof(record->BasicInfos));
    const Json::Value* data = nullptr;
    if (!ReadSwitchCount(request, &record->Head, &record->Num, &data)) {
        return false;
    }
    ForEachObjectElement(ArrayMember(*data, "BasicInfos"), kIOInputCapacity,
                         [record](size_t i, const Json::Value& element) {
                             IOInputInfo& info = record->BasicInfos[i];
                             ReadOptionalInt(element, "ID", &info.ID);
                             ReadOptionalText(element, "Name", info.Name);
                             ReadOptionalInt(element, "Status", &info.Status);
                             ReadOptionalInt(element, "RunMode", &info.RunMode);
                             ReadOptionalInt(element, "Enabled", &info.Enabled);
                             ReadOptionalText(element, "GBID", info.GBID);
                         });
    return true;
}

bool ReadOutputList(const LapiRequest& request, IOOutputBasicInfosResult* record) {
    std::memset(record->BasicInfos, 0, sizeof(record->BasicInfos));
    const Json::Value* data = nullptr;
    if (!ReadSwitchCount(request, &record->Head, &record->Num, &data)) {
        return false;
    }
    ForEachObjectElement(ArrayMember(*data, "BasicInfos"), kIOOutputCapacity,
                         [record](size_t i, const Json::Value& element) {
                             IOOutputInfo& info = record->BasicInfos[i];
                             ReadOptionalInt(element, "ID", &info.ID);
                             ReadOptionalText(element, "Name", info.Name);
                             ReadOptionalInt(element, "Status", &info.Status);
                             ReadOptionalInt(element, "RunMode", &info.RunMode);
                             ReadOptionalInt(element, "Duration", &info.Duration);
                         });
    return true;
}

std::string ManualAlarmBody(const ManualAlarmInput& input) {
    Json::Value document(Json::objectValue);
    document["Num"] = UIntValue(input.Num);
    document["AlarmAction"] = UIntValue(input.AlarmAction);
    Json::Value& ids = document["IDs"] = Json::Value(Json::arrayValue);
    for (uint32_t i = 0; i < input.Num && i < kManualAlarmIdCapacity; ++i) {
        ids.append(UIntValue(input.IDs[i]));
    }
    return RenderStyled(document);
}

bool ReadAlarmStatus(const LapiRequest& request, IOOutputAlarmStatusResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    const Json::Value& data = ObjectMember(*response, "Data");
    if (!ReadOptionalInt(data, "Num", &record->Num)) {
        return false;
    }
    bool list_ok = true;
    const Json::Value& list = ArrayMember(data, "AlarmStatusList", &list_ok);
    if (!list_ok) {
        return true;
    }
    for (int32_t i = 0; i < record->Num && i < int32_t{kAlarmStatusCapacity}; ++i) {
        if (static_cast<Json::ArrayIndex>(i) >= list.size()) {
            break;
        }
        const Json::Value& element = list[static_cast<Json::ArrayIndex>(i)];
        ReadOptionalInt(element, "ID", &record->AlarmStatusList[i].ID);
        ReadOptionalInt(element, "AlarmStatus", &record->AlarmStatusList[i].AlarmStatus);
    }
    return true;
}

}  // namespace

void EventSubscriptionContinuous::BuildRequest(LapiRequest* request) {
    if (request->Param2 != 0) {
        SetLapiUrl(request, kSubscriptionPattern);
    }
}

bool EventSubscriptionContinuous::SendAndParse(LapiRequest* request) {
    request->SetResult(nullptr);
    const auto* input = InputRecord<const SubscriptionInfo>(*request);
    if (input == nullptr || !StoreSubscriptionBody(request, *input)) {
        return false;
    }
    const bool sent = GetDigestSender()(HTTP_VERB_POST, &request->URL, request);
    return FinishSubscription(request, sent);
}

void EventLongPolling::BuildRequest(LapiRequest* request) {
    if (request->Param2 != 0) {
        SetLapiUrl(request, kSubscriptionPattern);
    }
}

bool EventLongPolling::SendAndParse(LapiRequest* request) {
    request->SetResult(nullptr);
    auto* input = InputRecord<SubscriptionInfo>(*request);
    if (input == nullptr) {
        return false;
    }
    input->Reference[0] = '\0';
    input->CurrentTime = 0;
    if (!StoreSubscriptionBody(request, *input)) {
        return false;
    }
    HttpHandler* handler = GetHttpHandler();
    // The recorder may hold this request open until it has events to report.
    const bool sent = handler != nullptr && handler->SendHttpRequestUseDigestLongPolling(
                                                HTTP_VERB_POST, request->URL, request);
    return FinishSubscription(request, sent);
}

void AlarmMotionDetection::BuildRequest(LapiRequest* request) {
    if (request->Param1 != 0) {
        SetLapiUrl(request,
                   L"http://%S:%d/LAPI/V1.0/Channels/%d/Alarm/MotionDetection/Areas/Rectangle",
                   request->Param1);
    }
}

void IOInputBasicInfos::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/IO/InputSwitches/BasicInfos");
}

bool IOInputBasicInfos::SendAndParse(LapiRequest* request) {
    return EarlyRecordRead<IOInputBasicInfosResult>(request, ReadInputList);
}

void IOInputBasicLinkageActions_Get::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/IO/InputSwitches/%d/LinkageActions",
               request->Param1);
}

void IOOutputBasicInfos::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/IO/OutputSwitches/BasicInfos");
}

bool IOOutputBasicInfos::SendAndParse(LapiRequest* request) {
    return EarlyRecordRead<IOOutputBasicInfosResult>(request, ReadOutputList);
}

void IOOutputManualAlarm::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/IO/OutputSwitches/ManualAlarm");
}

bool IOOutputManualAlarm::SendAndParse(LapiRequest* request) {
    const auto* input = InputRecord<const ManualAlarmInput>(*request);
    if (input == nullptr) {
        return false;
    }
    const std::string body = ManualAlarmBody(*input);
    if (body.empty() || !StoreTerminatedBody(request, body)) {
        return false;
    }
    return SendLapiRequest(request, HTTP_VERB_PUT);
}

void IOOutputAlarmStatus::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/IO/OutputSwitches/AlarmStatus");
}

bool IOOutputAlarmStatus::SendAndParse(LapiRequest* request) {
    return UngatedRead<IOOutputAlarmStatusResult>(request, ReadAlarmStatus);
}

}  // namespace korb
