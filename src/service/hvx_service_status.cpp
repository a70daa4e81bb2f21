/*
 * Decides which service-state changes the framework accepts, reads the AppID's LocalService string
 * with checks on its type and terminator, and finds the folder of a module's file. The three
 * functions share no state.
 */
#include "service/hvx_service_status.h"

#include <cstdint>
#include <string_view>

bool HvxIsStatusTransitionAllowed(DWORD current, DWORD next) {
  // Bit n set: state n may follow.
  static constexpr std::uint8_t kAllowed[] = {
      0,                                 // (none)
      1 << 1 | 1 << 2 | 1 << 4,          // stopped
      1 << 1 | 1 << 2 | 1 << 4,          // start pending
      1 << 1 | 1 << 3,                   // stop pending
      1 << 1 | 1 << 3 | 1 << 4 | 1 << 5 | 1 << 6 | 1 << 7,  // running
      1 << 4 | 1 << 5,                   // continue pending
      1 << 6 | 1 << 7,                   // pause pending
      1 << 1 | 1 << 4 | 1 << 7,          // paused
  };
  // States outside 1 to 7 skip the table, so its row 0 is never read.
  const auto known = [](DWORD state) { return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED; };
  if (!known(current) || !known(next)) return true;
  // Row `current`, bit `next`: running (4) to pause pending (6) reads bit 6 of row 4 and is
  // allowed, while pause pending back to running is refused.
  return (kAllowed[current] >> next & 1) != 0;
}

std::optional<std::u16string> ReadLocalService(HKEY appId, std::u16string& read) {
  constexpr DWORD kCapacity = 520;  // bytes
  WCHAR value[kCapacity / sizeof(WCHAR)] = {};
  DWORD type = REG_NONE;
  // Goes in as the buffer's size and comes back as the bytes the value filled; the text length is
  // taken from it.
  DWORD bytes = kCapacity;
  read.clear();
  if (RegQueryValueExW(appId, u"LocalService", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  const std::u16string_view data(value, bytes / sizeof(WCHAR));
  const std::size_t terminator = data.find(u'\0');
  read.assign(data.substr(0, terminator));
  // A value with data but no terminator within the bytes read does not count, though `read` keeps
  // its text.
  if (!data.empty() && terminator == std::u16string_view::npos) return std::nullopt;  // no terminator inside
  return read;
}

std::optional<std::u16string> ModuleFolder(HMODULE module) {
  WCHAR path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::u16string folder(path, length);
  // With no backslash, find_last_of gives npos and npos + 1 wraps to 0, leaving an empty folder.
  folder.resize(folder.find_last_of(u'\\') + 1);
  return folder;
}
