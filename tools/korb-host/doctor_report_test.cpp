#include "doctor_report.h"

#include <gtest/gtest.h>

namespace korb::cli {
namespace {

TEST(DoctorReportTest, ChallengesAreReadAsTheRecorderSendsThem) {
    const std::vector<AuthChallengeView> c =
        ParseChallenges({"Basic realm=\"NVR\", Digest realm=\"a \\\"q\\\" b\", nonce=\"abc\", "
                         "qop=\"auth,auth-int\", "
                         "algorithm=SHA-256, stale=TRUE",
                         "Digest realm=x,opaque=\"\""});
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].scheme, "Basic");
    EXPECT_EQ(c[0].Param("realm"), "NVR");
    EXPECT_EQ(c[1].scheme, "Digest");
    EXPECT_EQ(c[1].Param("realm"), "a \"q\" b");
    EXPECT_EQ(c[1].Param("qop"), "auth,auth-int");
    EXPECT_EQ(c[1].Param("algorithm"), "SHA-256");
    EXPECT_EQ(c[1].Param("stale"), "TRUE");
    EXPECT_EQ(c[2].Param("realm"), "x");
    bool found = false;
    EXPECT_EQ(c[2].Param("opaque", &found), "");
    EXPECT_TRUE(found);
    c[2].Param("nonce", &found);
    EXPECT_FALSE(found);
}

TEST(DoctorReportTest, HttpHeadGivesStatusAndEveryChallengeHeader) {
    const HttpHead h = ParseHttpHead(
        "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Basic realm=\"r\"  \r\n"
        "Content-Length: 0\r\nWWW-Authenticate:Digest realm=\"r\", nonce=\"n\"\r\n");
    EXPECT_EQ(h.status, 401);
    ASSERT_EQ(h.authenticate.size(), 2u);
    EXPECT_EQ(h.authenticate[0], "Basic realm=\"r\"");
    EXPECT_EQ(h.authenticate[1], "Digest realm=\"r\", nonce=\"n\"");
    EXPECT_EQ(ParseHttpHead("RTSP/1.0 200 OK\r\n").status, 0);
    EXPECT_EQ(ParseHttpHead("HTTP/1.1 2x0 OK\r\n").status, 0);
}

TEST(DoctorReportTest, ExitStatusIsTheWorstCheck) {
    struct Case {
        std::vector<Verdict> steps;
        std::vector<Verdict> camera;
        int exit;
    };
    const Case cases[] = {
        {{Verdict::kOk, Verdict::kOk}, {Verdict::kOk}, 0},
        {{Verdict::kOk, Verdict::kWarn}, {Verdict::kOk}, 3},
        {{Verdict::kOk}, {Verdict::kWarn, Verdict::kOk}, 3},
        {{Verdict::kWarn}, {Verdict::kFail}, 1},
        {{Verdict::kFail}, {}, 1},
    };
    for (const Case& c : cases) {
        DoctorReport report;
        for (Verdict v : c.steps) {
            Check check = Ok("s", "s", "figure");
            check.verdict = v;
            report.Add(check);
        }
        CameraReport camera;
        camera.camera = "CH1_0";
        for (Verdict v : c.camera) {
            Check check = Ok("c", "c", "figure");
            check.verdict = v;
            camera.checks.push_back(check);
        }
        report.Add(camera);
        EXPECT_EQ(report.ExitStatus(), c.exit);
        EXPECT_EQ(report.FailureSentence().empty(), c.exit != 1);
    }
}

TEST(DoctorReportTest, NoSecretInTextOrJson) {
    const std::string secret = "s3cr3t!";
    DoctorReport report;
    report.Add(
        Fail("login", "login", "refused: " + secret, "the password " + secret + " is wrong"));
    CameraReport camera;
    camera.camera = "CH2_0";
    camera.name = "Gate";
    Check url = Ok("liveUrl", "live URL", "rtsp://admin:" + secret + "@192.0.2.7:554/live");
    url.data["url"] = "rtsp://admin:" + secret + "@192.0.2.7:554/live";
    camera.checks.push_back(url);
    camera.row = {{"video", "H.264"}, {"auth", secret}};
    report.Add(camera);
    std::string text;
    for (const std::string& line : report.TextLines(secret)) {
        text += line + "\n";
    }
    Json::Value doc;
    report.FillJson(&doc, secret);
    const std::string json = doc.toStyledString();
    for (const std::string& out : {text, json}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(out.find("admin:"), std::string::npos) << out;
    }
    EXPECT_NE(text.find("rtsp://192.0.2.7:554/live"), std::string::npos) << text;
    EXPECT_NE(text.find("fail  login"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: 1 ok, 0 warnings, 1 failure (exit status 1)"), std::string::npos)
        << text;
    EXPECT_EQ(doc["exitStatus"].asInt(), 1);
    EXPECT_EQ(doc["cameras"][0]["checks"][0]["url"].asString(), "rtsp://192.0.2.7:554/live");
}

}  // namespace
}  // namespace korb::cli
