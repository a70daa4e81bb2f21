/*
 * Loads and writes the per-network levels kept as REG_DWORD values under one HKLM key. The
 * constructor creates the key when missing and reads its values once into m_levels. IsChanged
 * compares only against that snapshot. Write reopens the key on each call and sets one value
 * without touching m_levels, so a later IsChanged on the same object still sees the level loaded
 * at construction.
 */
#include "engine/network/sync_recorder.h"

#include "shared/logging/logging.h"


namespace {

constexpr char16_t kSyncRecorderLogFile[] = u"..\\Shared\\PtxNetworkMonitor";
constexpr REGSAM kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

}  // namespace

CSyncRecorder::CSyncRecorder() {
  HKEY key = nullptr;
  // Create rather than open, so the first run makes the key. On failure m_levels stays empty and
  // IsChanged then reports every network as changed.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, kAccess, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kSyncRecorderLogFile, u"CSyncRecorder::CSyncRecorder", u"[SyncRecorder] Failed to create registry key %s, error %u.",
            kKeyPath, static_cast<DWORD>(status));
    return;
  }
  DWORD values = 0;
  status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kSyncRecorderLogFile, u"CSyncRecorder::CSyncRecorder",
            u"[SyncRecorder] Failed to query registry key info %s, error %u.", kKeyPath, static_cast<DWORD>(status));
    RegCloseKey(key);
    return;
  }
  for (DWORD index = 0; index < values; ++index) {
    WCHAR name[MAX_PATH + 1] = {};
    // The length is in characters without the terminator; the buffer has MAX_PATH + 1 so the
    // terminator fits.
    DWORD nameLength = MAX_PATH;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    // A value of another type or size, a level above 3, or a name too long for the buffer is
    // skipped, so only levels 0 to 3 are loaded.
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data || data > 3) {
      continue;
    }
    m_levels[std::u16string(name, nameLength)] = data;
  }
  RegCloseKey(key);
}

bool CSyncRecorder::IsChanged(const std::u16string& name, DWORD level) const {
  const auto found = m_levels.find(name);
  // A name never loaded counts as changed for any level.
  return found == m_levels.end() || found->second != level;
}

int CSyncRecorder::Write(const std::u16string& name, DWORD level) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, kAccess, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    // The DWORD is written as its 4 bytes with type REG_DWORD, the only form the constructor loads
    // back.
    status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kSyncRecorderLogFile, u"CSyncRecorder::Write", u"[SyncRecorder] Failed to set registry value %s, %s, error %u.",
            kKeyPath, name, static_cast<DWORD>(status));
    // Both a failed create and a failed set end here and return 0; success returns 1.
    return 0;
  }
  ETW_LOG(3, kSyncRecorderLogFile, u"CSyncRecorder::Write", u"[SyncRecorder] Set registry key= %s, value= %s, data=%u", kKeyPath,
          name, level);
  return 1;
}
