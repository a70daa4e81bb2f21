// CPlatformAlertLibrary: the binding of the suite platform's alert library "hvpltalt.dll".
// Seven exports are required and "HvShowMetroToast" is optional; of them the alert program
// calls only the initialisation (at binding) and the close of an alert.
#pragma once

#include <windows.h>

class CPlatformAlertLibrary {
 public:
  using InitFn = DWORD (*)();
  using ShowFn = DWORD (*)(const void* alertInfo, DWORD* alertId);
  using CloseFn = void (*)(DWORD alertId);
  using ShowNotificationFn = DWORD (*)(const void* notification);
  using CloseNotificationFn = void (*)(DWORD notificationId);
  using ShowToastFn = DWORD (*)(const void* toast);

  CPlatformAlertLibrary() = default;
  virtual ~CPlatformAlertLibrary();
  CPlatformAlertLibrary(const CPlatformAlertLibrary&) = delete;
  CPlatformAlertLibrary& operator=(const CPlatformAlertLibrary&) = delete;

  // Binds the library from the platform's install folder, else beside the program, and
  // initialises it: 0 when bound, else a Windows error code or the initialisation's
  // result (the library is then not bound).
  DWORD Load();
  void Unload();

  bool IsBound() const { return m_hModule != nullptr; }
  // Closes an alert the library shows; nothing when the library is not bound.
  void CloseAlert(DWORD alertId) const;

  HMODULE m_hModule = nullptr;
  InitFn m_pfnInit = nullptr;                                // "HvInitQARNAlert"
  ShowFn m_pfnShow = nullptr;                                // "HvShowQARNAlert"
  ShowFn m_pfnShow2 = nullptr;                               // "HvShowQARNAlert2"
  ShowFn m_pfnShow3 = nullptr;                               // "HvShowQARNAlert3"
  CloseFn m_pfnClose = nullptr;                              // "HvCloseQARNAlert"
  ShowNotificationFn m_pfnShowNotification = nullptr;        // "HvShowGlintviewNotification"
  CloseNotificationFn m_pfnCloseNotification = nullptr;      // "HvCloseGlintviewNotification"
  ShowToastFn m_pfnShowToast = nullptr;                      // "HvShowMetroToast", optional

 private:
  // Loads the library from the platform's install folder; null when it is not there.
  static HMODULE LoadFromPlatformFolder();
  // Loads it from the program's folder: 0, or ERROR_PATH_NOT_FOUND for a program path
  // without a backslash, or the load's error.
  static DWORD LoadFromProgramFolder(HMODULE& module);
  // Binds the exports: 0, or the last error when a required one is missing.
  DWORD BindExports();
};
