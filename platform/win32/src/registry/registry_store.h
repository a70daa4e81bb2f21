// The registry of the current machine root: its hives in memory, kept in step with
// their files (another process on the same root may change them), and the change
// notifications waiting on its keys. Everything here runs under the registry lock,
// inside WithRegistry.
#pragma once

#include <win32/base/types.h>

#include "registry/registry_tree.h"
#include "kernel/sync_objects.h"

#include <functional>
#include <memory>

namespace plat::reg {

enum class HiveId { Machine, Users };  // HKEY_LOCAL_MACHINE, HKEY_USERS

class Session {
 public:
  virtual ~Session() = default;
  virtual std::shared_ptr<Key> Root(HiveId hive) = 0;
  // The current user's name below HKEY_USERS (a SID).
  virtual const std::u16string& UserSid() const = 0;
  // `key` changed in the ways `filter` says (REG_NOTIFY_CHANGE_ bits): its hive is
  // saved after the write, and watches on the key (or above it, for sub-tree watches)
  // fire.
  virtual void Changed(Key& key, DWORD filter) = 0;
  // `key` is about to leave the tree: watches on it and below it fire.
  virtual void Deleting(Key& key) = 0;
  // Arms a one-shot watch; `owner` identifies the handle it came through.
  virtual void Watch(const void* owner, std::shared_ptr<Key> key, bool subtree, DWORD filter,
                     std::shared_ptr<detail::EventBase> event) = 0;
  // The handle `owner` closes: its watches fire and go.
  virtual void DropWatches(const void* owner) = 0;
};

// Runs `work` on the loaded, up-to-date registry and returns its result. A write runs
// under the machine root's registry file lock and saves each hive that `work` changed
// (ERROR_REGISTRY_IO_FAILED when that fails, or when a hive file cannot be read). A
// damaged hive file is noted in the system log and kept as "<hive>.reg.bad"; the hive
// then comes from its last good copy ("<hive>.reg.last", written with every save), or
// when there is none that reads whole, from what could be read of the file.
LONG WithRegistry(bool write, const std::function<LONG(Session&)>& work);

}  // namespace plat::reg
