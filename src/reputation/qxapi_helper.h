// The engine's client of the maker's application-reputation service, reached through COM:
// the service's application entry is made once per process and kept in the Global
// Interface Table, from which every call fetches its own proxy.
#pragma once

#include <windows.h>

#include <string>

class CQXAPIHelper {
 public:
  // The process's one client.
  static CQXAPIHelper& GetInstance();

  // Makes the service's API object, takes its application entry into the table and keeps
  // the cookie; S_OK at once when that is done already. A failure is retried by the next
  // call.
  static HRESULT Init();
  // Forgets the kept entry; with `revoke` also takes it out of the table (not while the
  // library is unloaded, when COM may be gone).
  static HRESULT Release(BOOL revoke);
  // Empties the service's memory cache.
  static HRESULT EmptyMemoryCache();
  // The log text of verdict bits: "[HVQX_APP_DENY]" ... "[HVQX_APP_SIGNED]" for the bits
  // present, "[0]" for none.
  static std::u16string PermissionToString(DWORD permission);

  virtual ~CQXAPIHelper();
  CQXAPIHelper(const CQXAPIHelper&) = delete;
  CQXAPIHelper& operator=(const CQXAPIHelper&) = delete;

 private:
  CQXAPIHelper() = default;

  DWORD m_cookie = 0;  // the application entry's table cookie; 0: none
};
