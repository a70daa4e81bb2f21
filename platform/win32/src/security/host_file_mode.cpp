/*
 * Narrows a file's host mode from its access list. Access entries that apply to the object itself
 * and name one of the any-user accounts are pooled into one allowed mask and one denied mask, with
 * generic rights expanded to file rights first. A right counts as granted only when it is allowed
 * and no such entry denies it, whatever the order of the entries. For example, mode 0755 with a
 * single entry allowing Everyone FILE_GENERIC_READ keeps read but loses execute for group and
 * others, giving 0744.
 */
#include "security/host_file_mode.h"

#include "security/security_bytes.h"
#include "security/well_known_sids.h"

#include <sys/stat.h>
#include <win32/files/file.h>

#include <algorithm>
#include <string_view>

namespace plat::detail {
namespace {

// Whether the SID names an account that stands for any user of the machine.
bool IsAnyUser(const std::vector<BYTE>& sid) {
  static constexpr std::u16string_view kAnyUser[] = {u"Everyone", u"Authenticated Users", u"Users", u"INTERACTIVE"};
  const auto& accounts = WellKnownAccounts();
  return std::any_of(accounts.begin(), accounts.end(), [&](const WellKnownAccount& account) {
    // An account is picked by its SID in the well-known table and then checked by name, so a SID
    // missing from the table never counts.
    return account.sid == sid &&
           std::find(std::begin(kAnyUser), std::end(kAnyUser), account.name) != std::end(kAnyUser);
  });
}

ACCESS_MASK MappedFileRights(ACCESS_MASK mask) {
  if ((mask & GENERIC_ALL) != 0) mask |= FILE_ALL_ACCESS;
  if ((mask & GENERIC_READ) != 0) mask |= FILE_GENERIC_READ;
  if ((mask & GENERIC_WRITE) != 0) mask |= FILE_GENERIC_WRITE;
  if ((mask & GENERIC_EXECUTE) != 0) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

}  // namespace

mode_t NarrowedHostMode(const DescriptorParts& parts, mode_t mode) {
  if ((parts.control & SE_DACL_PRESENT) == 0 || parts.dacl.empty()) return mode;
  const auto aces = sec::AceList(parts.dacl.data());
  // A list that does not parse leaves the mode as it is.
  if (!aces) return mode;
  ACCESS_MASK allowed = 0;
  ACCESS_MASK denied = 0;
  for (const sec::AceRef& ref : *aces) {
    const BYTE* bytes = parts.dacl.data() + ref.offset;
    if (!sec::IsAccessAce(bytes)) continue;
    const sec::AccessAce ace = sec::ReadAccessAce(bytes);
    if ((ace.flags & INHERIT_ONLY_ACE) != 0 || !IsAnyUser(ace.sid)) continue;
    (ace.type == ACCESS_ALLOWED_ACE_TYPE ? allowed : denied) |= MappedFileRights(ace.mask);
  }
  const ACCESS_MASK granted = allowed & ~denied;
  mode_t cleared = 0;
  if ((granted & FILE_READ_DATA) == 0) cleared |= S_IRGRP | S_IROTH;
  if ((granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0) cleared |= S_IWGRP | S_IWOTH;
  if ((granted & FILE_EXECUTE) == 0) cleared |= S_IXGRP | S_IXOTH;
  return mode & ~cleared;
}

}  // namespace plat::detail
