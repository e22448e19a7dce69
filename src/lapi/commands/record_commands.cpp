#include "lapi/commands/record_commands.h"

#include <cstring>
#include <string>

#include "lapi/commands/command_support.h"
#include "lapi/commands/lapi_records.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace korb {
namespace {

constexpr wchar_t kSchedulePattern[] =
    L"http://%S:%d/LAPI/V1.0/Channels/%d/Storage/Schedule/Record";
constexpr wchar_t kSmartPattern[] = L"http://%S:%d/LAPI/V1.0/Channels/%d/Smart/WorkingStatus";

// Begin and End of a time section hold at most eight characters (hh:mm:ss).
constexpr size_t kSectionTimeChars = 8;

bool ReadRecordStatus(const LapiRequest& request, GetRecordStatusResult* record) {
    const Json::Value& document = GetLapiJson()->ReadAnswer(request, &record->Head);
    bool data_ok = true;
    const Json::Value& data = ObjectMember(ObjectMember(document, "Response"), "Data", &data_ok);
    if (!data_ok) {
        return false;
    }
    if (!ReadOptionalInt(data, "Nums", &record->Nums) || record->Nums < 1) {
        return false;
    }
    ForEachObjectElement(ArrayMember(data, "Statuses"), kRecordStatusCapacity,
                         [record](size_t i, const Json::Value& element) {
                             ReadOptionalInt(element, "ID", &record->Statuses[i].ID);
                             ReadOptionalInt(element, "RecordStatus",
                                             &record->Statuses[i].RecordStatus);
                         });
    return true;
}

bool ReadSchedule(const LapiRequest& request, GetRecordScheduleResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    RecordSchedule& schedule = record->Schedule;
    const Json::Value& data = ObjectMember(*response, "Data");
    ReadOptionalInt(data, "Enabled", &schedule.Enabled);
    ReadOptionalInt(data, "IsRedundantStorage", &schedule.IsRedundantStorage);
    const Json::Value& rule = ObjectMember(data, "RecordRule");
    ReadOptionalInt(rule, "PreRecordTime", &schedule.PreRecordTime);
    ReadOptionalInt(rule, "PostRecordTime", &schedule.PostRecordTime);
    const Json::Value& plan = ObjectMember(data, "WeekPlan");
    ReadOptionalInt(plan, "Num", &schedule.WeekPlanNum);
    ForEachObjectElement(
        ArrayMember(plan, "Days"), kScheduleDayCapacity,
        [&schedule](size_t d, const Json::Value& day_element) {
            ScheduleDay& day = schedule.Days[d];
            ReadOptionalInt(day_element, "ID", &day.ID);
            ReadOptionalInt(day_element, "Num", &day.Num);
            ForEachObjectElement(
                ArrayMember(day_element, "TimeSectionInfos"), kTimeSectionCapacity,
                [&day](size_t s, const Json::Value& section_element) {
                    TimeSection& section = day.TimeSectionInfos[s];
                    ReadOptionalInt(section_element, "ArmingType", &section.ArmingType);
                    ReadOptionalTextMax(section_element, "Begin", section.Begin, kSectionTimeChars);
                    ReadOptionalTextMax(section_element, "End", section.End, kSectionTimeChars);
                });
        });
    return true;
}

std::string ScheduleBody(const RecordSchedule& schedule) {
    Json::Value document(Json::objectValue);
    document["Enabled"] = UIntValue(schedule.Enabled);
    document["IsRedundantStorage"] = UIntValue(schedule.IsRedundantStorage);
    Json::Value& rule = document["RecordRule"] = Json::Value(Json::objectValue);
    rule["PreRecordTime"] = UIntValue(schedule.PreRecordTime);
    rule["PostRecordTime"] = UIntValue(schedule.PostRecordTime);
    Json::Value& plan = document["WeekPlan"] = Json::Value(Json::objectValue);
    plan["Num"] = UIntValue(schedule.WeekPlanNum);
    for (int32_t d = 0; d < schedule.WeekPlanNum && d < int32_t{kScheduleDayCapacity}; ++d) {
        const ScheduleDay& day = schedule.Days[d];
        Json::Value day_element(Json::objectValue);
        day_element["ID"] = UIntValue(day.ID);
        day_element["Num"] = UIntValue(day.Num);
        for (int32_t s = 0; s < day.Num && s < int32_t{kTimeSectionCapacity}; ++s) {
            const TimeSection& section = day.TimeSectionInfos[s];
            Json::Value section_element(Json::objectValue);
            section_element["ArmingType"] = UIntValue(section.ArmingType);
            section_element["Begin"] = FieldText(section.Begin);
            section_element["End"] = FieldText(section.End);
            day_element["TimeSectionInfos"].append(section_element);
        }
        plan["Days"].append(day_element);
    }
    return RenderStyled(document);
}

void ReadIdList(const Json::Value& data, const char* count_name, const char* list_name,
                int32_t* count, int32_t* list) {
    if (ReadOptionalInt(data, count_name, count)) {
        ReadPackedIntList(ArrayMember(data, list_name), list, kSmartIdCapacity);
    }
}

bool ReadSmartStatus(const LapiRequest& request, GetSmartWorkingStatusResult* record) {
    const Json::Value* response = nullptr;
    if (!ParseResponse(request, &record->Head, &response)) {
        return false;
    }
    SmartWorkingStatus& status = record->Status;
    const Json::Value& data = ObjectMember(*response, "Data");
    ReadIdList(data, "DisableNum", "DisableIDs", &status.DisableNum, status.DisableIDs);
    ReadIdList(data, "EnableNum", "EnableIDs", &status.EnableNum, status.EnableIDs);
    return true;
}

Json::Value IdArray(const int32_t* ids) {
    Json::Value list(Json::arrayValue);
    for (size_t i = 0; i < kSmartIdCapacity; ++i) {
        list.append(UIntValue(ids[i]));
    }
    return list;
}

std::string SmartStatusBody(const SmartWorkingStatus& status) {
    Json::Value document(Json::objectValue);
    document["DisableNum"] = UIntValue(status.DisableNum);
    document["DisableIDs"] = IdArray(status.DisableIDs);
    document["EnableNum"] = UIntValue(status.EnableNum);
    document["EnableIDs"] = IdArray(status.EnableIDs);
    return RenderStyled(document);
}

}  // namespace

void GetRecordStatus::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, L"http://%S:%d/LAPI/V1.0/Channels/System/RecordStatus");
}

bool GetRecordStatus::SendAndParse(LapiRequest* request) {
    request->SetResult(nullptr);
    const bool sent = SendWithoutBody(request, HTTP_VERB_GET);
    if (!ParseAndHandOver<GetRecordStatusResult>(request, ReadRecordStatus)) {
        DebugPrint(L"[DX-KORB] ParseRecordStatues Error\n");
        return false;
    }
    return sent;
}

void GetRecordSchedule::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kSchedulePattern, ZeroAsOne(request->Param1));
}

bool GetRecordSchedule::SendAndParse(LapiRequest* request) {
    return UngatedRead<GetRecordScheduleResult>(request, ReadSchedule);
}

void SetRecordSchedule::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kSchedulePattern, ZeroAsOne(request->Param1));
}

bool SetRecordSchedule::SendAndParse(LapiRequest* request) {
    const auto* schedule = InputRecord<const RecordSchedule>(*request);
    if (schedule == nullptr || !StoreTerminatedBody(request, ScheduleBody(*schedule))) {
        return false;
    }
    const bool sent = SendLapiRequest(request, HTTP_VERB_PUT);
    DebugPrint(L"[DX-KORB] SetRecordSchedule: index=%d, Enbaled=%d, res=%d\n", request->Param1,
               schedule->Enabled, sent ? 1 : 0);
    return sent;
}

void GetSmartWorkingStatus::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kSmartPattern, ZeroAsOne(request->Param1));
}

bool GetSmartWorkingStatus::SendAndParse(LapiRequest* request) {
    return UngatedRead<GetSmartWorkingStatusResult>(request, ReadSmartStatus);
}

void SetSmartWorkingStatus::BuildRequest(LapiRequest* request) {
    SetLapiUrl(request, kSmartPattern, ZeroAsOne(request->Param1));
}

bool SetSmartWorkingStatus::SendAndParse(LapiRequest* request) {
    const auto* status = InputRecord<const SmartWorkingStatus>(*request);
    if (status == nullptr) {
        // No status given: the request goes out without a body.
        request->SetBody(nullptr, 0);
    } else if (!StoreTerminatedBody(request, SmartStatusBody(*status))) {
        return false;
    }
    return SendLapiRequest(request, HTTP_VERB_PUT);
}

}  // namespace korb
