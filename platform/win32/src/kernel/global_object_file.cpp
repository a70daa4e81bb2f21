#include "kernel/global_object_file.h"

#include "files/private_folder.h"
#include "kernel/futex.h"

#include <win32/base/no_destructor.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace plat::detail {
namespace {

// "PTXO", mixed with the state's size so that a build with another layout never takes
// the file of this one for its own.
constexpr std::uint32_t kMagic = 0x4F585450u ^ static_cast<std::uint32_t>(sizeof(SharedObjectState));
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0600;

void* MapState(int file) {
  void* map = ::mmap(nullptr, sizeof(SharedObjectState), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  return map == MAP_FAILED ? nullptr : map;
}

bool KnownKind(std::uint32_t kind) {
  return kind == static_cast<std::uint32_t>(ObjectKind::Event) || kind == static_cast<std::uint32_t>(ObjectKind::Mutex);
}

void InitLock(pthread_mutex_t& lock) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// The object files this process holds. The fork handlers hold the lock across the fork,
// so no file comes or goes meanwhile.
struct HeldFiles {
  std::mutex lock;
  std::vector<GlobalObjectFile*> files;
};

HeldFiles& Files() {
  static NoDestructor<HeldFiles> files;
  return files.get();
}

// The open file behind `fd` opened anew, with a shared lock of its own.
UniqueFd NewHold(int fd) {
  UniqueFd hold(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC));
  if (hold.valid() && ::flock(hold.get(), LOCK_SH | LOCK_NB) != 0) hold.reset();
  return hold;
}

}  // namespace

bool LockState(SharedObjectState& state) {
  const int result = pthread_mutex_lock(&state.lock);
  if (result != EOWNERDEAD) return result == 0;
  // A holder that died left the state as it was between two of its steps, each of which
  // leaves it whole, but perhaps changed without its waiters told.
  pthread_mutex_consistent(&state.lock);
  AnnounceChange(state);
  return true;
}

void UnlockState(SharedObjectState& state) { pthread_mutex_unlock(&state.lock); }

StateLock::StateLock(SharedObjectState& state) : state_(state), held_(LockState(state_)) {}
StateLock::~StateLock() {
  if (held_) UnlockState(state_);
}

void AnnounceChange(SharedObjectState& state) {
  state.generation.fetch_add(1, std::memory_order_release);
  WakeWord(state.generation, true);
}

UniqueFd OpenObjectFolder(const std::filesystem::path& folder) {
  MakeFolder(folder, kFolderMode);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!IsOwnedFolder(fd.get())) fd.reset();
  return fd;
}

GlobalObjectFile::GlobalObjectFile(UniqueFd folder, std::string name, UniqueFd file, std::uint64_t identity,
                                   SharedObjectState* state)
    : folder_(std::move(folder)), name_(std::move(name)), file_(std::move(file)), identity_(identity), state_(state) {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(&BeforeFork, &InParent, &InChild); });
  auto& held = Files();
  std::lock_guard guard(held.lock);
  held.files.push_back(this);
}

void GlobalObjectFile::BeforeFork() {
  auto& held = Files();
  held.lock.lock();
  for (auto* file : held.files) file->childHold_ = NewHold(file->file_.get());
}

void GlobalObjectFile::InParent() {
  // The child keeps the new holds open (and locked); this process has its own.
  auto& held = Files();
  for (auto* file : held.files) file->childHold_.reset();
  held.lock.unlock();
}

void GlobalObjectFile::InChild() {
  auto& held = Files();
  for (auto* file : held.files) {
    if (file->childHold_.valid())
      file->file_ = std::move(file->childHold_);
    else
      file->removable_ = false;
  }
  held.lock.unlock();
}

std::unique_ptr<GlobalObjectFile> GlobalObjectFile::OpenLive(int folder, const std::string& name, DWORD& error) {
  UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno != ENOENT) error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
    // No process holds it: what it says is stale.
    static_cast<void>(::unlinkat(folder, name.c_str(), 0));
    return nullptr;
  }
  struct stat status{};
  void* map = nullptr;
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != static_cast<off_t>(sizeof(SharedObjectState)) || (map = MapState(file.get())) == nullptr) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto* state = static_cast<SharedObjectState*>(map);
  if (state->magic != kMagic || !KnownKind(state->kind)) {
    ::munmap(map, sizeof(SharedObjectState));
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  UniqueFd ownFolder(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  return std::make_unique<GlobalObjectFile>(std::move(ownFolder), name, std::move(file),
                                            static_cast<std::uint64_t>(status.st_ino), state);
}

std::unique_ptr<GlobalObjectFile> GlobalObjectFile::Make(int folder, const std::string& name, ObjectKind kind,
                                                         DWORD& error) {
  // Whatever still lies under the name is no live object's (OpenLive found none).
  static_cast<void>(::unlinkat(folder, name.c_str(), 0));
  UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  struct stat status{};
  void* map = nullptr;
  if (!file.valid() || ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 ||
      ::ftruncate(file.get(), sizeof(SharedObjectState)) != 0 || ::fstat(file.get(), &status) != 0 ||
      (map = MapState(file.get())) == nullptr) {
    if (file.valid()) static_cast<void>(::unlinkat(folder, name.c_str(), 0));
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto* state = new (map) SharedObjectState{};
  state->kind = static_cast<std::uint32_t>(kind);
  InitLock(state->lock);
  state->magic = kMagic;
  UniqueFd ownFolder(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  return std::make_unique<GlobalObjectFile>(std::move(ownFolder), name, std::move(file),
                                            static_cast<std::uint64_t>(status.st_ino), state);
}

GlobalObjectFile::~GlobalObjectFile() {
  {
    auto& held = Files();
    std::lock_guard guard(held.lock);
    std::erase(held.files, this);
  }
  ::munmap(state_, sizeof(SharedObjectState));
  const FolderLock lock(folder_.get());
  // Only when no other process holds the object (nor opens it meanwhile: that takes the
  // folder's lock) does its file go; a failed attempt may drop this process's shared
  // lock, which goes with the file anyway.
  struct stat status{};
  if (removable_ && lock.Held() && ::flock(file_.get(), LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder_.get(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_ino == identity_)
    static_cast<void>(::unlinkat(folder_.get(), name_.c_str(), 0));
  file_.reset();
}

}  // namespace plat::detail
