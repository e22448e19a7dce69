// The JSON envelope of every recorder answer: the chain "Response",
// "ResponseURL", "ResponseCode", "ResponseString", "StatusCode" read into the
// fixed response head, each field only when every earlier one was read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_json.h"
#include "lapi/lapi_request.h"

namespace {

constexpr int32_t kUntouched = 0x5A5A5A5A;

void Prefill(korb::LapiResponseInfo* info) {
    std::memset(info, 0x01, sizeof(*info));  // texts of 0x01 that JSON text cannot end in
    info->ResponseURL[sizeof(info->ResponseURL) - 1] = '\0';
    info->ResponseString[sizeof(info->ResponseString) - 1] = '\0';
    info->ResponseCode = kUntouched;
    info->StatusCode = kUntouched;
}

// A text as a fixed field holds it: up to its first NUL, at most max bytes.
std::string AsField(const Json::Value& value, size_t max) {
    const std::string s = value.asString();
    const std::string up_to_nul = s.substr(0, std::strlen(s.c_str()));
    return up_to_nul.substr(0, max);
}

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > korb::kResponseHeapSize - 1) {
        return 0;
    }
    korb::Http_Request request;
    char* heap = new char[korb::kResponseHeapSize]();
    std::memcpy(heap, data, size);
    request.SetResponseHeap(heap);

    korb::LapiResponseInfo info;
    Prefill(&info);
    korb::LapiResponseInfo before = info;
    const Json::Value document = korb::GetLapiJson()->ParseEnvelope(&request, &info);

    FUZZ_CHECK(Terminated(info.ResponseURL, sizeof(info.ResponseURL)), "URL terminated");
    FUZZ_CHECK(Terminated(info.ResponseString, sizeof(info.ResponseString)),
               "response string terminated");
    if (!document.isObject()) {
        FUZZ_CHECK(std::memcmp(&info, &before, sizeof(info)) == 0,
                   "an answer that is no JSON object leaves the head untouched");
        return 0;
    }

    // The chain, member by member; the first one missing or mistyped stops it.
    korb::LapiResponseInfo expected = before;
    const Json::Value* response = korb::FindMember(document, "Response");
    do {
        if (response == nullptr || !response->isObject()) {
            break;
        }
        const Json::Value* url = korb::FindMember(*response, "ResponseURL");
        if (url == nullptr || !url->isString()) {
            break;
        }
        std::memset(expected.ResponseURL, 0, sizeof(expected.ResponseURL));
        const std::string url_text = AsField(*url, 64);
        std::memcpy(expected.ResponseURL, url_text.data(), url_text.size());
        const Json::Value* code = korb::FindMember(*response, "ResponseCode");
        if (code == nullptr || !korb::IsInt32(*code)) {
            break;
        }
        expected.ResponseCode = code->asInt();
        const Json::Value* text = korb::FindMember(*response, "ResponseString");
        if (text == nullptr || !text->isString()) {
            break;
        }
        std::memset(expected.ResponseString, 0, sizeof(expected.ResponseString));
        const std::string string_text = AsField(*text, 31);
        std::memcpy(expected.ResponseString, string_text.data(), string_text.size());
        const Json::Value* status = korb::FindMember(*response, "StatusCode");
        if (status != nullptr && korb::IsInt32(*status)) {
            expected.StatusCode = status->asInt();
        }
    } while (false);

    FUZZ_CHECK(std::strcmp(info.ResponseURL, expected.ResponseURL) == 0, "ResponseURL");
    FUZZ_CHECK(info.ResponseCode == expected.ResponseCode, "ResponseCode");
    FUZZ_CHECK(std::strcmp(info.ResponseString, expected.ResponseString) == 0, "ResponseString");
    FUZZ_CHECK(info.StatusCode == expected.StatusCode, "StatusCode");
    return 0;
}
