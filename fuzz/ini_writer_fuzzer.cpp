// The INI writer with outside text in its key and value (the recorder's
// address and the PC's address end up there) over an existing file that
// another program may have written. A write either refuses or leaves a file
// that reads back the new entry and every entry it had before.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/ini_file.h"

namespace {

const std::string& FilePath() {
    static const std::string path = [] {
        // tmpfs where there is one: every write syncs the file.
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return dir + "/korb_fuzz_ini_" + std::to_string(getpid()) + ".ini";
    }();
    return path;
}

void WriteFile(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "the scratch file can be written");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return std::string();
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool SameName(std::string a, std::string b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// What the writer must accept: no line break or NUL anywhere, a key that
// reads back as a key, a section name that reads back as one.
bool Acceptable(const std::string& section, const std::string& key, const std::string& value) {
    const std::string breaks("\r\n\0", 3);
    if (section.find_first_of(breaks) != std::string::npos ||
        key.find_first_of(breaks) != std::string::npos ||
        value.find_first_of(breaks) != std::string::npos) {
        return false;
    }
    const std::string s = Trim(section);
    const std::string k = Trim(key);
    return !s.empty() && s.find(']') == std::string::npos && !k.empty() &&
           k.find('=') == std::string::npos && k[0] != '[' && k[0] != ';' && k[0] != '#';
}

// Names that look like entries of the file: the text before '=' of each line,
// tried in every section named in the file (a bounded number of each).
std::vector<std::pair<std::string, std::string>> Candidates(const std::string& content) {
    std::vector<std::string> sections;
    std::vector<std::string> keys;
    size_t pos = 0;
    while (pos < content.size() && sections.size() + keys.size() < 24) {
        size_t nl = content.find('\n', pos);
        std::string line = content.substr(pos, nl == std::string::npos ? nl : nl - pos);
        pos = nl == std::string::npos ? content.size() : nl + 1;
        std::string t = Trim(line);
        if (!t.empty() && t[0] == '[' && t.find(']') != std::string::npos) {
            sections.push_back(Trim(t.substr(1, t.find(']') - 1)));
        } else if (t.find('=') != std::string::npos) {
            keys.push_back(Trim(t.substr(0, t.find('='))));
        }
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& s : sections) {
        for (const std::string& k : keys) {
            out.emplace_back(s, k);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    FuzzedDataProvider in(data, size);
    const bool fuzz_section = in.ConsumeBool();
    const std::string section = fuzz_section ? in.ConsumeRandomLengthString(64) : "INFO";
    const std::string key = in.ConsumeRandomLengthString(512);
    const std::string value = in.ConsumeRandomLengthString(512);
    const bool file_exists = in.ConsumeBool();
    const std::string before = in.ConsumeRemainingBytesAsString();

    const std::string& path = FilePath();
    std::remove(path.c_str());
    if (file_exists) {
        WriteFile(path, before);
    }

    // What the file said before, for every entry the new one does not replace.
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> kept;
    if (file_exists) {
        for (const auto& c : Candidates(before)) {
            std::string old;
            if (korb::ReadPrivateProfileString(c.first, c.second, path, &old) &&
                !(SameName(Trim(c.first), Trim(section)) && SameName(Trim(c.second), Trim(key)))) {
                kept.push_back({c, old});
            }
        }
    }

    const bool written = korb::WritePrivateProfileString(section, key, value, path);
    FUZZ_CHECK(written == Acceptable(section, key, value),
               "the writer accepts exactly the entries that read back");
    if (written) {
        std::string back;
        FUZZ_CHECK(korb::ReadPrivateProfileString(section, key, path, &back),
                   "a written entry reads back");
        FUZZ_CHECK(back == Trim(value), "a written value reads back as written");
        for (const auto& k : kept) {
            std::string now;
            FUZZ_CHECK(korb::ReadPrivateProfileString(k.first.first, k.first.second, path, &now),
                       "an entry of the old file is kept");
            FUZZ_CHECK(now == k.second, "an entry of the old file keeps its value");
        }
    }
    std::remove(path.c_str());
    return 0;
}
