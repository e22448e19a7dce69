#include "camera/ipcam_object.h"

#include "audio/ipcam_audio.h"
#include "camera/ipcam_connection.h"
#include "camera/ipcam_io_ctrl.h"
#include "camera/ipcam_video.h"
#include "device/device_manager.h"
#include "device/device_record.h"
#include "platform/debug.h"
#include "ptz/ipcam_ptz.h"
#include "stream/ipcam_callback.h"
#include "stream/rtsp_loader.h"

namespace korb {

IPCamObject::IPCamObject(const LoginInfo* login, int32_t index, DeviceRecord* record,
                         DeviceManager* manager, IRTSP_Loader* loader)
    : record_(record), loader_(loader != nullptr ? loader : GetRTSPLoader()), index_(index) {
    InitLoginInfo(&login_);
    if (login != nullptr) {
        login_ = *login;
    }
    // The host's channel-name text may not outlive the login call.
    if (record_ != nullptr) {
        login_.ChannelName = record_->login.ChannelName;
    }
    if (manager == nullptr) {
        manager = GetDeviceManager();
    }
    library_ = loader_ != nullptr ? loader_->Create() : nullptr;

    bridge_ = std::make_unique<IPCamCallback>(index, &login_, library_, record_);
    m_pCallback = bridge_.get();

    IPCamCallback* bridge = bridge_.get();
    connection_ =
        std::make_unique<IPCamConnection>(index, &login_, library_, bridge, record_, manager);
    video_ = std::make_unique<IPCamVideo>(index, &login_, library_, bridge, record_, manager);
    audio_ = std::make_unique<IPCamAudio>(index, &login_, library_, bridge, record_);
    ptz_ = std::make_unique<IPCamPTZ>(index, &login_, library_, bridge, record_);
    ioCtrl_ = std::make_unique<IPCamIOCtrl>(index, &login_, library_, bridge, record_, manager);

    m_pConnection = connection_.get();
    m_pVideo = video_.get();
    m_pAudio = audio_.get();
    m_pPTZ = ptz_.get();
    m_pIOCtrl = ioCtrl_.get();
}

IPCamObject::~IPCamObject() {
    // The library must deliver nothing more to the bridge before it goes.
    if (video_ && record_ != nullptr) {
        video_->GetStream(false, record_->channel - 1, nullptr);
    }
    ClearPublishedWords();

    ioCtrl_.reset();
    ptz_.reset();
    audio_.reset();
    video_.reset();
    connection_.reset();  // waits for the record-status thread
    bridge_.reset();

    if (loader_ != nullptr && library_ != nullptr) {
        loader_->Release(library_);
    }
    library_ = nullptr;
    DebugPrint(L"RTSP Release index=%d dev=%d stream=%d this=%x\n",
               record_ != nullptr ? record_->index : index_,
               record_ != nullptr ? record_->channel : 0, record_ != nullptr ? record_->stream : 0,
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

}  // namespace korb
