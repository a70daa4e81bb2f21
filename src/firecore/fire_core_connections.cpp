// The open connections and listening endpoints, with the paths of their processes.
#include "firecore/fire_core.h"

#include "shared/net/fire_address.h"
#include "shared/base/scoped_handle.h"

#include <comdef.h>

#include <new>

namespace {

// Process ids 0 and 4 get fixed names and are never opened.
constexpr ULONGLONG kIdleProcess = 0;
constexpr ULONGLONG kSystemProcessId = 4;
// Counted in characters, with the terminator included.
constexpr DWORD kImagePathCapacity = 260;  // at most 259 characters

// Swaps the two bytes of a 16-bit value; for example, 0x3500 becomes 0x0035, which is 53.
USHORT HostOrder(USHORT networkPort) { return static_cast<USHORT>((networkPort << 8) | (networkPort >> 8)); }

// The full image name of a running process; empty when it cannot be opened or asked.
std::u16string QueryImagePath(ULONGLONG processId) {
  const Fennrock::CScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
  if (!process.valid()) return {};
  WCHAR path[kImagePathCapacity] = {};
  DWORD size = kImagePathCapacity;
  // On success, size is the number of characters written, not counting the terminator, so the
  // string gets the exact length.
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
  return std::u16string(path, size);
}

// Each row of a table of the core, loaded and refreshed first, as one record: `fill` sets
// what the table knows of the row, then the path of its process (cached in `paths`).
template <class Table, class Fill>
void ReadTable(Table& loaded, HvxFire::IControl* control, std::vector<FireCoreConnectionInfo>& connections,
               std::map<ULONGLONG, std::u16string>& paths, Fill fill) {
  // A table that fails to load adds no rows and reports nothing.
  if (!loaded.Load(control)) return;
  auto& table = *loaded.Get();
  table.Refresh();
  for (DWORD index = 0, count = table.GetCount(); index < count; ++index) {
    FireCoreConnectionInfo info;
    fill(table, index, info);
    // A process that owns many rows is asked for its path once per call, through paths.
    info.processPath = CFireCore::GetProcessImagePath(table.GetProcessId(index), paths);
    connections.push_back(std::move(info));
  }
}

}  // namespace

std::u16string CFireCore::GetEventProcessPath(HvxFire::IEventLog* event) {
  ULONGLONG length = 0;
  const WCHAR* path = event->GetImagePath(&length);
  return path != nullptr ? std::u16string(path, static_cast<std::size_t>(length)) : std::u16string();
}

// A failed lookup is cached as an empty string too, so it is not retried while the same map is in
// use.
std::u16string CFireCore::GetProcessImagePath(ULONGLONG processId, std::map<ULONGLONG, std::u16string>& pathCache) {
  if (processId == kIdleProcess) return u"System Idle Process";
  if (processId == kSystemProcessId) return u"System";
  const auto cached = pathCache.find(processId);
  if (cached != pathCache.end()) return cached->second;
  return pathCache.emplace(processId, QueryImagePath(processId)).first->second;
}

// Appends to connections without clearing it: the connection table's rows come first, then the
// endpoint rows when asked for. Both tables are read through a control reference taken under the
// interface lock.
bool CFireCore::GetConnections(std::vector<FireCoreConnectionInfo>& connections, BOOL includeEndpoints) {
  try {
    std::map<ULONGLONG, std::u16string> paths;
    CHvxBase<HvxFire::IControl> control;
    ShareControl(control);
    CHvxConnectionTable connectionTable;
    ReadTable(connectionTable, control.Get(), connections, paths,
              [](HvxFire::IConnectionTable& table, DWORD index, FireCoreConnectionInfo& info) {
                info.kind = kFireConnectionKindConnection;
                info.connectionId = table.GetConnectionId(index);
                info.firstCounter = table.GetFirstByteCount(index);
                info.secondCounter = table.GetSecondByteCount(index);
                info.remoteAddress = FireAddressToString(table.GetRemoteAddress(index));
                // A set direction flag means not listening: a listening row reports its first
                // port, any other row its second.
                info.listening = table.GetDirectionFlag(index) ? FALSE : TRUE;
                info.port = HostOrder(info.listening ? table.GetFirstPort(index) : table.GetSecondPort(index));
              });
    CHvxOpenedEndpointTable endpointTable;
    if (includeEndpoints)
      ReadTable(endpointTable, control.Get(), connections, paths,
                [](HvxFire::IOpenedEndpointTable& table, DWORD index, FireCoreConnectionInfo& info) {
                  info.kind = kFireConnectionKindEndpoint;
                  info.connectionId = table.GetEndpointId(index);
                  info.listening = TRUE;
                  info.port = HostOrder(table.GetPort(index));
                });
  } catch (const std::bad_alloc&) {
    // An allocation failure becomes a thrown COM error, so the function either returns true or
    // throws.
    _com_issue_error(E_OUTOFMEMORY);
  }
  return true;
}
