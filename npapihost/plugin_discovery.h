// Finding plug-ins as a Windows NPAPI browser does: each subkey of
// SOFTWARE\MozillaPlugins (the user's, then the machine's) names a DLL in its
// "Path" value; the DLL's version resource says which MIME types it serves.
#pragma once

#include <string>
#include <vector>

namespace npapihost {

// Paths of the registered plug-ins that declare `mime`, in registry order.
std::vector<std::wstring> DiscoverPlugins(const std::string& mime);

}  // namespace npapihost
