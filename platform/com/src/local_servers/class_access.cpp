#include "local_servers/class_access.h"

#include "activation/registry_text.h"

#include <win32/security/security.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace plat::com {
namespace {

// The rights that include COM_RIGHTS_EXECUTE.
constexpr DWORD kExecuteRights = 1 /* COM_RIGHTS_EXECUTE */ | GENERIC_EXECUTE | GENERIC_ALL;

// kOthers: every user but root, whom an entry that cannot be mapped to a user denies (the
// safe reading of "deny someone we cannot name").
enum class Who { kRoot, kSelf, kAnyone, kOthers };

struct Account {
  std::array<BYTE, 16> sid;
  std::size_t length;
  Who who;
};

// The well-known SIDs the rule understands, in their byte layout.
const Account kAccounts[] = {
    {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, 12, Who::kRoot},                        // SYSTEM
    {{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}, 16, Who::kRoot},      // Administrators
    {{1, 1, 0, 0, 0, 0, 0, 5, 10, 0, 0, 0}, 12, Who::kSelf},                        // SELF
    {{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 12, Who::kAnyone},                       // Everyone
    {{1, 1, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0}, 12, Who::kAnyone},                       // INTERACTIVE
    {{1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0}, 12, Who::kAnyone},                      // Authenticated Users
};

struct Entry {
  bool allows;
  Who who;
};

bool Names(Who who, const PeerCredentials& peer, uid_t self) {
  switch (who) {
    case Who::kRoot: return peer.uid == 0;
    case Who::kSelf: return peer.uid == self;
    case Who::kAnyone: return true;
    case Who::kOthers: return peer.uid != 0;
  }
  return false;
}

bool DeniesUnmapped(BYTE type) {
  return type == ACCESS_DENIED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The access entries of a whole descriptor that grant or deny execution to an account
// the rule understands; a denying one that names another account, or of a kind the rule
// cannot read, denies every user but root. Nothing when the descriptor has no DACL or a
// null one.
std::optional<std::vector<Entry>> EntriesOf(std::span<const BYTE> descriptor) {
  std::vector<BYTE> copy(descriptor.begin(), descriptor.end());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(copy.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr)
    return std::nullopt;
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return std::vector<Entry>{};
  std::vector<Entry> entries;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    ACE_HEADER header{};
    DWORD mask = 0;
    std::memcpy(&header, ace, sizeof header);
    std::memcpy(&mask, static_cast<const BYTE*>(ace) + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof mask);
    const bool plain = header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE;
    if (!plain && !DeniesUnmapped(header.AceType)) continue;
    if ((mask & kExecuteRights) == 0 || (header.AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allows = header.AceType == ACCESS_ALLOWED_ACE_TYPE;
    const Account* named = nullptr;
    if (plain) {
      PSID sid = static_cast<BYTE*>(ace) + offsetof(ACCESS_ALLOWED_ACE, SidStart);
      const std::size_t length = GetLengthSid(sid);
      for (const Account& account : kAccounts)
        if (account.length == length && std::memcmp(account.sid.data(), sid, length) == 0) named = &account;
    }
    if (named != nullptr) {
      entries.push_back({allows, named->who});
    } else if (!allows) {
      entries.push_back({false, Who::kOthers});
    }
  }
  return entries;
}

bool SameUserOrRoot(const PeerCredentials& peer) { return SameUser(peer) || peer.uid == 0; }

std::optional<std::vector<BYTE>> BinaryValue(std::u16string_view key, const char16_t* name) {
  RegistryKey opened;
  if (opened.Open(HKEY_CLASSES_ROOT, key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  const LONG sized = RegQueryValueExW(opened.get(), name, nullptr, &type, nullptr, &size);
  if (sized == ERROR_FILE_NOT_FOUND) return std::nullopt;
  // A value that is there but cannot be read allows nobody, as one that is no descriptor.
  std::vector<BYTE> bytes(size);
  if (sized != ERROR_SUCCESS || RegQueryValueExW(opened.get(), name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS)
    return std::vector<BYTE>{};
  bytes.resize(std::min<std::size_t>(size, bytes.size()));
  if (type != REG_BINARY) bytes.clear();  // of no use as a descriptor: allows nobody
  return bytes;
}

}  // namespace

PeerRule AccessPermissionRule(std::span<const BYTE> descriptor, uid_t self) {
  if (!IsWholeSelfRelativeDescriptor(descriptor)) return [](const PeerCredentials&) { return false; };
  const auto entries = EntriesOf(descriptor);
  if (!entries) return [](const PeerCredentials&) { return true; };
  return [entries = *entries, self](const PeerCredentials& peer) {
    for (const Entry& entry : entries)
      if (Names(entry.who, peer, self)) return entry.allows;
    return false;
  };
}

PeerRule ClassPeerRule(REFCLSID clsid) {
  const auto appId = RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + BracedGuid(clsid), u"AppID");
  if (!appId) return &SameUserOrRoot;
  const auto permission = BinaryValue(u"AppID\\" + *appId, u"AccessPermission");
  if (!permission) return &SameUserOrRoot;
  return AccessPermissionRule(*permission, ::geteuid());
}

}  // namespace plat::com
