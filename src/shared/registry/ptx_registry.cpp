/*
 * Reads string values and the product's state value through ReadRegistryValue, whose flags can
 * also ask it to decipher. ReadRegistryString first asks for the size and then reads the value.
 * The state is a DWORD in the product key, read and written enciphered.
 */
#include "shared/registry/ptx_registry.h"

#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"

#include <vector>

namespace {

constexpr WCHAR kStateValue[] = u"PTXSTATE";

// Only plain strings: the value reader hands other kinds over as raw bytes.
bool IsString(DWORD type) { return type == REG_SZ; }

}  // namespace

DWORD ReadRegistryString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, std::u16string& value, DWORD flags) {
  value.clear();
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    DWORD error = ReadRegistryValue(root, subKey, valueName, &type, nullptr, &size, flags);
    if (error != ERROR_SUCCESS) return error;
    if (!IsString(type)) return ERROR_UNSUPPORTED_TYPE;
    // Adds one spare character and rounds an odd size down: a reported 10 bytes gives 6 WCHARs, or
    // 12 bytes.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, u'\0');
    size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    error = ReadRegistryValue(root, subKey, valueName, &type, text.data(), &size, flags);
    // Goes back to the size query and allocates again.
    if (error == ERROR_MORE_DATA) continue;  // the value grew in between
    if (error != ERROR_SUCCESS) return error;
    // Checked again because the value can be replaced between the two reads.
    if (!IsString(type)) return ERROR_UNSUPPORTED_TYPE;
    value.assign(text.data(), size / sizeof(WCHAR));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return ERROR_SUCCESS;
  }
}

DWORD ReadPTXState(DWORD& state) {
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const DWORD error =
      ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kStateValue, &type, &value, &size, kRegValueEnciphered);
  if (error != ERROR_SUCCESS) return error;
  // A value of any other size, such as an 8-byte one, is rejected rather than cut down.
  if (type != REG_DWORD || size != sizeof(value)) return ERROR_UNSUPPORTED_TYPE;
  state = value;
  return ERROR_SUCCESS;
}

DWORD WritePTXState(DWORD state) {
  return WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kStateValue, REG_DWORD, &state, sizeof(state),
                            kRegValueEnciphered);
}
