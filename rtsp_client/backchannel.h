#pragma once
// Two-way audio of one library object (Control options 4, 5 and 6): the
// ONVIF audio backchannel to the camera whose stream the object has started.
// The backchannel is its own RTSP session; it stays open until option 5 or
// the object goes, also when the stream stops in between.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "backchannel_session.h"
#include "stream/rtsp_client_api.h"

namespace korb::rtsp {

class Backchannel {
public:
    Backchannel() = default;
    ~Backchannel();
    Backchannel(const Backchannel&) = delete;
    Backchannel& operator=(const Backchannel&) = delete;

    // The URL and credentials of a Start that succeeded; Open uses them.
    void SetStream(const char* url, const char* user, const char* password);
    // The stream has stopped: no new backchannel until the next Start.
    void ForgetStream();

    // Option 4: true when a backchannel is open (an open one is kept, a broken
    // one opened again). Needs a started stream.
    bool Open();
    // Option 5: true when an open backchannel was closed.
    bool Close();
    // Option 6: one encoded packet as RTP; false without an open backchannel.
    bool Send(const RtspAudioPacket* packet);

private:
    std::mutex lock_;
    bool streamKnown_ = false;
    std::string url_;
    std::string user_;
    std::string password_;
    std::atomic<bool> basicNoted_{false};  // per started stream
    std::unique_ptr<BackchannelSession> session_;
};

// Splits a stream URL for the backchannel: where to connect, the URL without
// user part, and the credentials (those given, else the URL's own user part,
// percent-decoded). False for anything but an rtsp:// URL.
bool MakeBackchannelTarget(const std::string& url, const std::string& user,
                           const std::string& password, BackchannelTarget* out);

}  // namespace korb::rtsp
