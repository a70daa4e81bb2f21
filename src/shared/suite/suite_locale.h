// The suite's localised resources: where the resource libraries of a suite application
// lie (HKLM "SOFTWARE\Halvex\Vesc\Settings\ApplicationInfo\<id>", 64-bit view), the
// suite's locale class that loads them with the OEM libraries beside them and reads
// strings with placeholders replaced, and the product's display name read through it.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

inline constexpr WCHAR kSuiteApplicationInfoKey[] = u"SOFTWARE\\Halvex\\Vesc\\Settings\\ApplicationInfo";
inline constexpr WCHAR kSuiteApplicationId[] = u"vesc";
inline constexpr WCHAR kProductApplicationId[] = u"PTX";

// The kinds of file an application records.
enum : DWORD { kAppResDll = 0, kAppUIDll = 1, kAppHelpFile = 2 };

// The file of `kind` ("ResDll", "UIDll", "HelpFile") recorded for `appId`, into `buffer`
// of `size` characters. Win32 error codes (87 for a null buffer or an unknown kind).
DWORD _APPIDToResUIDLL(LPCWSTR appId, LPWSTR buffer, DWORD size, DWORD kind);

// One use of the suite's resources; frees every library it loaded when it ends.
class CHvQARNLocale2 {
 public:
  CHvQARNLocale2() = default;
  virtual ~CHvQARNLocale2();
  CHvQARNLocale2(const CHvQARNLocale2&) = delete;
  CHvQARNLocale2& operator=(const CHvQARNLocale2&) = delete;

  // Takes `path` (null: the suite's own resource and UI libraries) as the resource
  // library and loads the OEM libraries beside it: "HvOemRes.dll" in the language folder
  // of the resource library's folder, "OemUI.dll" in the suite's UI library's folder. A
  // library that does not load is left out. 3 for a path without a backslash; the error
  // of reading the suite's paths.
  DWORD Initialize(LPCWSTR path, DWORD mode);

  // The string `id` (the OEM resource library's when it has it, else the resource
  // library's) into `buffer` of `size` characters, with each name of the comma-separated
  // `names` replaced by the value at its position. 1168 when no library has the string,
  // 13 when the names do not pair with the placeholders or the values, 122 when the
  // result does not fit.
  DWORD LoadString(UINT id, LPWSTR buffer, DWORD size, LPCWSTR names = nullptr,
                   std::initializer_list<LPCWSTR> values = {});

  // Loads the resource library once. 575 before Initialize, 50 for a mode other than 0
  // or 1, else the load's error.
  DWORD _LoadResourceDll();

 private:
  void FreeLibraries();

  std::u16string m_resourcePath;  // at most MAX_PATH characters
  std::u16string m_uiPath;
  DWORD m_mode = 0;
  bool m_initialized = false;
  HMODULE m_resource = nullptr;
  HMODULE m_second = nullptr;  // never loaded here; freed with the others
  HMODULE m_oemResource = nullptr;
  HMODULE m_oemUi = nullptr;
};

// The name the product shows when the suite's strings cannot be read.
inline constexpr WCHAR kBuiltInProductName[] = u"Halvex Personal Firewall";

// The product's display name: string 100 of the product's resources with
// "%COMPANY_NAME_NEUTRAL%" replaced by the company name (string 27000); the built-in name
// when they cannot be read.
void GetProductName(std::u16string& name);
