#pragma once
// Where the plug-in and the host's ONVIF module live. Both are installed
// under several names; the first one loaded counts.
#include <initializer_list>
#include <string>

namespace korb {

// The parent of the folder that holds the first of the named modules loaded in
// the process (Windows names, "X.dll"), or of the host executable's folder when
// none is: the module's path cut twice at its last separator. A path without a
// separator stays as it is.
std::string FolderAboveModule(std::initializer_list<const char*> windows_names);

}  // namespace korb
