/*
 * Builds the help page in memory as little-endian UTF-16 bytes from five consecutive localised
 * texts. It then writes the page with one WriteFile call into a newly created file.
 */
#include "alert/diagnostics/help_page.h"

#include "shared/base/scoped_handle.h"
#include "shared/os/localized_string.h"
#include "shared/util/ptx_data_path.h"

#include <windows.h>

#include <vector>

namespace diagnostics {
namespace {

constexpr UINT kFirstText = 21702;
constexpr std::size_t kTextCount = 5;
constexpr BYTE kByteOrderMark[] = {0xFF, 0xFE};

}  // namespace

std::u16string HelpPagePath() { return PtxDataFilePath(u"FWBlock.htm", kPtxCommonDataFolder); }

bool WriteHelpPage(const std::u16string& path) {
  std::vector<BYTE> bytes(std::begin(kByteOrderMark), std::end(kByteOrderMark));
  for (UINT id = kFirstText; id < kFirstText + kTextCount; ++id) {
    const std::u16string text = LoadLocalizedString(id);
    if (text.empty()) return false;
    for (const char16_t unit : text) {
      // Low byte first, to match the FF FE mark. Example: 'A' (0x0041) becomes the bytes 41 00.
      bytes.push_back(static_cast<BYTE>(unit & 0xFF));
      bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
  }
  // The file is created only after every text has loaded, so a missing text leaves an old page
  // untouched.
  Fennrock::CScopedHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  // A short write also counts as failure.
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace diagnostics
