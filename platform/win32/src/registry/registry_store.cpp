#include "registry/registry_store.h"

#include <win32/threads/clock.h>
#include <win32/files/machine.h>
#include <win32/base/no_destructor.h>
#include <win32/registry/registry.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <win32/system/system_log.h>

#include "files/host_file_lock.h"
#include "files/host_file_replace.h"
#include "registry/registry_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>

namespace plat::reg {
namespace {

constexpr std::string_view kDefaultUserSid = "S-1-5-21-3623811015-3361044348-30300820-1001";

// The largest hive file read: a larger one is not a hive this registry wrote.
constexpr std::size_t kMaxHiveFile = std::size_t{256} << 20;
// The most damaged lines of one hive noted one by one in the system log.
constexpr std::size_t kDamageNotes = 20;

// Which version of a hive file we know. File times are coarse and inodes are reused,
// so the generation written into the file tells the versions apart; the rest catches
// files edited by hand.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::string generation;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return {true, st.st_ino, 0, 0, "not a file"};
  char start[64];
  const auto n = ::pread(fd, start, sizeof start, 0);
  return {true, st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          HiveGeneration(std::string_view(start, n > 0 ? static_cast<std::size_t>(n) : 0))};
}

// Unique per save: the process id keeps apart processes forked with the same generator.
std::string NewGeneration() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, "%d-%016llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(random()));
  return text;
}

struct Hive {
  explicit Hive(const char* hiveName) : name(hiveName) {}
  const char* name;
  std::shared_ptr<Key> root;
  FileStamp stamp;
  bool dirty = false;
};

struct WatchEntry {
  const void* owner;
  std::shared_ptr<Key> key;
  bool subtree;
  DWORD filter;
  std::shared_ptr<detail::EventBase> event;
};

void EnsurePath(Key& root, std::initializer_list<std::u16string_view> path) {
  Key* key = &root;
  for (const auto name : path) {
    auto child = key->Find(name);
    if (!child) {
      child = std::make_shared<Key>(std::u16string(name));
      child->lastWrite = GetClock().SystemTimeTicks();
      key->Adopt(child);
    }
    key = child.get();
  }
}

class Store final : public Session {
 public:
  std::mutex lock;

  std::shared_ptr<Key> Root(HiveId hive) override { return hives_[static_cast<int>(hive)].root; }
  const std::u16string& UserSid() const override { return sid_; }

  void Changed(Key& key, DWORD filter) override {
    if (!key.isVolatile) HiveOf(key).dirty = true;
    Notify(key, filter);
  }

  void Notify(Key& key, DWORD filter) {
    Fire([&](const WatchEntry& w) {
      return (w.filter & filter) != 0 && (w.key.get() == &key || (w.subtree && IsAtOrBelow(&key, w.key.get())));
    });
  }

  void Deleting(Key& key) override {
    Fire([&](const WatchEntry& w) { return IsAtOrBelow(w.key.get(), &key); });
  }

  void Watch(const void* owner, std::shared_ptr<Key> key, bool subtree, DWORD filter,
             std::shared_ptr<detail::EventBase> event) override {
    watches_.push_back({owner, std::move(key), subtree, filter, std::move(event)});
  }

  void DropWatches(const void* owner) override {
    Fire([&](const WatchEntry& w) { return w.owner == owner; });
  }

  // Brings every hive up to date with its file (loading it the first time).
  LONG Refresh() {
    const auto root = MachineRoot();
    if (root != machineRoot_) Reset(root);
    for (auto& hive : hives_)
      if (const LONG error = RefreshHive(hive); error != ERROR_SUCCESS) return error;
    return ERROR_SUCCESS;
  }

  LONG SaveChanged() {
    LONG result = ERROR_SUCCESS;
    for (auto& hive : hives_) {
      if (!hive.dirty) continue;
      hive.dirty = false;
      if (!SaveHive(hive)) result = ERROR_REGISTRY_IO_FAILED;
    }
    return result;
  }

  std::filesystem::path Folder() const { return machineRoot_ / "registry"; }

  // Forgets everything; the next use loads the hives of `root` from their files.
  void Reset(const std::filesystem::path& root) {
    for (auto& hive : hives_) {
      if (hive.root) hive.root->MarkDeleted();
      hive.root.reset();
      hive.stamp = {};
      hive.dirty = false;
    }
    watches_.clear();
    machineRoot_ = root;
    sid_ = Utf8ToUtf16(MachineSettingName("user_sid", kDefaultUserSid));
  }

  void DropVolatileKeys() {
    for (auto& hive : hives_)
      if (hive.root) DropVolatileBelow(*hive.root);
  }

 private:
  template <class Match>
  void Fire(Match&& match) {
    auto lock = LockSync();
    std::erase_if(watches_, [&](const WatchEntry& w) {
      if (!match(w)) return false;
      w.event->SetLocked();
      return true;
    });
  }

  Hive& HiveOf(const Key& key) {
    const Key* top = &key;
    while (top->Parent() != nullptr) top = top->Parent();
    return top == hives_[0].root.get() ? hives_[0] : hives_[1];
  }

  std::filesystem::path FileOf(const Hive& hive) const { return Folder() / (std::string(hive.name) + ".reg"); }

  void EnsureSkeleton(Hive& hive) {
    if (&hive == &hives_[0]) {
      EnsurePath(*hive.root, {u"SOFTWARE", u"Classes"});
      EnsurePath(*hive.root, {u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"});
    } else {
      EnsurePath(*hive.root, {u".DEFAULT"});
      EnsurePath(*hive.root, {sid_, u"Software", u"Classes"});
    }
  }

  LONG RefreshHive(Hive& hive) {
    const auto file = FileOf(hive);
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() && errno != ENOENT) return ERROR_REGISTRY_IO_FAILED;
    const FileStamp stamp = StampOf(fd.get());
    if (hive.root && stamp == hive.stamp) return ERROR_SUCCESS;

    std::shared_ptr<Key> fresh;
    if (stamp.exists) {
      std::string text;
      const int error = detail::ReadHostFile(file, kMaxHiveFile, text);
      if (error != 0 && error != EFBIG && error != EISDIR) return ERROR_REGISTRY_IO_FAILED;
      HiveText read = error == 0 ? ReadHive(text) : HiveText{nullptr, {{0, "a file that is no hive"}}};
      fresh = read.damage.empty() ? std::move(read.root) : Recover(hive, text, std::move(read));
    } else {
      fresh = LastGoodCopy(hive, "the hive file is missing");
      if (!fresh) fresh = std::make_shared<Key>();
    }
    if (hive.root)
      Merge(*hive.root, *fresh);
    else
      hive.root = std::move(fresh);
    hive.stamp = stamp;
    EnsureSkeleton(hive);
    return ERROR_SUCCESS;
  }

  // A damaged hive file: noted in the system log and kept beside the hive as
  // "<hive>.reg.bad"; the registry goes on with the last good copy when there is one
  // that reads whole, else with what could be read of the file.
  std::shared_ptr<Key> Recover(Hive& hive, const std::string& text, HiveText read) {
    const std::string source = std::string("registry ") + hive.name;
    for (std::size_t i = 0; i < read.damage.size() && i < kDamageNotes; ++i)
      LogSystemEvent(source, (read.damage[i].line == 0 ? std::string("damaged file: ")
                                                      : "damaged line " + std::to_string(read.damage[i].line) + ": ") +
                                 read.damage[i].what);
    if (read.damage.size() > kDamageNotes)
      LogSystemEvent(source, std::to_string(read.damage.size() - kDamageNotes) + " more damaged lines");
    const auto kept = FileOf(hive).string() + ".bad";
    if (!text.empty() && detail::ReplaceHostFile(kept, text) == 0)
      LogSystemEvent(source, "the damaged file is kept as " + kept);
    if (auto good = LastGoodCopy(hive, "the hive file is damaged")) return good;
    LogSystemEvent(source, "no good copy: the keys and values that could be read are loaded");
    return read.root ? std::move(read.root) : std::make_shared<Key>();
  }

  // The copy of the hive written with its last save ("<hive>.reg.last"), when there is
  // one that reads whole.
  std::shared_ptr<Key> LastGoodCopy(Hive& hive, std::string_view why) {
    std::string text;
    const auto copy = LastGoodPath(hive);
    if (detail::ReadHostFile(copy, kMaxHiveFile, text) == 0) {
      HiveText read = ReadHive(text);
      if (read.damage.empty()) {
        LogSystemEvent(std::string("registry ") + hive.name, std::string(why) + ": loaded from " + copy.string());
        return std::move(read.root);
      }
    }
    return nullptr;
  }

  // Takes over what another process wrote, keeping the keys (open handles name them)
  // and this process's volatile keys; watches see the changes.
  void Merge(Key& live, Key& fresh) {
    if (live.Values() != fresh.Values()) {
      live.ReplaceValues(fresh.Values());
      Notify(live, REG_NOTIFY_CHANGE_LAST_SET);
    }
    if (live.security != fresh.security) {
      live.security = fresh.security;
      Notify(live, REG_NOTIFY_CHANGE_SECURITY);
    }
    live.className = fresh.className;
    live.lastWrite = fresh.lastWrite;
    std::vector<std::u16string> gone;
    for (const auto& [name, child] : live.SubKeys())
      if (!child->isVolatile && !fresh.Find(name)) gone.push_back(name);
    for (const auto& name : gone) {
      Deleting(*live.Find(name));
      live.Remove(name);
      Notify(live, REG_NOTIFY_CHANGE_NAME);
    }
    for (const auto& [name, child] : fresh.SubKeys()) {
      if (auto mine = live.Find(name)) {
        mine->isVolatile = false;
        Merge(*mine, *child);
      } else {
        live.Adopt(child);
        Notify(live, REG_NOTIFY_CHANGE_NAME);
      }
    }
  }

  // Writes the hive whole (flushed to disk, folder and all) and then its last good copy.
  // Temporary files of writers that were killed are swept first.
  bool SaveHive(Hive& hive) {
    std::error_code ec;
    std::filesystem::create_directories(Folder(), ec);
    const auto file = FileOf(hive);
    const auto copy = LastGoodPath(hive);
    for (const auto& target : {file, copy, std::filesystem::path(file.string() + ".bad")})
      detail::SweepStaleTemporaries(target);
    const auto text = WriteHive(*hive.root, hive.name, NewGeneration());
    if (detail::ReplaceHostFile(file, text) != 0) return false;
    const UniqueFd saved(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    hive.stamp = StampOf(saved.get());
    if (detail::ReplaceHostFile(copy, text) != 0)
      LogSystemEvent(std::string("registry ") + hive.name, "the last good copy could not be written");
    return true;
  }

  std::filesystem::path LastGoodPath(const Hive& hive) const { return FileOf(hive).string() + ".last"; }

  void DropVolatileBelow(Key& key) {
    std::vector<std::u16string> doomed;
    for (const auto& [name, child] : key.SubKeys()) {
      if (child->isVolatile)
        doomed.push_back(name);
      else
        DropVolatileBelow(*child);
    }
    for (const auto& name : doomed) {
      Deleting(*key.Find(name));
      key.Remove(name);
    }
  }

  std::array<Hive, 2> hives_{Hive{"HKEY_LOCAL_MACHINE"}, Hive{"HKEY_USERS"}};
  std::vector<WatchEntry> watches_;
  std::filesystem::path machineRoot_;
  std::u16string sid_;
};

Store& TheStore() {
  static NoDestructor<Store> store;
  static const bool hooked = [] {
    OnMachineRootChanged([] {
      auto& s = *store;
      std::lock_guard guard(s.lock);
      s.Reset({});
    });
    return true;
  }();
  static_cast<void>(hooked);
  return store.get();
}

}  // namespace

LONG WithRegistry(bool write, const std::function<LONG(Session&)>& work) {
  auto& store = TheStore();
  std::lock_guard guard(store.lock);
  // Orders the writers of one machine root's registry across processes.
  std::optional<detail::HostFileLock> fileLock;
  if (write) {
    fileLock.emplace(MachineRoot() / "registry" / ".lock");
    if (!fileLock->Held()) return ERROR_REGISTRY_IO_FAILED;
  }
  // Nothing is thrown out of a registry call: memory that runs out fails the call.
  try {
    if (const LONG error = store.Refresh(); error != ERROR_SUCCESS) return error;
    const LONG result = work(store);
    const LONG saved = write ? store.SaveChanged() : ERROR_SUCCESS;
    return result != ERROR_SUCCESS ? result : saved;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace plat::reg

namespace plat::detail {
void DropGlobalAtoms();  // global_atoms.cpp
}  // namespace plat::detail

void plat::SimulateMachineRestart() {
  plat::detail::DropGlobalAtoms();
  reg::WithRegistry(false, [](reg::Session& session) {
    static_cast<reg::Store&>(session).DropVolatileKeys();
    return ERROR_SUCCESS;
  });
}
