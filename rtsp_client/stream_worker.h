#pragma once
// One started stream: a worker thread that opens the RTSP source, delivers
// what it receives through the host callback interface, and reopens the
// source with a growing delay when it breaks or does not open, until it is
// told to stop. Over TCP the library's relay sets the session up on this
// thread and libavformat reads the description and the interleaved packets
// from memory (one thread and one read per arrival); over UDP, and when the
// tracks cannot be told apart by payload type, libavformat speaks RTSP
// through the relay's loopback URL. rtsps:// goes to libavformat directly.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "metadata_joiner.h"
#include "monotonic_timestamps.h"
#include "parameter_sets.h"
#include "picture_decoder.h"
#include "rtsp_relay.h"
#include "rtsp_url.h"
#include "sized_thread.h"
#include "stream/rtsp_client_api.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace korb::rtsp {

// Settings the library object changes while the worker runs (from any
// thread, also from inside a callback), read by the worker per packet.
struct StreamControls {
    std::atomic<bool> audioEnabled{false};
    std::atomic<bool> decodeEnabled{false};
    std::atomic<uint32_t> decodeFlags{0};
    std::atomic<bool> localAddressKnown{false};
    std::atomic<uint32_t> localAddress{0};  // network order: first byte = first number
    // Set by the worker thread itself before its first callback.
    std::atomic<std::thread::id> workerThread{};
    // The transport the next opening asks for first (RtspTransport): the one
    // that worked last, for every later stream of this object too.
    std::atomic<uint32_t> transport{kRtspTransportTcp};
};

class StreamWorker final : private PictureSink, private PcmSink {
public:
    // Bounds of one opening, of silence on an open stream, and of the
    // reconnect delay (doubling from the first to the last).
    static constexpr int kOpenTimeoutMs = 10000;
    static constexpr int kNoDataTimeoutMs = 5000;
    // libavformat's own socket time-out comes after the silence bound: the
    // silence is ours to see (over UDP it decides the next transport).
    static constexpr int kSocketTimeoutMs = kNoDataTimeoutMs + 1000;
    static constexpr int kFirstRetryDelayMs = 250;
    static constexpr int kMaxRetryDelayMs = 5000;
    // A session that delivered video for this long was healthy: the delays
    // start anew. One that ended sooner counts as a failed opening.
    static constexpr int kHealthySessionMs = 2000;
    // Redirects followed within one opening (the relay's own TCP connections
    // are at most one more per opening, and one more for a second transport).
    static constexpr int kMaxRedirects = 5;
    // How much of the stream the probe reads before the first frame goes
    // out. The picture size comes from the SPS, so the probe is needed only
    // for the frame rate and the B-frame delay, which half a second gives.
    static constexpr int64_t kProbeWindowUs = 500000;

    StreamWorker(const RtspTarget& target, CDURerIObjectCallback* callback,
                 StreamControls* controls);
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    // Starts the thread and waits for the first opening. True when it
    // succeeded; otherwise the thread has ended.
    bool Start();

    // Asks the worker to end: a blocking read is interrupted, a reconnect
    // wait ends. Safe from any thread, also from inside a callback.
    void RequestStop();

    // Waits for the thread to end (RequestStop first). Not from the worker.
    void Join();

    bool OnWorkerThread() const;

private:
    enum class FirstOpening { kPending, kSucceeded, kFailed };

    // The streams of one opening and what belongs to it.
    struct Session {
        AVFormatContext* format = nullptr;
        int video = -1;
        int audio = -1;
        int metadata = -1;
        uint32_t videoCodec = 0;   // RtspVideoCodec, 0 when frames are not delivered
        uint32_t audioCodec = 0;   // RtspAudioCodec of the records
        bool decodeAudio = false;  // audio goes out as PCM decoded here
        uint32_t generation = 0;
        bool reordered = false;  // B-frames: presentation order differs from delivery order
        uint32_t transport = kRtspTransportTcp;  // RtspTransport
        std::unique_ptr<RtspRelay> relay;        // null for rtsps://, which goes direct
        // Over TCP the relay is the client and libavformat reads the camera's
        // description and then its packets from memory.
        bool local = false;
        std::string description;
        size_t descriptionRead = 0;
        AVIOContext* descriptionIo = nullptr;
        AVIOContext* mediaIo = nullptr;
        // Per-packet state of this opening.
        bool infoSent = false;
        PictureSize infoSize;  // the size the last video information said
        bool deliveredVideo = false;
        uint32_t droppedVideo = 0;  // units that did not parse as the codec
        bool audioDecoderFailed = false;
    };

    enum class OpenResult { kOpened, kFailed, kTcpRefused, kNeedsRelay };

    static int Interrupt(void* self);
    // Run with everything it may throw caught; a failed first opening is reported.
    void RunGuarded();
    void Run();
    bool Open(Session* session);
    // One try over one transport; *start is where it begins and becomes where
    // redirects led, *redirects what is left of the opening's redirects.
    OpenResult OpenOver(uint32_t transport, RelayEndpoint* start, int* redirects, Session* session);
    // What the relay is told: the URL the recorder handed out (its server
    // alone gets the credentials), where to start, the redirects left.
    RelaySettings RelaySettingsFrom(const RelayEndpoint& start, int redirects);
    // The same over TCP with the relay as the client (OpenLocal).
    OpenResult OpenLocal(RelayEndpoint* start, int* redirects, Session* session);
    bool FindStreamInfo(AVFormatContext* format, Session* session);
    static int ReadDescription(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekDescription(void* opaque, int64_t offset, int whence);
    static int ReadMedia(void* opaque, uint8_t* buffer, int size);
    static int DropWrite(void* opaque, uint8_t* buffer, int size);
    bool SetUpSession(Session* session);
    void Close(Session* session);
    // The relay's reason for the end of an opening, or the fallback.
    static std::string Reason(const Session& session, const std::string& fallback);
    static void OnMissedPackets(void* context, int missed);
    void SelectStreams(Session* session);
    // Takes the track when it is G.711 or FFmpeg decodes it; a codec that
    // cannot be decoded is named once per stream.
    bool SelectAudio(Session* session, int index, const AVCodecParameters* par);
    void DeliverVideoInfo(Session* session, PictureSize size);
    // The picture size to report: the SPS's, else what the probe found.
    PictureSize VideoSize(const Session& session) const;
    // Reads until the stream breaks or stop is asked; true when it delivered video.
    bool ReadUntilBroken(Session* session);
    // Whether an opening delivered video that counts: a unit that parsed as
    // the stream's codec and a picture decoded from it without error. Only
    // such an opening resets the reconnect delay; garbage never does.
    static bool DeliveredVideo(const Session& session) { return session.deliveredVideo; }
    void OnVideo(Session* session, const AVPacket* packet);
    void OnAudio(Session* session, const AVPacket* packet);
    void OnPicture(const RtspPicture& picture) override;
    void OnPcm(const int16_t* samples, size_t count, uint32_t sampleRate,
               int64_t timestampUs) override;
    void OnMetadata(const AVPacket* packet);
    int64_t TimestampUs(const Session& session, const AVPacket* packet) const;
    void ReportFirstOpening(FirstOpening result);
    bool WaitBeforeRetry(int delayMs);

    const RtspTarget target_;
    CDURerIObjectCallback* const callback_;
    StreamControls* const controls_;

    SizedThread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> deadlineMs_{0};  // 0: no deadline for the blocking call
    std::atomic<bool> deadlineHit_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    FirstOpening firstOpening_ = FirstOpening::kPending;

    // Worker-thread state.
    uint32_t openings_ = 0;
    std::atomic<bool> basicNoted_{false};     // the line about Basic authentication is written
    Session* reading_ = nullptr;              // the session ReadMedia reads for
    uint32_t packetsRead_ = 0;                // by ReadMedia
    std::atomic<uint64_t> missedPackets_{0};  // RTP packets libavformat gave up on
    uint32_t videoSequence_ = 0;
    uint32_t audioSequence_ = 0;
    MonotonicTimestamps videoClock_;
    MonotonicTimestamps audioClock_;
    ParameterSets parameterSets_{false};
    MetadataJoiner joiner_;
    PictureDecoder decoder_;
    bool decoderFailed_ = false;
    AudioDecoder audioDecoder_;
    bool reportedAudioCodec_ = false;  // the line about an undecodable codec, once per stream
    std::vector<uint8_t> frameBuffer_;
    std::vector<uint8_t> infoParameterSets_;
    std::vector<std::string> documents_;
};

}  // namespace korb::rtsp
