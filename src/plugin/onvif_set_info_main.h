#pragma once
// The profile query: which cameras (CH<n>_<s> names) a recorder offers,
// asked by the host before it logs a camera in. Works without a login, with
// the credentials in the question.
#include <cstddef>
#include <cstdint>

namespace korb {

// What the host asks about (its own record; the plug-in reads these fields).
// The texts are fixed fields that need not carry a terminator.
struct ProfileQuery {
    uint32_t word0;
    char address[256];  // 4: narrow text
    int32_t port;       // 260
    char userName[64];  // 264
    char password[64];  // 328
};

// One entry of the host's answer array (608 bytes each, consecutive); the
// plug-in writes only the name.
struct ProfileEntry {
    char name[64];  // 0: "CH%d_%d", at most 63 characters
    uint8_t hostData[544];
};

// The parameter block of command 366, one word each.
struct ProfileQueryParam {
    uintptr_t word0;        // 0: not read
    ProfileQuery* query;    // 4
    ProfileEntry* entries;  // 8: the host's array
    uintptr_t enabled;      // 12: must be non-zero, else the query fails at once
    uintptr_t word16;       // 16: not read
};

static_assert(offsetof(ProfileQuery, address) == 4, "");
static_assert(offsetof(ProfileQuery, port) == 260, "");
static_assert(offsetof(ProfileQuery, userName) == 264, "");
static_assert(offsetof(ProfileQuery, password) == 328, "");
static_assert(sizeof(ProfileEntry) == 608, "a profile entry is 608 bytes");
#if defined(__i386__)
static_assert(sizeof(ProfileQueryParam) == 20, "");
static_assert(offsetof(ProfileQueryParam, query) == 4, "");
static_assert(offsetof(ProfileQueryParam, entries) == 8, "");
static_assert(offsetof(ProfileQueryParam, enabled) == 12, "");
static_assert(offsetof(ProfileQueryParam, word16) == 16, "");
#endif

// The block that ONVIFSetInfo(7, a, b, c, d) hands on: query d, entries c,
// word 12 a, word 16 b.
ProfileQueryParam MakeProfileQueryParam(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);

// Stateless; the facade uses a temporary instance.
class OnvifSetInfoMain {
public:
    // Asks the recorder for its channel list (command 407) and, for every
    // online channel, whether its main and sub stream give a live URL
    // (command 415). Each stream that does is listed as "CH<n>_<s>" in the
    // host's array, n the recorder's channel number (list position + 1), so
    // that the name passed back at login selects that channel. The host must
    // have room for two entries per online channel. True when at least one
    // online channel was found; false at once, without asking the recorder,
    // when word 12 is 0 or the query or the array is missing.
    bool GetProfileAndImage(int32_t command, ProfileQueryParam* param);
};

}  // namespace korb
