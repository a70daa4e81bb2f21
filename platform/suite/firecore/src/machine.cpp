/*
 * Keeps one process-wide state bound to the machine root, reading its policy tree from a snapshot
 * file under that root and writing it back through a temporary file and a rename. bindLock_ covers
 * binding, unloading and saving, and is always taken before the data lock that WithData takes.
 * SaveChanges writes only when the saver's change count differs from savedChanges_. TakeUpRoot
 * clears everything held for the old root, republishes processes, then reads the new root's saved
 * tree.
 */
#include "machine.h"

#include "snapshot.h"

#include <win32/system/debug_output.h>
#include <win32/files/machine.h>
#include <win32/kernel/sync.h>
#include <win32/text/utf.h>

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace hvxfwctl {
namespace {

// Every save and read goes through root/platform/firecore.tree.
std::filesystem::path SnapshotFile(const std::filesystem::path& root) { return root / "platform" / "firecore.tree"; }

// Writes to the target's path with .tmp appended, then renames it over the target, so the snapshot
// is replaced whole; ERROR_PATH_NOT_FOUND when the directories cannot be made, ERROR_WRITE_FAULT
// when the write or rename fails.
DWORD WriteFileWhole(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return ERROR_PATH_NOT_FOUND;
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return ERROR_WRITE_FAULT;
  }
  std::filesystem::rename(temporary, file, error);
  return error ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
}

}  // namespace

Machine& Machine::Get() {
  static Machine machine;
  return machine;
}

// The saver and callbacks stop before teardown; emptying the rows lets PublishProcesses take out
// every process this machine put on the platform.
Machine::~Machine() {
  saver_.Stop();
  callbacks_.WaitAll();
  sink_.Unregister();
  // The rows last while the library is loaded, and their processes with them.
  WithData([](MachineData& data) {
    data.connections.clear();
    data.endpoints.clear();
  });
  PublishProcesses();
}

void Machine::OnLoad() {
  std::lock_guard bind(bindLock_);
  const auto root = plat::MachineRoot();
  // A changed root takes up that root's state; the same root after an unload reads its saved tree
  // back in.
  if (root != root_) {
    TakeUpRoot(root);
  } else if (unloaded_) {
    ReadSavedTree();
  }
  unloaded_ = false;
}

void Machine::OnControlFetched() {
  std::lock_guard bind(bindLock_);
  const auto root = plat::MachineRoot();
  if (root != root_) TakeUpRoot(root);
}

DWORD Machine::OnUnload() {
  // The saver's callback is SaveChanges, which takes bindLock_ itself, so the saver is stopped
  // before this lock is held.
  saver_.Stop();  // what it has not saved yet is saved here
  std::lock_guard bind(bindLock_);
  unloaded_ = true;
  if (root_.empty()) return ERROR_SUCCESS;
  return SaveLocked();
}

DWORD Machine::SaveChanges() {
  std::lock_guard bind(bindLock_);
  // Once unloaded the tree is the saved one; a root that is gone gets nothing written.
  std::error_code error;
  // With equal counts, say 7 and 7, nothing changed since the last save or read and no file is
  // written.
  if (unloaded_ || root_.empty() || saver_.Changes() == savedChanges_ || !std::filesystem::is_directory(root_, error))
    return ERROR_SUCCESS;
  return SaveLocked();
}

DWORD Machine::SaveLocked() {
  savedChanges_ = saver_.Changes();
  const std::string text =
      WithData([](MachineData& data) { return WriteSnapshot(data.tree, data.maxPointProductReplyTime); });
  return WriteFileWhole(SnapshotFile(root_), text);
}

void Machine::Reset() {
  std::lock_guard bind(bindLock_);
  TakeUpRoot(plat::MachineRoot());
  unloaded_ = false;
}

void Machine::TakeUpRoot(const std::filesystem::path& root) {
  // Callbacks under way finish before the sink is unregistered and the state is cleared.
  callbacks_.WaitAll();
  sink_.Unregister();
  events_.Clear();
  calls_.Clear();
  root_ = root;
  WithData([](MachineData& data) {
    data = MachineData{};
    data.adapters = std::make_shared<const std::vector<Adapter>>(DefaultAdapters());
  });
  PublishProcesses();
  ReadSavedTree();
}

void Machine::PublishProcesses() {
  std::lock_guard guard(dataLock_);
  // Rows without an image are skipped; a later row with the same process id wins, endpoints over
  // connections. With published {4, 8} and rows naming 8 and 12, 4 is removed and 8 and 12 are
  // set; an id is remembered only when the platform accepts it.
  std::map<DWORD, std::u16string> named;
  const auto take = [&](const auto& rows) {
    for (const auto& row : rows)
      if (!row.imagePath.empty()) named[static_cast<DWORD>(row.processId)] = row.imagePath;
  };
  take(data_.connections);
  take(data_.endpoints);
  for (const DWORD id : published_)
    if (!named.contains(id)) plat::RemoveSimulatedProcess(id);
  published_.clear();
  for (const auto& [id, image] : named)
    if (plat::SetSimulatedProcess(id, image)) published_.insert(id);
}

void Machine::ReadSavedTree() {
  savedChanges_ = saver_.Changes();  // what is read here is saved already
  Recorded recorded;
  recorded.maxPointProductReplyTime = kDefaultMaxPointProductReplyTime;
  const auto file = SnapshotFile(root_);
  std::ifstream in(file, std::ios::binary);
  // A missing file leaves an empty tree with the default reply time; a file that does not read is
  // reported and gives the same.
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!ReadSnapshot(text.str(), recorded, error)) {
      OutputDebugStringW(plat::Utf8ToUtf16("hvxfwctl: the saved tree " + file.string() + " does not read (" + error +
                                           "); the core starts empty\n")
                             .c_str());
      recorded = Recorded{};
      recorded.maxPointProductReplyTime = kDefaultMaxPointProductReplyTime;
    }
  }
  WithData([&](MachineData& data) {
    data.tree = std::move(recorded.tree);
    data.maxPointProductReplyTime = recorded.maxPointProductReplyTime;
  });
}

}  // namespace hvxfwctl
