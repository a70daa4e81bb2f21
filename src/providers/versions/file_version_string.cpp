// The product file version text: the build, then one line per listed file with its file
// version or MD5 digest, then an empty line.
#include "providers/versions/version_helper.h"

#include "providers/versions/version_log.h"
#include "shared/crypto/file_digest.h"
#include "shared/os/module_version.h"
#include "shared/registry/ptx_registry.h"
#include "shared/util/format_string.h"

#include <comdef.h>

namespace providers {
namespace {

// The function name given to every log entry of the file version text.
constexpr WCHAR kVersionTextFunction[] = u"CPTXVersionHelper::GetPtxpFileVersionString";

// "%s\%s%s": the entry's folder (or the install folder), its subfolder and its name.
std::u16string PathOf(const PtxpFileEntry& entry, const std::u16string& installFolder) {
  // For example, install folder "C:\PTX", subfolder "data\" and name "hips.dat" give
  // "C:\PTX\data\hips.dat"; an entry with its own folder ignores installFolder.
  return Fennrock::FormatString(u"%s\\%s%s", (entry.folder.empty() ? installFolder : entry.folder).c_str(),
                                entry.subfolder.c_str(), entry.name.c_str());
}

void LogMissing(const std::u16string& path) { ETW_LOG(4, kVersionLog, kVersionTextFunction, u"File missing: %s", path.c_str()); }

}  // namespace

// Formats the list that Instance builds once per process.
HRESULT CPTXVersionHelper::GetPtxpFileVersionString(std::u16string& text) {
  return GetPtxpFileVersionString(text, CPtxpFileList::Instance());
}

HRESULT CPTXVersionHelper::GetPtxpFileVersionString(std::u16string& text, const CPtxpFileList& files) {
  // The build line is appended before the install folder is read, so when that read fails the text
  // holds only this line.
  text += Fennrock::FormatString(u"BuildNumber=%s\n", GetVersionInfo().build.c_str());

  std::u16string installFolder;
  DWORD error = ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, u"Install Dir", installFolder, 0);
  // A value of MAX_PATH characters or more is refused as too long, just like a buffer that was too
  // small.
  if (error == ERROR_SUCCESS && installFolder.size() >= MAX_PATH) error = ERROR_MORE_DATA;
  if (error != ERROR_SUCCESS) {
    const HRESULT hr = HRESULT_FROM_WIN32(error);
    ETW_LOG(4, kVersionLog, kVersionTextFunction, u"Unable to read installation dir from registry: 0x%x [%s]", hr,
            _com_error(hr).ErrorMessage());
    // Returns before any file line, so the caller gets the read error and not E_FAIL.
    return hr;
  }
  // PathOf adds the separator, so a trailing backslash would double it.
  if (!installFolder.empty() && installFolder.back() == u'\\') installFolder.pop_back();

  // answer becomes E_FAIL once any file is missing, but every file still gets its line.
  HRESULT answer = S_OK;
  for (const PtxpFileEntry& entry : files.VersionedFiles()) {
    const std::u16string path = PathOf(entry, installFolder);
    CModuleVersion version;
    if (version.Load(path.c_str())) {
      const VS_FIXEDFILEINFO& fixed = version.GetFixedInfo();
      text += Fennrock::FormatString(u"%s=%d.%d.%d.%d\n", entry.ReportedName().c_str(), HIWORD(fixed.dwFileVersionMS),
                                     LOWORD(fixed.dwFileVersionMS), HIWORD(fixed.dwFileVersionLS),
                                     LOWORD(fixed.dwFileVersionLS));
    } else {
      // A failed Load, whatever its cause, still writes "name=" so the text keeps one line per
      // listed file.
      text += Fennrock::FormatString(u"%s=\n", entry.ReportedName().c_str());
      LogMissing(path);
      answer = E_FAIL;
    }
  }
  for (const PtxpFileEntry& entry : files.DataFiles()) {
    const std::u16string path = PathOf(entry, installFolder);
    // An empty digest counts as missing, but the line is still written with an empty value.
    const std::u16string digest = GetFileMd5Hex(path.c_str());
    text += Fennrock::FormatString(u"%s=%s\n", entry.ReportedName().c_str(), digest.c_str());
    if (digest.empty()) {
      LogMissing(path);
      answer = E_FAIL;
    }
  }
  // The empty line ends the text.
  text += u"\n";
  return answer;
}

}  // namespace providers
