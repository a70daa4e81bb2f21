#include "participant_list.h"

#include <messagebus/participant.h>
#include <win32/registry/unique_key.h>
#include <windows.h>

namespace msgbus {

std::vector<ListedParticipant> ParticipantsOf(HKEY key) {
  std::vector<ListedParticipant> listed;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    WCHAR path[MAX_PATH];
    DWORD nameLength = 256;
    DWORD bytes = sizeof path;
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes);
    // A value too long for a participant is passed over; going on past any other failure
    // would ask for the next index some four billion times.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    if (type != REG_SZ || bytes < 2) continue;
    listed.emplace_back(std::u16string(name, nameLength), std::u16string(path, bytes / 2 - 1));
  }
  return listed;
}

std::vector<ListedParticipant> ListedParticipants() {
  plat::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParticipantsKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  return ParticipantsOf(key.get());
}

}  // namespace msgbus
