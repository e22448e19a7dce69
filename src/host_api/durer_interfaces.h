#pragma once
// The host's object model as pure declarations. The host calls through slot
// positions and argument counts (32-bit words on i386), so the order below is
// binding; names are not seen by the host. The default bodies the host's
// model gives some slots (true, or a "<vFun>" debug line) live in
// host_api/defaults/durer_defaults.h.
//
// Slot 0 of every DURerI interface is one explicit destroying operation taking
// one flags word (bit 0: free the memory), the shape of MSVC's deleting
// destructor; a C++ virtual destructor would take two slots under the Itanium
// ABI. The plug-in deletes its own objects through their concrete types, which
// are therefore final.
#include <cstdint>

#include "host_api/host_records.h"

namespace korb {

// Words the host passes that the plug-in never reads.
using HostWord = uintptr_t;

class CDURerIObjectCallback;

class IDURerIExtend {
public:
    virtual void Destroy(uint32_t flags) = 0;                           // 0
    virtual bool Extend(int32_t command, void* data, void* extra) = 0;  // 1

protected:
    ~IDURerIExtend() = default;
};

class IDURerIConnection : public IDURerIExtend {
public:
    virtual bool Reserved2(HostWord) = 0;                           // 2
    virtual bool Reserved3(HostWord, HostWord) = 0;                 // 3
    virtual bool Reserved4(HostWord) = 0;                           // 4
    virtual bool GetAccessPermission(HostWord, HostWord) = 0;       // 5
    virtual bool Reserved6(HostWord) = 0;                           // 6
    virtual bool KeepALive(HostWord) = 0;                           // 7
    virtual bool Reserved8(HostWord, HostWord) = 0;                 // 8
    virtual bool Reserved9(uint32_t* out, HostWord, HostWord) = 0;  // 9

protected:
    ~IDURerIConnection() = default;
};

class IDURerIVideo : public IDURerIExtend {
public:
    virtual bool GetVideoType(HostWord, HostWord, HostWord) = 0;                   // 2
    virtual bool SetVideoType(HostWord, HostWord, HostWord) = 0;                   // 3
    virtual bool SetStreamFilePath(HostWord, HostWord, HostWord) = 0;              // 4
    virtual bool GetStream(bool enable, int32_t index, void* stream_record) = 0;   // 5
    virtual bool GetRawData(bool enable, int32_t index, void* stream_record) = 0;  // 6
    virtual bool SetVideoResolution(HostWord, HostWord, HostWord) = 0;             // 7
    virtual bool GetVideoResolution(HostWord, HostWord, HostWord) = 0;             // 8
    virtual bool SetCameraAttribute(HostWord, HostWord, HostWord, HostWord) = 0;   // 9
    virtual bool GetCameraAttribute(HostWord, HostWord, HostWord, HostWord) = 0;   // 10
    virtual bool GetVideoStreamSetting(HostWord, HostWord, HostWord) = 0;          // 11
    // clang-format off
    virtual bool SetVideoStreamSetting(HostWord, HostWord, HostWord, HostWord,    // 12
                                       HostWord, HostWord, HostWord, HostWord,
                                       HostWord, HostWord, HostWord, HostWord,
                                       HostWord, HostWord) = 0;
    // clang-format on
    virtual bool SetVideoStreamSetting2(HostWord, HostWord) = 0;                         // 13
    virtual bool SetCodecExtraInfo(HostWord, HostWord b, uint32_t value, HostWord) = 0;  // 14
    virtual bool GetCodecExtraInfo(HostWord, HostWord b, uint32_t* out, HostWord) = 0;   // 15

protected:
    ~IDURerIVideo() = default;
};

class IDURerIAudio : public IDURerIExtend {
public:
    virtual bool Reserved2(HostWord, HostWord, HostWord) = 0;             // 2
    virtual bool Reserved3(HostWord, HostWord, HostWord) = 0;             // 3
    virtual bool Reserved4(HostWord, HostWord, HostWord) = 0;             // 4
    virtual bool GetStream(HostWord, HostWord, HostWord) = 0;             // 5
    virtual bool GetRawData(bool enable, HostWord, HostWord) = 0;         // 6
    virtual bool Reserved7(HostWord, HostWord, HostWord) = 0;             // 7
    virtual bool Reserved8(HostWord, HostWord, HostWord) = 0;             // 8
    virtual bool StartAudioSending(bool enable, HostWord, HostWord) = 0;  // 9
    virtual bool SendAudioData(void* audio_record, HostWord) = 0;         // 10
    // clang-format off
    virtual bool Reserved11(HostWord, HostWord, HostWord, HostWord, HostWord,  // 11
                            HostWord, HostWord, HostWord, HostWord) = 0;
    // clang-format on
    virtual bool Reserved12(HostWord, HostWord, HostWord) = 0;        // 12
    virtual bool Reserved13(HostWord, HostWord, HostWord) = 0;        // 13
    virtual bool Reserved14(HostWord, HostWord, HostWord) = 0;        // 14
    virtual bool Reserved15(HostWord, HostWord, HostWord) = 0;        // 15
    virtual bool Reserved16(HostWord, HostWord, HostWord) = 0;        // 16
    virtual bool AudioCommand(int32_t type, HostWord, HostWord) = 0;  // 17

protected:
    ~IDURerIAudio() = default;
};

class IDURerIIOCtrl : public IDURerIExtend {
public:
    // clang-format off
    virtual bool GetEnabled(HostWord, uint32_t* input_activity,             // 2
                            uint32_t* output_activity, HostWord, HostWord) = 0;
    // clang-format on
    virtual bool SetEnabled(HostWord, HostWord, HostWord, HostWord, HostWord) = 0;       // 3
    virtual bool Reserved4(HostWord, HostWord, HostWord, HostWord) = 0;                  // 4
    virtual bool Reserved5(HostWord, HostWord) = 0;                                      // 5
    virtual bool SetOutputPinValue(int32_t pin, int32_t value, HostWord, HostWord) = 0;  // 6
    virtual bool GetIODetailSetting(void* io_info, HostWord, HostWord) = 0;              // 7
    virtual bool SetIODetailSetting(HostWord, HostWord, HostWord) = 0;                   // 8
    virtual bool Reserved9(HostWord, HostWord, HostWord, HostWord) = 0;                  // 9

protected:
    ~IDURerIIOCtrl() = default;
};

class IDURerIPTZ : public IDURerIExtend {
public:
    virtual bool GetPTZInfo(void* ptz_info, HostWord, HostWord) = 0;  // 2
    // clang-format off
    virtual bool Reserved3(HostWord, HostWord, HostWord, HostWord, HostWord,     // 3
                           HostWord, HostWord, HostWord, HostWord, HostWord,
                           HostWord, HostWord, HostWord, HostWord, HostWord,
                           HostWord, HostWord, HostWord) = 0;
    virtual bool SetPTZActionByCmd(HostWord a, const uint8_t* bytes,             // 4
                                   int32_t length, void* extra) = 0;
    virtual bool SetPTZActionByIndex(int32_t value, int32_t action, HostWord,    // 5
                                     HostWord, HostWord, HostWord a, HostWord) = 0;
    virtual bool SetPTZAction(HostWord a, int32_t action, int32_t value,         // 6
                              void* input) = 0;
    // clang-format on
    virtual bool Reserved7(HostWord, HostWord, HostWord) = 0;                       // 7
    virtual bool Reserved8(HostWord, HostWord, HostWord, HostWord) = 0;             // 8
    virtual bool GetPresetName(int32_t index, char* name, HostWord, HostWord) = 0;  // 9

protected:
    ~IDURerIPTZ() = default;
};

// The host's callback object; the plug-in's bridge implements the same shape.
// No destroying slot: the host owns its object.
class CDURerIObjectCallback {
public:
    virtual void CameraInfoCallback(void* record, uint32_t value) = 0;        // 0
    virtual void AccessPermissionCallback(void* record, uint32_t value) = 0;  // 1
    virtual void VideoRawCallback(void* frame, uint32_t value) = 0;           // 2
    virtual void VideoBmpCallback(void* picture, uint32_t value) = 0;         // 3
    virtual void GetVideoInfoCallback(void* info, uint32_t value) = 0;        // 4
    virtual void AudioRawCallback(void* audio, uint32_t value) = 0;           // 5
    virtual void AudioStreamCallback(void* audio, uint32_t value) = 0;        // 6
    virtual void GetAudioInfoCallback(void* info, uint32_t value) = 0;        // 7
    virtual void EventCallback(HostEventRecord* event, uint32_t value) = 0;   // 8
    virtual void Extend(int32_t type, void* data, uint32_t value) = 0;        // 9

protected:
    ~CDURerIObjectCallback() = default;
};

// The camera object the host receives from DURerIConnect.
class IDURerIObject {
public:
    virtual void Destroy(uint32_t flags) = 0;                       // 0
    virtual bool SetCallback(CDURerIObjectCallback* callback) = 0;  // 1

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
                                 CamInfo* cam_info) = 0;  // 0

protected:
    ~CDURerIConnectCallback() = default;
};

}  // namespace korb
