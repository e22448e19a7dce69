#include "backchannel.h"

#include "rtsp_log.h"
#include "rtsp_url.h"

namespace korb::rtsp {

bool MakeBackchannelTarget(const std::string& url, const std::string& user,
                           const std::string& password, BackchannelTarget* out) {
    RtspTarget stream;
    if (!BuildRtspTarget(url, user, password, &stream) || stream.secure) {
        return false;  // rtsps would need TLS, which the backchannel does not speak
    }
    BackchannelTarget target;
    target.url = stream.safeUrl;
    target.host = stream.host;
    target.port = stream.port;
    target.user = stream.user;
    target.password = stream.password;
    *out = target;
    return true;
}

Backchannel::~Backchannel() {
    Close();
}

void Backchannel::SetStream(const char* url, const char* user, const char* password) {
    std::lock_guard<std::mutex> lock(lock_);
    streamKnown_ = true;
    basicNoted_ = false;
    url_ = url != nullptr ? url : "";
    user_ = user != nullptr ? user : "";
    password_ = password != nullptr ? password : "";
}

void Backchannel::ForgetStream() {
    std::lock_guard<std::mutex> lock(lock_);
    streamKnown_ = false;
    url_.clear();
    user_.clear();
    password_.clear();
}

bool Backchannel::Open() {
    std::lock_guard<std::mutex> lock(lock_);
    if (session_ && !session_->Broken()) {
        return true;
    }
    if (session_) {
        Log("backchannel broken; opening it again");
        session_.reset();
    }
    if (!streamKnown_) {
        Log("two-way audio needs a started stream");
        return false;
    }
    BackchannelTarget target;
    if (!MakeBackchannelTarget(url_, user_, password_, &target)) {
        Log("two-way audio needs an rtsp:// stream");
        return false;
    }
    auto session = std::make_unique<BackchannelSession>();
    if (!session->Open(target, &basicNoted_)) {
        return false;
    }
    session_ = std::move(session);
    return true;
}

bool Backchannel::Close() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!session_) {
        return false;
    }
    session_->Close();
    Log("backchannel closed: %llu RTP packets, %llu bytes of audio sent",
        static_cast<unsigned long long>(session_->packetsSent()),
        static_cast<unsigned long long>(session_->bytesSent()));
    session_.reset();
    return true;
}

bool Backchannel::Send(const RtspAudioPacket* packet) {
    if (packet == nullptr || packet->data == nullptr || packet->length == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!session_) {
        return false;
    }
    return session_->Send(packet->data, packet->length);
}

}  // namespace korb::rtsp
