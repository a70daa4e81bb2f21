// What the suite's updater and installation checks learn about the installed product:
// its version information (build, short version, language, install date, server domain,
// application code, affiliate id) from the registry with built-in fallbacks, and the
// product file version text, one line per installed file with its file version or, for
// data files, its MD5 digest.
#pragma once

#include "providers/versions/file_list.h"

#include <windows.h>

#include <string>

namespace providers {

// The product's version as compiled in, the fallback of build and short version.
inline constexpr WCHAR kCompiledProductVersion[] = u"18.8.128.0";
// The product's and the suite's values, and the suite's query parameters.
inline constexpr WCHAR kProductSubstituteKey[] = u"Software\\Halvex\\PTX\\AppInfo\\Substitute";
inline constexpr WCHAR kSuiteValuesKey[] = u"Software\\Halvex\\Vesc\\AppInfo\\Substitute";
inline constexpr WCHAR kSuiteQueryParamsKey[] = u"Software\\Halvex\\Vesc\\AppInfo\\Substitute\\QueryParams";
// HKLM "SOFTWARE\Halvex\PTX": "Install Dir" and "Install Date".
inline constexpr WCHAR kProductKey[] = u"SOFTWARE\\Halvex\\PTX";

struct CPTXVersionInfo {
  std::u16string lang;
  std::u16string build;
  std::u16string buildNumber;  // the part of `build` after its second dot
  std::u16string installDate;  // short date text
  std::u16string installTime;  // "%04d/%02d/%02d %02d:%02d:%02d"
  std::u16string version2;
  std::u16string domain;
  std::u16string appcode;
  std::u16string affid;
};

namespace CPTXVersionHelper {

// Read afresh on every call.
CPTXVersionInfo GetVersionInfo();

// Appends the product file version text of the process's file list to `text`: 0 when
// every file was found, E_FAIL when any was missing, the error of reading the install
// folder as an HRESULT (the text then ends after its first line).
HRESULT GetPtxpFileVersionString(std::u16string& text);
// The same with a given file list.
HRESULT GetPtxpFileVersionString(std::u16string& text, const CPtxpFileList& files);

}  // namespace CPTXVersionHelper

// "%04d/%02d/%02d %02d:%02d:%02d" of a time.
std::u16string FormatInstallTime(const SYSTEMTIME& time);

}  // namespace providers
