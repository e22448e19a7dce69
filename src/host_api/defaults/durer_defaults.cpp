#include "host_api/defaults/durer_defaults.h"

#include "platform/debug.h"

namespace korb {

void WriteVFunLine(const char* slot_name) {
    DebugPrint(L"<vFun> %S", slot_name);
}

bool DURerIConnectionDefaults::GetAccessPermission(HostWord, HostWord) {
    WriteVFunLine("GetAccessPermission");
    return true;
}

bool DURerIConnectionDefaults::KeepALive(HostWord) {
    WriteVFunLine("KeepALive");
    return true;
}

bool DURerIConnectionDefaults::Reserved9(uint32_t* out, HostWord, HostWord) {
    if (out != nullptr) {
        *out = 0;
    }
    return false;
}

#define KORB_VIDEO_DEFAULT(name, ...)             \
    bool DURerIVideoDefaults::name(__VA_ARGS__) { \
        WriteVFunLine(#name);                     \
        return true;                              \
    }

KORB_VIDEO_DEFAULT(GetVideoType, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(SetVideoType, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(SetStreamFilePath, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(GetStream, bool, int32_t, void*)
KORB_VIDEO_DEFAULT(GetRawData, bool, int32_t, void*)
KORB_VIDEO_DEFAULT(SetVideoResolution, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(GetVideoResolution, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(SetCameraAttribute, HostWord, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(GetCameraAttribute, HostWord, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(GetVideoStreamSetting, HostWord, HostWord, HostWord)
KORB_VIDEO_DEFAULT(SetVideoStreamSetting, HostWord, HostWord, HostWord, HostWord, HostWord,
                   HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                   HostWord)
#undef KORB_VIDEO_DEFAULT

bool DURerIVideoDefaults::SetVideoStreamSetting2(HostWord, HostWord) {
    WriteVFunLine("SetVideoStreamSetting");
    return true;
}

#define KORB_CALLBACK_DEFAULT(name, ...)                   \
    void DURerIObjectCallbackDefaults::name(__VA_ARGS__) { \
        WriteVFunLine(#name);                              \
    }

KORB_CALLBACK_DEFAULT(CameraInfoCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(AccessPermissionCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(VideoRawCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(VideoBmpCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(GetVideoInfoCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(AudioRawCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(AudioStreamCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(GetAudioInfoCallback, void*, uint32_t)
KORB_CALLBACK_DEFAULT(EventCallback, HostEventRecord*, uint32_t)
KORB_CALLBACK_DEFAULT(Extend, int32_t, void*, uint32_t)
#undef KORB_CALLBACK_DEFAULT

}  // namespace korb
