// The product's version information: registry values with built-in fallbacks, and the
// install date and time.
#include "providers/versions/version_helper.h"

#include "providers/versions/version_log.h"
#include "shared/os/localized_string.h"
#include "shared/registry/ptx_registry.h"
#include "shared/registry/registry_value.h"

#include <oleauto.h>
#include <strsafe.h>
#include <win32/base/bytes.h>
#include <windows.h>

#include <array>
#include <vector>

namespace providers {
namespace {

constexpr WCHAR kInstallDate[] = u"Install Date";
constexpr UINT kDefaultLanguageString = 115;
constexpr int kDateChars = 260;
constexpr int kModuleDateChars = 128;

// A string value of HKLM `subKey`; empty when it is missing or does not fit 260
// characters.
std::u16string ReadText(LPCWSTR subKey, LPCWSTR name) {
  std::u16string value;
  if (ReadRegistryString(HKEY_LOCAL_MACHINE, subKey, name, value, 0) != ERROR_SUCCESS || value.size() >= MAX_PATH)
    return {};
  return value;
}

// The short date of `time` in `locale`, at most `capacity` characters; empty when it
// cannot be written.
std::u16string ShortDate(LCID locale, const SYSTEMTIME& time, int capacity) {
  std::vector<WCHAR> text(static_cast<std::size_t>(capacity));
  const int written = GetDateFormatW(locale, DATE_SHORTDATE, &time, nullptr, text.data(), capacity);
  return written > 0 ? std::u16string(text.data()) : std::u16string();
}

// The binary "Install Date": a SYSTEMTIME in UTC of exactly 16 bytes.
bool ReadInstallTime(SYSTEMTIME& time) {
  std::array<BYTE, 16> bytes{};
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(bytes.size());
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, kInstallDate, &type, bytes.data(), &size, 0) != ERROR_SUCCESS ||
      type != REG_BINARY || size != bytes.size())
    return false;
  WORD* fields[] = {&time.wYear,   &time.wMonth,  &time.wDayOfWeek, &time.wDay,
                    &time.wHour,   &time.wMinute, &time.wSecond,    &time.wMilliseconds};
  for (std::size_t k = 0; k < std::size(fields); ++k) *fields[k] = plat::ReadU16At(bytes, 2 * k);
  return true;
}

// The creation time of the file of the library this code is part of.
bool OwnFileCreationTime(SYSTEMTIME& time) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnFileCreationTime), &self))
    return false;
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
         FileTimeToSystemTime(&data.ftCreationTime, &time);
}

// Fills an empty build and short version from the compiled-in version: the text before
// its second dot is the short version, the text before its third dot the build.
void ApplyCompiledVersion(CPTXVersionInfo& info) {
  const std::u16string_view version(kCompiledProductVersion);
  int dots = 0;
  for (std::size_t at = 0; at < version.size(); ++at) {
    if (version[at] != u'.') continue;
    ++dots;
    if (dots == 2 && info.version2.empty()) info.version2 = version.substr(0, at);
    if (dots == 3 && info.build.empty()) info.build = version.substr(0, at);
  }
}

// The text after the second dot of `build`, when that dot is not its last character.
std::u16string BuildNumberOf(const std::u16string& build) {
  const std::size_t first = build.find(u'.');
  if (first == std::u16string::npos) return {};
  const std::size_t second = build.find(u'.', first + 1);
  if (second == std::u16string::npos || second + 1 == build.size()) return {};
  return build.substr(second + 1);
}

void ReadInstallDate(CPTXVersionInfo& info) {
  SYSTEMTIME universal{};
  if (ReadInstallTime(universal)) {
    SYSTEMTIME local{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) local = universal;
    info.installDate = ShortDate(LOCALE_USER_DEFAULT, local, kDateChars);
    if (info.installDate.empty()) info.installDate = ShortDate(LOCALE_SYSTEM_DEFAULT, local, kDateChars);
    if (!info.installDate.empty()) info.installTime = FormatInstallTime(local);
  }
  if (info.installDate.empty()) info.installDate = ReadText(kProductKey, kInstallDate);
}

// The install date and time when the registry gives no install time: the date from this
// library's file when the registry has none, the time parsed from the date (or now, and
// the date with it, when the date does not parse).
void CompleteInstallDate(CPTXVersionInfo& info) {
  if (info.installDate.empty()) {
    SYSTEMTIME created{};
    if (OwnFileCreationTime(created)) info.installDate = ShortDate(LOCALE_SYSTEM_DEFAULT, created, kModuleDateChars);
    ETW_LOG(2, kVersionLog, u"CPTXVersionHelper::GetVersionInfo",
            u"Not able to read install date from registry. Value get from current module: %s", info.installDate.c_str());
  }
  if (!info.installDate.empty() && info.installTime.empty()) {
    SYSTEMTIME time{};
    DATE date = 0;
    if (FAILED(VarDateFromStr(info.installDate.c_str(), LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &date)) ||
        !VariantTimeToSystemTime(date, &time)) {
      GetSystemTime(&time);
      info.installDate = ShortDate(LOCALE_SYSTEM_DEFAULT, time, kDateChars);
    }
    info.installTime = FormatInstallTime(time);
  }
  if (info.installTime.empty()) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    info.installTime = FormatInstallTime(now);
  }
}

}  // namespace

std::u16string FormatInstallTime(const SYSTEMTIME& time) {
  WCHAR text[64] = {};
  StringCchPrintfW(text, std::size(text), u"%04d/%02d/%02d %02d:%02d:%02d", time.wYear, time.wMonth, time.wDay,
                   time.wHour, time.wMinute, time.wSecond);
  return text;
}

CPTXVersionInfo CPTXVersionHelper::GetVersionInfo() {
  CPTXVersionInfo info;
  info.build = ReadText(kProductSubstituteKey, u"build");
  info.version2 = ReadText(kProductSubstituteKey, u"version2");
  if (info.version2.empty()) info.version2 = ReadText(kProductSubstituteKey, u"version");
  info.lang = ReadText(kSuiteValuesKey, u"lang");
  info.domain = ReadText(kSuiteValuesKey, u"domain");
  info.appcode = ReadText(kProductSubstituteKey, u"appcode");
  info.affid = ReadText(kSuiteValuesKey, u"affid");
  if (info.affid.empty()) info.affid = ReadText(kSuiteQueryParamsKey, u"affid");

  ReadInstallDate(info);
  if (info.build.empty() || info.version2.empty()) ApplyCompiledVersion(info);
  info.buildNumber = BuildNumberOf(info.build);
  if (info.lang.empty()) info.lang = LoadLocalizedString(kDefaultLanguageString);
  CompleteInstallDate(info);
  return info;
}

}  // namespace providers
