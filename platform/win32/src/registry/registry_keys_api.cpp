/*
 * Implements the wide registry key calls: open, create, close, delete, enumerate, query, flush and
 * change notification. Each call runs through WithKey or WithSubKey, which bind the handle and
 * check the named rights before the work runs on the KeyObject. OpenKey serves both opening and
 * creating; a non-null createOptions selects creation and a write session. Deletions tell the
 * session before removing a key and then mark the parent changed. Handles come from Publish and
 * leave through RegCloseKey, which drops their watches first.
 */
#include <win32/registry/registry.h>
#include <win32/kernel/sync.h>
#include <winerror.h>

#include "registry/registry_api.h"

#include <algorithm>

using plat::reg::KeyObject;
using plat::reg::Session;

namespace plat::reg {
namespace {

// Takes `key` out of the tree; without `recursive` only a key with no sub-keys. Hive
// roots stay.
LONG DeleteKey(Session& session, Key& key, bool recursive) {
  // A key with no parent is a hive root and is refused, as is a key with sub-keys when the delete
  // is not recursive.
  Key* parent = key.Parent();
  if (parent == nullptr || (!recursive && !key.SubKeys().empty())) return ERROR_ACCESS_DENIED;
  // The session is told while the key is still in the tree, before Remove detaches it.
  session.Deleting(key);
  parent->Remove(key.Name());
  parent->lastWrite = Now();
  session.Changed(*parent, REG_NOTIFY_CHANGE_NAME);
  return ERROR_SUCCESS;
}

// The doomed key is opened with only view bits, so it asks for no access rights of its own.
LONG DeleteSubKey(HKEY key, std::u16string_view subKey, REGSAM view, bool recursive) {
  return WithSubKey(key, subKey, view, true, [&](Session& session, KeyObject& doomed) {
    // Only the first layer is removed, even when more layers were found.
    return DeleteKey(session, doomed.Target(), recursive);
  });
}

// Deletes the sub-keys and values of `key`.
void EmptyKey(Session& session, Key& key) {
  // Names are collected first because Remove changes the container being walked.
  std::vector<std::u16string> names;
  for (const auto& [name, child] : key.SubKeys()) names.push_back(name);
  for (const auto& name : names) {
    session.Deleting(*key.Find(name));
    key.Remove(name);
  }
  // One notification covers both the removed sub-keys and the cleared values.
  key.ReplaceValues({});
  key.lastWrite = Now();
  session.Changed(key, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
}

// Opens or creates `subKey` below `key` and gives the result a handle; a key it creates
// takes `security` when given.
LONG OpenKey(HKEY key, LPCWSTR subKey, REGSAM desired, PHKEY result, const DWORD* createOptions, LPCWSTR className,
             LPDWORD disposition, const std::vector<BYTE>* security = nullptr) {
  // Refused outright when `result` is null; otherwise it is cleared first, so any failure leaves
  // it null.
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (createOptions != nullptr && (*createOptions & REG_OPTION_CREATE_LINK) != 0) return ERROR_INVALID_PARAMETER;
  // Only creation takes the write session.
  return WithKey(key, createOptions != nullptr, 0, [&](Session& session, KeyObject& parent) {
    // A null sub-key opens the same key again as a new handle.
    const std::u16string_view sub = subKey != nullptr ? subKey : u"";
    std::shared_ptr<KeyObject> opened;
    DWORD made = REG_OPENED_EXISTING_KEY;
    const LONG error = createOptions != nullptr ? CreateBelow(session, parent, sub, desired, *createOptions,
                                                              className != nullptr ? className : u"", opened, made)
                                                : OpenBelow(session, parent, sub, desired, opened);
    if (error != ERROR_SUCCESS) return error;
    // Security is applied only to a key this call created; an existing key keeps its own.
    if (made == REG_CREATED_NEW_KEY && security != nullptr) {
      opened->Target().security = *security;
      session.Changed(opened->Target(), REG_NOTIFY_CHANGE_SECURITY);
    }
    *result = Publish(std::move(opened));
    // The disposition is written only on success.
    if (disposition != nullptr) *disposition = made;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

}  // namespace

HKEY Publish(std::shared_ptr<KeyObject> object) { return reinterpret_cast<HKEY>(InsertHandle(std::move(object))); }

// The buffer must hold the terminator: "Run" needs 4 characters. A length of 3 gives
// ERROR_MORE_DATA and leaves *length as it was; on success it becomes 3.
LONG CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void PutFileTime(PFILETIME out, std::uint64_t ticks) {
  if (out == nullptr) return;
  // The 64-bit tick count is split into the low and high halves of FILETIME.
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

}  // namespace plat::reg

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  return plat::reg::OpenKey(key, subKey, desired, result, nullptr, nullptr, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* attributes, PHKEY result, LPDWORD disposition) {
  std::vector<BYTE> security;
  // The caller's descriptor is parsed before any key is touched, so a bad one fails with nothing
  // created.
  if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    if (result != nullptr) *result = nullptr;
    if (const LONG error = plat::reg::CreationSecurity(attributes->lpSecurityDescriptor, security);
        error != ERROR_SUCCESS)
      return error;
  }
  // An empty result means no security is applied, and the key keeps the default.
  return plat::reg::OpenKey(key, subKey, desired, result, &options, keyClass, disposition,
                            security.empty() ? nullptr : &security);
}

LSTATUS RegOpenCurrentUser(REGSAM desired, PHKEY result) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, desired, result);
}

LSTATUS RegCloseKey(HKEY key) {
  // Predefined roots have no table entry, so closing one does nothing.
  if (plat::reg::PredefinedRoot(key)) return ERROR_SUCCESS;
  if (!plat::LookupHandleAs<KeyObject>(key)) return ERROR_INVALID_HANDLE;
  // The watches set through the handle fire as it closes.
  plat::reg::WithRegistry(false, [&](Session& session) {
    session.DropWatches(key);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  // The handle leaves the table only after its watches are dropped.
  plat::RemoveHandle(key);
  return ERROR_SUCCESS;
}

// Only binds the handle, so an invalid or deleted key still reports its error.
LSTATUS RegFlushKey(HKEY key) {
  // Every change is in its hive file once its call returns.
  return plat::reg::WithKey(key, false, 0, [](Session&, KeyObject&) { return static_cast<LONG>(ERROR_SUCCESS); });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteKeyExW(key, subKey, 0, 0); }

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD) {
  // A null name is refused; an empty name reaches DeleteSubKey and names the handle's own key.
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  // Only the WOW64 view bits of `desired` are used; the delete is non-recursive, so a key with
  // sub-keys is refused.
  return plat::reg::DeleteSubKey(key, subKey, desired & KEY_WOW64_RES, false);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  // With a sub-key name, the whole subtree including that key goes. Without one, the handle's key
  // is emptied but kept.
  if (subKey != nullptr && *subKey != 0) return plat::reg::DeleteSubKey(key, subKey, 0, true);
  return plat::reg::WithKey(key, true, 0, [](Session& session, KeyObject& object) {
    plat::reg::EmptyKey(session, object.Target());
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// A null name deletes the handle's own key with everything below it.
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return plat::reg::DeleteSubKey(key, subKey != nullptr ? subKey : u"", 0, true);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime) {
  return plat::reg::WithKey(key, false, KEY_ENUMERATE_SUB_KEYS, [&](Session&, KeyObject& object) {
    const auto keys = plat::reg::SubKeysOf(object);
    // SubKeysOf is rebuilt on every call, so indexes shift when keys change between calls.
    if (index >= keys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    const auto& child = *keys[index];
    // A class buffer given without a length fails in CopyName with ERROR_INVALID_PARAMETER.
    if (const LONG error = plat::reg::CopyName(child.Name(), name, nameLength); error != ERROR_SUCCESS) return error;
    if (keyClass != nullptr)
      if (const LONG error = plat::reg::CopyName(child.className, keyClass, classLength); error != ERROR_SUCCESS)
        return error;
    plat::reg::PutFileTime(lastWriteTime, child.lastWrite);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorLength, PFILETIME lastWriteTime) {
  return plat::reg::WithKey(key, false, KEY_QUERY_VALUE, [&](Session&, KeyObject& object) {
    const auto& target = object.Target();
    if (keyClass != nullptr)
      if (const LONG error = plat::reg::CopyName(target.className, keyClass, classLength); error != ERROR_SUCCESS)
        return error;
    const auto keys = plat::reg::SubKeysOf(object);
    const auto valueList = plat::reg::ValuesOf(object);
    // Name and class lengths are in characters; value size is in bytes.
    std::size_t longestName = 0, longestClass = 0, longestValueName = 0, largestValue = 0;
    for (const auto& child : keys) {
      longestName = std::max(longestName, child->Name().size());
      longestClass = std::max(longestClass, child->className.size());
    }
    for (const auto* value : valueList) {
      longestValueName = std::max(longestValueName, value->name.size());
      largestValue = std::max(largestValue, value->data.size());
    }
    std::vector<BYTE> descriptor;
    // The full descriptor is built only to report its size. A damaged one fails the call, and none
    // of the counts below are written.
    if (const LONG error = plat::reg::KeyDescriptor(target, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                                DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION,
                                                    descriptor);
        error != ERROR_SUCCESS)
      return error;
    // Each count is written only where the caller passed a pointer.
    const std::pair<LPDWORD, std::size_t> outputs[] = {{subKeys, keys.size()},
                                                       {maxSubKeyLength, longestName},
                                                       {maxClassLength, longestClass},
                                                       {values, valueList.size()},
                                                       {maxValueNameLength, longestValueName},
                                                       {maxValueLength, largestValue},
                                                       {securityDescriptorLength, descriptor.size()}};
    for (const auto& [out, value] : outputs)
      if (out != nullptr) *out = static_cast<DWORD>(value);
    plat::reg::PutFileTime(lastWriteTime, target.lastWrite);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
  constexpr DWORD kChanges =
      REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  // At least one change flag is required, and no bits other than the change flags and
  // REG_NOTIFY_THREAD_AGNOSTIC.
  if ((filter & kChanges) == 0 || (filter & ~(kChanges | REG_NOTIFY_THREAD_AGNOSTIC)) != 0)
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<plat::detail::EventBase> signal;
  // An asynchronous watch needs the caller's event: a null handle gives ERROR_INVALID_PARAMETER,
  // and any other non-event handle gives ERROR_INVALID_HANDLE.
  if (asynchronous) {
    signal = plat::LookupHandleAs<plat::detail::EventBase>(event);
    if (!signal) return event == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
  } else {
    signal = std::make_shared<plat::detail::EventObject>(true, false);
  }
  const LONG result = plat::reg::WithKey(key, false, KEY_NOTIFY, [&](Session& session, KeyObject& object) {
    // The watch is tied to the handle, which is how RegCloseKey finds and fires it.
    session.Watch(key, object.layers.front(), watchSubtree != FALSE, filter, signal);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  // Errors and asynchronous watches return at once.
  if (result != ERROR_SUCCESS || asynchronous) return result;
  // A synchronous watch returns once the change has happened.
  const std::shared_ptr<plat::Waitable> objects[] = {signal};
  // The wait has no timeout; it ends when a change, or the handle closing, fires the event.
  auto lock = plat::LockSync();
  plat::WaitForObjectsLocked(lock, objects, false, INFINITE);
  return ERROR_SUCCESS;
}
