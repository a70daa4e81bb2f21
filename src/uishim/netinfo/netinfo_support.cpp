/*
 * Builds the braced, upper-cased text keys that AdapterMap uses from adapter GUIDs, and finds
 * existing records by them without ever inserting one.
 */
#include "uishim/netinfo/netinfo_support.h"

#include <win32/text/format.h>

namespace uishim::netinfo {

std::u16string UpperKey(std::u16string text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::u16string AdapterKey(const GUID& id) {
  RPC_WSTR text = nullptr;
  // The RPC string is freed only when the conversion succeeded; a failed conversion returns an
  // empty key with nothing allocated.
  if (UuidToStringW(&id, &text) != RPC_S_OK) return {};
  std::u16string key = plat::FormatW(u"{%s}", reinterpret_cast<const WCHAR*>(text));
  RpcStringFreeW(&text);
  return UpperKey(std::move(key));
}

ConnectionInfoRecord* RecordOf(AdapterMap& map, const GUID& id) {
  const auto found = map.find(AdapterKey(id));
  return found != map.end() ? &found->second : nullptr;
}

}  // namespace uishim::netinfo
