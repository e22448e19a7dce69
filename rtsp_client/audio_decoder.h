#pragma once
// Decodes a received audio track that is not G.711 (AAC, G.726, L16, Opus,
// MP2 ...) with libavcodec into 16-bit linear PCM, mixed down to mono, at
// the track's own sample rate.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace korb::rtsp {

// Receives each decoded block: mono samples, valid during the call.
class PcmSink {
public:
    virtual void OnPcm(const int16_t* samples, size_t count, uint32_t sampleRate,
                       int64_t timestampUs) = 0;

protected:
    ~PcmSink() = default;
};

class AudioDecoder {
public:
    AudioDecoder() = default;
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // True when FFmpeg has a decoder for the track (nothing is opened).
    static bool CanDecode(const AVCodecParameters* parameters);

    bool Open(const AVCodecParameters* parameters);
    void Close();
    bool IsOpen() const { return codec_ != nullptr; }

    // Decodes one packet (timestamp in microseconds) and hands every block
    // it yields to the sink. False when the decoder refused it.
    bool Decode(const AVPacket* packet, int64_t timestampUs, PcmSink* sink);

    // Mixes one decoded frame of any sample format down to mono 16-bit.
    static void MixToMono(const AVFrame* frame, std::vector<int16_t>* out);

private:
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<int16_t> pcm_;
};

}  // namespace korb::rtsp
