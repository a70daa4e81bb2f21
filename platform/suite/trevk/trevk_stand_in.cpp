// A stand-in for the host-intrusion-prevention engine "Trevk.dll": it records the
// configurations it is given and the uninitialisations, and raises the engine's callback
// when a test asks (see include/trevk/stand_in.h). It watches nothing.
#include <trevk/stand_in.h>
#include <trevk/trevk.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Every global below is read and written under g_lock.
std::mutex g_lock;
trevk_stand_in::Record g_record;
Trevk::EventCallback g_callback = nullptr;
DWORD g_getInterfaceResult = 0;
BOOL g_noControl = FALSE;

// Copies the bytes out, so a field is read exactly where the outside layout puts it, whatever its
// alignment.
template <class T>
T At(const unsigned char* base, std::size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

// A null engine string is recorded as empty text, the same as an empty one.
std::u16string Text(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// Reads each field at the fixed offsets of trevk.h; mode i lies at 28 + 4 * i (28, 32, 36), and
// entry i lies 40 bytes apart, so entry 2 starts at apps + 80.
int ApplyConfiguration(const Trevk::Configuration* configuration) {
  std::lock_guard guard(g_lock);
  ++g_record.applyCalls;
  const auto* bytes = reinterpret_cast<const unsigned char*>(configuration);
  g_record.callback = At<ULONGLONG>(bytes, 0);
  g_record.reserved1 = At<LONG>(bytes, 8);
  g_record.reserved2 = At<LONG>(bytes, 12);
  const auto* apps = At<const unsigned char*>(bytes, 16);
  g_record.hasApps = apps != nullptr;
  g_record.appCount = At<DWORD>(bytes, 24);
  for (int i = 0; i < 3; ++i) g_record.modes[i] = At<DWORD>(bytes, 28 + 4 * static_cast<std::size_t>(i));
  g_record.reserved3 = At<DWORD>(bytes, 40);
  // Apps of earlier calls are dropped: the record shows only the last configuration.
  g_record.apps.clear();
  // A null apps pointer records no entries, whatever appCount says.
  for (DWORD i = 0; apps != nullptr && i < g_record.appCount; ++i) {
    const unsigned char* entry = apps + 40 * static_cast<std::size_t>(i);
    g_record.apps.push_back({Text(At<LPCWSTR>(entry, 0)), Text(At<LPCWSTR>(entry, 8)), Text(At<LPCWSTR>(entry, 16)),
                             At<ULONGLONG>(entry, 24), At<DWORD>(entry, 32)});
  }
  // The callback that TrevkStandInRaise calls is kept from the struct field, unlike the recorded
  // copy read by offset.
  g_callback = configuration->callback;
  return 0;
}

void Uninitialize() {
  std::lock_guard guard(g_lock);
  ++g_record.uninitializeCalls;
  // TrevkStandInRaise calls nothing from here until a configuration is applied again.
  g_callback = nullptr;
}

Trevk::Control g_control = {&ApplyConfiguration, &Uninitialize};

}  // namespace

// The call is counted even when the scripted result is an error, and the control pointer follows
// g_noControl independently of that result.
STAND_IN_EXPORT DWORD GetInterface(Trevk::Control** control) {
  std::lock_guard guard(g_lock);
  ++g_record.getInterfaceCalls;
  *control = g_noControl ? nullptr : &g_control;
  return g_getInterfaceResult;
}

STAND_IN_EXPORT void TrevkStandInRecord(trevk_stand_in::Record* out) {
  std::lock_guard guard(g_lock);
  *out = g_record;
}

STAND_IN_EXPORT void TrevkStandInRaise(DWORD type, LPCWSTR text) {
  Trevk::EventCallback callback = nullptr;
  {
    std::lock_guard guard(g_lock);
    callback = g_callback;
  }
  // Called after the lock is released, so a callback that calls back into the control does not
  // block on g_lock.
  if (callback != nullptr) callback(type, text);
}

// The answers hold for every later GetInterface call until scripted again; until then it answers 0
// with the control.
STAND_IN_EXPORT void TrevkStandInScript(DWORD getInterfaceResult, BOOL noControl) {
  std::lock_guard guard(g_lock);
  g_getInterfaceResult = getInterfaceResult;
  g_noControl = noControl;
}
