// Loading, registering and unloading the firewall core, and its content link.
#include "firecore/fire_core.h"

#include "firecore/fire_core_log.h"
#include "shared/crypto/file_digest.h"
#include "shared/os/file_system.h"
#include "shared/logging/logging.h"
#include "shared/os/not_com_dll.h"
#include "shared/registry/reg_key.h"

#include <hvxfire/hid_link.h>

#include <atomic>
#include <utility>

namespace {

// The same name serves both ends of the core's life: DefaultLoad asks this library for the core's
// object, and DefaultUnload looks up the loaded module by this name to unload and free it.
constexpr WCHAR kCoreLibrary[] = u"hvxfwctl.dll";
constexpr WCHAR kContentLinkLibrary[] = u"hvxhida.dll";
// Bounds, in seconds, for the registry's SqRuleUpdateDelay (ArmSqRuleTimer multiplies the delay by
// 1000); a value outside 2..15 leaves m_sqRuleUpdateDelay as it was.
constexpr DWORD kMinSqRuleUpdateDelay = 2;
constexpr DWORD kMaxSqRuleUpdateDelay = 15;
// How long unbinding waits for other threads to give back the core's objects.
constexpr DWORD kHeldObjectsPatienceMs = 5000;

// Returns NotComDllGetInterface's result unchanged; BindCore treats 0 as success and anything else
// as a failed load.
DWORD DefaultLoad(HvxFire::IRegisterPointProduct** pointProduct) {
  return NotComDllGetInterface(kCoreLibrary, kFireCoreObjectName, reinterpret_cast<void**>(pointProduct), nullptr);
}

// Does nothing when the library is not loaded in this process; otherwise its exported
// NotComDllUnload runs first, if there is one, and then FreeLibrary drops one reference to the
// module.
void DefaultUnload() {
  HMODULE library = GetModuleHandleW(kCoreLibrary);
  if (library == nullptr) return;
  if (const auto unload = reinterpret_cast<NotComDllUnloadFn>(GetProcAddress(library, "NotComDllUnload"))) unload();
  FreeLibrary(library);
}

// Process-wide, so every CFireCore loads and unloads through the same pair; they stay null until
// set or first used.
std::atomic<CFireCore::LoadHook> g_loadHook{nullptr};
std::atomic<CFireCore::UnloadHook> g_unloadHook{nullptr};

// The hook in place; an empty one gets its default on first use.
template <class Hook>
Hook HookInUse(std::atomic<Hook>& slot, Hook fallback) {
  // compare_exchange puts the fallback in only while the slot is still null, so a hook stored at
  // the same moment by SetLoadHook or SetUnloadHook is not overwritten; the load returns whichever
  // hook ended up in place.
  Hook expected = nullptr;
  slot.compare_exchange_strong(expected, fallback);
  return slot.load();
}

// Deletes a timer-queue timer, waiting for a callback that runs.
void DeleteTimer(HANDLE timer) {
  if (timer != nullptr) DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
}

}  // namespace

// A null hook restores the default rather than leaving the slot empty.
void CFireCore::SetLoadHook(LoadHook hook) { g_loadHook = hook != nullptr ? hook : &DefaultLoad; }
void CFireCore::SetUnloadHook(UnloadHook hook) { g_unloadHook = hook != nullptr ? hook : &DefaultUnload; }

// The copy is taken under the interface lock, so a caller holds its own reference while Uninit may
// release the member.
void CFireCore::ShareControl(CHvxBase<HvxFire::IControl>& control) {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  control.Share(m_control.Get());
}

bool CFireCore::IsCoreLoaded() {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  return static_cast<bool>(m_control);
}

// Binding runs only while no control is held; a second Init with the core loaded just clears the
// shutdown mark. Returns whether a control is now held.
bool CFireCore::Init() {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  if (!m_control) {
    GetFileMd5(Fennrock::GetModuleFileName(nullptr).c_str(), m_ownMd5.data(), static_cast<DWORD>(m_ownMd5.size()));
    SetKarvellEnvironmentPath();
    BindCore();
    BindContentLink();
    ReadSqRuleUpdateDelay();
    // The service's own process is cached with full permission, which AnswerAsk relies on for its
    // own traffic.
    m_processCache.Update(GetCurrentProcessId(), m_ownMd5.data(), PERMISSION_FULL, TRUE, FALSE);
  }
  // Cleared even when binding failed, so ArmSqRuleTimer can create timers again after an earlier
  // Uninit.
  m_shuttingDown = 0;
  return static_cast<bool>(m_control);
}

void CFireCore::BindCore() {
  // Emptied first so that Put hands the hook an empty slot.
  m_pointProduct.Release();
  const DWORD result = HookInUse(g_loadHook, &DefaultLoad)(m_pointProduct.Put());
  ETW_LOG(result != 0 ? 4 : 1, kFireCoreLogFile, u"CFireCore::Init", u"HvxFire::FireCoreRegisterPointProductCreate:%d",
          result);
  // A nonzero result or a null object leaves nothing bound: m_control stays empty and Init returns
  // false.
  if (result != 0 || !m_pointProduct) {
    m_pointProduct.Release();
    return;
  }
  // Notifications are registered only after Register has filled m_control.
  if (m_pointProduct.Register(m_control, m_pointProductId)) m_control.RegisterForNotifications(this);
}

void CFireCore::BindContentLink() {
  void* object = nullptr;
  // A failure here is only logged; the core stays usable without the content link.
  DWORD result = NotComDllGetInterface(kContentLinkLibrary, kHidLinkObjectName, &object, nullptr);
  if (result == 0 && object != nullptr) {
    auto* link = static_cast<HvxFire::IHidLinkLoad*>(object);
    m_hidLinkContent.Release();
    result = m_hidLinkContent.Bind(link);
    link->Release();
  }
  if (result != 0) ETW_LOG(4, kFireCoreLogFile, u"CFireCore::Init", u"HidLinkLoadCreate:%d", result);
}

void CFireCore::ReadSqRuleUpdateDelay() {
  Fennrock::CRegKey key;
  DWORD delay = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", KEY_READ) != ERROR_SUCCESS ||
      key.QueryDWORDValue(u"SqRuleUpdateDelay", delay) != ERROR_SUCCESS)
    return;
  // For example, 1 or 20 is ignored.
  if (delay < kMinSqRuleUpdateDelay || delay > kMaxSqRuleUpdateDelay) return;
  m_sqRuleUpdateDelay = delay;
  ETW_LOG(3, kFireCoreLogFile, u"CFireCore::Init", u"SqRuleUpdateDelay read from registry: %d", delay);
}

// The shutdown mark is set before the timer is taken, and the timer is deleted outside the lock,
// so the wait for a running callback holds no lock.
void CFireCore::Uninit() {
  m_shuttingDown = 1;
  HANDLE timer = nullptr;
  {
    Fennrock::CSectionLock guard(m_timerLock.Get());
    timer = std::exchange(m_sqRuleTimer, nullptr);
  }
  DeleteTimer(timer);

  bool loaded = false;
  {
    Fennrock::CSectionLock guard(m_interfaceLock.Get());
    loaded = static_cast<bool>(m_control);
    // Only a loaded core is released, so a second Uninit returns at the next check and does not
    // unload again.
    if (loaded) {
      m_hidLinkContent.Release();
      m_control.Release();
      m_pointProduct.Release();
    }
  }
  if (!loaded) return;
  // Another thread may still be half-way through a push or a query with objects of the
  // core in hand: the library stays until they are given back.
  if (!WaitUntilNoHvxHeld(kHeldObjectsPatienceMs))
    ETW_LOG(2, kFireCoreLogFile, u"CFireCore::Uninit", u"Unloading the core with %u of its objects still held",
            HvxHeldInterfaces());
  // The unload runs even when the wait ran out of time.
  HookInUse(g_unloadHook, &DefaultUnload)();
}

// Deletes any timer still armed, waiting for a callback that is running.
CFireCore::~CFireCore() { DeleteTimer(m_sqRuleTimer); }
