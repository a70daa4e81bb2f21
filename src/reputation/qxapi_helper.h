// The client of the maker's application-reputation service, reached through COM: the
// service's application entry is made once per process and kept in the Global Interface
// Table, from which every call fetches its own proxy, so any thread may call. The service
// keeps a local database of program permissions (the user's decisions go there too),
// knows recognised digital signatures and can ask an online database.
//
// The engine asks with its own switches; the alert program, which links its own copy,
// asks with the two-argument form: the local answer as it is, else the signature, never
// the online database.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

struct IQXAppEntry;
struct IQXAppDetails;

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

  // What the service knows of a program, as HVQX_APP_ bits in `permission` (0 first, and
  // 0 when nothing is known). A DENY or EXPLOIT of the local database decides; so does
  // any local answer when `local` is set. Else a recognised signature answers
  // HVQX_APP_SIGNED; else, when `online` is set, the online database answers. `text` is
  // the program's MD5 in hexadecimal when known (null: an empty text). Returns the result
  // of the last service call made, which may be a failure of a check after the one that
  // gave the answer.
  static HRESULT GetApplicationPermission(LPCWSTR path, DWORD* permission, BOOL local, BOOL online,
                                          LPCWSTR text = nullptr);
  // The alert program's query: the local answer as it is, else the signature; the
  // online database is never asked.
  static HRESULT GetApplicationPermission(LPCWSTR path, DWORD* permission);
  // Records the user's decision in the local database: permission 0 (block access) as
  // block, any other as allow; for the address and port when both are non-zero.
  static HRESULT SubmitPermission(LPCWSTR path, DWORD permission, DWORD address, USHORT port);
  // Deletes the decision recorded for the program.
  static HRESULT RemovePermission(LPCWSTR path);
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

  // A proxy of the kept application entry for the calling thread.
  static HRESULT FetchEntry(IQXAppEntry** entry);
  // The program's details in the local database, for a change of its recorded decision;
  // a failure is logged for `function`.
  static HRESULT LocalDetails(LPCWSTR path, LPCWSTR function, IQXAppDetails** details);

  std::mutex m_initLock;            // one start at a time, so the entry is made once
  std::atomic<DWORD> m_cookie = 0;  // the application entry's table cookie; 0: none
};
