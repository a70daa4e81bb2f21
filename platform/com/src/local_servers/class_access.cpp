#include "local_servers/class_access.h"

#include "activation/registry_text.h"

#include <win32/security/access_rule.h>
#include <win32/security/security.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace plat::com {
namespace {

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
  // COM_RIGHTS_EXECUTE (1), which GENERIC_EXECUTE and GENERIC_ALL stand for.
  return plat::AccessPermissionRule(descriptor, self, AccessNeeded{1, 0, 0, 1, 1});
}

PeerRule ClassPeerRule(REFCLSID clsid) {
  const auto appId = RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + BracedGuid(clsid), u"AppID");
  if (!appId) return &SameUserOrRoot;
  const auto permission = BinaryValue(u"AppID\\" + *appId, u"AccessPermission");
  if (!permission) return &SameUserOrRoot;
  return AccessPermissionRule(*permission, ::geteuid());
}

}  // namespace plat::com
