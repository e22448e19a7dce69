#pragma once
// Pieces every request handler shares: the client options, the fresh
// response buffer and the one bounded read.
#include <cstddef>
#include <cstdint>

#include "http/http_request.h"
#include "platform/http_client.h"

namespace korb {

constexpr const char* kHttpUserAgent = "DrexaULAPI";

// The body is read into ResponseHeap, which stays terminated text: at most
// one byte less than the buffer holds.
constexpr size_t kMaxResponseBytes = kResponseHeapSize - 1;

HttpClientOptions MakeClientOptions(uint32_t exchange_timeout_ms);

// Releases the previous ResponseHeap and stores a new zero-filled one.
void NewResponseHeap(Http_Request* request);

// Sends (again) with the record's body when the verb carries one.
bool SendWithRecordBody(HttpClientRequest& client, const Http_Request* request, bool with_body);

// The platform's error text as one debug line.
void LogPlatformError(const HttpClientRequest& client);

}  // namespace korb
