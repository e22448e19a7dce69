#include "lapi/lapi_imp.h"

#include <cstring>
#include <exception>
#include <string>

#include "lapi/commands/channel_device_commands.h"
#include "lapi/commands/event_io_commands.h"
#include "lapi/commands/media_commands.h"
#include "lapi/commands/ptz_commands.h"
#include "lapi/commands/record_commands.h"
#include "lapi/lapi_json.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace korb {

template <class Command>
void LAPI_Imp::Add(int32_t number) {
    // Each number gets its own object, also where numbers share a class.
    commands_[number] = std::make_shared<Command>();
    order_.push_back(number);
}

LAPI_Imp::LAPI_Imp() {
    Add<GetChannelDetailInfos>(407);
    Add<GetNetworkInterfaces>(405);
    Add<GetSystemDeviceInfo>(408);
    Add<GetDeviceInfo>(409);
    Add<GetDeviceInfos>(410);
    Add<GetVideoStreamInfoList>(411);
    Add<SetVideoStreamInfoList>(412);
    Add<GetVideoCapabilities>(413);
    Add<GetAudioCapabilities>(414);
    Add<GetLiveStreamURL>(415);
    Add<GetImageEnhance>(416);
    Add<SetImageEnhance>(417);
    Add<GetPTZCapabilities>(420);
    Add<GetPTZPresets>(49);
    Add<SetPTZPresets>(436);
    Add<DeletePTZPresets>(437);
    Add<GotoPTZPresets>(438);
    Add<GetRecordStatus>(421);
    Add<EventSubscriptionContinuous>(403);
    Add<EventLongPolling>(404);
    Add<AlarmMotionDetection>(424);
    Add<IOInputBasicInfos>(425);
    Add<IOInputBasicLinkageActions_Get>(426);
    Add<IOOutputBasicInfos>(429);
    Add<IOOutputManualAlarm>(431);
    Add<IOOutputAlarmStatus>(432);
    Add<PTZCtrl>(433);
    Add<PTZCtrl>(434);
    Add<PTZCtrl>(435);
    Add<PatrolStart>(40);
    Add<PatrolStop>(41);
    Add<RecordPatrolStart>(44);
    Add<RecordPatrolStop>(45);
    Add<RecordPatrolStart>(42);
    Add<RecordPatrolStop>(43);
    Add<GetRecordSchedule>(439);
    Add<SetRecordSchedule>(440);
    Add<GetSmartWorkingStatus>(441);
    Add<SetSmartWorkingStatus>(442);
    Add<PTZGetFocusInfo>(418);
    Add<PTZSetFocusInfo>(419);
}

LAPI_Imp::~LAPI_Imp() = default;

LAPI_Command_Interface* LAPI_Imp::FindCommand(int32_t number) const {
    auto it = commands_.find(number);
    return it != commands_.end() ? it->second.get() : nullptr;
}

bool LAPI_Imp::Execute(LapiRequest* request) {
    if (request == nullptr) {
        return false;
    }
    const uint32_t count = calls_.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::string ip = FieldText(request->IP);
    DebugPrint(L"[DX-KORB] LAPI Start, Command: %d, IP:%S , Ch:%d, Stream:%d, Count:%d\n",
               request->Command, ip.c_str(), request->Channel, request->Stream,
               static_cast<int>(count));

    LAPI_Command_Interface* command =
        request->Command != 0 ? FindCommand(request->Command) : nullptr;
    if (command == nullptr) {
        return false;
    }
    // Nothing a command raises leaves the dispatcher, as at every other
    // entry point.
    bool succeeded = false;
    try {
        succeeded = command->Execute(request);
    } catch (const std::exception& e) {
        DebugPrint(L"[DX-KORB] LAPI Command %d failed: %S\n", request->Command, e.what());
        succeeded = false;
    } catch (...) {
        DebugPrint(L"[DX-KORB] LAPI Command %d failed: unknown error\n", request->Command);
        succeeded = false;
    }
    // Nothing to judge without a response text; StatusCode keeps its value.
    if (ResponseIsEmpty(request)) {
        return succeeded;
    }
    try {
        return Judge(request, succeeded);
    } catch (...) {
        // memory exhausted while the answer was read
        DebugPrint(L"[DX-KORB] LAPI Command %d failed: unknown error\n", request->Command);
        return false;
    }
}

bool LAPI_Imp::Judge(LapiRequest* request, bool succeeded) const {
    // The answer as the command's reader parsed it (or parsed now, for a
    // command that reads nothing). A text that is not one JSON object
    // (garbage, an answer cut short or longer than the response buffer) is
    // no answer: read as response code 0 it would report a write the
    // recorder never carried out.
    const ParsedAnswer& answer = GetLapiJson()->Answer(*request);
    if (!answer.isObject) {
        request->StatusCode = 0;
        DebugPrint(L"[DX-KORB] LAPI Command %d: the answer is not a JSON envelope\n",
                   request->Command);
        return false;
    }
    LapiResponseInfo envelope = {};
    GetLapiJson()->ReadEnvelope(answer.document, &envelope);
    request->StatusCode = envelope.StatusCode;
    if (envelope.ResponseCode != 0) {
        DebugPrint(L"[DX-KORB] LAPI Command %d refused: ResponseCode %d, StatusCode %d\n",
                   request->Command, static_cast<int>(envelope.ResponseCode),
                   static_cast<int>(envelope.StatusCode));
    }
    return succeeded && envelope.ResponseCode == 0;
}

namespace {

std::atomic<LAPI_Interface*>& InstalledDispatcher() {
    static std::atomic<LAPI_Interface*> installed{nullptr};
    return installed;
}

LAPI_Imp& ProcessDispatcher() {
    static LAPI_Imp dispatcher;
    return dispatcher;
}

// The table is built while the module loads, not on the first command.
const LAPI_Imp& g_built_at_load = ProcessDispatcher();

}  // namespace

LAPI_Interface* GetLAPIInterface() {
    LAPI_Interface* installed = InstalledDispatcher().load();
    return installed != nullptr ? installed : &ProcessDispatcher();
}

LAPI_Interface* SetLAPIInterface(LAPI_Interface* dispatcher) {
    LAPI_Interface* old = InstalledDispatcher().exchange(dispatcher);
    return old != nullptr ? old : &ProcessDispatcher();
}

bool LAPI_Command_Interface::Execute(LapiRequest* request) {
    if (!Prepare(request)) {
        return false;
    }
    BuildRequest(request);
    return SendAndParse(request);
}

}  // namespace korb
