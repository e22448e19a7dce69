#include "stream_worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "coarse_clock.h"
#include "host_api/durer_interfaces.h"
#include "rtsp_log.h"
#include "tcp_stream.h"

namespace korb::rtsp {
namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string ErrorText(int code) {
    // The Windows C run-time has no text for the socket error numbers FFmpeg
    // returns ("Error number -138 occurred"): the common ones by name.
    static const struct {
        int error;
        const char* text;
    } kSocketErrors[] = {
        {AVERROR(ETIMEDOUT), "Connection timed out"},
        {AVERROR(ECONNREFUSED), "Connection refused"},
        {AVERROR(ECONNRESET), "Connection reset by peer"},
        {AVERROR(EHOSTUNREACH), "No route to host"},
        {AVERROR(ENETUNREACH), "Network is unreachable"},
    };
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    if (std::strncmp(text, "Error number", 12) == 0) {
        for (const auto& e : kSocketErrors) {
            if (e.error == code) {
                return e.text;
            }
        }
    }
    return text;
}

// A host handler that throws must not take the worker down with it.
template <typename Call>
void Deliver(const char* slot, Call call) {
    try {
        call();
    } catch (...) {
        Log("host callback %s threw; ignored", slot);
    }
}

// Holds the coarse clock for a scope when asked to.
class CoarseClockHold {
public:
    explicit CoarseClockHold(bool hold) : held_(hold) {
        if (held_) {
            CoarseClock::Acquire();
        }
    }
    ~CoarseClockHold() {
        if (held_) {
            CoarseClock::Release();
        }
    }
    CoarseClockHold(const CoarseClockHold&) = delete;
    CoarseClockHold& operator=(const CoarseClockHold&) = delete;

private:
    const bool held_;
};

const char* TransportName(uint32_t transport) {
    return transport == kRtspTransportUdp ? "UDP" : "TCP";
}

}  // namespace

StreamWorker::StreamWorker(const RtspTarget& target, CDURerIObjectCallback* callback,
                           StreamControls* controls)
    : target_(target), callback_(callback), controls_(controls) {}

StreamWorker::~StreamWorker() {
    RequestStop();
    if (thread_.joinable()) {
        if (OnWorkerThread()) {
            thread_.detach();  // cannot wait for ourselves; the owner leaks instead
        } else {
            thread_.join();
        }
    }
}

bool StreamWorker::Start() {
    thread_ = SizedThread(kStreamThreadStackBytes, [this] { RunGuarded(); });
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return firstOpening_ != FirstOpening::kPending; });
    bool ok = firstOpening_ == FirstOpening::kSucceeded;
    lock.unlock();
    if (!ok) {
        thread_.join();
    }
    return ok;
}

void StreamWorker::RequestStop() {
    stop_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
}

void StreamWorker::Join() {
    if (thread_.joinable() && !OnWorkerThread()) {
        thread_.join();
    }
}

bool StreamWorker::OnWorkerThread() const {
    return controls_->workerThread.load() == std::this_thread::get_id();
}

int StreamWorker::Interrupt(void* self) {
    // libavformat calls this several times per RTP packet: two atomic loads
    // and the coarse clock (another load), no system clock.
    auto* worker = static_cast<StreamWorker*>(self);
    if (worker->stop_.load()) {
        return 1;
    }
    int64_t deadline = worker->deadlineMs_.load();
    if (deadline != 0 && CoarseClock::NowMs() > deadline) {
        worker->deadlineHit_ = true;
        return 1;
    }
    return 0;
}

void StreamWorker::ReportFirstOpening(FirstOpening result) {
    std::lock_guard<std::mutex> lock(mutex_);
    firstOpening_ = result;
    wake_.notify_all();
}

bool StreamWorker::WaitBeforeRetry(int delayMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stop_.load(); });
    return !stop_.load();
}

void StreamWorker::RunGuarded() {
    controls_->workerThread = std::this_thread::get_id();
    try {
        Run();
    } catch (const std::exception& e) {
        Log("stream %s ended: %s", target_.safeUrl.c_str(), e.what());
    } catch (...) {
        Log("stream %s ended by an error", target_.safeUrl.c_str());
    }
    // No callback comes after this point; a later thread may get the same id.
    controls_->workerThread = std::thread::id();
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstOpening_ == FirstOpening::kPending) {
        firstOpening_ = FirstOpening::kFailed;
        wake_.notify_all();
    }
}

void StreamWorker::Run() {
    SetMissedPacketsListener(&StreamWorker::OnMissedPackets);
    bool first = true;
    int delayMs = kFirstRetryDelayMs;
    while (!stop_) {
        Session session;
        bool opened = Open(&session);
        if (first) {
            first = false;
            ReportFirstOpening(opened ? FirstOpening::kSucceeded : FirstOpening::kFailed);
            if (!opened) {
                return;
            }
        }
        if (opened) {
            Log("stream %s open over %s (opening %u)", target_.safeUrl.c_str(),
                TransportName(session.transport), session.generation);
            if (session.video < 0 || session.videoCodec == 0 || VideoSize(session).width != 0) {
                DeliverVideoInfo(&session, VideoSize(session));
            }
            const int64_t openedMs = NowMs();
            missedPackets_ = 0;
            // libavformat's own sockets ask the interrupt callback several
            // times a packet: the coarse clock answers there. Packets read
            // from memory need no clock of their own.
            const CoarseClockHold hold(!session.local);
            bool deliveredVideo = ReadUntilBroken(&session);
            const bool silent = deadlineHit_;
            const int64_t lastedMs = NowMs() - openedMs;
            const std::string reason = Reason(session, std::string());
            if (!reason.empty() && !stop_) {
                Log("stream %s ended: %s", target_.safeUrl.c_str(), reason.c_str());
            }
            if (session.transport == kRtspTransportUdp) {
                Log("stream %s over UDP ended after %.1f s: %llu RTP packets lost",
                    target_.safeUrl.c_str(), static_cast<double>(lastedMs) / 1000,
                    static_cast<unsigned long long>(missedPackets_.load()));
                if (silent) {
                    // The packets may not get through to us: TCP once more.
                    controls_->transport = kRtspTransportTcp;
                    Log("stream %s: no UDP packets for %d ms; the next opening asks for TCP",
                        target_.safeUrl.c_str(), kNoDataTimeoutMs);
                }
            }
            Close(&session);
            // A stream that gave pictures for a while was healthy: start the
            // delays anew. One that ends at once fails like one that does not open.
            if (deliveredVideo && lastedMs >= kHealthySessionMs) {
                delayMs = kFirstRetryDelayMs;
            }
        }
        if (stop_) {
            break;
        }
        Log("stream %s: reopening in %d ms", target_.safeUrl.c_str(), delayMs);
        if (!WaitBeforeRetry(delayMs)) {
            break;
        }
        delayMs = std::min(delayMs * 2, kMaxRetryDelayMs);
    }
    decoder_.Close();
    Log("stream %s stopped", target_.safeUrl.c_str());
}

void StreamWorker::OnMissedPackets(void* context, int missed) {
    // FFmpeg's RTP reader logs with the format context it belongs to.
    const AVClass* const* cls = static_cast<const AVClass* const*>(context);
    if (cls == nullptr || *cls != avformat_get_class() || missed <= 0) {
        return;
    }
    auto* worker = static_cast<StreamWorker*>(static_cast<AVFormatContext*>(context)->opaque);
    if (worker != nullptr) {
        worker->missedPackets_ += static_cast<uint64_t>(missed);
    }
}

std::string StreamWorker::Reason(const Session& session, const std::string& fallback) {
    if (session.relay) {
        const std::string problem = session.relay->outcome().problem;
        if (!problem.empty()) {
            return fallback.empty() ? problem : problem + " (" + fallback + ")";
        }
    }
    return fallback;
}

bool StreamWorker::Open(Session* session) {
    const uint32_t preferred = controls_->transport.load();
    RelayEndpoint start{target_.safeUrl, target_.host, target_.port};
    int redirects = kMaxRedirects;
    OpenResult result = OpenOver(preferred, &start, &redirects, session);
    if (result == OpenResult::kTcpRefused && !stop_) {
        Log("stream %s: the server refuses RTP over TCP; setting it up over UDP",
            target_.safeUrl.c_str());
        *session = Session();
        result = OpenOver(kRtspTransportUdp, &start, &redirects, session);
    }
    if (result != OpenResult::kOpened) {
        if (preferred == kRtspTransportUdp) {
            controls_->transport = kRtspTransportTcp;  // the next opening tries TCP first
        }
        return false;
    }
    controls_->transport = session->transport;
    return SetUpSession(session);
}

StreamWorker::OpenResult StreamWorker::OpenOver(uint32_t transport, RelayEndpoint* start,
                                                int* redirects, Session* session) {
    session->transport = target_.secure ? kRtspTransportTcp : transport;
    if (!target_.secure && session->transport == kRtspTransportTcp) {
        const OpenResult local = OpenLocal(start, redirects, session);
        if (local != OpenResult::kNeedsRelay) {
            return local;
        }
        Close(session);
        *session = Session();
        session->transport = kRtspTransportTcp;
    }
    std::string url = target_.url;
    if (!target_.secure) {
        // libavformat follows redirects without a bound and answers any
        // challenge with what the URL holds: the relay does both itself.
        session->relay = std::make_unique<RtspRelay>();
        if (!session->relay->Start(RelaySettingsFrom(*start, *redirects))) {
            Log("stream %s: no relay socket", target_.safeUrl.c_str());
            return OpenResult::kFailed;
        }
        url = session->relay->LocalUrl();
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) {
        Log("stream %s: out of memory", target_.safeUrl.c_str());
        return OpenResult::kFailed;
    }
    format->interrupt_callback.callback = &StreamWorker::Interrupt;
    format->interrupt_callback.opaque = this;
    format->opaque = this;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", session->transport == kRtspTransportUdp ? "udp" : "tcp",
                0);
    // Socket I/O time-out in microseconds: a silent server breaks the read.
    av_dict_set_int(&options, "timeout", int64_t{kSocketTimeoutMs} * 1000, 0);
    av_dict_set_int(&options, "analyzeduration", kProbeWindowUs, 0);
    av_dict_set_int(&options, "probesize", 1 << 20, 0);
    // The relay and, over UDP, the RTP ports: nothing else.
    av_dict_set(&options, "protocol_whitelist", "rtsp,rtsps,tcp,tls,udp,rtp", 0);

    deadlineHit_ = false;
    deadlineMs_ = NowMs() + kOpenTimeoutMs;
    int result = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        deadlineMs_ = 0;
        bool tcpRefused = false;
        if (session->relay) {
            session->relay->Stop();
            const RtspRelay::Outcome outcome = session->relay->outcome();
            *start = outcome.final;
            *redirects = outcome.redirectsLeft;
            tcpRefused = outcome.tcpRefused && session->transport == kRtspTransportTcp;
        }
        if (tcpRefused) {
            return OpenResult::kTcpRefused;
        }
        if (!stop_) {
            Log("stream %s does not open over %s: %s", target_.safeUrl.c_str(),
                TransportName(session->transport), Reason(*session, ErrorText(result)).c_str());
        }
        return OpenResult::kFailed;
    }
    return FindStreamInfo(format, session) ? OpenResult::kOpened : OpenResult::kFailed;
}

bool StreamWorker::FindStreamInfo(AVFormatContext* format, Session* session) {
    int result = avformat_find_stream_info(format, nullptr);
    deadlineMs_ = 0;
    if (deadlineHit_ && result >= 0) {
        result = AVERROR(ETIMEDOUT);
    }
    session->format = format;
    if (result < 0 || stop_) {
        if (!stop_) {
            Log("stream %s: no stream information over %s: %s", target_.safeUrl.c_str(),
                TransportName(session->transport), Reason(*session, ErrorText(result)).c_str());
        }
        Close(session);
        return false;
    }
    return true;
}

RelaySettings StreamWorker::RelaySettingsFrom(const RelayEndpoint& start, int redirects) {
    RelaySettings settings;
    settings.origin = {target_.safeUrl, target_.host, target_.port};
    settings.start = start;
    settings.user = target_.user;
    settings.password = target_.password;
    settings.redirects = redirects;
    settings.openTimeoutMs = kOpenTimeoutMs;
    settings.name = target_.safeUrl;
    settings.basicNoted = &basicNoted_;
    return settings;
}

StreamWorker::OpenResult StreamWorker::OpenLocal(RelayEndpoint* start, int* redirects,
                                                 Session* session) {
    RelaySettings settings = RelaySettingsFrom(*start, *redirects);
    settings.stop = &stop_;
    session->local = true;
    session->relay = std::make_unique<RtspRelay>();
    RtspRelay* relay = session->relay.get();
    const bool playing = relay->OpenLocal(settings, &session->description);
    const RtspRelay::Outcome outcome = relay->outcome();
    *start = outcome.final;
    *redirects = outcome.redirectsLeft;
    if (!playing) {
        if (stop_) {
            return OpenResult::kFailed;
        }
        if (outcome.tcpRefused) {
            return OpenResult::kTcpRefused;
        }
        if (relay->LocalUnsuitable()) {
            Log("stream %s: %s; libavformat sets the session up itself", target_.safeUrl.c_str(),
                outcome.problem.c_str());
            return OpenResult::kNeedsRelay;
        }
        Log("stream %s does not open over %s: %s", target_.safeUrl.c_str(),
            TransportName(session->transport),
            outcome.problem.empty() ? "the session was not set up" : outcome.problem.c_str());
        return OpenResult::kFailed;
    }

    // libavformat reads the description and then the packets, both from
    // memory; it opens no connection of its own.
    constexpr int kIoBytes = 4096;
    auto context = [](int writable, void* opaque, int (*read)(void*, uint8_t*, int),
                      int (*write)(void*, uint8_t*, int),
                      int64_t (*seek)(void*, int64_t, int)) -> AVIOContext* {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
        if (buffer == nullptr) {
            return nullptr;
        }
        AVIOContext* io = avio_alloc_context(buffer, kIoBytes, writable, opaque, read, write, seek);
        if (io == nullptr) {
            av_free(buffer);
        }
        return io;
    };
    session->descriptionIo = context(0, session, &StreamWorker::ReadDescription, nullptr,
                                     &StreamWorker::SeekDescription);
    // Writable: libavformat writes its receiver reports there, and reads then
    // go to ReadMedia one packet at a time.
    session->mediaIo =
        context(1, this, &StreamWorker::ReadMedia, &StreamWorker::DropWrite, nullptr);
    AVFormatContext* format = session->descriptionIo != nullptr && session->mediaIo != nullptr
                                  ? avformat_alloc_context()
                                  : nullptr;
    if (format == nullptr) {
        Log("stream %s: out of memory", target_.safeUrl.c_str());
        Close(session);
        return OpenResult::kFailed;
    }
    format->interrupt_callback.callback = &StreamWorker::Interrupt;
    format->interrupt_callback.opaque = this;
    format->opaque = this;
    format->pb = session->descriptionIo;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    reading_ = session;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "sdp_flags", "custom_io", 0);
    // Over TCP nothing comes out of order.
    av_dict_set_int(&options, "reorder_queue_size", 0, 0);
    av_dict_set_int(&options, "analyzeduration", kProbeWindowUs, 0);
    av_dict_set_int(&options, "probesize", 1 << 20, 0);
    // Nothing to open: the description's addresses are not used.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    deadlineHit_ = false;
    deadlineMs_ = NowMs() + kOpenTimeoutMs;
    int result = avformat_open_input(&format, "", av_find_input_format("sdp"), &options);
    av_dict_free(&options);
    if (result < 0) {
        deadlineMs_ = 0;
        if (!stop_) {
            Log("stream %s: the camera's description is not read: %s", target_.safeUrl.c_str(),
                ErrorText(result).c_str());
        }
        Close(session);
        return OpenResult::kFailed;
    }
    format->pb = session->mediaIo;
    return FindStreamInfo(format, session) ? OpenResult::kOpened : OpenResult::kFailed;
}

int StreamWorker::ReadDescription(void* opaque, uint8_t* buffer, int size) {
    auto* session = static_cast<Session*>(opaque);
    const size_t left = session->description.size() - session->descriptionRead;
    const size_t n = std::min(left, static_cast<size_t>(std::max(size, 0)));
    if (n == 0) {
        return AVERROR_EOF;
    }
    memcpy(buffer, session->description.data() + session->descriptionRead, n);
    session->descriptionRead += n;
    return static_cast<int>(n);
}

int64_t StreamWorker::SeekDescription(void* opaque, int64_t offset, int whence) {
    auto* session = static_cast<Session*>(opaque);
    const auto size = static_cast<int64_t>(session->description.size());
    if ((whence & AVSEEK_SIZE) != 0) {
        return size;
    }
    int64_t at = offset;
    if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) {
        at += static_cast<int64_t>(session->descriptionRead);
    } else if ((whence & ~AVSEEK_FORCE) == SEEK_END) {
        at += size;
    } else if ((whence & ~AVSEEK_FORCE) != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (at < 0 || at > size) {
        return AVERROR(EINVAL);
    }
    session->descriptionRead = static_cast<size_t>(at);
    return at;
}

int StreamWorker::ReadMedia(void* opaque, uint8_t* buffer, int size) {
    auto* worker = static_cast<StreamWorker*>(opaque);
    Session* session = worker->reading_;
    if (session == nullptr || !session->relay) {
        return AVERROR_EOF;
    }
    // The deadline is looked at after every wait and every 16th packet: a
    // camera that sends only what libavformat drops still runs out of time.
    bool check = (++worker->packetsRead_ & 15) == 0;
    for (;;) {
        if (worker->stop_.load() || (check && Interrupt(worker) != 0)) {
            return AVERROR_EXIT;
        }
        const int n = session->relay->ReadLocal(buffer, size, RtspRelay::kPollMs);
        if (n > 0) {
            return n;
        }
        if (n == RtspRelay::kLocalEnded) {
            return AVERROR_EOF;  // the relay's outcome says why
        }
        check = true;
    }
}

int StreamWorker::DropWrite(void* /*opaque*/, uint8_t* /*buffer*/, int size) {
    // Receiver reports: libavformat's RTSP reader sends none over TCP either.
    return size;
}

bool StreamWorker::SetUpSession(Session* session) {
    AVFormatContext* format = session->format;
    session->generation = openings_++;
    SelectStreams(session);
    if (session->video < 0 && session->audio < 0) {
        Log("stream %s has neither video nor audio", target_.safeUrl.c_str());
        Close(session);
        return false;
    }

    uint32_t address = 0;
    if (ProbeLocalAddress(target_.host, target_.port, &address)) {
        controls_->localAddress = address;
        controls_->localAddressKnown = true;
    }

    parameterSets_ = ParameterSets(session->videoCodec == kRtspVideoH265);
    if (session->video >= 0) {
        const AVCodecParameters* video = format->streams[session->video]->codecpar;
        session->reordered = video->video_delay > 0;
        if (IsAnnexB(video->extradata, static_cast<size_t>(video->extradata_size))) {
            parameterSets_.Scan(video->extradata, static_cast<size_t>(video->extradata_size));
        }
    }
    joiner_.Reset();
    videoClock_.Reset();
    audioClock_.Reset();
    decoder_.Close();
    decoderFailed_ = false;
    audioDecoder_.Close();
    return true;
}

void StreamWorker::Close(Session* session) {
    decoder_.Close();
    joiner_.Reset();
    // Closing sends a TEARDOWN; a server that does not read must not hold us.
    deadlineMs_ = NowMs() + 1000;
    avformat_close_input(&session->format);
    deadlineMs_ = 0;
    if (session->local) {
        if (session->relay) {
            session->relay->CloseLocal();
        }
        for (AVIOContext** io : {&session->descriptionIo, &session->mediaIo}) {
            if (*io != nullptr) {
                av_freep(&(*io)->buffer);
                avio_context_free(io);
            }
        }
        if (reading_ == session) {
            reading_ = nullptr;
        }
    } else if (session->relay) {
        session->relay->Finish();
    }
}

bool StreamWorker::SelectAudio(Session* session, int index, const AVCodecParameters* par) {
    if (par->codec_id == AV_CODEC_ID_PCM_MULAW || par->codec_id == AV_CODEC_ID_PCM_ALAW) {
        session->audioCodec =
            par->codec_id == AV_CODEC_ID_PCM_MULAW ? kRtspAudioG711Mulaw : kRtspAudioG711Alaw;
    } else if (par->sample_rate > 0 && AudioDecoder::CanDecode(par)) {
        session->audioCodec = kRtspAudioPcm16;
        session->decodeAudio = true;
    } else {
        if (!reportedAudioCodec_) {
            reportedAudioCodec_ = true;
            Log("stream %s: audio %s cannot be decoded; no audio", target_.safeUrl.c_str(),
                par->codec_id == AV_CODEC_ID_NONE ? "of an unknown codec"
                                                  : avcodec_get_name(par->codec_id));
        }
        return false;
    }
    session->audio = index;
    return true;
}

void StreamWorker::SelectStreams(Session* session) {
    AVFormatContext* format = session->format;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        const int index = static_cast<int>(i);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && session->video < 0) {
            session->video = index;
            if (par->codec_id == AV_CODEC_ID_H264) {
                session->videoCodec = kRtspVideoH264;
            } else if (par->codec_id == AV_CODEC_ID_HEVC) {
                session->videoCodec = kRtspVideoH265;
            } else {
                Log("stream %s: video %s is not delivered", target_.safeUrl.c_str(),
                    avcodec_get_name(par->codec_id));
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && session->audio < 0 &&
                   SelectAudio(session, index, par)) {
            // The first audio track that is G.711 or that FFmpeg decodes.
        } else if (par->codec_type == AVMEDIA_TYPE_DATA && session->metadata < 0) {
            // The data track of a camera stream is its ONVIF metadata.
            session->metadata = index;
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    // What the stream carries, by the camera's own codec names.
    auto name = [&](int index) -> std::string {
        return index < 0
                   ? std::string("none")
                   : std::string(avcodec_get_name(format->streams[index]->codecpar->codec_id));
    };
    std::string audio = name(session->audio);
    if (session->audio >= 0) {
        audio += " " + std::to_string(format->streams[session->audio]->codecpar->sample_rate) +
                 " Hz (to the host as " + (session->decodeAudio ? "PCM" : "G.711") + ")";
    }
    Log("stream %s tracks: video %s, audio %s, metadata %s", target_.safeUrl.c_str(),
        name(session->video).c_str(), audio.c_str(), session->metadata >= 0 ? "yes" : "no");
}

PictureSize StreamWorker::VideoSize(const Session& session) const {
    PictureSize size = parameterSets_.Size();
    if (size.width == 0 && session.video >= 0) {
        const AVCodecParameters* par = session.format->streams[session.video]->codecpar;
        size.width = static_cast<uint32_t>(std::max(par->width, 0));
        size.height = static_cast<uint32_t>(std::max(par->height, 0));
    }
    return size;
}

void StreamWorker::DeliverVideoInfo(Session* session, PictureSize size) {
    RtspVideoInfo info = {};
    info.size = sizeof info;
    info.generation = session->generation;
    if (session->video >= 0) {
        const AVStream* stream = session->format->streams[session->video];
        info.codec = session->videoCodec;
        info.width = size.width;
        info.height = size.height;
        AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            info.frameRateNum = static_cast<uint32_t>(rate.num);
            info.frameRateDen = static_cast<uint32_t>(rate.den);
        }
        infoParameterSets_ = parameterSets_.AnnexB();
        if (!infoParameterSets_.empty()) {
            info.parameterSets = infoParameterSets_.data();
            info.parameterSetsLength = static_cast<uint32_t>(infoParameterSets_.size());
        }
    }
    if (session->audio >= 0) {
        const AVCodecParameters* par = session->format->streams[session->audio]->codecpar;
        info.hasAudio = 1;
        info.audioCodec = session->audioCodec;
        info.audioSampleRate = static_cast<uint32_t>(std::max(par->sample_rate, 0));
        info.audioChannels = session->decodeAudio
                                 ? 1
                                 : static_cast<uint32_t>(std::max(par->ch_layout.nb_channels, 1));
    }
    info.hasMetadata = session->metadata >= 0 ? 1 : 0;
    info.transport = session->transport;
    session->infoSent = true;
    session->infoSize = size;
    Deliver("GetVideoInfoCallback", [&] { callback_->GetVideoInfoCallback(&info, 0); });
}

bool StreamWorker::ReadUntilBroken(Session* session) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return false;
    }
    while (!stop_) {
        deadlineMs_ = CoarseClock::NowMs() + kNoDataTimeoutMs;
        deadlineHit_ = false;
        int result = av_read_frame(session->format, packet);
        deadlineMs_ = 0;
        if (deadlineHit_) {
            // libavformat may still hand out a queued packet after an
            // interrupted read: the silence decides, not the result.
            Log("stream %s: no data for %d ms", target_.safeUrl.c_str(), kNoDataTimeoutMs);
            av_packet_unref(packet);
            break;
        }
        if (result == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (result < 0) {
            if (!stop_) {
                Log("stream %s broke: %s", target_.safeUrl.c_str(), ErrorText(result).c_str());
            }
            break;
        }
        if (packet->stream_index == session->video) {
            OnVideo(session, packet);
        } else if (packet->stream_index == session->audio) {
            OnAudio(session, packet);
        } else if (packet->stream_index == session->metadata) {
            OnMetadata(packet);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (session->droppedVideo > 0) {
        Log("stream %s: %u video packets that were not %s dropped", target_.safeUrl.c_str(),
            session->droppedVideo, session->videoCodec == kRtspVideoH265 ? "H.265" : "H.264");
    }
    return DeliveredVideo(*session);
}

int64_t StreamWorker::TimestampUs(const Session& session, const AVPacket* packet) const {
    int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) {
        return 0;
    }
    AVRational base = session.format->streams[packet->stream_index]->time_base;
    return av_rescale_q(ts, base, AVRational{1, 1000000});
}

void StreamWorker::OnVideo(Session* session, const AVPacket* packet) {
    if (session->videoCodec == 0 || packet->size <= 0) {
        return;
    }
    const uint8_t* data = packet->data;
    size_t size = static_cast<size_t>(packet->size);
    // One pass over the unit's NAL units: parameter sets, key picture, and
    // whether it is the codec at all (garbage and units before the parameter
    // sets are known do not reach the host).
    const AccessUnit unit = parameterSets_.Scan(data, size);
    if (!unit.parses) {
        ++session->droppedVideo;
        return;
    }
    const PictureSize picture = VideoSize(*session);
    if (!session->infoSent || picture.width != session->infoSize.width ||
        picture.height != session->infoSize.height) {
        DeliverVideoInfo(session, picture);
    }
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0 || unit.keyPicture;
    if (key && parameterSets_.PrependMissing(data, size, unit, &frameBuffer_)) {
        data = frameBuffer_.data();
        size = frameBuffer_.size();
    }
    int64_t timestamp = TimestampUs(*session, packet);
    if (!session->reordered) {
        timestamp = videoClock_.Next(timestamp);
    }

    RtspVideoFrame frame = {};
    frame.size = sizeof frame;
    frame.codec = session->videoCodec;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.keyFrame = key ? 1 : 0;
    frame.timestampUs = timestamp;
    frame.data = data;
    frame.length = static_cast<uint32_t>(size);
    frame.sequence = videoSequence_++;
    frame.generation = session->generation;
    Deliver("VideoRawCallback", [&] { callback_->VideoRawCallback(&frame, 0); });

    // The host's pictures, or (until one decoded cleanly in this opening)
    // a check that the stream really is video.
    const bool pictures = controls_->decodeEnabled.load();
    if ((!pictures && session->deliveredVideo) || stop_) {
        if (!pictures && decoder_.IsOpen()) {
            decoder_.Close();
        }
        return;
    }
    if (!decoder_.IsOpen()) {
        if (decoderFailed_) {
            session->deliveredVideo = true;  // nothing can decode it: parsing has to do
            return;
        }
        const AVCodecParameters* par = session->format->streams[session->video]->codecpar;
        decoderFailed_ = !decoder_.Open(par);
        if (decoderFailed_) {
            return;
        }
    }
    const bool yuv = (controls_->decodeFlags.load() & kRtspDecodeYuv) != 0;
    if (decoder_.Decode(data, size, timestamp, key, yuv, pictures ? this : nullptr)) {
        session->deliveredVideo = true;
    }
}

void StreamWorker::OnPicture(const RtspPicture& picture) {
    RtspPicture record = picture;
    Deliver("VideoBmpCallback", [&] { callback_->VideoBmpCallback(&record, 0); });
}

void StreamWorker::OnAudio(Session* session, const AVPacket* packet) {
    if (!controls_->audioEnabled || packet->size <= 0) {
        return;
    }
    const AVCodecParameters* par = session->format->streams[session->audio]->codecpar;
    const int64_t timestamp = TimestampUs(*session, packet);
    if (session->decodeAudio) {
        if (session->audioDecoderFailed) {
            return;
        }
        if (!audioDecoder_.IsOpen() && !audioDecoder_.Open(par)) {
            session->audioDecoderFailed = true;
            Log("stream %s: audio decoder %s does not open", target_.safeUrl.c_str(),
                avcodec_get_name(par->codec_id));
            return;
        }
        audioDecoder_.Decode(packet, timestamp, this);
        return;
    }
    RtspAudioFrame audio = {};
    audio.size = sizeof audio;
    audio.codec = session->audioCodec;
    audio.sampleRate = static_cast<uint32_t>(par->sample_rate);
    audio.channels = static_cast<uint32_t>(std::max(par->ch_layout.nb_channels, 1));
    audio.bitsPerSample = 8;
    audio.timestampUs = audioClock_.Next(timestamp);
    audio.data = packet->data;
    audio.length = static_cast<uint32_t>(packet->size);
    audio.sequence = audioSequence_++;
    Deliver("AudioRawCallback", [&] { callback_->AudioRawCallback(&audio, 0); });
}

void StreamWorker::OnPcm(const int16_t* samples, size_t count, uint32_t sampleRate,
                         int64_t timestampUs) {
    RtspAudioFrame audio = {};
    audio.size = sizeof audio;
    audio.codec = kRtspAudioPcm16;
    audio.sampleRate = sampleRate;
    audio.channels = 1;
    audio.bitsPerSample = 16;
    audio.timestampUs = audioClock_.Next(timestampUs);
    audio.data = reinterpret_cast<const uint8_t*>(samples);
    audio.length = static_cast<uint32_t>(count * sizeof *samples);
    audio.sequence = audioSequence_++;
    Deliver("AudioRawCallback", [&] { callback_->AudioRawCallback(&audio, 0); });
}

void StreamWorker::OnMetadata(const AVPacket* packet) {
    documents_.clear();
    int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    joiner_.Add(timestamp, packet->data, static_cast<size_t>(std::max(packet->size, 0)),
                &documents_);
    for (const std::string& document : documents_) {
        if (stop_) {
            return;
        }
        RtspExtendData data = {};
        data.kind = kRtspPayloadKindRaw;
        // The text is followed by a terminating zero (std::string keeps one).
        data.payload = reinterpret_cast<const uint8_t*>(document.c_str());
        data.length = static_cast<uint32_t>(document.size());
        Deliver("Extend", [&] { callback_->Extend(kRtspExtendMetadata, &data, 0); });
    }
}

}  // namespace korb::rtsp
