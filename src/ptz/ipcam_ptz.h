#pragma once
// The PTZ part of a camera: the host's PTZ capability query, PTZ requests by
// action number, by raw command bytes or by fine direction code (all run by
// the process-wide controller), the older CGI path for two-byte commands, and
// preset names from a short-lived cache of the recorder's preset list.
#include <cstdint>

#include "device/camera_context.h"
#include "host_api/defaults/durer_defaults.h"
#include "lapi/commands/lapi_records.h"
#include "platform/sync.h"
#include "ptz/legacy_cgi_ptz.h"

namespace korb {

// The host's PTZ information record (52 bytes).
struct HostPTZInfo {
    uint32_t words[5];  // 1, 4800, 0, 3, 0
    char name[32];      // "DX_UKORB", zero-padded
};
static_assert(sizeof(HostPTZInfo) == 52, "PTZ information record is 52 bytes");

// Input of action 52 from a nine-byte command: the command bytes themselves.
struct PtzCommandBytesInput {
    int32_t length;
    const uint8_t* bytes;
};

// The recorder's preset list as last fetched.
struct PresetCache {
    uint32_t count;
    PresetInfo entries[kPresetCapacity];
};

class IPCamPTZ final : public DURerIPTZDefaults {
public:
    // Keeps the camera's context; the record and the login copy are what
    // this part uses.
    explicit IPCamPTZ(const CameraContext& camera);
    ~IPCamPTZ();
    IPCamPTZ(const IPCamPTZ&) = delete;
    IPCamPTZ& operator=(const IPCamPTZ&) = delete;

    // The camera object owns its parts; the host must not destroy one.
    void Destroy(uint32_t flags) override;                                    // 0
    bool GetPTZInfo(void* ptz_info, HostWord, HostWord) override;             // 2
    bool SetPTZActionByCmd(HostWord a, const uint8_t* bytes, int32_t length,  // 4
                           void* extra) override;
    bool SetPTZActionByIndex(int32_t value, int32_t action, HostWord, HostWord,  // 5
                             HostWord, HostWord a, HostWord) override;
    bool SetPTZAction(HostWord a, int32_t action, int32_t value, void* input) override;  // 6
    bool GetPresetName(int32_t index, char* name, HostWord, HostWord) override;          // 9

    // Maps one of 27 fine direction codes to a move (or its stop) and runs it.
    bool DetailMove(HostWord a, int32_t code);

    // Presets stay cached this long after a fetch.
    static constexpr uint64_t kPresetCacheMs = 5000;

    // What the part was built with.
    const CameraContext& camera() const { return camera_; }

private:
    // True when the cache was filled less than kPresetCacheMs ago.
    bool CacheFresh(uint64_t now) const;
    // Copies the name of preset number id from the cache, when there is one.
    void CopyCachedName(int64_t id, char* name) const;

    LegacyCgiPtz cgi_;
    const CameraContext camera_;

    // Host threads ask for names at the same time; the lock guards the cache
    // (never held across the fetch).
    mutable CriticalSection cacheLock_;
    bool cacheFilled_ = false;
    uint64_t cacheTime_ = 0;
    PresetCache cache_ = {};
};

}  // namespace korb
