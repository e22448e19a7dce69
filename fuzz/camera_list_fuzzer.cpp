// Host command 384, the camera list: the recorder's channel list (the names
// through the code-page conversion, "Nums" sizing the item array) and the
// audio capabilities of the online channels, through the connection part.
//
// Input: one byte choosing the code page (even: ASCII, odd: UTF-8), then the
// answer to the channel list and the answer to the audio capabilities,
// separated by a NUL byte.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "camera/ipcam_connection.h"
#include "canned_http_handler.h"
#include "device/camera_context.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "fuzz_check.h"
#include "host_api/host_commands.h"
#include "http/http_handler.h"
#include "lapi/lapi_request.h"

namespace {

std::string g_channels;
std::string g_audio;

const std::string& AnswerFor(const std::wstring& url) {
    return url.find(L"ChannelDetailInfos") != std::wstring::npos ? g_channels : g_audio;
}

bool AllZero(const korb::CamListItem& item) {
    static const korb::CamListItem kZero = {};
    return std::memcmp(&item, &kZero, sizeof item) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2 * korb::kResponseHeapSize) {
        return 0;
    }
    static CannedHttpHandler handler(&AnswerFor);
    static bool installed = (korb::SetHttpHandler(&handler), true);
    (void)installed;
    std::setlocale(LC_CTYPE, (data[0] & 1) != 0 ? "C.UTF-8" : "C");

    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t nul = input.find('\0');
    g_channels = input.substr(0, nul);
    g_audio = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    // Caches of its own: they start empty for every input.
    korb::DeviceCaches caches(1000);
    korb::DeviceRecord record;
    std::strcpy(record.login.address, "127.0.0.1");
    std::strcpy(record.login.userName, "admin");
    std::strcpy(record.login.password, "pw");
    record.login.port = 80;
    record.channel = 1;
    korb::CameraContext camera;
    camera.index = 0;
    camera.login = &record.login;
    camera.record = &record;
    camera.caches = &caches;
    korb::IPCamConnection connection(camera);
    korb::CamList* list = nullptr;
    if (!connection.Extend(korb::IPCAM_GET_KORB_CAM_INFO, &list, nullptr)) {
        FUZZ_CHECK(list == nullptr, "a list that is not built is not handed out");
        return 0;
    }
    FUZZ_CHECK(list != nullptr && list == connection.camList(), "the connection's list");
    FUZZ_CHECK(list->count <= korb::kMaxCamListItems, "a count the host can hold");
    FUZZ_CHECK(list->count == 0 || list->items != nullptr, "an item for every camera");
    for (uint32_t i = 0; i < list->count; ++i) {
        const korb::CamListItem& item = list->items[i];
        FUZZ_CHECK(std::memchr(item.name, '\0', sizeof item.name) != nullptr,
                   "every name is terminated");
        if (AllZero(item)) {
            continue;  // a channel that is not online
        }
        FUZZ_CHECK(item.index == i && item.one4 == 1 && item.one12 == 1, "the constant words");
        FUZZ_CHECK(item.local <= 1 && item.hasAudio <= 1, "flags are 0 or 1");
        if ((data[0] & 1) == 0) {
            for (const char* c = item.name; *c != '\0'; ++c) {
                FUZZ_CHECK(static_cast<unsigned char>(*c) < 0x80, "an ASCII name in the C locale");
            }
        }
    }
    return 0;
}
