// Gives files under the machine root version information, through the same resource
// writer the platform and the resource compiler use.
#pragma once

#include <win32/modules/version_resource.h>

#include <string_view>

namespace ptxtest {

using FileVersion = plat::resources::VersionDescription;

// Writes `version` as the version resource of the file at a Windows path (created empty,
// with its folders, when missing), replacing an earlier one and keeping its other
// resources. Fails the current test when the file cannot be written.
void SetFileVersion(std::u16string_view windowsPath, const FileVersion& version);

}  // namespace ptxtest
