// The service database of the machine root: each service's configuration, kept in the
// registry as at home, and its runtime status, kept in "platform/services.state" below
// the root so that every process on the root sees it.
#pragma once

#include "files/host_file_lock.h"
#include "kernel/process_mark.h"

#include <win32/text/casefold.h>
#include <winsvc.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::svc {

// ---- Configuration (HKLM "SYSTEM\CurrentControlSet\Services\<name>") -----------------
struct ServiceConfig {
  std::u16string name;  // as recorded
  DWORD type = 0;
  DWORD start = 0;
  DWORD errorControl = 0;
  DWORD tag = 0;
  std::u16string imagePath;
  std::u16string group;
  std::u16string objectName;
  std::u16string displayName;
  // Services, and groups with SC_GROUP_IDENTIFIERW before their names.
  std::vector<std::u16string> dependencies;
  bool markedForDelete = false;
};

// The service of that name (case-insensitive); nothing when there is none.
std::optional<ServiceConfig> ReadConfig(std::u16string_view name);
// Every service, in name order.
std::vector<ServiceConfig> ReadAllConfigs();
// Creates the service's key when `create` is set (ERROR_SERVICE_EXISTS when it exists)
// and writes every field of `config`.
LONG WriteConfig(const ServiceConfig& config, bool create);
// One optional value of the service's key: a text (REG_SZ), or removed when `text` is
// empty; or binary data, removed when empty.
LONG WriteTextValue(std::u16string_view name, const char16_t* valueName, std::u16string_view text);
LONG WriteBinaryValue(std::u16string_view name, const char16_t* valueName, const std::vector<BYTE>& data);
LONG WriteNumberValue(std::u16string_view name, const char16_t* valueName, DWORD value);
LONG DeleteConfig(std::u16string_view name);

// ---- Runtime status ---------------------------------------------------------------------
// A process that holds handles to a service.
struct Opener {
  DWORD handles = 0;
  std::uint64_t start = 0;  // as in ProcessMark
};

struct Runtime {
  SERVICE_STATUS status{};  // dwServiceType 0: the configured type
  ProcessMark process;      // the process that reported it; id 0: none
  std::map<DWORD, Opener> openers;  // by process id
};
using RuntimeTable = std::map<std::u16string, Runtime, LessNoCase>;

// The recorded table, without locking (the file is replaced whole). A status whose
// process has ended (or whose process id now names another process) reads as stopped
// with ERROR_PROCESS_ABORTED; handles of ended processes read as closed.
RuntimeTable ReadRuntime();

// What callers see of a service: its recorded status, or a service that never ran.
SERVICE_STATUS_PROCESS StatusOf(const RuntimeTable& table, const ServiceConfig& config);

// The root's service database, locked against every other writer (in this process and
// in others) for the object's lifetime. Nothing that takes the lock again (a control
// handler, a service main) may run while it is held. When the lock cannot be taken the
// transaction has failed: Locked() is false, the table is empty and Commit writes
// nothing; a writer then changes nothing and fails with ERROR_CANTWRITE.
class Transaction {
 public:
  Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool Locked() const { return lock_.Held(); }
  RuntimeTable& Table() { return table_; }
  // Writes the table back (temporary file, then rename); false when it cannot, or when
  // a record would not read back as it is (then nothing is written).
  bool Commit();

 private:
  detail::HostFileLock lock_;
  RuntimeTable table_;
};

// Removes a service marked for deletion once it is stopped and no process holds a
// handle to it.
void RemoveIfDoomed(std::u16string_view name);

}  // namespace plat::svc
