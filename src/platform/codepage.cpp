#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/codepage_utf8.h"

namespace korb {
namespace {

class Converter {
public:
    explicit Converter(const char* charset) : cd_(iconv_open(charset, "UTF-8")) {}
    ~Converter() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts well-formed UTF-8 one character at a time where the target
    // refuses one, so each such character costs exactly one '?'.
    std::string Convert(const std::string& utf8) {
        std::string out;
        std::vector<char> buf(utf8.size() * 4 + 16);
        size_t i = 0;
        while (i < utf8.size()) {
            size_t len = Utf8SequenceLength(utf8, i);
            if (len == 0) {
                out.push_back('?');
                ++i;
                continue;
            }
            // The longest run of well-formed sequences from here.
            size_t run = i;
            while (run < utf8.size()) {
                size_t l = Utf8SequenceLength(utf8, run);
                if (l == 0) {
                    break;
                }
                run += l;
            }
            i = ConvertRun(utf8, i, run, &buf, &out);
        }
        Flush(&buf, &out);
        return out;
    }

private:
    // Converts utf8[begin, end); returns where it stopped (end, or just past a
    // character the target cannot hold, which became '?').
    size_t ConvertRun(const std::string& utf8, size_t begin, size_t end, std::vector<char>* buf,
                      std::string* out) {
        char* in = const_cast<char*>(utf8.data()) + begin;
        size_t in_left = end - begin;
        while (in_left > 0) {
            char* o = buf->data();
            size_t o_left = buf->size();
            size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
            out->append(buf->data(), buf->size() - o_left);
            if (r != static_cast<size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ: a character the target has no code for. EINVAL cannot
            // happen for well-formed input; treat it the same way.
            size_t at = static_cast<size_t>(in - utf8.data());
            size_t len = Utf8SequenceLength(utf8, at);
            out->push_back('?');
            return at + (len == 0 ? 1 : len);
        }
        return end;
    }

    // Stateful targets end with their reset sequence.
    void Flush(std::vector<char>* buf, std::string* out) {
        char* o = buf->data();
        size_t o_left = buf->size();
        if (iconv(cd_, nullptr, nullptr, &o, &o_left) != static_cast<size_t>(-1)) {
            out->append(buf->data(), buf->size() - o_left);
        }
    }

    iconv_t cd_;
};

}  // namespace

std::string Utf8ToCharset(const std::string& utf8, const char* charset) {
    if (charset == nullptr || *charset == '\0' || IsUtf8Name(charset)) {
        return Sanitise(utf8, false);
    }
    Converter converter(charset);
    if (!converter.ok()) {
        // A character set iconv does not know: ASCII is common to all of them.
        return Sanitise(utf8, true);
    }
    return converter.Convert(utf8);
}

std::string Utf8ToAnsi(const std::string& utf8) {
    return Utf8ToCharset(utf8, nl_langinfo(CODESET));
}

}  // namespace korb
