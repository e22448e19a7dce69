#include "password_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "console.h"

namespace korb::cli {
namespace {

constexpr size_t kMaxPassword = 63;  // the login record's password field

bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

bool Check(const std::string& password, std::string* error) {
    if (password.empty()) {
        return Fail(error, "the password is empty");
    }
    if (password.size() > kMaxPassword) {
        return Fail(error, "the password has more than 63 characters");
    }
    return true;
}

bool ReadFirstLine(const std::string& path, std::string* line, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        return Fail(error, "cannot read the password file " + path + ": " + std::strerror(errno));
    }
    std::getline(in, *line);
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return true;
}

}  // namespace

bool ReadPassword(const std::string& password_file, std::string* password, std::string* error) {
    std::string text;
    if (!password_file.empty()) {
        if (!ReadFirstLine(password_file, &text, error)) {
            return false;
        }
    } else if (const char* env = std::getenv("KORB_PASSWORD"); env != nullptr && *env != '\0') {
        text = env;
    } else if (!PromptWithoutEcho("Recorder password: ", kMaxPassword, &text, error)) {
        return false;
    }
    if (!Check(text, error)) {
        return false;
    }
    *password = text;
    return true;
}

}  // namespace korb::cli
