#pragma once
// What every system's private-profile writer accepts.
#include <string>

namespace korb {

// False when a name is empty or a text holds a character that would change
// the file's structure (a line break, NUL, ']' in a section, '=' in a key, a
// key that reads as a section or a comment). The names without surrounding
// blanks go to *section_name and *key_name.
bool UsableProfileEntry(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path,
                        std::string* section_name, std::string* key_name);

std::string TrimBlanks(const std::string& s);

}  // namespace korb
