#include "rtp_audio_packetizer.h"

namespace korb::rtsp {
namespace {

void PutBigEndian(std::string* out, uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        *out += static_cast<char>((value >> shift) & 0xff);
    }
}

}  // namespace

RtpAudioPacketizer::RtpAudioPacketizer(uint8_t payloadType, uint8_t channel, uint16_t firstSequence,
                                       uint32_t firstTimestamp, uint32_t ssrc)
    : payloadType_(payloadType & 0x7f),
      channel_(channel),
      firstTimestamp_(firstTimestamp),
      ssrc_(ssrc),
      sequence_(firstSequence) {}

void RtpAudioPacketizer::Packetize(const uint8_t* data, size_t length, int64_t nowMs,
                                   std::string* out) {
    if (length == 0) {
        return;
    }
    bool marker = !started_;
    if (!started_) {
        started_ = true;
        originMs_ = nowMs;
    } else {
        const int64_t clockSamples = (nowMs - originMs_) * kSamplesPerMs;
        if (clockSamples > samples_ + kGapSamples) {
            samples_ = clockSamples;
            marker = true;
        }
    }
    for (size_t offset = 0; offset < length; offset += kMaxPayloadBytes) {
        const size_t payload =
            length - offset < kMaxPayloadBytes ? length - offset : kMaxPayloadBytes;
        const size_t packet = 12 + payload;
        *out += '$';
        *out += static_cast<char>(channel_);
        PutBigEndian(out, static_cast<uint32_t>(packet), 2);
        *out += static_cast<char>(0x80);  // version 2, no padding, extension or CSRC
        *out += static_cast<char>((marker ? 0x80 : 0) | payloadType_);
        PutBigEndian(out, sequence_, 2);
        PutBigEndian(out, firstTimestamp_ + static_cast<uint32_t>(samples_), 4);
        PutBigEndian(out, ssrc_, 4);
        out->append(reinterpret_cast<const char*>(data + offset), payload);
        ++sequence_;
        samples_ += static_cast<int64_t>(payload);
        marker = false;
    }
}

}  // namespace korb::rtsp
