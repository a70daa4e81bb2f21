/*
 * Converts between ProgIDs, class identifiers and their braced text through HKEY_CLASSES_ROOT, and
 * makes new GUIDs. Texts handed to callers are allocated with CoTaskMemAlloc, so the caller frees
 * them with CoTaskMemFree.
 */
#include "activation/registry_text.h"

#include <com/activation.h>
#include <win32/kernel/taskmem.h>

#include <cstring>

namespace {

HRESULT TaskText(const std::u16string& text, LPOLESTR* out) {
  // Includes the terminating null: a braced identifier of 38 characters takes 39 OLECHARs.
  const std::size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

}  // namespace

using plat::com::BracedGuid;
using plat::com::RegistryText;

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  std::u16string name = progId;
  // Looks up the name itself, then follows at most one CurVer. For "A.B" without a CLSID but with
  // CurVer "A.B.2", A.B.2\CLSID is read; a CurVer found there is not followed.
  for (int hop = 0; hop < 2; ++hop) {
    if (const auto text = RegistryText(HKEY_CLASSES_ROOT, name + u"\\CLSID", nullptr))
      return CLSIDFromString(text->c_str(), clsid);
    const auto current = RegistryText(HKEY_CLASSES_ROOT, name + u"\\CurVer", nullptr);
    if (!current) break;
    name = *current;
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  const auto text = RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + BracedGuid(clsid) + u"\\ProgID", nullptr);
  // Without a ProgID value *progId stays null.
  if (!text) return REGDB_E_CLASSNOTREG;
  return TaskText(*text, progId);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  return TaskText(BracedGuid(clsid), text);
}

// An interface identifier has the same layout and text form as a class identifier.
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  // Any status other than RPC_S_OK becomes E_FAIL.
  return UuidCreate(guid) == RPC_S_OK ? S_OK : E_FAIL;
}
