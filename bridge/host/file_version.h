// A file's version from its version resource.
#pragma once

#include <string>

namespace bridge {

// "MAJOR.MINOR.BUILD.REVISION" of the fixed file information, or empty when
// the file is missing or has no version resource.
std::string FileVersion(const std::wstring& path);

}  // namespace bridge
