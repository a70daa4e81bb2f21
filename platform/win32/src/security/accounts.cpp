// Accounts and tokens, as far as this machine has them.
#include <win32/kernel/lasterror.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "security/security_bytes.h"
#include "security/well_known_sids.h"

#include <algorithm>

namespace {

// Copies `text` with its terminator when it fits; the size needed either way.
bool PutName(std::u16string_view text, LPWSTR buffer, DWORD& size) {
  // A name fits only when there is room for its terminator too. For the 6-character text "SYSTEM",
  // a size of 6 fails and a size of 7 succeeds.
  const bool fits = buffer != nullptr && size > text.size();
  if (fits) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
  }
  // On success the size becomes the count of characters copied, not counting the terminator (6 in
  // the example); on failure it becomes the size needed including the terminator (7).
  size = static_cast<DWORD>(fits ? text.size() : text.size() + 1);
  return fits;
}

}  // namespace

BOOL LookupAccountSidW(LPCWSTR, PSID sid, LPWSTR name, LPDWORD nameLength, LPWSTR domain, LPDWORD domainLength,
                       PSID_NAME_USE use) {
  namespace sec = plat::detail::sec;
  if (!sec::ValidSid(sid) || nameLength == nullptr || domainLength == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto bytes = sec::SidBytes(sid);
  const auto& accounts = plat::detail::WellKnownAccounts();
  // The system name is ignored; only SIDs in the well-known accounts table map to names, by exact
  // byte match.
  const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.sid == bytes; });
  if (account == accounts.end()) return plat::FailWith(ERROR_NONE_MAPPED);
  // Both names are measured before the call fails, so a single call reports both needed sizes;
  // `use` is written only on success.
  const bool nameFits = PutName(account->name, name, *nameLength);
  const bool domainFits = PutName(account->domain, domain, *domainLength);
  if (!nameFits || !domainFits) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  if (use != nullptr) *use = account->use;
  return TRUE;
}

BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE token) {
  // The output handle is cleared before failing, so the caller never sees a stale value.
  if (token != nullptr) *token = nullptr;
  return plat::FailWith(ERROR_NO_TOKEN);
}
