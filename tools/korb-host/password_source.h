#pragma once
// Where korb-host takes the recorder password from: never the command line,
// where every user of the machine could read it in the process list.
#include <string>

namespace korb::cli {

// In this order: the first line of password_file (when given), the
// environment variable KORB_PASSWORD, a prompt on the terminal without echo.
// False with a sentence in *error when none gives a password.
bool ReadPassword(const std::string& password_file, std::string* password, std::string* error);

}  // namespace korb::cli
