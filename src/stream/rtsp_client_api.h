#pragma once
// The contract between the plug-in and the RTSP client library
// (DrexaCodecLib/DrexaRTSP_Client.so). Both sides include this header; the
// library is loaded at run time, so everything here is binary contract:
// slot order, calling conventions, record layouts.
//
// The library object delivers its records through the host callback
// interface CDURerIObjectCallback, always from the stream's own worker
// thread and one call at a time:
//   GetVideoInfoCallback(RtspVideoInfo*, 0)     when the stream (re)opens; with video, once
//                                               its picture size is known (before the first
//                                               frame) and again when the size changes
//   VideoRawCallback(RtspVideoFrame*, 0)        every video access unit
//   VideoBmpCallback(RtspPicture*, 0)           every decoded picture, after EnableDecode
//   AudioRawCallback(RtspAudioFrame*, 0)        every audio packet, while audio is enabled
//   Extend(kRtspExtendMetadata, RtspExtendData*, 0)   every whole metadata document
// Records and the buffers they point to are valid only during the call.
#include <cstddef>
#include <cstdint>

#include "platform/calling_convention.h"

namespace korb {

class CDURerIObjectCallback;

// Options of IRTSP_Client::Control.
enum RtspControlId : uint32_t {
    kRtspControlMac = 1,             // data: 6-byte MAC address of the recorder
    kRtspControlTwoWayAudioOn = 4,   // data: 4-byte scratch, not read back
    kRtspControlTwoWayAudioOff = 5,  // data: null
    kRtspControlSendAudio = 6,       // data: RtspAudioPacket*
    kRtspControlLocalAddress = 7,    // data: uint32_t* out, first byte = first dotted number
    kRtspControlOption11 = 11,       // data: one byte, the plug-in sends 1 before every Start
    kRtspControlDecodeFlags = 14,    // data: uint32_t* decode flags (RtspDecodeFlags)
};

// Decode-format flags of Start and Control 14.
enum RtspDecodeFlags : uint32_t {
    kRtspDecodeYuv = 8,  // set: YUV 4:2:0 planar pictures; clear: 24-bit RGB
};

// Codec numbers in the records (the numbers the host uses for them).
enum RtspVideoCodec : uint32_t {
    kRtspVideoH264 = 6,
    kRtspVideoH265 = 28,
};

enum RtspAudioCodec : uint32_t {
    kRtspAudioPcm16 = 0,  // the host's number for 16-bit linear PCM: every other decodable codec
    kRtspAudioG711Mulaw = 7,  // the host's G.711 number
    kRtspAudioG711Alaw = 8,   // this library's number for A-law
};

// How the media of a stream travels (RtspVideoInfo::transport).
enum RtspTransport : uint32_t {
    kRtspTransportUnknown = 0,
    kRtspTransportTcp = 1,  // RTP interleaved on the RTSP connection
    kRtspTransportUdp = 2,  // RTP and RTCP on UDP ports of their own
};

enum RtspPixelFormat : uint32_t {
    kRtspPixelRgb24 = 0,    // one plane, R G B bytes, stride = width * 3
    kRtspPixelYuv420p = 1,  // Y plane, then U, then V; chroma planes (width+1)/2 x (height+1)/2
};

// Extend types the library sends, and the kind of their data.
enum RtspExtendType : int32_t {
    kRtspExtendMetadata = 1,  // RtspExtendData with kind kRtspPayloadKindRaw: one metadata document
    kRtspExtendRawData = 2,   // RtspExtendData: other raw payload (not sent by this library yet)
};

constexpr uint32_t kRtspPayloadKindRaw = 27;

// On i386 every record keeps 64-bit fields at 4-byte alignment, as the i386
// System V ABI does by itself; the Windows compilers would align them to 8
// and pad the frame and audio records past their documented sizes.
#if defined(__i386__)
#pragma pack(push, 4)
#endif

// One encoded video access unit, Annex B (start codes). A key frame carries
// the stream's parameter sets (VPS/SPS/PPS) in front of its first slice.
// Only units that parse as the stream's codec are delivered; width and
// height are the displayed size from the stream's SPS.
struct RtspVideoFrame {
    uint32_t size;          // sizeof(RtspVideoFrame)
    uint32_t cameraNumber;  // 0 from the library; the bridge stamps the channel index
    uint32_t codec;         // RtspVideoCodec
    uint32_t width;
    uint32_t height;
    uint32_t keyFrame;    // 1 for a key frame
    int64_t timestampUs;  // presentation time in microseconds, increasing within one opening
    const uint8_t* data;
    uint32_t length;
    uint32_t sequence;    // frame counter since Start, never reset by a reopen
    uint32_t generation;  // 0 for the first opening, +1 for every reopen after a break
    uint32_t reserved[11];
    uint32_t hostFlag;  // 0 from the library; the bridge sets 1
    void* extension;    // null from the library; the bridge points it at its extra info
};

// One decoded picture, tightly packed (no padding between rows).
struct RtspPicture {
    uint32_t size;          // sizeof(RtspPicture)
    uint32_t cameraNumber;  // 0 from the library; the bridge stamps the camera number
    uint32_t pixelFormat;   // RtspPixelFormat
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // bytes per row of the first plane
    int64_t timestampUs;
    const uint8_t* data;
    uint32_t length;        // bytes of all planes
    uint32_t chromaStride;  // bytes per row of the U and V planes, 0 for RGB
    uint32_t reserved[5];
};

// What the stream carries, sent when it opens and again after every reopen.
struct RtspVideoInfo {
    uint32_t cameraNumber;  // first field: the bridge stamps the camera number
    uint32_t size;          // sizeof(RtspVideoInfo)
    uint32_t codec;         // RtspVideoCodec
    uint32_t width;
    uint32_t height;
    uint32_t frameRateNum;  // 0/0 when the stream does not say
    uint32_t frameRateDen;
    uint32_t audioCodec;           // RtspAudioCodec of the audio records (valid when hasAudio is 1)
    uint32_t audioSampleRate;      // 0 when the stream has no usable audio
    uint32_t hasMetadata;          // 1 when the stream has an ONVIF metadata track
    uint32_t generation;           // as in RtspVideoFrame
    const uint8_t* parameterSets;  // Annex B VPS/SPS/PPS when known, else null
    uint32_t parameterSetsLength;
    uint32_t transport;      // RtspTransport of this opening
    uint32_t hasAudio;       // 1 when audio records come (while audio is enabled)
    uint32_t audioChannels;  // channels of the audio records
};

// One received audio packet: G.711 as it came, any other codec decoded to
// 16-bit linear PCM (native byte order), mixed down to mono.
struct RtspAudioFrame {
    uint32_t size;  // sizeof(RtspAudioFrame)
    uint32_t cameraNumber;
    uint32_t codec;  // RtspAudioCodec
    uint32_t sampleRate;
    uint32_t channels;       // 1 for PCM
    uint32_t bitsPerSample;  // bits per coded sample (8 for G.711, 16 for PCM)
    int64_t timestampUs;
    const uint8_t* data;
    uint32_t length;
    uint32_t sequence;
    uint32_t reserved[2];
};

// Data of Extend types 1 and 2.
struct RtspExtendData {
    uint32_t kind;  // kRtspPayloadKindRaw
    const uint8_t* payload;
    uint32_t length;
};

// Data of Control 6: one encoded two-way audio packet.
struct RtspAudioPacket {
    const uint8_t* data;
    uint32_t length;
};

#if defined(__i386__)
#pragma pack(pop)
#endif

// The library's per-camera object. Every slot is stdcall on i386 with the
// object first; every result is a one-byte bool. No slot throws.
class IRTSP_Client {
public:
    // Slot 0, not called by the plug-in: stops the stream; frees the object when bit 0 of flags
    // is set (ReleaseDSR is the normal way to free it).
    virtual void KORB_STDCALL Destroy(uint32_t flags) = 0;
    // Slot 1: opens the stream and starts delivery; true only when the first opening succeeded.
    // `one` and `fifteen` are fixed values the plug-in passes (1 and 15); `flag` is false.
    virtual bool KORB_STDCALL Start(const char* url, const char* user, const char* password,
                                    uint32_t one, uint32_t decodeFlags, bool flag,
                                    CDURerIObjectCallback* callback, uint32_t fifteen) = 0;
    // Slot 2: start delivering decoded pictures as well.
    virtual bool KORB_STDCALL EnableDecode() = 0;
    // Slot 3: ends the stream; when it returns no callback runs or will run.
    virtual bool KORB_STDCALL Stop() = 0;
    // Slot 4: switch delivery of received audio on or off.
    virtual bool KORB_STDCALL EnableAudio(bool on) = 0;
    // Slot 5: RtspControlId option with its data.
    virtual bool KORB_STDCALL Control(uint32_t option, void* data) = 0;

protected:
    ~IRTSP_Client() = default;
};

#if defined(__i386__)
static_assert(sizeof(RtspVideoFrame) == 100, "frame record size");
static_assert(offsetof(RtspVideoFrame, cameraNumber) == 4, "frame camera number");
static_assert(offsetof(RtspVideoFrame, timestampUs) == 24, "frame timestamp");
static_assert(offsetof(RtspVideoFrame, data) == 32, "frame data");
static_assert(offsetof(RtspVideoFrame, length) == 36, "frame length");
static_assert(offsetof(RtspVideoFrame, hostFlag) == 92, "frame host flag");
static_assert(offsetof(RtspVideoFrame, extension) == 96, "frame extension");
static_assert(sizeof(RtspPicture) == 64, "picture record size");
static_assert(offsetof(RtspPicture, cameraNumber) == 4, "picture camera number");
static_assert(offsetof(RtspPicture, stride) == 20, "picture stride");
static_assert(offsetof(RtspPicture, data) == 32, "picture data");
static_assert(sizeof(RtspVideoInfo) == 64, "video info size");
static_assert(offsetof(RtspVideoInfo, cameraNumber) == 0, "video info camera number");
static_assert(offsetof(RtspVideoInfo, parameterSets) == 44, "video info parameter sets");
static_assert(offsetof(RtspVideoInfo, transport) == 52, "video info transport");
static_assert(offsetof(RtspVideoInfo, hasAudio) == 56, "video info audio");
static_assert(offsetof(RtspVideoInfo, audioChannels) == 60, "video info audio channels");
static_assert(sizeof(RtspAudioFrame) == 52, "audio record size");
static_assert(offsetof(RtspAudioFrame, cameraNumber) == 4, "audio camera number");
static_assert(offsetof(RtspAudioFrame, data) == 32, "audio data");
static_assert(sizeof(RtspExtendData) == 12, "extend data size");
static_assert(sizeof(RtspAudioPacket) == 8, "audio packet size");
#endif

}  // namespace korb

// Exports of the library, C convention, undecorated names.
extern "C" {
typedef korb::IRTSP_Client* (*CreateDSRFunc)();
typedef void (*ReleaseDSRFunc)(korb::IRTSP_Client*);
}

namespace korb {
constexpr const char kCreateDSRExport[] = "CreateDSR";
constexpr const char kReleaseDSRExport[] = "ReleaseDSR";
}  // namespace korb
