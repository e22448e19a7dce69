#include "lapi/commands/command_support.h"

#include <atomic>
#include <cstring>

#include "platform/debug.h"
#include "platform/text.h"

namespace korb {

std::wstring FormatLapiUrl(const Http_Request& request, const wchar_t* pattern, int32_t first,
                           int32_t second) {
    // IP is a fixed field; never read past it even when a caller left it full.
    const std::string ip = FieldText(request.IP);
    return FormatWide(pattern, ip.c_str(), static_cast<int>(request.Port), static_cast<int>(first),
                      static_cast<int>(second));
}

void SetLapiUrl(Http_Request* request, const wchar_t* pattern, int32_t first, int32_t second) {
    request->URL = FormatLapiUrl(*request, pattern, first, second);
}

bool SendLapiRequest(Http_Request* request, HttpVerb verb) {
    HttpHandler* handler = GetHttpHandler();
    if (handler == nullptr) {
        return false;
    }
    return handler->SendHttpRequestUseDigest(verb, request->URL, request);
}

bool SendWithoutBody(Http_Request* request, HttpVerb verb) {
    if (request->Body != nullptr || request->BodyLength != 0) {
        request->SetBody(nullptr, 0);
    }
    return SendLapiRequest(request, verb);
}

namespace {
std::atomic<DigestSender> g_digest_sender{nullptr};
}  // namespace

DigestSender SetDigestSender(DigestSender sender) {
    DigestSender old = g_digest_sender.exchange(sender);
    return old != nullptr ? old : SendThroughDigestHandler;
}

DigestSender GetDigestSender() {
    DigestSender sender = g_digest_sender.load();
    return sender != nullptr ? sender : SendThroughDigestHandler;
}

bool ParseResponse(const LapiRequest& request, LapiResponseInfo* head,
                   const Json::Value** response) {
    const Json::Value& document = GetLapiJson()->ReadAnswer(request, head);
    bool well_typed = true;
    *response = &ObjectMember(document, "Response", &well_typed);
    return well_typed;
}

}  // namespace korb
