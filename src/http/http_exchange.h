#pragma once
// The one Digest exchange every request handler runs: the checks of record
// and URL, the session, the request with its browser-like headers, the send,
// one Digest answer to a 401 on the same request (and one more to a nonce
// that went stale meanwhile), and the bounded read into ResponseHeap, which
// grows to the answer's size up to kMaxResponseBytes. What differs between
// the handlers is a row of DigestExchangePolicy: the time-out and whether a
// login's bound cuts it, the method names, the header form, the success rule
// and the debug lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/digest_auth.h"
#include "http/http_handler.h"
#include "http/http_handler_imp.h"
#include "http/http_request.h"
#include "platform/http_client.h"

namespace korb {

constexpr const char* kHttpUserAgent = "DrexaULAPI";

// The bound on an answer's body: a recorder of 256 channels with the longest
// names answers its channel list in well under it.
constexpr size_t kMaxResponseBytes = 8u * 1024u * 1024u;

// Which answers have their body read, and which count as success.
enum class DigestSuccessRule {
    kOkOr599WithBody,  // 200 or 599 are read; success needs at least one byte
    kOkOnly,           // 200 is read and succeeds
    kLongPoll,         // 200 is read and succeeds; after a retry 599 is read too, and fails
};

// How the handler reports what the platform raised.
enum class PlatformErrorLine {
    kOwnText,      // the platform's text as the line
    kErrorNumber,  // "...failed: %d\n" with the platform's error number
    kAfterPrefix,  // "...failed: " and the platform's text, no line end
};

// The lines a handler writes for the steps of its exchange (null: none).
struct DigestExchangeLines {
    // The checks before anything is opened.
    const wchar_t* noRecord;
    const wchar_t* noUrl;
    const wchar_t* noAddress;
    const wchar_t* badUrl;
    // The steps.
    const wchar_t* noConnection;
    const wchar_t* noRequest;
    const wchar_t* emptyBody;  // sent all the same
    const wchar_t* noStatus;
    const wchar_t* noRawHeaders;
    const wchar_t* noStatusAfterAuth;
    const wchar_t* refused;           // %lu: the status
    const wchar_t* refusedAfterAuth;  // %lu: the status
    const wchar_t* nothingRead;
};

struct DigestExchangePolicy {
    uint32_t HttpTimeouts::*timeout;  // the bound of the whole exchange
    // Within a login, its bound cuts the time-out, and after one exchange to
    // the recorder ran out of time the login's later ones do not go.
    bool withinLoginBound;
    const char* (*methodName)(HttpVerb);  // the name the request goes out with
    const char* connectionHeader;         // the Connection header of this handler
    bool headersAsOneBlock;               // one text, or each header on its own
    bool offerHeadersAgain;               // after a 401, before the Digest header
    DigestHeaderForm digestForm;
    DigestSuccessRule success;
    bool mustHaveRawHeaders;  // a 401 without them ends the exchange
    // What the platform reported, and errors raised while the exchange runs.
    PlatformErrorLine platformErrors;
    const wchar_t* platformErrorPattern;  // kErrorNumber, kAfterPrefix: the line
    const wchar_t* raised;                // %S: the error's description
    const wchar_t* raisedUnknown;         // an error without one
    DigestExchangeLines lines;
};

// The rows of the three handlers.
extern const DigestExchangePolicy kHandlerPolicy;         // HttpHandler_Imp, slot 0
extern const DigestExchangePolicy kLongPollPolicy;        // HttpHandler_Imp, slot 1
extern const DigestExchangePolicy kRequestHandlerPolicy;  // DigestHttpRequestHandler

// Runs one exchange for the record to url, taking the Digest header's count
// from counter, and writes the policy's lines; true when the policy's
// success rule says so. No error leaves it.
bool RunDigestExchange(const DigestExchangePolicy& policy, DigestNonceCount& counter, HttpVerb verb,
                       const std::wstring& url, Http_Request* request);

HttpClientOptions MakeClientOptions(uint32_t exchange_timeout_ms);

// Releases the previous ResponseHeap and stores a new zero-filled one of
// kResponseHeapSize bytes.
void NewResponseHeap(Http_Request* request);

}  // namespace korb
