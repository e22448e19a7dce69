#include "backchannel.h"

#include <algorithm>
#include <cctype>

#include "rtsp_log.h"
#include "rtsp_url.h"

namespace korb::rtsp {
namespace {

int HexValue(char c) {
    if (isdigit(static_cast<unsigned char>(c))) {
        return c - '0';
    }
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

bool MakeBackchannelTarget(const std::string& url, const std::string& user,
                           const std::string& password, BackchannelTarget* out) {
    RtspTarget stream;
    if (!BuildRtspTarget(url, "", "", &stream) || stream.safeUrl.compare(0, 7, "rtsp://") != 0) {
        return false;  // rtsps would need TLS, which the backchannel does not speak
    }
    BackchannelTarget target;
    target.url = stream.safeUrl;
    target.host = stream.host;
    target.port = stream.port;
    if (!user.empty()) {
        target.user = user;
        target.password = password;
    } else {
        // The user part the URL keeps: "user:password@" before the host.
        const size_t start = url.find("://") + 3;
        const size_t end = std::min(url.find_first_of("/?#", start), url.size());
        const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start) {
            const std::string info = url.substr(start, at - start);
            const size_t colon = info.find(':');
            target.user = PercentDecode(info.substr(0, colon));
            target.password =
                colon == std::string::npos ? std::string() : PercentDecode(info.substr(colon + 1));
        }
    }
    *out = target;
    return true;
}

Backchannel::~Backchannel() {
    Close();
}

void Backchannel::SetStream(const char* url, const char* user, const char* password) {
    std::lock_guard<std::mutex> lock(lock_);
    streamKnown_ = true;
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
    if (!session->Open(target)) {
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
    session_.reset();
    Log("backchannel closed");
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
