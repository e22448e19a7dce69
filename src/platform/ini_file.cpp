#include "platform/ini_file.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ini_file_rules.h"

namespace korb {
namespace {

// An INI file as its lines, each with the line break it had ("\n", "\r\n"
// or none for a last line without one), so that untouched lines are written
// back byte for byte.
struct Line {
    std::string text;
    std::string end;
};

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The name of a "[name]" line, or false for any other line.
bool SectionName(const std::string& line, std::string* name) {
    std::string t = TrimBlanks(line);
    if (t.empty() || t[0] != '[') {
        return false;
    }
    size_t close = t.find(']');
    if (close == std::string::npos) {
        return false;
    }
    *name = TrimBlanks(t.substr(1, close - 1));
    return true;
}

bool IsComment(const std::string& line) {
    std::string t = TrimBlanks(line);
    return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// The key of a "key=value" line, or false for any other line.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
    if (IsComment(line)) {
        return false;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    *key = TrimBlanks(line.substr(0, eq));
    if (value != nullptr) {
        *value = TrimBlanks(line.substr(eq + 1));
    }
    return true;
}

// A line that nothing follows on a line of its own: the file's last line
// without a break, or one that ends in a CR alone (readers split at LF).
bool Unfinished(const Line& line) {
    return line.end.find('\n') == std::string::npos;
}

// Ends an unfinished line with the file's line break. A lone CR at its end
// is kept when the text itself ends in a CR: readers drop one CR before the
// break, so replacing it would take the text's own CR away.
void FinishLine(Line* line, const std::string& eol) {
    const bool text_ends_in_cr = !line->text.empty() && line->text.back() == '\r';
    line->end = (line->end == "\r" && text_ends_in_cr) ? "\r\n" : eol;
}

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            line.text = content.substr(pos, nl - pos);
            line.end = "\n";
            pos = nl + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end = "\r" + line.end;
        }
        lines.push_back(line);
    }
    return lines;
}

// Reads the whole file; a missing file reads as empty with *exists false.
bool ReadWholeFile(const std::string& path, std::string* content, bool* exists) {
    content->clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *exists = false;
        return errno == ENOENT;
    }
    *exists = true;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        content->append(buf, n);
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file that is really replaced: a symbolic link is followed so that the
// rename does not turn the link into a plain file.
std::string TargetOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

// Creates a new, empty file beside target that no one else has opened. The
// kernel gives it the mode an ordinary create would (0666 less the umask).
int CreateTemporaryBeside(const std::string& target, std::string* temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Writes content to a temporary file in the folder of path and renames it over
// path, so a reader sees the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& content, bool existed) {
    std::string target = TargetOf(path);
    std::string temp;
    int fd = CreateTemporaryBeside(target, &temp);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    struct stat st {};
    if (existed && stat(target.c_str(), &st) == 0) {
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    unlink(temp.c_str());
    return false;
}

}  // namespace

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path) {
    std::string section_name;
    std::string key_name;
    if (!UsableProfileEntry(section, key, value, path, &section_name, &key_name)) {
        return false;
    }

    // Read, change and replace as one step: cameras that start at the same
    // time write their entries into the same file, and none may be lost.
    static std::mutex write_lock;
    std::lock_guard<std::mutex> hold(write_lock);
    std::string content;
    bool existed = false;
    if (!ReadWholeFile(path, &content, &existed)) {
        return false;
    }
    std::vector<Line> lines = SplitLines(content);
    // New lines follow the file's own line breaks.
    const std::string eol = (!lines.empty() && lines[0].end == "\r\n") ? "\r\n" : "\n";
    const std::string entry = key_name + "=" + value;

    // The first section of that name is the one Windows reads and writes.
    size_t section_at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (SectionName(lines[i].text, &name) && SameName(name, section_name)) {
            section_at = i;
            break;
        }
    }

    if (section_at == lines.size()) {
        if (!lines.empty() && Unfinished(lines.back())) {
            FinishLine(&lines.back(), eol);
        }
        lines.push_back(Line{"[" + section_name + "]", eol});
        lines.push_back(Line{entry, eol});
    } else {
        size_t end = section_at + 1;
        size_t last_content = section_at;
        bool updated = false;
        for (; end < lines.size(); ++end) {
            std::string name;
            if (SectionName(lines[end].text, &name)) {
                break;
            }
            std::string line_key;
            if (KeyOf(lines[end].text, &line_key, nullptr) && SameName(line_key, key_name)) {
                lines[end].text = entry;
                updated = true;
                break;
            }
            if (!TrimBlanks(lines[end].text).empty()) {
                last_content = end;
            }
        }
        if (!updated) {
            // After the section's last line that is not blank, so blank lines
            // that separate it from the next section stay where they are.
            if (Unfinished(lines[last_content])) {
                FinishLine(&lines[last_content], eol);
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_content) + 1,
                         Line{entry, eol});
        }
    }

    std::string out;
    out.reserve(content.size() + entry.size() + section_name.size() + 8);
    for (const Line& line : lines) {
        out += line.text;
        out += line.end;
    }
    return ReplaceFile(path, out, existed);
}

bool ReadPrivateProfileString(const std::string& section, const std::string& key,
                              const std::string& path, std::string* value) {
    std::string content;
    bool exists = false;
    if (!ReadWholeFile(path, &content, &exists) || !exists) {
        return false;
    }
    const std::string section_name = TrimBlanks(section);
    const std::string key_name = TrimBlanks(key);
    bool in_section = false;
    for (const Line& line : SplitLines(content)) {
        std::string name;
        if (SectionName(line.text, &name)) {
            // Only the first section of that name counts, as when writing.
            if (in_section) {
                return false;
            }
            in_section = SameName(name, section_name);
            continue;
        }
        std::string line_key;
        std::string line_value;
        if (in_section && KeyOf(line.text, &line_key, &line_value) &&
            SameName(line_key, key_name)) {
            if (value != nullptr) {
                *value = line_value;
            }
            return true;
        }
    }
    return false;
}

}  // namespace korb
