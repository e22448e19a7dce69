/*
 * Assembles one camera for the host and takes it apart again. The constructor completes the shared
 * context first (login copy, record, caches, library object, bridge), then builds the parts from
 * it and publishes their addresses. The destructor runs the other way: it stops the stream, clears
 * the published words, destroys the parts and the bridge, and only then releases the library
 * object they were built with. The device record must outlive the camera, since the destructor
 * still reads it.
 */
#include "camera/ipcam_object.h"

#include "audio/ipcam_audio.h"
#include "camera/ipcam_connection.h"
#include "camera/ipcam_io_ctrl.h"
#include "camera/ipcam_video.h"
#include "device/device_record.h"
#include "platform/debug.h"
#include "ptz/ipcam_ptz.h"
#include "stream/ipcam_callback.h"
#include "stream/rtsp_loader.h"

namespace korb {

IPCamObject::IPCamObject(const LoginInfo* login, int32_t index, DeviceRecord* record,
                         DeviceCaches* caches, IRTSP_Loader* loader)
    : loader_(loader != nullptr ? loader : GetRTSPLoader()) {
    // Initialised first so that a null login leaves a defined record behind.
    InitLoginInfo(&login_);
    if (login != nullptr) {
        login_ = *login;
    }
    // The host's channel-name text may not outlive the login call.
    if (record != nullptr) {
        login_.ChannelName = record->login.ChannelName;
    }
    camera_.index = index;
    camera_.login = &login_;
    camera_.record = record;
    camera_.caches = caches;
    // May stay null; the camera is built all the same, and the destructor then has nothing to
    // release.
    camera_.library = loader_ != nullptr ? loader_->Create() : nullptr;

    bridge_ = std::make_unique<IPCamCallback>(&login_, camera_.library,
                                              record != nullptr ? &record->camInfo : nullptr);
    m_pCallback = bridge_.get();
    // Has to be set before the parts are made: IPCamIOCtrl, for one, keeps a copy of the context
    // and would not see a later change.
    camera_.bridge = bridge_.get();

    connection_ = std::make_unique<IPCamConnection>(camera_);
    video_ = std::make_unique<IPCamVideo>(camera_);
    audio_ = std::make_unique<IPCamAudio>(camera_);
    ptz_ = std::make_unique<IPCamPTZ>(camera_);
    ioCtrl_ = std::make_unique<IPCamIOCtrl>(camera_);

    m_pConnection = connection_.get();
    m_pVideo = video_.get();
    m_pAudio = audio_.get();
    m_pPTZ = ptz_.get();
    m_pIOCtrl = ioCtrl_.get();
}

IPCamObject::~IPCamObject() {
    const DeviceRecord* record = camera_.record;
    // The library must deliver nothing more to the bridge before it goes.
    if (video_ && record != nullptr) {
        // The stream call counts channels from 0 and the record from 1, so channel 3 is passed as
        // 2.
        video_->GetStream(false, record->channel - 1, nullptr);
    }
    // From here a host that reads the words finds null instead of the address of a part about to
    // be destroyed.
    ClearPublishedWords();

    ioCtrl_.reset();
    ptz_.reset();
    audio_.reset();
    video_.reset();
    connection_.reset();  // waits for the record-status thread
    bridge_.reset();

    if (loader_ != nullptr && camera_.library != nullptr) {
        loader_->Release(camera_.library);
    }
    camera_.library = nullptr;
    DebugPrint(L"RTSP Release index=%d dev=%d stream=%d this=%x\n",
               record != nullptr ? record->index : camera_.index,
               record != nullptr ? record->channel : 0, record != nullptr ? record->stream : 0,
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
}

void IPCamObject::ClearPublishedWords() {
    m_pConnection = nullptr;
    m_pVideo = nullptr;
    m_pAudio = nullptr;
    m_pIOCtrl = nullptr;
    m_pPTZ = nullptr;
    m_pCallback = nullptr;
}

void IPCamObject::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamObject::Destroy(%u) ignored: the plug-in owns its cameras\n",
               flags);
}

bool IPCamObject::SetCallback(CDURerIObjectCallback* callback) {
    if (callback == nullptr || !bridge_) {
        return false;
    }
    bridge_->Extend(kExtendRegisterHostCallback, callback, 0);
    return true;
}

CDURerIObjectCallback* IPCamObject::hostCallback() const {
    return bridge_ ? bridge_->host_callback() : nullptr;
}

IDURerIObject* IPCamObjectFactory::CreateCamera(const LoginInfo* login, int32_t index,
                                                DeviceRecord* record, DeviceCaches* caches) {
    return new IPCamObject(login, index, record, caches, loader_);
}

// Deleting through the concrete type runs the IPCamObject destructor with its whole order of
// release. A null camera is ignored by delete.
void IPCamObjectFactory::DestroyCamera(IDURerIObject* camera) {
    // Every object this factory hands out is an IPCamObject.
    delete static_cast<IPCamObject*>(camera);
}

}  // namespace korb
