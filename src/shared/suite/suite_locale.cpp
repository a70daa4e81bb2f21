/*
 * Loads the suite's localised strings. _APPIDToResUIDLL reads an application's resource, UI or
 * help path from HKLM. CHvQARNLocale2::Initialize records the resource and UI paths and loads the
 * OEM libraries beside them. LoadString looks a string up in the OEM resource library first, then
 * in the resource library, which _LoadResourceDll loads on first need, and can replace named
 * placeholders with given values. GetProductName chains these to build the product name with the
 * company name put in.
 */
#include "shared/suite/suite_locale.h"

#include "shared/logging/logging.h"
#include "shared/os/rt_mui.h"
#include "shared/registry/registry_value.h"

#include <win32/text/utf.h>

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t kLocaleLogFile[] = u"HvQARNLocale2";
constexpr WCHAR kCompanyPlaceholder[] = u"%COMPANY_NAME_NEUTRAL%";
constexpr UINT kProductNameId = 100;
constexpr UINT kCompanyNameId = 27000;
constexpr DWORD kNameBufferSize = 4096;
// The application's initialisation failed: Initialize was not called.
constexpr DWORD kNotInitialized = 575;

// The folder part of `path` with its backslash; empty without one.
std::u16string LocaleFolderOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// The library's path in the folder of the user's language: "<folder><language>\<file>".
std::u16string LocaleLanguageForm(const std::u16string& path) {
  // The language folder is the decimal number of the mapped locale, so for locale 1033,
  // "C:\R\a.dll" becomes "C:\R\1033\a.dll".
  const std::u16string language = plat::Utf8ToUtf16(std::to_string(RtMuiImpl::GetMappedLocale()));
  const std::size_t slash = path.rfind(u'\\');
  if (language.empty() || slash == std::u16string::npos) return path;
  return path.substr(0, slash + 1) + language + u"\\" + path.substr(slash + 1);
}

// The string `id` of `module`; false when it has none.
bool LocaleModuleString(HMODULE module, UINT id, std::u16string& text) {
  return module != nullptr && RtMuiImpl::LoadStringToCString(text, module, id, 0);
}

}  // namespace

DWORD _APPIDToResUIDLL(LPCWSTR appId, LPWSTR buffer, DWORD size, DWORD kind) {
  static constexpr const WCHAR* kValueNames[] = {u"ResDll", u"UIDll", u"HelpFile"};
  // kind indexes kValueNames directly, so anything above kAppHelpFile is refused before the array
  // is read.
  if (buffer == nullptr || appId == nullptr || kind > kAppHelpFile) return ERROR_INVALID_PARAMETER;
  std::u16string key = kSuiteApplicationInfoKey;
  // Each part is cut to MAX_PATH characters, so an over-long application id gives a shortened key
  // rather than an error.
  key = key.substr(0, MAX_PATH) + u"\\";
  key = (key + appId).substr(0, MAX_PATH);
  DWORD bytes = size * sizeof(WCHAR);
  return ReadRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kValueNames[kind], nullptr, buffer, &bytes,
                           kRegValue64BitView);
}

CHvQARNLocale2::~CHvQARNLocale2() { FreeLibraries(); }

void CHvQARNLocale2::FreeLibraries() {
  // Every handle is zeroed whether it was loaded or not. m_initialized is reset too, so LoadString
  // answers 575 until Initialize succeeds again.
  for (HMODULE* library : {&m_resource, &m_second, &m_oemResource, &m_oemUi}) {
    if (*library != nullptr) FreeLibrary(*library);
    *library = nullptr;
  }
  m_initialized = false;
}

DWORD CHvQARNLocale2::Initialize(LPCWSTR path, DWORD mode) {
  // Earlier libraries are freed first, so a failed Initialize leaves the object uninitialised and
  // holding no library.
  FreeLibraries();
  m_mode = mode;
  // A given path must contain a backslash; a bare file name is refused before any registry read.
  if (path != nullptr && std::u16string_view(path).find(u'\\') == std::u16string_view::npos)
    return ERROR_PATH_NOT_FOUND;
  WCHAR suiteResource[MAX_PATH] = {};
  WCHAR suiteUi[MAX_PATH] = {};
  // Both suite paths are read even when `path` is given. A missing suite registry value therefore
  // makes Initialize fail for any path, and the UI path also gives the OEM UI folder below.
  if (const DWORD error = _APPIDToResUIDLL(kSuiteApplicationId, suiteResource, MAX_PATH, kAppResDll)) return error;
  if (const DWORD error = _APPIDToResUIDLL(kSuiteApplicationId, suiteUi, MAX_PATH, kAppUIDll)) return error;
  // A given path serves as both the resource path and the UI path.
  m_resourcePath = std::u16string(path != nullptr ? path : suiteResource).substr(0, MAX_PATH);
  m_uiPath = std::u16string(path != nullptr ? path : suiteUi).substr(0, MAX_PATH);

  // "C:\R\res.dll" leads to "C:\R\1033\HvOemRes.dll": the OEM resource library sits in the
  // language subfolder of the resource folder.
  const std::u16string oemResource = LocaleLanguageForm(LocaleFolderOf(m_resourcePath) + u"HvOemRes.dll");
  if (!oemResource.empty()) m_oemResource = RtMuiImpl::LoadLibrary(oemResource.c_str());
  const std::u16string oemUi = LocaleFolderOf(suiteUi) + u"OemUI.dll";
  // The OEM UI library always comes from the suite UI folder. Neither OEM load result is tested
  // before Initialize succeeds.
  m_oemUi = RtMuiImpl::LoadLibrary(oemUi.c_str());
  m_initialized = true;
  return ERROR_SUCCESS;
}

DWORD CHvQARNLocale2::_LoadResourceDll() {
  if (!m_initialized || m_resourcePath.empty()) {
    ETW_LOG(4, kLocaleLogFile, u"CHvQARNLocale2::_LoadResourceDll", u"Initialize not called.");
    return kNotInitialized;
  }
  if (m_resource != nullptr) return ERROR_SUCCESS;
  // Only modes 0 and 1 load the resource library. With any other mode this answers
  // ERROR_NOT_SUPPORTED, though strings found in the OEM library still resolve.
  if (m_mode != 0 && m_mode != 1) return ERROR_NOT_SUPPORTED;
  m_resource = RtMuiImpl::LoadLibrary(m_resourcePath.c_str());
  if (m_resource == nullptr) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kLocaleLogFile, u"CHvQARNLocale2::_LoadResourceDll", u"Loadlibrary for resource dll failed. Error:%d",
            error);
    return error;
  }
  return ERROR_SUCCESS;
}

DWORD CHvQARNLocale2::LoadString(UINT id, LPWSTR buffer, DWORD size, LPCWSTR names,
                                 std::initializer_list<LPCWSTR> values) {
  if (buffer == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  std::u16string text;
  // A string the OEM library has is used without the resource library ever being loaded.
  if (!LocaleModuleString(m_oemResource, id, text)) {
    if (const DWORD error = _LoadResourceDll()) return error;
    if (!LocaleModuleString(m_resource, id, text)) return ERROR_NOT_FOUND;
  }
  const std::u16string_view list = names != nullptr ? names : u"";
  // Each name is wrapped in percent signs, so n names need 2n percents. "%A%,%B%" has 4, splits at
  // the comma into two names and needs two values. One percent or none means no replacement at
  // all, whatever values are passed.
  const auto percents = static_cast<std::size_t>(std::count(list.begin(), list.end(), u'%'));
  if (percents > 1) {
    if (percents % 2 != 0) return ERROR_INVALID_DATA;
    std::vector<std::u16string> split;
    for (std::size_t start = 0;;) {
      const std::size_t comma = list.find(u',', start);
      // When no comma is left, comma - start with npos takes the rest of the list, because substr
      // clamps the count.
      split.emplace_back(list.substr(start, comma - start));
      if (comma == std::u16string_view::npos) break;
      start = comma + 1;
    }
    if (split.size() != percents / 2 || values.size() != split.size()) return ERROR_INVALID_DATA;
    auto value = values.begin();
    for (const std::u16string& name : split) {
      std::u16string inserted = *value != nullptr ? *value : u"";
      ++value;
      // A company name of one blank means none: the placeholder goes.
      if (name == kCompanyPlaceholder && inserted == u" ") inserted.clear();
      // An empty name, as between two adjacent commas, uses up its value but replaces nothing.
      if (name.empty()) continue;
      // The search resumes after the inserted text, so a value that contains the name is not
      // replaced again and the loop ends.
      for (std::size_t at = text.find(name); at != std::u16string::npos; at = text.find(name, at + inserted.size()))
        text.replace(at, name.size(), inserted);
    }
  }
  // The buffer is zeroed first. A text that does not fit leaves it empty, and on success the zeros
  // already there end the copied text.
  std::fill(buffer, buffer + size, u'\0');
  if (text.size() >= size) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(text.begin(), text.end(), buffer);
  return ERROR_SUCCESS;
}

void GetProductName(std::u16string& name) {
  // The built-in name stays the answer on every failure path below.
  name = kBuiltInProductName;
  WCHAR resourcePath[MAX_PATH] = {};
  if (const DWORD error = _APPIDToResUIDLL(kProductApplicationId, resourcePath, MAX_PATH, kAppResDll)) {
    ETW_LOG(4, kLocaleLogFile, u"GetProductName", u"_APPIDToResUIDLL failed with error = %u", error);
    return;
  }
  CHvQARNLocale2 locale;
  // A failed Initialize is only logged; both LoadString calls then answer 575, and the built-in
  // name stays.
  if (const DWORD error = locale.Initialize(resourcePath, 0))
    ETW_LOG(4, kLocaleLogFile, u"GetProductName", u"CHvQARNLocale2::Initialize failed with error = %u", error);
  std::vector<WCHAR> company(kNameBufferSize);
  // When this fails, the company buffer stays all zeros, so the placeholder below is replaced with
  // nothing.
  if (const DWORD error = locale.LoadString(kCompanyNameId, company.data(), kNameBufferSize)) {
    ETW_LOG(4, kLocaleLogFile, u"GetProductName", u"CHvQARNLocale2::LoadString(IDS_COMPANY_NAME_NEUTRAL...) failed with error = %u",
            error);
  }
  std::vector<WCHAR> product(kNameBufferSize);
  // The placeholder holds two percents, so this is one name with one value: every occurrence of it
  // in the product string becomes the company name.
  const DWORD error =
      locale.LoadString(kProductNameId, product.data(), kNameBufferSize, kCompanyPlaceholder, {company.data()});
  if (error != ERROR_SUCCESS) {
    ETW_LOG(4, kLocaleLogFile, u"GetProductName", u"CHvQARNLocale2::LoadString(IDS_PRODUCT_NAME...) failed with error = %u",
            error);
    return;
  }
  name = product.data();
  ETW_LOG(3, kLocaleLogFile, u"GetProductName", u"ProductName loaded from CHvQARNLocale2: %s", name);
}
