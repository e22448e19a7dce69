#pragma once
// Base64 with the RFC 4648 alphabet and "=" padding, for Basic credentials.
#include <string>

namespace korb {

extern const char kBase64Alphabet[];  // "A".."Z", "a".."z", "0".."9", "+", "/"

// Encodes the bytes of text, taken as 8-bit characters.
std::string Base64Encode(const std::string& text);

}  // namespace korb
