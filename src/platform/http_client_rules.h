#pragma once
// Rules of the HTTP client layer that both back ends (libcurl, WinINet)
// follow: which targets are usable, how a request line stays one line, how
// header lines are read.
#include <cstdint>
#include <functional>
#include <string>

namespace korb {
namespace http_client_rules {

// A host name or numeric address (IPv6 without brackets): no blanks,
// controls or URL delimiters.
bool UsableServer(const std::string& server);
// The request line must stay one line: bytes that cannot stand in it are
// percent-encoded, everything else goes out as given; a leading / added.
std::string RequestTarget(const std::string& object);
std::string TrimBlanks(const std::string& text);
// Calls visit with each line of a caller's header text (lines end at CR or
// LF) that holds a colon and is not blank, in order, until visit answers
// false.
void ForEachHeaderLine(const std::string& headers,
                       const std::function<bool(const std::string&)>& visit);
// The name of a "Name: value" line, trimmed and in lower case.
std::string HeaderName(const std::string& line);
// The value of a "Name: value" line, trimmed.
std::string HeaderValue(const std::string& line);
// A Content-Length value as a number (INT64_MAX at most); -1 when it is none.
int64_t ContentLength(const std::string& value);

}  // namespace http_client_rules
}  // namespace korb
