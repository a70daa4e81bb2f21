// Logon tokens that carry network credentials, and the impersonation that lends them to
// one thread.
#include <string.h>
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/security/security.h>
#include <winerror.h>

#include <memory>

#include "files/file_common.h"

namespace plat::detail {
namespace {

// A handle object holding one set of credentials. Impersonating shares the credentials, so closing
// the handle does not end an impersonation.
class LogonToken final : public KernelObject {
 public:
  explicit LogonToken(std::shared_ptr<const LogonCredentials> credentials) : credentials_(std::move(credentials)) {}
  ObjectKind Kind() const override { return ObjectKind::Other; }
  const std::shared_ptr<const LogonCredentials>& credentials() const { return credentials_; }

 private:
  std::shared_ptr<const LogonCredentials> credentials_;
};

// The token the thread impersonates; it outlives a closed handle while the thread uses it.
thread_local std::shared_ptr<const LogonCredentials> impersonated;

}  // namespace
}  // namespace plat::detail

// explicit_bzero clears the password bytes when the last shared owner lets go, in a way the
// compiler may not remove.
plat::LogonCredentials::~LogonCredentials() { explicit_bzero(password.data(), password.size()); }

// Null when the calling thread is not impersonating.
std::shared_ptr<const plat::LogonCredentials> plat::ThreadLogonCredentials() { return detail::impersonated; }

BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logonType, DWORD logonProvider, PHANDLE token) {
  namespace detail = plat::detail;
  if (token == nullptr || user == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only the new-credentials logon type is accepted. The credentials are stored as given, with a
  // null domain or password stored as an empty string.
  if (logonType != LOGON32_LOGON_NEW_CREDENTIALS) return plat::FailWith(ERROR_NOT_SUPPORTED);
  if (logonProvider != LOGON32_PROVIDER_DEFAULT && logonProvider != LOGON32_PROVIDER_WINNT50)
    return plat::FailWith(ERROR_INVALID_PARAMETER);
  auto credentials = std::make_shared<plat::LogonCredentials>();
  credentials->user = user;
  credentials->domain = domain != nullptr ? domain : "";
  credentials->password = password != nullptr ? password : "";
  *token = plat::InsertHandle(std::make_shared<detail::LogonToken>(std::move(credentials)));
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  namespace detail = plat::detail;
  // A handle to any other kind of object fails with ERROR_INVALID_HANDLE.
  const auto object = plat::LookupHandleAs<detail::LogonToken>(token);
  if (object == nullptr) return plat::FailWith(ERROR_INVALID_HANDLE);
  // Replaces any earlier impersonation on this thread only; other threads are unaffected.
  detail::impersonated = object->credentials();
  return TRUE;
}

BOOL RevertToSelf() {
  // Succeeds even when the thread was not impersonating.
  plat::detail::impersonated.reset();
  return TRUE;
}
