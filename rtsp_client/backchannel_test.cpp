// The pieces of the backchannel session that read the server's text and write
// the packets: messages, headers, challenges, descriptions, RTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backchannel.h"
#include "rtp_audio_packetizer.h"
#include "rtsp_auth.h"
#include "rtsp_message.h"
#include "sdp_tracks.h"

namespace korb::rtsp {
namespace {

std::string Interleaved(uint8_t channel, const std::string& data) {
    std::string out = "$";
    out += static_cast<char>(channel);
    out += static_cast<char>(data.size() >> 8);
    out += static_cast<char>(data.size() & 0xff);
    return out + data;
}

// What a server sends after PLAY: media of other tracks around an answer.
TEST(RtspMessageTest, AnswersAndMediaComeApartWhateverTheChunks) {
    const std::string body = "v=0\r\nm=audio 0 RTP/AVP 0\r\n";
    const std::string stream =
        "\r\n" + Interleaved(0, std::string(300, 'v')) +
        "RTSP/1.0 200 OK\r\nCSeq: 7\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nSession: abc;timeout=30\r\n\r\n" + body + Interleaved(3, std::string(1, 'a')) +
        "SET_PARAMETER rtsp://h/x RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    for (size_t chunk : {size_t{1}, size_t{7}, stream.size()}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        RtspInput input;
        std::vector<std::string> seen;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::string piece = stream.substr(pos, chunk);
            input.Append(piece.data(), piece.size());
            RtspMessage message;
            uint8_t channel = 0;
            std::string payload;
            for (RtspItem item;
                 (item = input.Take(&message, &channel, &payload)) != RtspItem::kNeedMore;) {
                ASSERT_EQ(item == RtspItem::kMalformed || item == RtspItem::kTooLarge, false);
                if (item == RtspItem::kInterleaved) {
                    seen.push_back("$" + std::to_string(channel) + ":" +
                                   std::to_string(payload.size()));
                } else if (message.response) {
                    seen.push_back(std::to_string(message.status) + " " +
                                   std::to_string(message.CSeq()) + " " + message.body +
                                   *message.Header("session"));
                } else {
                    seen.push_back(message.method + " " + message.uri);
                }
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"$0:300", "200 7 " + body + "abc;timeout=30",
                                                  "$3:1", "SET_PARAMETER rtsp://h/x"}));
        EXPECT_EQ(input.Buffered(), 0u);
    }
}

TEST(RtspMessageTest, WhatCannotBeReadEndsTheSession) {
    struct Case {
        const char* name;
        std::string input;
        RtspItem item;
        uint64_t announced;
    } cases[] = {
        {"not RTSP", "HTTP/1.1 200 OK\r\n\r\n", RtspItem::kMalformed, 0},
        {"no status", "RTSP/1.0 OK\r\n\r\n", RtspItem::kMalformed, 0},
        {"header line without colon", "RTSP/1.0 200 OK\r\nCSeq 1\r\n\r\n", RtspItem::kMalformed, 0},
        {"CR inside a header line",
         "RTSP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"a\rb\"\r\n\r\n", RtspItem::kMalformed,
         0},
        {"NUL inside a header line",
         std::string("RTSP/1.0 200 OK\r\nSession: a") + '\0' + "b\r\n\r\n", RtspItem::kMalformed,
         0},
        {"length not a number", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n",
         RtspItem::kMalformed, 0},
        {"two lengths", "RTSP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         RtspItem::kMalformed, 0},
        {"endless header", "RTSP/1.0 200 OK\r\nX: " + std::string(kMaxRtspHeaderBytes, 'x'),
         RtspItem::kMalformed, 0},
        {"body one byte above the bound",
         "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 1048577\r\n\r\n", RtspItem::kTooLarge,
         1048577},
        {"body of 1 GiB", "RTSP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n",
         RtspItem::kTooLarge, 1073741824},
        {"body beyond 64 bits",
         "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", RtspItem::kTooLarge,
         UINT64_MAX},
    };
    for (const Case& c : cases) {
        RtspInput input;
        input.Append(c.input.data(), c.input.size());
        RtspMessage message;
        uint8_t channel = 0;
        RtspRead read;
        EXPECT_EQ(input.Take(&message, &channel, nullptr, &read), c.item) << c.name;
        EXPECT_NE(read.problem, nullptr) << c.name;
        EXPECT_EQ(read.announced, c.announced) << c.name;
    }
    // At the bound a body is read whole; the header of a refused one is kept.
    const std::string body(kMaxRtspBodyBytes, 'b');
    const std::string text =
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    RtspMessage message;
    RtspRead read = ReadRtspItem(text.data(), text.size(), &message);
    EXPECT_EQ(read.item, RtspItem::kMessage);
    EXPECT_EQ(message.body.size(), kMaxRtspBodyBytes);
    const std::string large = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 2000000\r\n\r\n";
    read = ReadRtspItem(large.data(), large.size(), &message);
    EXPECT_EQ(read.item, RtspItem::kTooLarge);
    EXPECT_EQ(message.CSeq(), 9);
}

// Found by the rtsp_message fuzz target: what the relay writes of a message
// reads back the same, also after folded lines that hold nothing; and a line
// that cannot be read is refused however the bytes come.
TEST(RtspMessageTest, FoldedLinesAndTrickledBytes) {
    const std::string text =
        "RTSP/1.0 461 Unsupported\r\nX-Note: a\r\n \r\n\tb\r\nY:\r\n c\r\n\r\n";
    RtspMessage m;
    ASSERT_EQ(ReadRtspItem(text.data(), text.size(), &m).item, RtspItem::kMessage);
    EXPECT_EQ(*m.Header("X-Note"), "a b");
    EXPECT_EQ(*m.Header("Y"), "c");
    const std::string again = BuildRtspResponse(m);
    RtspMessage back;
    ASSERT_EQ(ReadRtspItem(again.data(), again.size(), &back).item, RtspItem::kMessage);
    EXPECT_EQ(*back.Header("X-Note"), "a b");

    const std::string bad = std::string("\nRTSP/1.0 200 OK\r\nSession: a") + '\0' + "b\r\n";
    RtspInput input;
    uint8_t channel = 0;
    for (size_t i = 0; i < bad.size(); ++i) {
        input.Append(&bad[i], 1);
        const RtspItem item = input.Take(&m, &channel);
        EXPECT_EQ(item, i + 1 == bad.size() ? RtspItem::kMalformed : RtspItem::kNeedMore) << i;
    }
}

// Whatever a server sends, the input holds at most one unfinished item: line
// breaks alone are dropped, a body waits whole.
TEST(RtspMessageTest, InputStaysWithinItsBounds) {
    RtspInput input;
    const std::string breaks(100000, '\n');
    RtspMessage message;
    uint8_t channel = 0;
    for (int i = 0; i < 10; ++i) {
        input.Append(breaks.data(), breaks.size());
        EXPECT_EQ(input.Take(&message, &channel), RtspItem::kNeedMore);
    }
    EXPECT_EQ(input.Buffered(), 0u);
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\n";
    input.Append(head.data(), head.size());
    EXPECT_EQ(input.Take(&message, &channel), RtspItem::kNeedMore);
    input.Append("0123456789$", 11);
    EXPECT_EQ(input.Take(&message, &channel), RtspItem::kMessage);
    EXPECT_EQ(message.body, "0123456789");
    EXPECT_EQ(input.Take(&message, &channel), RtspItem::kNeedMore);
    EXPECT_EQ(input.Buffered(), 1u);
}

TEST(RtspMessageTest, RequestText) {
    EXPECT_EQ(BuildRtspRequest("SETUP", "rtsp://h/s/stream=3", 4,
                               {{"Transport", "RTP/AVP/TCP;unicast;interleaved=6-7"}}),
              "SETUP rtsp://h/s/stream=3 RTSP/1.0\r\nCSeq: 4\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\n\r\n");
}

TEST(RtspMessageTest, SessionAndTransportHeaders) {
    struct SessionCase {
        const char* value;
        bool ok;
        const char* id;
        int timeout;
    } sessions[] = {
        {"8HyZNZxLo9Egj6P8", true, "8HyZNZxLo9Egj6P8", 60},
        {"12345678;timeout=30", true, "12345678", 30},
        {" abc ; Timeout=10 ", true, "abc", 10},
        {"abc;timeout=x", true, "abc", 60},
        {";timeout=5", false, "", 0},
    };
    for (const SessionCase& c : sessions) {
        std::string id;
        int timeout = 0;
        ASSERT_EQ(ParseSessionHeader(c.value, &id, &timeout), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.value;
            EXPECT_EQ(timeout, c.timeout) << c.value;
        }
    }
    struct TransportCase {
        const char* value;
        bool ok;
        int rtp;
        int rtcp;
    } transports[] = {
        {"RTP/AVP/TCP;unicast;interleaved=6-7;ssrc=A4314713;mode=\"PLAY\"", true, 6, 7},
        {"RTP/AVP/TCP;interleaved=4", true, 4, 5},
        {"rtp/avp/tcp;unicast;INTERLEAVED=0-1", true, 0, 1},
        {"RTP/AVP;unicast;client_port=5000-5001", false, 0, 0},
        {"RTP/AVP/TCP;unicast", false, 0, 0},
        {"RTP/AVP/TCP;interleaved=300-301", false, 0, 0},
    };
    for (const TransportCase& c : transports) {
        int rtp = -1;
        int rtcp = -1;
        ASSERT_EQ(ParseInterleavedTransport(c.value, &rtp, &rtcp), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(rtp, c.rtp) << c.value;
            EXPECT_EQ(rtcp, c.rtcp) << c.value;
        }
    }
}

// The examples of RFC 2617 (section 3.5) and of Basic in RFC 7617.
TEST(RtspAuthTest, DigestAndBasicAnswers) {
    AuthChallenge digest;
    ASSERT_TRUE(ChooseChallenge({"Basic realm=\"x\"",
                                 "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
                                &digest));
    EXPECT_EQ(digest.scheme, AuthChallenge::Scheme::kDigest) << "Digest is preferred";
    EXPECT_TRUE(digest.qopAuth);
    const std::string value = AuthorizationValue(digest, "Mufasa", "Circle Of Life", "GET",
                                                 "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(value.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos)
        << value;
    EXPECT_NE(value.find("nc=00000001"), std::string::npos);
    EXPECT_NE(value.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);

    // Without qop the response leaves out nc and cnonce (RFC 2069).
    digest.qopAuth = false;
    const std::string old = AuthorizationValue(digest, "Mufasa", "Circle Of Life", "GET",
                                               "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(old.find("response=\"670fd8c2df070c60b045671b8b24ff02\""), std::string::npos) << old;
    EXPECT_EQ(old.find("nc="), std::string::npos);

    AuthChallenge basic;
    ASSERT_TRUE(ChooseChallenge({"Basic realm=\"WallyWorld\""}, &basic));
    EXPECT_EQ(AuthorizationValue(basic, "Aladdin", "open sesame", "DESCRIBE", "rtsp://h/", 0, ""),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(RtspAuthTest, ChallengesThatCannotBeAnswered) {
    AuthChallenge c;
    EXPECT_FALSE(ChooseChallenge({}, &c));
    EXPECT_FALSE(ChooseChallenge({"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"}, &c));
    EXPECT_FALSE(ChooseChallenge({"Digest realm=\"r\""}, &c)) << "no nonce";
    EXPECT_FALSE(ChooseChallenge({"Bearer realm=\"r\""}, &c));
    ASSERT_TRUE(ChooseChallenge({"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
                                 "Digest realm=\"r\", nonce=\"n2\", algorithm=MD5, stale=TRUE"},
                                &c));
    EXPECT_EQ(c.nonce, "n2");
    EXPECT_TRUE(c.stale);
}

TEST(RtspAuthTest, AuthorizerCountsNonceUses) {
    RtspAuthorizer authorizer;
    authorizer.SetCredentials("u", "p");
    EXPECT_EQ(authorizer.HeaderFor("DESCRIBE", "rtsp://h/"), "") << "no challenge yet";
    AuthChallenge c;
    ASSERT_TRUE(ChooseChallenge({"Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}, &c));
    authorizer.Accept(c);
    EXPECT_NE(authorizer.HeaderFor("DESCRIBE", "rtsp://h/").find("nc=00000001"), std::string::npos);
    EXPECT_NE(authorizer.HeaderFor("SETUP", "rtsp://h/a").find("nc=00000002"), std::string::npos);
    authorizer.Accept(c);
    EXPECT_NE(authorizer.HeaderFor("PLAY", "rtsp://h/").find("nc=00000001"), std::string::npos);
}

// As GStreamer's ONVIF server describes a stream with a backchannel.
const char kOnvifSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\na=recvonly\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\na=recvonly\r\n"
    "m=application 0 RTP/AVP 107\r\na=rtpmap:107 VND.ONVIF.METADATA/90000\r\n"
    "a=control:stream=2\r\na=recvonly\r\n"
    "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=3\r\n"
    "a=sendonly\r\n";

TEST(SdpTracksTest, TracksOfAnOnvifDescription) {
    SdpDescription sdp;
    ASSERT_TRUE(ParseSdp(kOnvifSdp, &sdp));
    EXPECT_EQ(sdp.control, "*");
    ASSERT_EQ(sdp.tracks.size(), 4u);
    const char* media[] = {"video", "audio", "application", "audio"};
    const char* direction[] = {"recvonly", "recvonly", "recvonly", "sendonly"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sdp.tracks[i].media, media[i]);
        EXPECT_EQ(sdp.tracks[i].direction, direction[i]);
        EXPECT_EQ(sdp.tracks[i].control, "stream=" + std::to_string(i));
    }
    EXPECT_EQ(PcmuPayloadType(sdp.tracks[3]), 0);
    EXPECT_EQ(PcmuPayloadType(sdp.tracks[0]), -1);
    EXPECT_FALSE(ParseSdp("v=0\r\ns=x\r\n", &sdp));
}

TEST(SdpTracksTest, PcmuPayloadTypes) {
    struct Case {
        const char* section;
        int type;
    } cases[] = {
        {"m=audio 0 RTP/AVP 0\n", 0},
        {"m=audio 0 RTP/AVP 97\na=rtpmap:97 PCMU/8000\n", 97},
        {"m=audio 0 RTP/AVP 8 0\na=rtpmap:8 PCMA/8000\n", 0},
        {"m=audio 0 RTP/AVP 8\na=rtpmap:8 PCMA/8000\n", -1},
        {"m=audio 0 RTP/AVP 97\na=rtpmap:97 PCMU/16000\n", -1},
        {"m=audio 0 RTP/AVP 0\na=rtpmap:0 L16/8000\n", -1},
    };
    for (const Case& c : cases) {
        SdpDescription sdp;
        ASSERT_TRUE(ParseSdp(c.section, &sdp)) << c.section;
        EXPECT_EQ(PcmuPayloadType(sdp.tracks[0]), c.type) << c.section;
    }
}

TEST(SdpTracksTest, ControlUrls) {
    EXPECT_EQ(ResolveControlUrl("rtsp://h:1/s/", "stream=3"), "rtsp://h:1/s/stream=3");
    EXPECT_EQ(ResolveControlUrl("rtsp://h:1/s", "stream=3"), "rtsp://h:1/s/stream=3");
    EXPECT_EQ(ResolveControlUrl("rtsp://h:1/s/", "*"), "rtsp://h:1/s/");
    EXPECT_EQ(ResolveControlUrl("rtsp://h:1/s/", ""), "rtsp://h:1/s/");
    EXPECT_EQ(ResolveControlUrl("rtsp://h:1/s/", "rtsp://other/t"), "rtsp://other/t");
}

struct Packet {
    uint8_t channel;
    bool marker;
    uint8_t type;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    std::string payload;
};

std::vector<Packet> Unframe(const std::string& framed) {
    std::vector<Packet> packets;
    size_t pos = 0;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(framed[i]); };
    while (pos + 4 <= framed.size()) {
        EXPECT_EQ(framed[pos], '$');
        size_t length = (byte(pos + 2) << 8) | byte(pos + 3);
        size_t p = pos + 4;
        EXPECT_EQ(byte(p), 0x80) << "RTP version 2";
        Packet packet;
        packet.channel = byte(pos + 1);
        packet.marker = (byte(p + 1) & 0x80) != 0;
        packet.type = byte(p + 1) & 0x7f;
        packet.sequence = static_cast<uint16_t>((byte(p + 2) << 8) | byte(p + 3));
        packet.timestamp =
            (uint32_t{byte(p + 4)} << 24) | (byte(p + 5) << 16) | (byte(p + 6) << 8) | byte(p + 7);
        packet.ssrc = (uint32_t{byte(p + 8)} << 24) | (byte(p + 9) << 16) | (byte(p + 10) << 8) |
                      byte(p + 11);
        packet.payload = framed.substr(p + 12, length - 12);
        packets.push_back(packet);
        pos = p + length;
    }
    EXPECT_EQ(pos, framed.size());
    return packets;
}

// 20 ms packets with consecutive sequence numbers and timestamps counted in
// samples; a pause in talking moves the timestamps on to the clock.
TEST(RtpAudioPacketizerTest, SequenceNumbersAndTimestamps) {
    RtpAudioPacketizer packetizer(0, 6, 65534, 0xFFFFFF00u, 0x11223344);
    std::string data(400, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i);
    }
    std::string framed;
    packetizer.Packetize(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 1000, &framed);
    std::vector<Packet> first = Unframe(framed);
    ASSERT_EQ(first.size(), 3u);
    const uint16_t sequences[] = {65534, 65535, 0};
    const uint32_t timestamps[] = {0xFFFFFF00u, 0xFFFFFFA0u, 0x40u};
    std::string payload;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].channel, 6);
        EXPECT_EQ(first[i].type, 0);
        EXPECT_EQ(first[i].ssrc, 0x11223344u);
        EXPECT_EQ(first[i].marker, i == 0) << "the first packet starts the talkspurt";
        EXPECT_EQ(first[i].sequence, sequences[i]);
        EXPECT_EQ(first[i].timestamp, timestamps[i]);
        EXPECT_LE(first[i].payload.size(), RtpAudioPacketizer::kMaxPayloadBytes);
        payload += first[i].payload;
    }
    EXPECT_EQ(payload, data);

    // Audio that follows at once goes on where the last packet ended.
    framed.clear();
    packetizer.Packetize(reinterpret_cast<const uint8_t*>(data.data()), 160, 1020, &framed);
    std::vector<Packet> next = Unframe(framed);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].sequence, 1);
    EXPECT_EQ(next[0].timestamp, 0xFFFFFF00u + 400);
    EXPECT_FALSE(next[0].marker);

    // Three seconds later: the timestamp is three seconds on, the marker set.
    framed.clear();
    packetizer.Packetize(reinterpret_cast<const uint8_t*>(data.data()), 160, 4000, &framed);
    std::vector<Packet> later = Unframe(framed);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].sequence, 2);
    EXPECT_EQ(later[0].timestamp, 0xFFFFFF00u + 3000 * 8);
    EXPECT_TRUE(later[0].marker);
}

TEST(BackchannelTargetTest, CredentialsAndAddress) {
    struct Case {
        const char* url;
        const char* user;
        const char* password;
        bool ok;
        const char* safeUrl;
        const char* host;
        uint16_t port;
        const char* wantUser;
        const char* wantPassword;
    } cases[] = {
        {"rtsp://10.0.0.5/media/video1", "admin", "p@ss", true, "rtsp://10.0.0.5/media/video1",
         "10.0.0.5", 554, "admin", "p@ss"},
        {"rtsp://bob:s%3Acret@cam:8554/s", "", "", true, "rtsp://cam:8554/s", "cam", 8554, "bob",
         "s:cret"},
        {"rtsp://bob:raw@pass@cam/s", "", "", true, "rtsp://cam/s", "cam", 554, "bob", "raw@pass"},
        {"rtsp://old:x@cam/s", "new", "y", true, "rtsp://cam/s", "cam", 554, "new", "y"},
        {"rtsp://[::1]:9000/s", "", "", true, "rtsp://[::1]:9000/s", "::1", 9000, "", ""},
        {"rtsps://cam/s", "u", "p", false, "", "", 0, "", ""},
        {"http://cam/s", "u", "p", false, "", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        BackchannelTarget target;
        ASSERT_EQ(MakeBackchannelTarget(c.url, c.user, c.password, &target), c.ok) << c.url;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(target.url, c.safeUrl) << c.url;
        EXPECT_EQ(target.host, c.host) << c.url;
        EXPECT_EQ(target.port, c.port) << c.url;
        EXPECT_EQ(target.user, c.wantUser) << c.url;
        EXPECT_EQ(target.password, c.wantPassword) << c.url;
    }
}

}  // namespace
}  // namespace korb::rtsp
