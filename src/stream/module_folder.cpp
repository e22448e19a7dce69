#include "stream/module_folder.h"

#include "platform/module.h"

namespace korb {

std::string FolderAboveModule(std::initializer_list<const char*> windows_names) {
    std::string path;
    for (const char* name : windows_names) {
        path = FindLoadedModule(name);
        if (!path.empty()) {
            break;
        }
    }
    if (path.empty()) {
        path = HostExecutablePath();
    }
    return CutAtLastSeparator(CutAtLastSeparator(path));
}

}  // namespace korb
