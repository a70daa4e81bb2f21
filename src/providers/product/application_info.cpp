// CPtxpHvApplicationInfoImpl's answers about the product: fixed texts, the product name,
// the installation check, the update check, the product information and the
// instrumentation line.
#include "providers/product/point_product_classes.h"

#include "providers/product/product_info.h"
#include "providers/product/product_log.h"
#include "providers/product/stand_down.h"
#include "providers/product/uninstall_command.h"
#include "providers/substitution/url_substitution.h"
#include "providers/versions/version_helper.h"
#include "shared/os/localized_string.h"
#include "shared/suite/suite_locale.h"
#include "shared/util/format_string.h"

#include <vector>

namespace providers {
namespace {

constexpr WCHAR kAppCode[] = u"PTX";
constexpr WCHAR kIcon[] = u"qarn://hvcobres.dll::icon_m_16x16.gif";
constexpr WCHAR kProductSubstitutePath[] = u"HKLM\\SOFTWARE\\Halvex\\PTX\\AppInfo\\Substitute";
// String resource ids for the labels of GetProductInfo's three records, in the order of its values
// array.
constexpr UINT kProductInfoLabels[] = {124, 107, 108};
// The result every out-of-memory path reports. It equals SuiteResultOf(ERROR_NOT_ENOUGH_MEMORY),
// because that error (8) fits in the 17 kept bits; a larger error is masked, e.g. 0x20005 becomes
// kSuiteResultBase | 0x5, and 0 stays 0.
constexpr LONG kOutOfMemoryResult = kSuiteResultBase | ERROR_NOT_ENOUGH_MEMORY;

// The suite result of a Win32 error: 0x06000000 with its low 17 bits.
LONG SuiteResultOf(DWORD error) { return error == 0 ? 0 : kSuiteResultBase | static_cast<LONG>(error & 0x1FFFF); }

// Hands one fixed text out.
HRESULT HandOut(std::u16string_view text, LPWSTR* out, LONG* result) {
  // The out pointer is cleared before the checks, so even an E_POINTER return leaves no stale
  // value in it; the result is 0 on success, else the out-of-memory result.
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || result == nullptr) return E_POINTER;
  const HRESULT hr = CCoHelper::CopyOut(text, out);
  *result = SUCCEEDED(hr) ? 0 : kOutOfMemoryResult;
  return hr;
}

// Hands two texts out, both or neither; the result 0 or `success`.
HRESULT HandOutPair(std::u16string_view first, LPWSTR* firstOut, std::u16string_view second, LPWSTR* secondOut,
                    LONG* result, LONG success) {
  // Both copies are made before either out parameter is written. On any failure both are freed
  // (CoTaskMemFree ignores null) and the outs stay untouched. Callers check the pointers for null
  // beforehand.
  LPWSTR firstCopy = CCoHelper::Duplicate(first);
  LPWSTR secondCopy = CCoHelper::Duplicate(second);
  if (firstCopy == nullptr || secondCopy == nullptr) {
    CoTaskMemFree(firstCopy);
    CoTaskMemFree(secondCopy);
    *result = kOutOfMemoryResult;
    return E_OUTOFMEMORY;
  }
  *firstOut = firstCopy;
  *secondOut = secondCopy;
  *result = success;
  return S_OK;
}

// The substituted update-check address into `url`: 0, or the error that kept `url` as
// it was.
DWORD SubstitutedUpdateCheckUrl(std::u16string& url) {
  DWORD size = 0;
  // The first call, with no buffer, only asks for the size; success with size 0 returns 0 and
  // keeps the built address.
  DWORD error = GetUpdateCheckUrl(kProductSubstitutePath, nullptr, &size);
  if (error != ERROR_SUCCESS || size == 0) return error;
  std::vector<WCHAR> text(size, u'\0');
  error = GetUpdateCheckUrl(kProductSubstitutePath, text.data(), &size);
  // The assignment copies up to the first null, so a text shorter than the buffer is fine; on
  // failure url keeps its value.
  if (error == ERROR_SUCCESS) url = text.data();
  return error;
}

}  // namespace

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetAppCode(LPWSTR* appCode, LONG* result) {
  return HandOut(kAppCode, appCode, result);
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetProductName(LPWSTR* productName, LONG* result) {
  std::u16string name;
  ::GetProductName(name);
  return HandOut(name, productName, result);
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetIcon(LPWSTR* icon, LONG* result) { return HandOut(kIcon, icon, result); }

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetUninstallCommand(LPWSTR* command, LONG* result) {
  return HandOut(UninstallCommand(), command, result);
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetClassId(GUID* clsid, LONG* result) {
  if (clsid == nullptr || result == nullptr) return E_POINTER;
  *clsid = CLSID_PtxpHvApplicationInfoImpl;
  *result = 0;
  return S_OK;
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::CheckInstallation(LONG* result) {
  if (result == nullptr) return E_POINTER;
  std::u16string text;
  *result = SUCCEEDED(CPTXVersionHelper::GetPtxpFileVersionString(text)) ? 0 : kInstallationCheckFailed;
  return S_OK;
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetUpdateCheckInfo(ULONG, LPWSTR* url, LPWSTR* versionText, LONG* result) {
  if (url != nullptr) *url = nullptr;
  if (versionText != nullptr) *versionText = nullptr;
  if (url == nullptr || versionText == nullptr || result == nullptr) return E_POINTER;
  const CPTXVersionInfo info = CPTXVersionHelper::GetVersionInfo();
  std::u16string address =
      Fennrock::FormatString(u"https://%s/apps/%s/%s/%s/chkupd.asp", info.domain.c_str(), info.appcode.c_str(),
                             info.lang.c_str(), info.version2.c_str());
  // A failed substitution keeps the built address and still returns S_OK; its error reaches
  // *result, e.g. ERROR_FILE_NOT_FOUND (2) gives kSuiteResultBase | 2.
  const DWORD error = SubstitutedUpdateCheckUrl(address);
  std::u16string text;
  CPTXVersionHelper::GetPtxpFileVersionString(text);  // its own failure changes nothing here
  return HandOutPair(address, url, text, versionText, result, SuiteResultOf(error));
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetProductInfo(ULONG* count, tagHVPRODUCT_INFO** info, LONG* result) {
  if (count != nullptr) *count = 0;
  if (info != nullptr) *info = nullptr;
  if (count == nullptr || info == nullptr || result == nullptr) return E_POINTER;
  const CPTXVersionInfo version = CPTXVersionHelper::GetVersionInfo();
  // Pointers into version, so the three values are not copied; values[k] pairs with
  // kProductInfoLabels[k].
  const std::u16string* values[] = {&version.version2, &version.build, &version.installDate};
  CSHvProductInfo records(std::size(values));
  bool complete = records.Allocated();
  // Stops at the first failed Set. Any failure, allocation included, ends as E_OUTOFMEMORY with
  // *count 0 and *info null.
  for (std::size_t k = 0; complete && k < std::size(values); ++k)
    complete = records.Set(k, LoadLocalizedString(kProductInfoLabels[k]), *values[k]);
  if (!complete) {
    *result = kOutOfMemoryResult;
    return E_OUTOFMEMORY;
  }
  *count = static_cast<ULONG>(records.Capacity());
  *info = records.Detach();
  *result = 0;
  return S_OK;
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::GetInstrumentationInfo(LPWSTR* line, LPWSTR* more, LONG* result) {
  if (line != nullptr) *line = nullptr;
  if (more != nullptr) *more = nullptr;
  if (line == nullptr || more == nullptr || result == nullptr) return E_POINTER;
  const CPTXVersionInfo info = CPTXVersionHelper::GetVersionInfo();
  // Five tab-separated key=value fields ending in two tabs.
  const std::u16string text = Fennrock::FormatString(
      u"source=%s\tversion=%s\tbuild=%s\tlang=%s\tdate=%s\t\t", info.domain.c_str(), info.version2.c_str(),
      info.buildNumber.c_str(), info.lang.c_str(), info.installTime.c_str());
  ETW_LOG(3, kProductLog, u"CPtxpHvApplicationInfoImpl::GetInstrumentationInfo", u"Instrumentation data: %s",
          text.c_str());
  // The second out gets an empty text, and the result is 0 whenever both copies succeed.
  return HandOutPair(text, line, u"", more, result, 0);
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::Reserved(ULONG, LPCWSTR, LONG* result) {
  // The result is written when given, even though the method is not implemented.
  if (result != nullptr) *result = kReservedResult;
  return E_NOTIMPL;
}

STDMETHODIMP CPtxpHvApplicationInfoImpl::PrepareReduceRestartUpdatesInstall() {
  return providers::PrepareReduceRestartUpdatesInstall();
}

HRESULT UpdatePointProductClassRegistry(REFCLSID clsid, LPCWSTR description, BOOL doRegister) {
  // A braced GUID needs 39 characters with its null, so 64 is enough; StringFromGUID2 returns 0
  // only when the buffer is too small.
  OLECHAR classId[64] = {};
  if (StringFromGUID2(clsid, classId, static_cast<int>(std::size(classId))) == 0) return E_UNEXPECTED;
  // The ATL registrar replaces %CLSID% and %DESCRIPTION% in the script of resource 102 with these
  // values; the null pair ends the map.
  ATL::_ATL_REGMAP_ENTRY entries[] = {{u"CLSID", classId}, {u"DESCRIPTION", description}, {nullptr, nullptr}};
  return ATL::_pAtlModule->UpdateRegistryFromResource(102, doRegister, entries);
}

}  // namespace providers
