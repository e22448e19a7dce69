#pragma once
// The host's object model. The host calls through slot positions and argument
// counts (32-bit words on i386), so the order below is binding; names are not
// seen by the host.
//
// Slot 0 of every DURerI interface is one explicit destroying operation taking
// one flags word (bit 0: free the memory), the shape of MSVC's deleting
// destructor; a C++ virtual destructor would take two slots under the Itanium
// ABI. The plug-in deletes its own objects through their concrete types, which
// are therefore final.
#include <cstdint>

#include "platform/debug.h"
#include "plugin/host_api/host_records.h"

namespace korb {

// Words the host passes that the plug-in never reads.
using HostWord = uintptr_t;

#define KORB_VFUN(name) ::korb::DebugPrint(L"<vFun> " L##name)

class CDURerIObjectCallback;

class IDURerIExtend {
public:
    virtual void Destroy(uint32_t flags) = 0;                                    // 0
    virtual bool Extend(int32_t command, void* data, void* extra) {              // 1
        (void)command, (void)data, (void)extra;
        return true;
    }

protected:
    ~IDURerIExtend() = default;
};

class IDURerIConnection : public IDURerIExtend {
public:
    virtual bool Reserved2(HostWord) { return true; }                            // 2
    virtual bool Reserved3(HostWord, HostWord) { return true; }                  // 3
    virtual bool Reserved4(HostWord) { return true; }                            // 4
    virtual bool GetAccessPermission(HostWord, HostWord) {                       // 5
        KORB_VFUN("GetAccessPermission");
        return true;
    }
    virtual bool Reserved6(HostWord) { return true; }                            // 6
    virtual bool KeepALive(HostWord) {                                           // 7
        KORB_VFUN("KeepALive");
        return true;
    }
    virtual bool Reserved8(HostWord, HostWord) { return true; }                  // 8
    virtual bool Reserved9(uint32_t* out, HostWord, HostWord) {                  // 9
        if (out != nullptr) {
            *out = 0;
        }
        return false;
    }

protected:
    ~IDURerIConnection() = default;
};

class IDURerIVideo : public IDURerIExtend {
public:
    virtual bool GetVideoType(HostWord, HostWord, HostWord) {                    // 2
        KORB_VFUN("GetVideoType");
        return true;
    }
    virtual bool SetVideoType(HostWord, HostWord, HostWord) {                    // 3
        KORB_VFUN("SetVideoType");
        return true;
    }
    virtual bool SetStreamFilePath(HostWord, HostWord, HostWord) {               // 4
        KORB_VFUN("SetStreamFilePath");
        return true;
    }
    virtual bool GetStream(bool enable, int32_t index, void* stream_record) {    // 5
        (void)enable, (void)index, (void)stream_record;
        KORB_VFUN("GetStream");
        return true;
    }
    virtual bool GetRawData(bool enable, int32_t index, void* stream_record) {   // 6
        (void)enable, (void)index, (void)stream_record;
        KORB_VFUN("GetRawData");
        return true;
    }
    virtual bool SetVideoResolution(HostWord, HostWord, HostWord) {              // 7
        KORB_VFUN("SetVideoResolution");
        return true;
    }
    virtual bool GetVideoResolution(HostWord, HostWord, HostWord) {              // 8
        KORB_VFUN("GetVideoResolution");
        return true;
    }
    virtual bool SetCameraAttribute(HostWord, HostWord, HostWord, HostWord) {    // 9
        KORB_VFUN("SetCameraAttribute");
        return true;
    }
    virtual bool GetCameraAttribute(HostWord, HostWord, HostWord, HostWord) {    // 10
        KORB_VFUN("GetCameraAttribute");
        return true;
    }
    virtual bool GetVideoStreamSetting(HostWord, HostWord, HostWord) {           // 11
        KORB_VFUN("GetVideoStreamSetting");
        return true;
    }
    virtual bool SetVideoStreamSetting(HostWord, HostWord, HostWord, HostWord,   // 12
                                       HostWord, HostWord, HostWord, HostWord,
                                       HostWord, HostWord, HostWord, HostWord,
                                       HostWord, HostWord) {
        KORB_VFUN("SetVideoStreamSetting");
        return true;
    }
    virtual bool SetVideoStreamSetting2(HostWord, HostWord) {                    // 13
        KORB_VFUN("SetVideoStreamSetting");
        return true;
    }
    virtual bool SetCodecExtraInfo(HostWord, HostWord b, uint32_t value,         // 14
                                   HostWord) {
        (void)b, (void)value;
        return true;
    }
    virtual bool GetCodecExtraInfo(HostWord, HostWord b, uint32_t* out,          // 15
                                   HostWord) {
        (void)b, (void)out;
        return true;
    }

protected:
    ~IDURerIVideo() = default;
};

class IDURerIAudio : public IDURerIExtend {
public:
    virtual bool Reserved2(HostWord, HostWord, HostWord) { return true; }        // 2
    virtual bool Reserved3(HostWord, HostWord, HostWord) { return true; }        // 3
    virtual bool Reserved4(HostWord, HostWord, HostWord) { return true; }        // 4
    virtual bool GetStream(HostWord, HostWord, HostWord) { return true; }        // 5
    virtual bool GetRawData(bool enable, HostWord, HostWord) {                   // 6
        (void)enable;
        return true;
    }
    virtual bool Reserved7(HostWord, HostWord, HostWord) { return true; }        // 7
    virtual bool Reserved8(HostWord, HostWord, HostWord) { return true; }        // 8
    virtual bool StartAudioSending(bool enable, HostWord, HostWord) {            // 9
        (void)enable;
        return true;
    }
    virtual bool SendAudioData(void* audio_record, HostWord) {                   // 10
        (void)audio_record;
        return true;
    }
    virtual bool Reserved11(HostWord, HostWord, HostWord, HostWord, HostWord,    // 11
                            HostWord, HostWord, HostWord, HostWord) {
        return true;
    }
    virtual bool Reserved12(HostWord, HostWord, HostWord) { return true; }       // 12
    virtual bool Reserved13(HostWord, HostWord, HostWord) { return true; }       // 13
    virtual bool Reserved14(HostWord, HostWord, HostWord) { return true; }       // 14
    virtual bool Reserved15(HostWord, HostWord, HostWord) { return true; }       // 15
    virtual bool Reserved16(HostWord, HostWord, HostWord) { return true; }       // 16
    virtual bool AudioCommand(int32_t type, HostWord, HostWord) {                // 17
        (void)type;
        return true;
    }

protected:
    ~IDURerIAudio() = default;
};

class IDURerIIOCtrl : public IDURerIExtend {
public:
    virtual bool GetEnabled(HostWord, uint32_t* input_activity,                  // 2
                            uint32_t* output_activity, HostWord, HostWord) {
        (void)input_activity, (void)output_activity;
        return true;
    }
    virtual bool SetEnabled(HostWord, HostWord, HostWord, HostWord, HostWord) {  // 3
        return true;
    }
    virtual bool Reserved4(HostWord, HostWord, HostWord, HostWord) { return true; }  // 4
    virtual bool Reserved5(HostWord, HostWord) { return true; }                  // 5
    virtual bool SetOutputPinValue(int32_t pin, int32_t value, HostWord,         // 6
                                   HostWord) {
        (void)pin, (void)value;
        return true;
    }
    virtual bool GetIODetailSetting(void* io_info, HostWord, HostWord) {         // 7
        (void)io_info;
        return true;
    }
    virtual bool SetIODetailSetting(HostWord, HostWord, HostWord) { return true; }  // 8
    virtual bool Reserved9(HostWord, HostWord, HostWord, HostWord) { return true; }  // 9

protected:
    ~IDURerIIOCtrl() = default;
};

class IDURerIPTZ : public IDURerIExtend {
public:
    virtual bool GetPTZInfo(void* ptz_info, HostWord, HostWord) {                // 2
        (void)ptz_info;
        return true;
    }
    virtual bool Reserved3(HostWord, HostWord, HostWord, HostWord, HostWord,     // 3
                           HostWord, HostWord, HostWord, HostWord, HostWord,
                           HostWord, HostWord, HostWord, HostWord, HostWord,
                           HostWord, HostWord, HostWord) {
        return true;
    }
    virtual bool SetPTZActionByCmd(HostWord a, const uint8_t* bytes,             // 4
                                   int32_t length, void* extra) {
        (void)a, (void)bytes, (void)length, (void)extra;
        return true;
    }
    virtual bool SetPTZActionByIndex(int32_t value, int32_t action, HostWord,    // 5
                                     HostWord, HostWord, HostWord a, HostWord) {
        (void)value, (void)action, (void)a;
        return true;
    }
    virtual bool SetPTZAction(HostWord a, int32_t action, int32_t value,         // 6
                              void* input) {
        (void)a, (void)action, (void)value, (void)input;
        return true;
    }
    virtual bool Reserved7(HostWord, HostWord, HostWord) { return true; }        // 7
    virtual bool Reserved8(HostWord, HostWord, HostWord, HostWord) { return true; }  // 8
    virtual bool GetPresetName(int32_t index, char* name, HostWord, HostWord) {  // 9
        (void)index, (void)name;
        return true;
    }

protected:
    ~IDURerIPTZ() = default;
};

// The host's callback object; the plug-in's bridge implements the same shape.
// No destroying slot: the host owns its object.
class CDURerIObjectCallback {
public:
    virtual void CameraInfoCallback(void* record, uint32_t value) {              // 0
        (void)record, (void)value;
        KORB_VFUN("CameraInfoCallback");
    }
    virtual void AccessPermissionCallback(void* record, uint32_t value) {        // 1
        (void)record, (void)value;
        KORB_VFUN("AccessPermissionCallback");
    }
    virtual void VideoRawCallback(void* frame, uint32_t value) {                 // 2
        (void)frame, (void)value;
        KORB_VFUN("VideoRawCallback");
    }
    virtual void VideoBmpCallback(void* picture, uint32_t value) {               // 3
        (void)picture, (void)value;
        KORB_VFUN("VideoBmpCallback");
    }
    virtual void GetVideoInfoCallback(void* info, uint32_t value) {              // 4
        (void)info, (void)value;
        KORB_VFUN("GetVideoInfoCallback");
    }
    virtual void AudioRawCallback(void* audio, uint32_t value) {                 // 5
        (void)audio, (void)value;
        KORB_VFUN("AudioRawCallback");
    }
    virtual void AudioStreamCallback(void* audio, uint32_t value) {              // 6
        (void)audio, (void)value;
        KORB_VFUN("AudioStreamCallback");
    }
    virtual void GetAudioInfoCallback(void* info, uint32_t value) {              // 7
        (void)info, (void)value;
        KORB_VFUN("GetAudioInfoCallback");
    }
    virtual void EventCallback(HostEventRecord* event, uint32_t value) {         // 8
        (void)event, (void)value;
        KORB_VFUN("EventCallback");
    }
    virtual void Extend(int32_t type, void* data, uint32_t value) {              // 9
        (void)type, (void)data, (void)value;
        KORB_VFUN("Extend");
    }

protected:
    ~CDURerIObjectCallback() = default;
};

// The camera object the host receives from DURerIConnect.
class IDURerIObject {
public:
    virtual void Destroy(uint32_t flags) = 0;                                    // 0
    virtual bool SetCallback(CDURerIObjectCallback* callback) = 0;               // 1

    // Eleven pointer words after the table pointer, read by the host.
    IDURerIConnection* m_pConnection = nullptr;    // word 1
    IDURerIVideo* m_pVideo = nullptr;              // word 2
    IDURerIAudio* m_pAudio = nullptr;              // word 3
    IDURerIIOCtrl* m_pIOCtrl = nullptr;            // word 4
    void* m_pReserved5 = nullptr;                  // word 5
    IDURerIPTZ* m_pPTZ = nullptr;                  // word 6
    void* m_pReserved7 = nullptr;                  // word 7
    void* m_pReserved8 = nullptr;                  // word 8
    void* m_pReserved9 = nullptr;                  // word 9
    void* m_pReserved10 = nullptr;                 // word 10
    CDURerIObjectCallback* m_pCallback = nullptr;  // word 11: the camera's bridge

protected:
    ~IDURerIObject() = default;
};

// The host's object passed to DURerIConnect; called exactly once per connect.
class CDURerIConnectCallback {
public:
    virtual void ConnectCallback(int32_t status, int32_t reason, IDURerIObject* object,
                                 CamInfo* cam_info) = 0;                          // 0

protected:
    ~CDURerIConnectCallback() = default;
};

}  // namespace korb
