// The accounts every machine knows, and who the process is.
#pragma once

#include <win32/security/security.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

struct WellKnownAccount {
  std::vector<BYTE> sid;
  std::u16string name;
  std::u16string domain;
  SID_NAME_USE use;
};

// Everyone, INTERACTIVE, Authenticated Users, SYSTEM, Administrators, Users.
const std::vector<WellKnownAccount>& WellKnownAccounts();

// The SID of a text "S-1-<authority>-<sub-authority>..."; empty when it is not one.
std::vector<BYTE> SidFromText(std::u16string_view text);

// The SIDs an access check counts the process as: the machine's user (`userSid`, as
// text) and every well-known account. One process here stands for the service, which
// runs as SYSTEM, and the user's elevated programs alike.
std::vector<std::vector<BYTE>> ProcessIdentity(std::u16string_view userSid);

}  // namespace plat::detail
