#pragma once
// The private-profile write: "[SECTION]" and "key=value" lines. A key is
// updated in place, other sections and keys are kept, and the file is written
// to a temporary file that is renamed over the old one.
#include <string>

namespace korb {

// False when the file could not be read or written, or when section, key or
// value hold a character that would change the file's structure (a line break,
// NUL, or ']' in a section, '=' in a key).
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

// Reads a value back; false when the file, section or key is absent.
bool ReadPrivateProfileString(const std::string& section, const std::string& key,
                              const std::string& path, std::string* value);

}  // namespace korb
