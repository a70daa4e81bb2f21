// CHips: the engine's bridge to the outside host-intrusion-prevention engine "Trevk.dll".
// It loads the engine's control through a replaceable hook, keeps the HIPS settings (the
// watched programs and an on/off override) read from the enciphered settings file, hands
// the engine the active programs with a callback, and turns the engine's detection events
// (XML text) into CHipsEvent records for the service engine.
//
// A base of the engine's object; exactly one exists at a time, found by the engine's
// callback through GetInstance. The interface lock serialises load, configuration and
// unload; the settings are written and read on the engine's main thread. The callback
// arrives on the HIPS engine's threads and only parses and hands over.
#pragma once

#include "shared/base/critical_section.h"

#include <trevk/trevk.h>
#include <win32/text/format.h>
#include <windows.h>

#include <string>
#include <vector>

// One "/hips/apps/app" element.
struct CHipsAppRule {
  std::u16string policyItemId;  // "policyitemid"
  BYTE active = 0;              // "active"
  BYTE admin = 0;               // "admin"
  BYTE readOnly = 0;            // "readonly"
  BYTE markForMerge = 0;        // "markformerge"
  BYTE markForDelete = 0;       // "markfordelete"
  std::u16string path;          // "path"
  std::u16string desc;          // "desc"
  std::u16string sdn;           // "sdn"
  std::string hash;             // "hash", at most kMaxHashLength characters
  BYTE inject = 1;              // "inject"

  static constexpr std::size_t kMaxHashLength = 32;
};

struct CHipsSettings {
  std::vector<CHipsAppRule> appRules;
  LONG enabled = 0;          // set by the engine from the settings, the override and the firewall
  LONG overwriteOnOff = -1;  // -1: no override
  DWORD levelFlags = 1;      // set by the engine from "hips_level"
};

// One detection.
struct CHipsEvent {
  LONG signatureId = 0;         // "SignatureID"
  std::u16string signatureName;  // "SignatureName", else "SigRuleClass"
  std::u16string process;        // "Process"
};

class CHips {
 public:
  // Obtains the engine's control into `control`: 0, or an error with `control` null.
  using LoadHook = DWORD (*)(Trevk::Control** control);
  // Lets the engine go and clears `control`.
  using UnloadHook = void (*)(Trevk::Control** control);
  // Detection texts longer than this many characters are refused unparsed.
  static constexpr std::size_t kMaxEventText = 64 * 1024;

  CHips();
  // Uninit, then the instance is cleared.
  virtual ~CHips();
  CHips(const CHips&) = delete;
  CHips& operator=(const CHips&) = delete;

  // The engine writes the message, formatted, to the product log.
  virtual void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) = 0;
  // A detection with a process and a signature name.
  virtual void OnHipsEvent(const CHipsEvent& event) = 0;

  template <typename... Args>
  void Log(DWORD level, LPCWSTR format, const Args&... args) {
    Log(level, format, plat::FormatArgs(plat::MakeFormatArgs(args...)));
  }

  // The registered instance; null when none.
  static CHips* GetInstance();

  // Loads the engine unless HIPS is off in the settings or it is loaded: 0 or the load's
  // error.
  DWORD Init();
  // When loaded: uninitialises the engine, forgets its control and calls the unload hook.
  void Uninit();
  // HIPS off: Uninit. Otherwise, once Init succeeds, hands the engine the active programs.
  void ApplyConfiguration();
  // Reads the enciphered HIPS settings file: the override and the programs.
  HRESULT LoadSettings(LPCWSTR path);

  // The process-wide hooks; null puts the default back. The default load hook loads
  // "Trevk.dll" from HKLM "SOFTWARE\Halvex\Hip" "INSTALLPATH" (32-bit view) and calls
  // its "GetInterface"; the default unload hook frees that library.
  static void SetLoadHook(LoadHook hook);
  static void SetUnloadHook(UnloadHook hook);
  static DWORD DefaultLoad(Trevk::Control** control);
  static void DefaultUnload(Trevk::Control** control);

  // Parses a detection event's XML: the HRESULT of loading it, else success (a document
  // without "EventData" leaves `event` empty).
  HRESULT ParseEvent(LPCWSTR text, CHipsEvent& event);

  // The settings; written and read on the engine's main thread only (the engine's own
  // settings lock is taken before this one).
  CHipsSettings& Settings() { return m_settings; }
  CRITICAL_SECTION& SettingsLock() { return m_settingsLock.Get(); }
  bool IsLoaded();

 protected:
  // Unregisters the instance, waiting for a callback that is using it: the engine calls
  // it first thing in its destructor, while the whole object still stands.
  void ClearInstance();

 private:
  // Uninit without logging (the engine's part is gone when the base is destroyed).
  void UnloadQuietly();
  static void EventCallback(DWORD messageType, LPCWSTR text, ...);
  void OnEngineMessage(DWORD messageType, LPCWSTR text);

  Trevk::Control* m_control = nullptr;  // guarded by m_interfaceLock
  Fennrock::CCriticalSection m_interfaceLock;
  Fennrock::CCriticalSection m_settingsLock;
  CHipsSettings m_settings;
};
