#include "platform/ini_file_rules.h"

namespace korb {
namespace {

bool HasStructureBreak(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

std::string TrimBlanks(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool UsableProfileEntry(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path,
                        std::string* section_name, std::string* key_name) {
    *section_name = TrimBlanks(section);
    *key_name = TrimBlanks(key);
    if (path.empty() || section_name->empty() || key_name->empty()) {
        return false;
    }
    if (HasStructureBreak(section) || HasStructureBreak(key) || HasStructureBreak(value) ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    // A ']' would end the section header early, a '=' the key; a key that
    // starts like a section header or a comment would not read back as a key.
    const char first = (*key_name)[0];
    return section_name->find(']') == std::string::npos &&
           key_name->find('=') == std::string::npos && first != '[' && first != ';' && first != '#';
}

}  // namespace korb
