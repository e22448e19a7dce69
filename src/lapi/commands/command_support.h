#pragma once
// What every LAPI command shares: the URL from its pattern, the exchange
// through the process-wide HTTP handler, and the exchange patterns that decide
// when a result record is handed over.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "http/http_handler.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_json.h"
#include "lapi/lapi_request.h"

namespace korb {

// Formats a wide pattern beginning "http://%S:%d/LAPI/V1.0/" with the
// request's IP and Port, then the numbers the pattern names (unused ones are
// ignored).
std::wstring FormatLapiUrl(const Http_Request& request, const wchar_t* pattern, int32_t first = 0,
                           int32_t second = 0);
void SetLapiUrl(Http_Request* request, const wchar_t* pattern, int32_t first = 0,
                int32_t second = 0);

// One exchange on the request's own URL; false when there is no handler.
bool SendLapiRequest(Http_Request* request, HttpVerb verb);
// An exchange that must not carry a body: a body left by an earlier run of
// the same request is released first.
bool SendWithoutBody(Http_Request* request, HttpVerb verb);

// The subscription command sends through a DigestHttpRequestHandler created
// for the call, not through the process-wide handler; tests put a fake here.
using DigestSender = bool (*)(HttpVerb verb, const std::wstring* url, Http_Request* request);
bool SendThroughDigestHandler(HttpVerb verb, const std::wstring* url, Http_Request* request);
// Null restores SendThroughDigestHandler. Returns the previous sender.
DigestSender SetDigestSender(DigestSender sender);
DigestSender GetDigestSender();

// A reader fills a record from the request's response; false on a reader
// failure. Readers start with the envelope of the answer parsed once
// (GetLapiJson()->ReadAnswer).
template <class Record>
using RecordReader = bool (*)(const LapiRequest& request, Record* record);

// Fills head from the envelope of the answer parsed once and finds
// "Response" in it: false when it is present but no object (an absent one
// counts as an empty object). *response lives as long as the request holds
// the answer.
bool ParseResponse(const LapiRequest& request, LapiResponseInfo* head,
                   const Json::Value** response);

// Runs a reader; a reader that throws has failed.
template <class Record>
bool RunReader(RecordReader<Record> read, const LapiRequest& request, Record* record) {
    try {
        return read(request, record);
    } catch (const std::exception&) {
        return false;
    }
}

// Parses into a fresh record; hands it over only when the reader succeeds.
template <class Record>
bool ParseAndHandOver(LapiRequest* request, RecordReader<Record> read) {
    Record* record = Http_Request::NewResult<Record>();
    if (record == nullptr) {
        return false;
    }
    if (!RunReader(read, *request, record)) {
        std::free(record);
        return false;
    }
    request->SetResult(record);
    return true;
}

// Every read pattern first releases a record left by an earlier run of the
// same request, so that a failed run never shows an old answer.

// Gated read: GET; a failed exchange ends the command; otherwise the record
// is handed over when the reader succeeds.
template <class Record>
bool GatedRead(LapiRequest* request, RecordReader<Record> read) {
    request->SetResult(nullptr);
    if (!SendWithoutBody(request, HTTP_VERB_GET)) {
        return false;
    }
    return ParseAndHandOver(request, read);
}

// Ungated read: GET, then parse whatever the outcome; the record is handed
// over when the reader succeeds and the command answers the exchange's outcome.
template <class Record>
bool UngatedRead(LapiRequest* request, RecordReader<Record> read) {
    request->SetResult(nullptr);
    const bool sent = SendWithoutBody(request, HTTP_VERB_GET);
    if (!ParseAndHandOver(request, read)) {
        return false;
    }
    return sent;
}

// Stores a fresh record in Result and lets the reader fill it there.
template <class Record>
bool StoreAndRead(LapiRequest* request, RecordReader<Record> read) {
    Record* record = Http_Request::NewResult<Record>();
    if (record == nullptr) {
        return false;
    }
    request->SetResult(record);
    return RunReader(read, *request, record);
}

// Early record: GET; a failed exchange ends the command; otherwise the record
// is stored before the reader fills it and stays also when the reader fails.
template <class Record>
bool EarlyRecordRead(LapiRequest* request, RecordReader<Record> read) {
    request->SetResult(nullptr);
    if (!SendWithoutBody(request, HTTP_VERB_GET)) {
        return false;
    }
    return StoreAndRead(request, read);
}

// URL numbers where 0 stands for 1 (channels, preset IDs).
inline int32_t ZeroAsOne(int32_t channel) {
    return channel == 0 ? 1 : channel;
}

// The input record a caller passed in Param2, or null.
template <class Input>
Input* InputRecord(const Http_Request& request) {
    return reinterpret_cast<Input*>(request.Param2);
}

}  // namespace korb
