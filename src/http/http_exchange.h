#pragma once
// Pieces every request handler shares: the client options, the fresh
// response buffer and the one bounded read.
#include <cstddef>
#include <cstdint>

#include "http/digest_auth.h"
#include "http/http_request.h"
#include "platform/http_client.h"

namespace korb {

constexpr const char* kHttpUserAgent = "DrexaULAPI";

// The bound on an answer's body: a recorder of 256 channels with the longest
// names answers its channel list in well under it.
constexpr size_t kMaxResponseBytes = 8u * 1024u * 1024u;

HttpClientOptions MakeClientOptions(uint32_t exchange_timeout_ms);

// Releases the previous ResponseHeap and stores a new zero-filled one of
// kResponseHeapSize bytes.
void NewResponseHeap(Http_Request* request);

enum class BodyRead {
    kComplete,
    kBrokenOff,  // the platform's error says why
    kOverBound,  // the body is longer than kMaxResponseBytes; a line said so
};

// Reads the answer's body into ResponseHeap, which grows to the body's size
// (and its terminator) when the standard buffer is too small; *delivered the
// bytes read. A body past the bound is not read: its line names the size.
BodyRead ReadResponseBody(HttpClientRequest& client, Http_Request* request, size_t* delivered);

// Sends (again) with the record's body when the verb carries one.
bool SendWithRecordBody(HttpClientRequest& client, const Http_Request* request, bool with_body);

// After the answer to a Digest header: when it is a 401 whose challenge says
// the nonce went stale (it expired between the challenge and the answer),
// answers the new nonce once more on the same request; a second stale nonce
// is a failure. *status is the final status. False when a send or its
// status failed (the platform's error says why).
bool AnswerStaleNonce(HttpClientRequest& client, const std::string& object, const char* method,
                      const Http_Request& request, DigestNonceCount& counter, DigestHeaderForm form,
                      bool with_body, uint32_t* status);

// The platform's error text as one debug line.
void LogPlatformError(const HttpClientRequest& client);

}  // namespace korb
