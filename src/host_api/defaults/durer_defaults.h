#pragma once
// The default bodies the host's object model gives its slots: true for most,
// a "<vFun> " line with the slot's name for the slots listed so. A part
// derives from the defaults of its interface and overrides the slots it
// serves; slot positions stay those of the interface (no slot is added here).
#include <cstdint>

#include "host_api/durer_interfaces.h"

namespace korb {

// Writes "<vFun> " followed by the slot's name to the debug output.
void WriteVFunLine(const char* slot_name);

// Slot 1 of every part: the generic command entry answers true.
template <class Interface>
class ExtendDefault : public Interface {
public:
    bool Extend(int32_t, void*, void*) override { return true; }

protected:
    ~ExtendDefault() = default;
};

class DURerIConnectionDefaults : public ExtendDefault<IDURerIConnection> {
public:
    bool Reserved2(HostWord) override { return true; }
    bool Reserved3(HostWord, HostWord) override { return true; }
    bool Reserved4(HostWord) override { return true; }
    bool GetAccessPermission(HostWord, HostWord) override;
    bool Reserved6(HostWord) override { return true; }
    bool KeepALive(HostWord) override;
    bool Reserved8(HostWord, HostWord) override { return true; }
    // Stores 0 through its first argument and answers false.
    bool Reserved9(uint32_t* out, HostWord, HostWord) override;

protected:
    ~DURerIConnectionDefaults() = default;
};

class DURerIVideoDefaults : public ExtendDefault<IDURerIVideo> {
public:
    bool GetVideoType(HostWord, HostWord, HostWord) override;
    bool SetVideoType(HostWord, HostWord, HostWord) override;
    bool SetStreamFilePath(HostWord, HostWord, HostWord) override;
    bool GetStream(bool enable, int32_t index, void* stream_record) override;
    bool GetRawData(bool enable, int32_t index, void* stream_record) override;
    bool SetVideoResolution(HostWord, HostWord, HostWord) override;
    bool GetVideoResolution(HostWord, HostWord, HostWord) override;
    bool SetCameraAttribute(HostWord, HostWord, HostWord, HostWord) override;
    bool GetCameraAttribute(HostWord, HostWord, HostWord, HostWord) override;
    bool GetVideoStreamSetting(HostWord, HostWord, HostWord) override;
    bool SetVideoStreamSetting(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                               HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                               HostWord) override;
    // Writes the line of slot 12's name.
    bool SetVideoStreamSetting2(HostWord, HostWord) override;
    bool SetCodecExtraInfo(HostWord, HostWord, uint32_t, HostWord) override { return true; }
    bool GetCodecExtraInfo(HostWord, HostWord, uint32_t*, HostWord) override { return true; }

protected:
    ~DURerIVideoDefaults() = default;
};

class DURerIAudioDefaults : public ExtendDefault<IDURerIAudio> {
public:
    bool Reserved2(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved3(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved4(HostWord, HostWord, HostWord) override { return true; }
    bool GetStream(HostWord, HostWord, HostWord) override { return true; }
    bool GetRawData(bool, HostWord, HostWord) override { return true; }
    bool Reserved7(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved8(HostWord, HostWord, HostWord) override { return true; }
    bool StartAudioSending(bool, HostWord, HostWord) override { return true; }
    bool SendAudioData(void*, HostWord) override { return true; }
    bool Reserved11(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                    HostWord) override {
        return true;
    }
    bool Reserved12(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved13(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved14(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved15(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved16(HostWord, HostWord, HostWord) override { return true; }
    bool AudioCommand(int32_t, HostWord, HostWord) override { return true; }

protected:
    ~DURerIAudioDefaults() = default;
};

class DURerIIOCtrlDefaults : public ExtendDefault<IDURerIIOCtrl> {
public:
    bool GetEnabled(HostWord, uint32_t*, uint32_t*, HostWord, HostWord) override { return true; }
    bool SetEnabled(HostWord, HostWord, HostWord, HostWord, HostWord) override { return true; }
    bool Reserved4(HostWord, HostWord, HostWord, HostWord) override { return true; }
    bool Reserved5(HostWord, HostWord) override { return true; }
    bool SetOutputPinValue(int32_t, int32_t, HostWord, HostWord) override { return true; }
    bool GetIODetailSetting(void*, HostWord, HostWord) override { return true; }
    bool SetIODetailSetting(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved9(HostWord, HostWord, HostWord, HostWord) override { return true; }

protected:
    ~DURerIIOCtrlDefaults() = default;
};

class DURerIPTZDefaults : public ExtendDefault<IDURerIPTZ> {
public:
    bool GetPTZInfo(void*, HostWord, HostWord) override { return true; }
    bool Reserved3(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                   HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                   HostWord, HostWord) override {
        return true;
    }
    bool SetPTZActionByCmd(HostWord, const uint8_t*, int32_t, void*) override { return true; }
    bool SetPTZActionByIndex(int32_t, int32_t, HostWord, HostWord, HostWord, HostWord,
                             HostWord) override {
        return true;
    }
    bool SetPTZAction(HostWord, int32_t, int32_t, void*) override { return true; }
    bool Reserved7(HostWord, HostWord, HostWord) override { return true; }
    bool Reserved8(HostWord, HostWord, HostWord, HostWord) override { return true; }
    bool GetPresetName(int32_t, char*, HostWord, HostWord) override { return true; }

protected:
    ~DURerIPTZDefaults() = default;
};

// Every slot writes its line and returns.
class DURerIObjectCallbackDefaults : public CDURerIObjectCallback {
public:
    void CameraInfoCallback(void* record, uint32_t value) override;
    void AccessPermissionCallback(void* record, uint32_t value) override;
    void VideoRawCallback(void* frame, uint32_t value) override;
    void VideoBmpCallback(void* picture, uint32_t value) override;
    void GetVideoInfoCallback(void* info, uint32_t value) override;
    void AudioRawCallback(void* audio, uint32_t value) override;
    void AudioStreamCallback(void* audio, uint32_t value) override;
    void GetAudioInfoCallback(void* info, uint32_t value) override;
    void EventCallback(HostEventRecord* event, uint32_t value) override;
    void Extend(int32_t type, void* data, uint32_t value) override;

protected:
    ~DURerIObjectCallbackDefaults() = default;
};

}  // namespace korb
