/*
 * Keeps one registered CHips instance and manages loading the Trevk engine's control. Construction
 * registers the object under an exclusive lock. The engine's callback holds that lock shared, so
 * clearing the registration waits for callbacks that are running. Loading and unloading go through
 * replaceable hooks; the defaults read the install path, load the library and call its interface
 * export. ApplyConfiguration loads the engine, then builds a configuration from the active program
 * rules. The engine's messages come back through EventCallback to OnEngineMessage, which parses
 * detections.
 */
#include "engine/hips/hips.h"

#include "shared/registry/reg_key.h"

#include <mutex>
#include <shared_mutex>

namespace {

// The instance and the callbacks that use it: a callback holds the lock shared while it
// uses the instance, so clearing it waits for them.
std::shared_mutex g_instanceLock;
// A later construction overwrites this pointer; ClearInstance clears it only if it still points at
// the caller.
CHips* g_instance = nullptr;

CHips::LoadHook g_loadHook = &CHips::DefaultLoad;
CHips::UnloadHook g_unloadHook = &CHips::DefaultUnload;
// Only one library handle is kept, so DefaultLoad frees any earlier one before loading again.
HMODULE g_trevkLibrary = nullptr;  // the default hooks' library; used on the engine's main thread

constexpr char16_t kHipKey[] = u"SOFTWARE\\Halvex\\Hip";
constexpr std::size_t kMaxInstallPath = 252;

void FreeTrevk() {
  if (g_trevkLibrary != nullptr) FreeLibrary(g_trevkLibrary);
  g_trevkLibrary = nullptr;
}

// The folder of "INSTALLPATH" (32-bit view): 0, ERROR_INVALID_DATA when it is five bytes
// or less or its text is 252 characters or more, else the registry's error.
DWORD ReadInstallPath(std::u16string& folder) {
  Fennrock::CRegKey key;
  LONG result = key.Open(HKEY_LOCAL_MACHINE, kHipKey, KEY_READ | KEY_WOW64_32KEY);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  // The buffer is zeroed, and one WCHAR is held back from the size given to the query, so the text
  // always keeps a terminator.
  WCHAR buffer[MAX_PATH + 1] = {};
  ULONG bytes = sizeof(buffer) - sizeof(WCHAR);
  DWORD type = 0;
  result = key.QueryValue(u"INSTALLPATH", &type, buffer, &bytes);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // A value of five bytes or fewer is refused. For example, one character plus its terminator is 4
  // bytes.
  if (bytes <= 5) return ERROR_INVALID_DATA;
  // A value of 18 bytes gives 9 characters; stripping the terminator leaves 8.
  std::u16string text(buffer, bytes / sizeof(WCHAR));
  while (!text.empty() && text.back() == 0) text.pop_back();
  // A folder of 251 characters still passes.
  if (text.size() >= kMaxInstallPath) return ERROR_INVALID_DATA;
  folder = std::move(text);
  return ERROR_SUCCESS;
}

}  // namespace

CHips::CHips() {
  std::unique_lock guard(g_instanceLock);
  g_instance = this;
}

CHips::~CHips() {
  // The instance is cleared first so callbacks stop reaching this object, and only then is the
  // engine unloaded.
  ClearInstance();
  UnloadQuietly();
}

void CHips::ClearInstance() {
  std::unique_lock guard(g_instanceLock);
  // This check keeps the destruction of a replaced instance from unregistering the newer one.
  if (g_instance == this) g_instance = nullptr;
}

CHips* CHips::GetInstance() {
  std::shared_lock guard(g_instanceLock);
  // The lock covers only the read of the pointer, not its later use.
  return g_instance;
}

void CHips::SetLoadHook(LoadHook hook) { g_loadHook = hook != nullptr ? hook : &CHips::DefaultLoad; }

void CHips::SetUnloadHook(UnloadHook hook) { g_unloadHook = hook != nullptr ? hook : &CHips::DefaultUnload; }

DWORD CHips::DefaultLoad(Trevk::Control** control) {
  *control = nullptr;
  std::u16string folder;
  DWORD result = ReadInstallPath(folder);
  if (result != ERROR_SUCCESS) return result;
  const std::u16string path = folder + u"\\Trevk.dll";
  FreeTrevk();
  g_trevkLibrary = LoadLibraryW(path.c_str());
  if (g_trevkLibrary == nullptr) return GetLastError();
  auto getInterface =
      reinterpret_cast<Trevk::GetInterfaceFn>(GetProcAddress(g_trevkLibrary, Trevk::kGetInterfaceExport));
  if (getInterface == nullptr) {
    result = GetLastError();
  } else {
    result = getInterface(control);
    // Success with a null control is treated as ERROR_INVALID_DATA.
    if (result == ERROR_SUCCESS && *control == nullptr) result = ERROR_INVALID_DATA;
  }
  // On any failure the control is cleared and the library freed, so nothing half-loaded remains.
  if (result != ERROR_SUCCESS) {
    *control = nullptr;
    FreeTrevk();
  }
  return result;
}

void CHips::DefaultUnload(Trevk::Control** control) {
  FreeTrevk();
  *control = nullptr;
}

bool CHips::IsLoaded() {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  return m_control != nullptr;
}

DWORD CHips::Init() {
  // Disabled settings return 0, so callers see success although nothing was loaded.
  if (m_settings.enabled == 0) {
    Log(3, u"[HIPS] HIPS is set to OFF by settings and won't initialize");
    return 0;
  }
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  // An engine that is already loaded is not loaded again, and the call returns 0.
  if (m_control != nullptr) return 0;
  const DWORD result = g_loadHook(&m_control);
  if (result != 0) {
    m_control = nullptr;
    Log(4, u"[HIPS] Trevk::GetInterface returned error %d", result);
  } else {
    Log(3, u"[HIPS] Trevk::GetInterface succeeded and SetReported returned %d", 0);
  }
  return result;
}

void CHips::Uninit() {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  if (m_control == nullptr) return;
  // UnloadQuietly takes the same critical section again; a Win32 critical section allows this on
  // the owning thread.
  UnloadQuietly();
  Log(3, u"[HIPS] Hips Uninitialized");
}

void CHips::UnloadQuietly() {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  if (m_control == nullptr) return;
  // The engine is uninitialised before its pointer is dropped. The hook receives a local copy, so
  // m_control is already null when the hook runs.
  m_control->Uninitialize();
  Trevk::Control* control = m_control;
  m_control = nullptr;
  g_unloadHook(&control);
}

void CHips::ApplyConfiguration() {
  if (m_settings.enabled == 0) {
    Log(3, u"[HIPS] Hips will disabled by settings");
    Uninit();
    return;
  }
  // A failed load leaves the engine without a configuration; Init has already logged the error.
  if (Init() != 0) return;
  std::vector<Trevk::AppEntry> apps;
  for (const CHipsAppRule& rule : m_settings.appRules) {
    if (rule.active == 0) continue;
    // Each entry borrows c_str pointers from the settings, so the rules must not change during the
    // call.
    apps.push_back({rule.path.c_str(), rule.sdn.c_str(), rule.desc.c_str(), 0, rule.inject != 0 ? 1u : 0u});
    Log(1, u"[HIPS] App rule %s was added into config", rule.path);
  }
  // A set bit gives mode 3, and a clear bit gives mode 1. With the default levelFlags of 1, mode1
  // is 3 and mode2 and mode3 are 1.
  auto mode = [this](DWORD bit) { return (m_settings.levelFlags & bit) != 0 ? 3u : 1u; };
  Trevk::Configuration configuration{};
  configuration.callback = &CHips::EventCallback;
  configuration.reserved1 = -1;
  configuration.reserved2 = 0;
  configuration.apps = apps.empty() ? nullptr : apps.data();
  configuration.appCount = static_cast<DWORD>(apps.size());
  configuration.mode1 = mode(0x1);
  configuration.mode2 = mode(0x2);
  configuration.mode3 = mode(0x4);
  configuration.reserved3 = 1;
  // The lock is taken only after the configuration is built, so m_control is checked again: an
  // Uninit may have run in between.
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  if (m_control == nullptr) return;
  const int result = m_control->ApplyConfiguration(&configuration);
  Log(3, u"[HIPS] ApplyConfiguration returned %d", result);
}

void CHips::EventCallback(DWORD messageType, LPCWSTR text, ...) {
  // The shared lock is held through the whole handling, so ClearInstance waits until the handling
  // is done.
  std::shared_lock guard(g_instanceLock);
  if (g_instance != nullptr) g_instance->OnEngineMessage(messageType, text);
}

void CHips::OnEngineMessage(DWORD messageType, LPCWSTR text) {
  const std::u16string shown = text != nullptr ? text : u"";
  if (messageType == Trevk::kDetectionEvent) {
    Log(3, u"[HIPS] received detection event: %s", shown);
    CHipsEvent event;
    // ParseEvent can succeed with empty fields, so only events with both a process and a signature
    // name are forwarded.
    if (SUCCEEDED(ParseEvent(text, event)) && !event.process.empty() && !event.signatureName.empty()) {
      OnHipsEvent(event);
    }
  } else if (messageType == Trevk::kDiagnosticMessage) {
    // Any other message type is ignored.
    Log(3, u"[HIPS] received diagnostic message: %s", shown);
  }
}
