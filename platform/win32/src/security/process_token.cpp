// Process tokens, as far as the product asks them: whether the process runs in an app
// container, and which; the groups the process counts in.
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <win32/security/elevation.h>
#include <win32/security/security.h>
#include <win32/kernel/sync.h>
#include <win32/files/machine.h>
#include <winerror.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "files/file_common.h"
#include "security/process_groups.h"
#include "security/security_bytes.h"
#include "kernel/sync_objects.h"

namespace plat::detail {
namespace {

// The process's app container SID, set by SetProcessAppContainer and copied under the lock into
// each token opened afterwards.
struct AppContainerState {
  std::mutex lock;
  std::vector<BYTE> sid;  // empty: none
};

AppContainerState& AppContainer() {
  static NoDestructor<AppContainerState> state;
  return *state;
}

// Set only by MarkElevatedProcess and never cleared here. Once it is set, Administrators is
// enabled whatever the machine record says.
std::atomic<bool> gElevated{false};

struct TokenGroup {
  std::vector<BYTE> sid;
  DWORD attributes = 0;
};

// Attributes of a group that is enabled and cannot be turned off.
constexpr DWORD kEnabledGroup = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

// Everyone and BUILTIN\Users; BUILTIN\Administrators as the machine record says, by
// default enabled for root only (always in an elevated process); BUILTIN\Guests when the
// record says so.
std::vector<TokenGroup> ProcessGroups() {
  std::vector<TokenGroup> groups = {{sec::MakeSid(1, {SECURITY_WORLD_RID}), kEnabledGroup},
                                    {sec::MakeSid(sec::kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}),
                                     kEnabledGroup}};
  // The setting is read afresh on each call, so a change to the machine record shows up in tokens
  // opened afterwards.
  const std::string administrators = gElevated.load()
                                         ? "enabled"
                                         : plat::MachineSetting("administrators", geteuid() == 0 ? "enabled" : "absent");
  const std::vector<BYTE> admins = sec::MakeSid(sec::kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  // "enabled" adds the group enabled and usable as owner, and "disabled" adds it as deny-only. Any
  // other value, such as "absent", leaves it out.
  if (administrators == "enabled") groups.push_back({admins, kEnabledGroup | SE_GROUP_OWNER});
  if (administrators == "disabled") groups.push_back({admins, SE_GROUP_USE_FOR_DENY_ONLY});
  if (plat::MachineSetting("guests", "absent") == "enabled")
    groups.push_back({sec::MakeSid(sec::kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS}), kEnabledGroup});
  return groups;
}

// A snapshot taken at OpenProcessToken of the access asked for, the app container and the groups,
// so later changes to the process do not reach a token already open.
class TokenObject final : public KernelObject {
 public:
  TokenObject(DWORD access, std::vector<BYTE> appContainer, std::vector<TokenGroup> groups)
      : access_(access), appContainer_(std::move(appContainer)), groups_(std::move(groups)) {}
  ObjectKind Kind() const override { return ObjectKind::Other; }

  DWORD Access() const { return access_; }
  const std::vector<BYTE>& AppContainer() const { return appContainer_; }
  const std::vector<TokenGroup>& Groups() const { return groups_; }

 private:
  DWORD access_;
  std::vector<BYTE> appContainer_;
  std::vector<TokenGroup> groups_;
};


bool IsProcessHandle(HANDLE process) {
  // The current-process pseudo handle counts as a process without a table lookup.
  if (process == GetCurrentProcess()) return true;
  const auto object = LookupHandle(process);
  return object != nullptr && object->Kind() == ObjectKind::Process;
}

// Copies `bytes` out under the size protocol of GetTokenInformation.
BOOL Deliver(const std::vector<BYTE>& bytes, LPVOID information, DWORD length, PDWORD returnLength) {
  const auto needed = static_cast<DWORD>(bytes.size());
  *returnLength = needed;
  if (information == nullptr || length < needed) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(information, bytes.data(), needed);
  return TRUE;
}

}  // namespace

bool AdministratorsEnabled() {
  const std::vector<BYTE> admins = sec::MakeSid(sec::kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  for (const TokenGroup& group : ProcessGroups())
    if (group.sid == admins) return (group.attributes & SE_GROUP_ENABLED) != 0;
  return false;
}

}  // namespace plat::detail

void plat::MarkElevatedProcess() { detail::gElevated.store(true); }

void plat::SetProcessAppContainer(PSID sid) {
  auto& state = detail::AppContainer();
  std::lock_guard guard(state.lock);
  // A null or invalid SID clears the app container.
  state.sid = sid != nullptr && detail::sec::ValidSid(sid) ? detail::sec::SidBytes(sid) : std::vector<BYTE>();
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  namespace detail = plat::detail;
  if (token == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only the current-process pseudo handle or a process handle from the table is accepted; the
  // output handle was already cleared, so every failure leaves it null.
  if (!detail::IsProcessHandle(process)) return plat::FailWith(ERROR_INVALID_HANDLE);
  // The tokens of the simulated processes are not the caller's to open.
  const auto object = plat::LookupHandleAs<detail::ProcessObject>(process);
  if (object != nullptr && object->Simulated()) return plat::FailWith(ERROR_ACCESS_DENIED);
  // A test stands for a token this process may not read.
  if (plat::MachineSetting("process_token", "") == "unreadable") return plat::FailWith(ERROR_ACCESS_DENIED);
  // The SID is copied under the lock so a concurrent SetProcessAppContainer cannot change it
  // mid-copy.
  std::vector<BYTE> appContainer;
  {
    auto& state = detail::AppContainer();
    std::lock_guard guard(state.lock);
    appContainer = state.sid;
  }
  *token = plat::InsertHandle(
      std::make_shared<detail::TokenObject>(desiredAccess, std::move(appContainer), detail::ProcessGroups()));
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information, DWORD length,
                         PDWORD returnLength) {
  namespace detail = plat::detail;
  const auto object = plat::LookupHandleAs<detail::TokenObject>(token);
  if (object == nullptr) return plat::FailWith(ERROR_INVALID_HANDLE);
  if (returnLength == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  // Query rights come from the access asked for at OpenProcessToken, so a token opened without
  // TOKEN_QUERY answers nothing.
  if ((object->Access() & TOKEN_QUERY) == 0) return plat::FailWith(ERROR_ACCESS_DENIED);
  const std::vector<BYTE>& sid = object->AppContainer();
  switch (informationClass) {
    case TokenIsAppContainer: {
      // A DWORD of 1 inside an app container and 0 outside.
      const DWORD inside = sid.empty() ? 0 : 1;
      std::vector<BYTE> bytes(sizeof(inside));
      std::memcpy(bytes.data(), &inside, sizeof(inside));
      return detail::Deliver(bytes, information, length, returnLength);
    }
    case TokenAppContainerSid: {
      // The record, then the SID it points at.
      std::vector<BYTE> bytes(sizeof(TOKEN_APPCONTAINER_INFORMATION));
      // Without an app container the answer is just the record, with a null pointer.
      bytes.insert(bytes.end(), sid.begin(), sid.end());
      if (!detail::Deliver(bytes, information, length, returnLength)) return FALSE;
      auto* record = static_cast<TOKEN_APPCONTAINER_INFORMATION*>(information);
      // The pointer is set after the copy because it must point into the caller's buffer, not into
      // the local vector.
      record->TokenAppContainer = sid.empty() ? nullptr : static_cast<BYTE*>(information) + sizeof(*record);
      return TRUE;
    }
    case TokenGroups: {
      // The records, then each group's SID.
      const auto& groups = object->Groups();
      // Example: two groups with SIDs of 12 and 16 bytes need the header up to Groups, two
      // SID_AND_ATTRIBUTES records, and then 28 bytes of SIDs.
      const std::size_t records = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
      std::vector<BYTE> bytes(records);
      for (const auto& group : groups) bytes.insert(bytes.end(), group.sid.begin(), group.sid.end());
      if (!detail::Deliver(bytes, information, length, returnLength)) return FALSE;
      auto* record = static_cast<TOKEN_GROUPS*>(information);
      record->GroupCount = static_cast<DWORD>(groups.size());
      BYTE* sid = static_cast<BYTE*>(information) + records;
      for (std::size_t i = 0; i < groups.size(); ++i) {
        // The SIDs follow one another in the same order as the groups.
        record->Groups[i].Sid = sid;
        record->Groups[i].Attributes = groups[i].attributes;
        sid += groups[i].sid.size();
      }
      return TRUE;
    }
    default:
      return plat::FailWith(ERROR_NOT_SUPPORTED);
  }
}
