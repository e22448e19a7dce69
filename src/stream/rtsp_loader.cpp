#include "stream/rtsp_loader.h"

#include <mutex>
#include <utility>

#include "platform/debug.h"
#include "platform/text.h"
#include "stream/module_folder.h"

namespace korb {

std::string GetOwnFolder() {
    return FolderAboveModule(
        {"DX_UKORB.dll", "DX-UKORB.dll", "KORB.dll", "DX-KORB.dll", "Pelora_1.dll"});
}

RTSP_Loader::RTSP_Loader() {
    Load();
}

RTSP_Loader::RTSP_Loader(std::string own_folder) : own_folder_(std::move(own_folder)) {
    Load();
}

RTSP_Loader::~RTSP_Loader() {
    Unload();
}

IRTSP_Client* RTSP_Loader::Create() {
    if (library_ == nullptr || create_ == nullptr) {
        return nullptr;
    }
    return create_();
}

void RTSP_Loader::Release(IRTSP_Client* client) {
    if (client == nullptr || library_ == nullptr) {
        return;
    }
    auto release = reinterpret_cast<ReleaseDSRFunc>(library_->Symbol(kReleaseDSRExport));
    if (release != nullptr) {
        release(client);
    }
}

bool RTSP_Loader::Load() {
    std::lock_guard<CriticalSection> lock(mutex_);
    if (library_ != nullptr) {
        return true;
    }
    return LoadFrom(kRtspLibraryName);
}

void RTSP_Loader::Unload() {
    std::lock_guard<CriticalSection> lock(mutex_);
    create_ = nullptr;
    library_.reset();
}

bool RTSP_Loader::LoadFrom(const char* file_name) {
    std::string folder = own_folder_.empty() ? GetOwnFolder() : own_folder_;
    std::string path =
        folder + kPathSeparator + kRtspLibraryFolder + kPathSeparator + MapModuleName(file_name);
    DebugPrint(L"[DX-KORB] RTSP_Loader is loading\n");
    DebugPrint(L"[DX-KORB] OnvifMainInterface load rtsp dir: %ws\n", Widen(path).c_str());
    std::string error;
    std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Load(path, &error);
    if (library == nullptr) {
        DebugPrint(L"[DX-KORB] OnvifMainInterface load rtsp dll failed\n");
        DebugPrint(L"[DX-KORB] RTSP_Loader: %S\n", error.c_str());
        return false;
    }
    create_ = reinterpret_cast<CreateDSRFunc>(library->Symbol(kCreateDSRExport));
    library_ = std::move(library);
    DebugPrint(L"[DX-KORB] OnvifMainInterface load rtsp dll sucess\n");
    return true;
}

IRTSP_Loader* GetRTSPLoader() {
    // Built on its first use, so that what asks for it while being built
    // (the facade's camera factory) is destroyed before it; destroyed, and the
    // library freed, while the module unloads.
    static RTSP_Loader loader;
    return &loader;
}

namespace {
// At the latest, built while the plug-in module loads.
IRTSP_Loader* const g_built_at_load = GetRTSPLoader();
}  // namespace

}  // namespace korb
