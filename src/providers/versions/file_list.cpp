// The product's file list: its versioned files and data files, in the order the text
// lists them.
#include "providers/versions/file_list.h"

#include "providers/versions/version_log.h"
#include "shared/registry/ptx_registry.h"

#include <comdef.h>
#include <windows.h>

namespace providers {
namespace {

// The HKLM key whose "INSTALLPATH" and "INSTALLPATH32" values give the engine folders.
constexpr WCHAR kHipsKey[] = u"Software\\Halvex\\HIP";
// The subfolder keeps its trailing backslash because PathOf puts nothing between subfolder and
// name, so "<install>" with this and "hips.dat" gives "<install>\data\hips.dat".
constexpr WCHAR kData[] = u"data\\";

// Where a row lies.
enum class Folder { Install, Engine, Engine32, Drivers };

// folder picks the base folder: Install resolves at format time to the product's "Install Dir",
// the others to folders read by the constructor. A non-empty reported name tells apart rows that
// share a file name, e.g. hiphandlers.dll from Engine32 is reported as "hiphandlers32.dll".
struct Row {
  const char16_t* subfolder;
  const char16_t* name;
  Folder folder;
  const char16_t* reported;
};

// The text lists these rows in this order, after the build line and before every data row.
constexpr Row kVersionedRows[] = {
    {u"", u"L10N.dll", Folder::Install, u""},
    {u"", u"doroz.dll", Folder::Install, u""},
    {u"", u"PortName.dll", Folder::Install, u""},
    {u"", u"ptxuc.dll", Folder::Install, u""},
    {u"", u"PTXSvc.dll", Folder::Install, u""},
    {u"", u"PTXSvcPS.dll", Folder::Install, u""},
    {u"", u"PtxApi.dll", Folder::Install, u""},
    {u"", u"PtxApiPS.dll", Folder::Install, u""},
    {u"", u"PtxOEM.dll", Folder::Install, u""},
    {u"", u"HvPtxPPv.dll", Folder::Install, u""},
    {u"", u"PtxShm.dll", Folder::Install, u""},
    {u"", u"PtxEvt.dll", Folder::Install, u""},
    {u"", u"PtxPP.dll", Folder::Install, u""},
    {u"", u"FWJsRes.dll", Folder::Install, u""},
    {u"", u"FWJsResO.dll", Folder::Install, u""},
    {u"", u"PtxAlert.exe", Folder::Install, u""},
    {u"", u"PtxAltPS.dll", Folder::Install, u""},
    {u"", u"ptxinst.dll", Folder::Install, u""},
    {u"", u"Trevk.dll", Folder::Engine, u""},
    {u"", u"Tundral.dll", Folder::Engine, u""},
    {u"", u"Brisko.dll", Folder::Engine, u""},
    {u"", u"Kelvane.dll", Folder::Engine, u""},
    {u"", u"Draumel.dll", Folder::Engine, u""},
    {u"", u"Palvard.dll", Folder::Engine, u""},
    {u"", u"hiphandlers.dll", Folder::Engine, u""},
    {u"", u"Quenfel.exe", Folder::Engine, u""},
    {u"", u"PalvardK.sys", Folder::Drivers, u""},
    {u"", u"hiphandlers.dll", Folder::Engine32, u"hiphandlers32.dll"},
    {u"", u"Tundral.dll", Folder::Engine32, u"Tundral32.dll"},
    {u"", u"Brisko.dll", Folder::Engine32, u"Brisko32.dll"},
    {u"", u"Kelvane.dll", Folder::Engine32, u"Kelvane32.dll"},
};

// These rows are reported with the MD5 digest of the file instead of a file version.
constexpr Row kDataRows[] = {
    {u"", u"subst.inf", Folder::Install, u""},
    {u"", u"ptxLI.inf", Folder::Install, u""},
    {u"", u"ptxLD.inf", Folder::Install, u""},
    {u"", u"ptx_core.dat", Folder::Install, u""},
    {kData, u"Sq_CA.crt", Folder::Install, u""},
    {kData, u"SqClient.crt", Folder::Install, u""},
    {kData, u"SqClient.key", Folder::Install, u""},
    {u"", u"content.bin", Folder::Engine, u""},
    {u"", u"hiphandlers.dat", Folder::Engine, u""},
    {kData, u"hips.dat", Folder::Install, u""},
    {u"", u"hiphandlers.dat", Folder::Engine32, u"hiphandlers32.dat"},
};

// An engine folder (trailing backslash removed); empty, with the failure logged, when it
// cannot be read.
std::u16string EngineFolder(LPCWSTR valueName, LPCWSTR failure) {
  std::u16string folder;
  DWORD error = ReadRegistryString(HKEY_LOCAL_MACHINE, kHipsKey, valueName, folder, 0);
  // A value of MAX_PATH characters or more counts as too long, just like ERROR_MORE_DATA, so the
  // folder is dropped.
  if (error == ERROR_SUCCESS && folder.size() >= MAX_PATH) error = ERROR_MORE_DATA;
  if (error != ERROR_SUCCESS) {
    const HRESULT hr = HRESULT_FROM_WIN32(error);
    ETW_LOG(4, kVersionLog, u"CPtxpFileList::CPtxpFileList", failure, hr, _com_error(hr).ErrorMessage());
    // With an empty folder, the entries of this folder get an empty folder, which PathOf replaces
    // with the install folder, so their files are looked for there.
    return {};
  }
  // PathOf adds the separator itself, so "C:\HIP\" becomes "C:\HIP" and the path becomes
  // "C:\HIP\Trevk.dll" instead of one with a doubled backslash.
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

std::u16string DriversFolder() {
  WCHAR windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  // Zero means failure; a length of MAX_PATH or more is the buffer size the call needs, so the
  // buffer was too small. Either way the drivers row falls back to the install folder.
  if (length == 0 || length >= MAX_PATH) return {};
  // For example "C:\Windows" gives "C:\Windows\system32\drivers".
  return std::u16string(windows, length) + u"\\system32\\drivers";
}

}  // namespace

// The folders are read once here and copied into every entry, so a list made earlier does not see
// later changes to the registry.
CPtxpFileList::CPtxpFileList() {
  const std::u16string engine =
      EngineFolder(u"INSTALLPATH", u"Unable to read hips installation dir from registry: 0x%x [%s]");
  const std::u16string engine32 =
      EngineFolder(u"INSTALLPATH32", u"Unable to read hips 32 bit installation dir from registry: 0x%x [%s]");
  const std::u16string drivers = DriversFolder();
  // Install leaves the pointer null, which becomes an empty folder, meaning the install folder at
  // format time.
  const auto entry = [&](const Row& row) {
    const std::u16string* folder = nullptr;
    switch (row.folder) {
      case Folder::Install: break;
      case Folder::Engine: folder = &engine; break;
      case Folder::Engine32: folder = &engine32; break;
      case Folder::Drivers: folder = &drivers; break;
    }
    // An empty reported name is copied as it is; ReportedName then falls back to the file name.
    return PtxpFileEntry{row.subfolder, row.name, folder != nullptr ? *folder : std::u16string(), row.reported};
  };
  // Entries keep the row order of the tables.
  for (const Row& row : kVersionedRows) m_versioned.push_back(entry(row));
  for (const Row& row : kDataRows) m_data.push_back(entry(row));
}

// The folders read on first use stay in the list until the process ends.
const CPtxpFileList& CPtxpFileList::Instance() {
  static const CPtxpFileList list;  // made once, thread-safe
  return list;
}

}  // namespace providers
