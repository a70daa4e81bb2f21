// Helpers shared by the registry calls.
#pragma once

#include <win32/threads/filetime.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "registry/registry_handle.h"
#include "security/security_descriptor.h"

#include <optional>
#include <string_view>
#include <vector>

namespace plat::reg {

// Runs `work(Session&, KeyObject&)` on the key behind `key`, which must hold the rights
// `needed`; `write` as for WithRegistry.
template <class Work>
LONG WithKey(HKEY key, bool write, REGSAM needed, Work&& work) {
  return WithRegistry(write, [&](Session& session) -> LONG {
    std::shared_ptr<KeyObject> object;
    if (const LONG error = Bind(session, key, needed, object); error != ERROR_SUCCESS) return error;
    return work(session, *object);
  });
}

// The same for the key `subKey` below `key` (an empty name: `key` itself), opened with
// the view bits of `view`.
template <class Work>
LONG WithSubKey(HKEY key, std::u16string_view subKey, REGSAM view, bool write, Work&& work) {
  return WithKey(key, write, 0, [&](Session& session, KeyObject& parent) -> LONG {
    std::shared_ptr<KeyObject> object;
    if (const LONG error = OpenBelow(session, parent, subKey, view, object); error != ERROR_SUCCESS) return error;
    return work(session, *object);
  });
}

// Gives `object` a handle.
HKEY Publish(std::shared_ptr<KeyObject> object);

// A copy of the value `name` of the key `subKey` below `key` (opened with the view bits
// of `view`).
LONG ReadValueCopy(HKEY key, std::u16string_view subKey, std::u16string_view name, REGSAM view, DWORD& type,
                   std::vector<BYTE>& data);

// Hands value data out as the query calls do: the type whenever asked; with no buffer
// only the size; ERROR_MORE_DATA with the size needed when the buffer is short.
LONG DeliverValue(DWORD type, const std::vector<BYTE>& bytes, LPDWORD typeOut, LPBYTE data, LPDWORD size);

// Copies `name` and its terminator into a buffer of `*length` characters, setting
// `*length` to the name's length; ERROR_MORE_DATA when it does not fit.
LONG CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD length);

// The key's security descriptor (the default one until its security is set); nothing
// when the descriptor kept for the key does not read back whole (a damaged hive).
std::optional<detail::DescriptorParts> SecurityOf(const Key& key);

// The key's security descriptor in self-relative form, with the parts `information`
// asks for (OWNER_/GROUP_/DACL_/SACL_SECURITY_INFORMATION); ERROR_REGISTRY_CORRUPT
// when it is damaged.
LONG KeyDescriptor(const Key& key, SECURITY_INFORMATION information, std::vector<BYTE>& descriptor);

// The security a key created with `descriptor` (a caller's, in either form) keeps: the parts
// it holds over those every new key has; ERROR_INVALID_SECURITY_DESCR when it is none.
LONG CreationSecurity(const void* descriptor, std::vector<BYTE>& security);

void PutFileTime(PFILETIME out, std::uint64_t ticks);

}  // namespace plat::reg
