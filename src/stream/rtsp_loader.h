#pragma once
// Loads the RTSP client library (DrexaCodecLib/DrexaRTSP_Client.so beside the
// folder that holds the plug-in) once, while the plug-in module loads, and
// hands out one library object per camera object.
#include <memory>
#include <string>

#include "platform/module.h"
#include "platform/sync.h"
#include "stream/rtsp_client_api.h"

namespace korb {

// No virtual destructor: the one instance is a static object.
class IRTSP_Loader {
public:
    virtual IRTSP_Client* Create() = 0;              // 0
    virtual void Release(IRTSP_Client* client) = 0;  // 1
    virtual bool Load() = 0;                         // 2
    virtual void Unload() = 0;                       // 3

protected:
    ~IRTSP_Loader() = default;
};

constexpr char kRtspLibraryName[] = "DrexaRTSP_Client.dll";
constexpr char kRtspLibraryFolder[] = "DrexaCodecLib";

// The folder below which the library lives: the parent of the plug-in's own
// folder, found through the names the plug-in is installed under.
std::string GetOwnFolder();

class RTSP_Loader final : public IRTSP_Loader {
public:
    // Loads from GetOwnFolder().
    RTSP_Loader();
    // Loads from <own_folder>/DrexaCodecLib/ (tests and tools).
    explicit RTSP_Loader(std::string own_folder);
    ~RTSP_Loader();
    RTSP_Loader(const RTSP_Loader&) = delete;
    RTSP_Loader& operator=(const RTSP_Loader&) = delete;

    // Null when the library is not loaded or has no CreateDSR entry.
    IRTSP_Client* Create() override;
    // Nothing for null; ReleaseDSR is looked up at every call.
    void Release(IRTSP_Client* client) override;
    // True when the library was loaded already or loads now.
    bool Load() override;
    void Unload() override;

    // Loads <own folder>/DrexaCodecLib/<file_name>; false when it cannot be
    // loaded. A library without CreateDSR still counts as loaded.
    bool LoadFrom(const char* file_name);
    bool IsLoaded() const { return library_ != nullptr; }

private:
    std::unique_ptr<DynamicLibrary> library_;
    CreateDSRFunc create_ = nullptr;
    CriticalSection mutex_;   // serialises Load and Unload
    std::string own_folder_;  // empty: GetOwnFolder()
};

// The process-wide loader, built and loaded when the plug-in module loads.
IRTSP_Loader* GetRTSPLoader();

}  // namespace korb
