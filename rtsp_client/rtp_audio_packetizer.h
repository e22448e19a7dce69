#pragma once
// Cuts G.711 mu-law into RTP packets (RFC 3550; PCMU of RFC 3551: one byte
// per sample at 8000 Hz, 20 ms per packet) framed for an RTSP connection
// ('$', channel, 16-bit length, packet).
#include <cstddef>
#include <cstdint>
#include <string>

namespace korb::rtsp {

class RtpAudioPacketizer {
public:
    static constexpr size_t kMaxPayloadBytes = 160;  // 20 ms
    static constexpr uint32_t kSamplesPerMs = 8;
    // When the audio handed over falls this far behind the clock (a pause in
    // talking), the timestamps jump to the clock and the marker bit starts
    // the new talkspurt.
    static constexpr int64_t kGapSamples = 1600;  // 200 ms

    RtpAudioPacketizer(uint8_t payloadType, uint8_t channel, uint16_t firstSequence,
                       uint32_t firstTimestamp, uint32_t ssrc);

    // Appends the framed packets for length bytes to out. nowMs is a
    // monotonic clock in milliseconds.
    void Packetize(const uint8_t* data, size_t length, int64_t nowMs, std::string* out);

    uint16_t nextSequence() const { return sequence_; }
    uint32_t nextTimestamp() const { return firstTimestamp_ + static_cast<uint32_t>(samples_); }

private:
    const uint8_t payloadType_;
    const uint8_t channel_;
    const uint32_t firstTimestamp_;
    const uint32_t ssrc_;
    uint16_t sequence_;
    int64_t samples_ = 0;  // timestamp advance since the first packet
    bool started_ = false;
    int64_t originMs_ = 0;  // clock of the first packet
};

}  // namespace korb::rtsp
