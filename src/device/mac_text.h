#pragma once
// The recorder's MAC address texts, in the three forms recorders send.
#include <cstdint>

namespace korb {

// Six bytes from "aa:bb:cc:dd:ee:ff" (when the text has a colon),
// "aa-bb-cc-dd-ee-ff" (when it has a hyphen) or twelve bare hex digits;
// anything after the sixth byte is ignored. True only when all six were read;
// otherwise out is left as it was.
bool ParseMacText(const char* text, uint8_t out[6]);

}  // namespace korb
