// CHvConfigCommon: what every configuration object embeds - its lock, the record it
// stands for and the shared settings copy it is attached to (a counted reference).
//   T: for a settings category the settings, for an item its rule record, for a rule
//   collection the settings' list of records; void for the read-only views.
#pragma once

#include "ptxapi/templates/ptx_api_settings.h"
#include "shared/base/critical_section.h"

#include <windows.h>

#include <atomic>

template <class T>
class CHvConfigCommon {
 public:
  CHvConfigCommon() = default;
  // Drops the reference to the settings; the record stays with the settings.
  virtual ~CHvConfigCommon() {
    if (m_settings != nullptr) m_settings->Release();
  }
  CHvConfigCommon(const CHvConfigCommon&) = delete;
  CHvConfigCommon& operator=(const CHvConfigCommon&) = delete;

  // Takes the record's values into the object's own and remembers the record.
  virtual BOOL Load(T* data) {
    m_data = data;
    return TRUE;
  }
  // Writes the object's values back into its record (under ApiSettingsLock): whether
  // anything was written.
  virtual BOOL Save() { return TRUE; }
  // Remembers the settings with a reference of its own (once); null is ignored (FALSE).
  virtual BOOL Attach(CPtxApiSettings* settings) {
    if (settings == nullptr || m_settings != nullptr) return FALSE;
    settings->AddRef();
    m_settings = settings;
    return TRUE;
  }

  CPtxApiSettings* Settings() const { return m_settings; }
  LONG MaySave() const { return m_maySave.load(); }
  void SetMaySave(LONG maySave) { m_maySave = maySave; }

 protected:
  // 0: Apply writes into the record but never saves the settings.
  std::atomic<LONG> m_maySave{1};
  // Guards every method of the object (recursive).
  Fennrock::CCriticalSection m_lock;
  T* m_data = nullptr;
  CPtxApiSettings* m_settings = nullptr;
};
