// The camera information the host receives at login, from the recorder's
// answers: the channel list (channel names), the device information (the
// firmware-version and model texts), the network adapters (the MAC texts) and
// the I/O lists, each run through its real command, cache and scanner.
//
// Input: the answers to the channel list, the device information, the
// adapters and the I/O lists, in that order, separated by NUL bytes (the
// transport's buffer ends every answer at its first NUL anyway). A missing
// answer is an empty one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "canned_http_handler.h"
#include "device/device_manager.h"
#include "device/device_record.h"
#include "fuzz_check.h"
#include "host_api/host_records.h"
#include "http/http_handler.h"
#include "lapi/lapi_request.h"

namespace {

enum Section { kChannels, kDevice, kAdapters, kIO, kSections };
std::vector<std::string> g_answers(kSections);

Section SectionOf(const std::wstring& url) {
    if (url.find(L"ChannelDetailInfos") != std::wstring::npos) {
        return kChannels;
    }
    if (url.find(L"/Network/Interfaces") != std::wstring::npos) {
        return kAdapters;
    }
    if (url.find(L"Switches") != std::wstring::npos) {
        return kIO;
    }
    return kDevice;
}

const std::string& AnswerFor(const std::wstring& url) {
    return g_answers[SectionOf(url)];
}

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

void CheckCamInfo(const korb::CamInfo& info) {
    FUZZ_CHECK(info.cameraCount <= 512, "at most 512 cameras");
    FUZZ_CHECK(info.inputCount <= 16 && info.outputCount <= 16, "at most 16 inputs and outputs");
    for (const korb::CamInfoCamera& camera : info.cameras) {
        FUZZ_CHECK(Terminated(camera.name, sizeof(camera.name)), "camera name terminated");
    }
    FUZZ_CHECK(Terminated(info.modelName, sizeof(info.modelName)), "model text terminated");
    FUZZ_CHECK(info.modelName[0] != '\0', "a model text, the recorder's or the default");
    static const char kBrand[12] = "Drexa_2";
    FUZZ_CHECK(std::memcmp(info.brand, kBrand, sizeof(kBrand)) == 0, "the brand text stays whole");
    for (uint16_t k = 0; k < info.inputCount; ++k) {
        FUZZ_CHECK(std::string(info.inputNames[k]) == "Input " + std::to_string(k + 1),
                   "input names");
    }
    for (uint16_t k = 0; k < info.outputCount; ++k) {
        FUZZ_CHECK(std::string(info.outputNames[k]) == "Output " + std::to_string(k + 1),
                   "output names");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * korb::kResponseHeapSize) {
        return 0;
    }
    static CannedHttpHandler handler(&AnswerFor);
    static bool installed = (korb::SetHttpHandler(&handler), true);
    (void)installed;

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (int s = 0; s < kSections; ++s) {
        const size_t end = at <= input.size() ? input.find('\0', at) : std::string::npos;
        g_answers[s] =
            at <= input.size()
                ? input.substr(at, end == std::string::npos ? std::string::npos : end - at)
                : std::string();
        at = end == std::string::npos ? input.size() + 1 : end + 1;
    }

    // A manager of its own: its caches start empty for every input.
    korb::DeviceManager manager(nullptr, 1000);
    for (int32_t channel : {1, 0, 300}) {
        korb::DeviceRecord record;
        std::strcpy(record.login.address, "127.0.0.1");
        std::strcpy(record.login.userName, "admin");
        std::strcpy(record.login.password, "pw");
        record.login.port = 80;
        record.channel = channel;
        korb::CamInfo info = {};
        const bool built = manager.BuildCamInfo(&record, &info, nullptr);
        if (built) {
            CheckCamInfo(info);
        } else {
            static const korb::CamInfo kZero = {};
            FUZZ_CHECK(std::memcmp(&info, &kZero, sizeof(info)) == 0,
                       "a record that could not be built stays as it was");
        }
        manager.FillCamInfoExtra(&record, &info, &record.login);
    }
    return 0;
}
