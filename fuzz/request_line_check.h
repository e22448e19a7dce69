#pragma once
// What the RTSP library's fuzz targets hold of everything that goes into a
// request line: no control character, no space.
#include <string>

inline bool FitsARequestLine(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}
