/*
 * Builds binary SIDs in three ways: a fixed table of well-known accounts made once, a parser from
 * "S-1-..." text, and the list of SIDs a process counts as. SidFromText starts from a SID with no
 * sub-authorities made by sec::MakeSid. It then appends each parsed part and raises the count byte
 * at index 1. ProcessIdentity puts the parsed user SID first, when there is one, and then every
 * well-known account.
 */
#include "security/well_known_sids.h"

#include "security/security_bytes.h"

namespace plat::detail {
namespace {

constexpr std::uint64_t kWorldAuthority = 1;
// The largest 48-bit value, the most an identifier authority can hold.
constexpr std::uint64_t kLargestAuthority = 0xFFFFFFFFFFFFull;

// The decimal number at the start of `text`, which it then drops; nothing when there is
// none or it exceeds `limit`.
std::optional<std::uint64_t> TakeNumber(std::u16string_view& text, std::uint64_t limit) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') {
    value = value * 10 + (text[digits] - u'0');
    // Checked after each digit, so value stays at most limit*10+9 before the check, which cannot
    // overflow 64 bits for the 48-bit limit.
    if (value > limit) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

const std::vector<WellKnownAccount>& WellKnownAccounts() {
  using sec::kNtAuthority;
  using sec::MakeSid;
  // Built on the first call and kept for the rest of the process; every caller gets a reference to
  // this same vector.
  static const std::vector<WellKnownAccount> accounts = {
      {MakeSid(kWorldAuthority, {SECURITY_WORLD_RID}), u"Everyone", u"", SidTypeWellKnownGroup},
      {MakeSid(kNtAuthority, {SECURITY_INTERACTIVE_RID}), u"INTERACTIVE", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {MakeSid(kNtAuthority, {SECURITY_AUTHENTICATED_USER_RID}), u"Authenticated Users", u"NT AUTHORITY",
       SidTypeWellKnownGroup},
      {MakeSid(kNtAuthority, {SECURITY_LOCAL_SYSTEM_RID}), u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}), u"Administrators", u"BUILTIN",
       SidTypeAlias},
      {MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}), u"Users", u"BUILTIN",
       SidTypeAlias},
  };
  return accounts;
}

std::vector<BYTE> SidFromText(std::u16string_view text) {
  if (!text.starts_with(u"S-1-")) return {};
  text.remove_prefix(4);
  const auto authority = TakeNumber(text, kLargestAuthority);
  if (!authority) return {};
  // With no parts the count byte at index 1 starts at 0; the loop appends 4 bytes per part and
  // raises it, e.g. "S-1-5-32-544" gives authority 5, then 32 and 544, count 2.
  std::vector<BYTE> sid = sec::MakeSid(*authority, {});
  while (!text.empty()) {
    // Each further part must follow a dash. A trailing dash fails in TakeNumber, and a part past
    // SID_MAX_SUB_AUTHORITIES makes the whole result empty.
    if (text.front() != u'-' || sid[1] == SID_MAX_SUB_AUTHORITIES) return {};
    text.remove_prefix(1);
    const auto part = TakeNumber(text, 0xFFFFFFFFu);
    if (!part) return {};
    sid.resize(sid.size() + 4);
    sec::Put32(&sid[sid.size() - 4], static_cast<DWORD>(*part));
    ++sid[1];
  }
  return sid;
}

std::vector<std::vector<BYTE>> ProcessIdentity(std::u16string_view userSid) {
  std::vector<std::vector<BYTE>> sids;
  // A user text that does not parse is left out, and the well-known accounts are still returned.
  if (auto user = SidFromText(userSid); !user.empty()) sids.push_back(std::move(user));
  for (const auto& account : WellKnownAccounts()) sids.push_back(account.sid);
  return sids;
}

}  // namespace plat::detail
