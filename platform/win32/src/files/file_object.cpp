/*
 * Tracks every open file object in one process-wide table keyed by device and inode, and enforces
 * share modes among them. OpenShared checks a new open's rights and sharing against each entry for
 * the same file under the table lock, and only then creates the object and enters it. The
 * destructor takes the entry out under the same lock, then removes the file if it was opened for
 * deletion on close. WhileDeleteShared runs a delete or rename under that lock, so no open or
 * close of the same file can interleave with it.
 */
#include "files/file_object.h"

#include <win32/kernel/lasterror.h>

#include <map>
#include <mutex>
#include <string>

namespace plat::detail {
namespace {

constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

struct Open {
  DWORD rights;
  DWORD share;
};

// Every open handle of a file, by the file's identity.
struct OpenFiles {
  std::mutex lock;
  // A multimap because one file can have several opens at once; the pointers do not own, and each
  // entry lives from OpenShared to that object's destructor.
  std::multimap<std::pair<dev_t, ino_t>, const FileObject*> opens;
};

OpenFiles& FileTable() {
  static OpenFiles table;
  return table;
}

std::pair<dev_t, ino_t> KeyOf(const FileInfo& info) { return {info.device, info.inode}; }

// Whether one open keeps the other out: each must share what the other uses. Opens for
// attributes only take part in no sharing.
bool Conflicts(const Open& a, const Open& b) {
  // An open holding only attribute rights, such as FILE_READ_ATTRIBUTES, neither blocks nor is
  // blocked.
  const auto usesData = [](const Open& open) { return (open.rights & (kReadRights | kWriteRights | DELETE)) != 0; };
  if (!usesData(a) || !usesData(b)) return false;
  const auto excludes = [](const Open& user, const Open& holder) {
    return ((user.rights & kReadRights) != 0 && (holder.share & FILE_SHARE_READ) == 0) ||
           ((user.rights & kWriteRights) != 0 && (holder.share & FILE_SHARE_WRITE) == 0) ||
           ((user.rights & DELETE) != 0 && (holder.share & FILE_SHARE_DELETE) == 0);
  };
  // Checked both ways: a reader sharing write against a writer sharing read passes both; drop
  // FILE_SHARE_WRITE from the reader and excludes(writer, reader) is true.
  return excludes(a, b) || excludes(b, a);
}

// Caller holds the table lock.
bool AnyConflict(OpenFiles& table, const FileInfo& info, const Open& wanted) {
  const auto [first, last] = table.opens.equal_range(KeyOf(info));
  for (auto it = first; it != last; ++it)
    if (Conflicts(Open{it->second->Rights(), it->second->Share()}, wanted)) return true;
  return false;
}

}  // namespace

DWORD FileRightsOf(DWORD desiredAccess) {
  // Generic bits are removed and replaced: GENERIC_READ | DELETE becomes FILE_GENERIC_READ |
  // DELETE, and MAXIMUM_ALLOWED becomes FILE_ALL_ACCESS like GENERIC_ALL.
  DWORD rights = desiredAccess & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if ((desiredAccess & GENERIC_READ) != 0) rights |= FILE_GENERIC_READ;
  if ((desiredAccess & GENERIC_WRITE) != 0) rights |= FILE_GENERIC_WRITE;
  if ((desiredAccess & GENERIC_EXECUTE) != 0) rights |= FILE_GENERIC_EXECUTE;
  if ((desiredAccess & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) rights |= FILE_ALL_ACCESS;
  return rights;
}

FileObject::FileObject(UniqueFd fd, const FileInfo& info, std::filesystem::path host, DWORD rights, DWORD share,
                       bool deleteOnClose)
    : fd_(std::move(fd)),
      host_(std::move(host)),
      info_(info),
      rights_(rights),
      share_(share),
      directory_(info.IsDirectory()),
      deleteOnClose_(deleteOnClose) {}

FileObject::~FileObject() {
  auto& table = FileTable();
  std::lock_guard guard(table.lock);
  // Only this object's entry is erased; other opens of the same file stay in the table.
  const auto [first, last] = table.opens.equal_range(KeyOf(info_));
  for (auto it = first; it != last; ++it) {
    if (it->second == this) {
      table.opens.erase(it);
      break;
    }
  }
  if (!deleteOnClose_) return;
  // The file goes under the name it has now, which a rename may have changed; a file
  // that has taken its old name stays.
  std::error_code ec;
  // The descriptor's /proc link gives the path the open file has now, so a rename since opening is
  // followed.
  const auto current = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_.get()), ec);
  const auto now = ec ? std::nullopt : InfoOfPath(current);
  if (now && now->SameFile(info_)) std::filesystem::remove(current, ec);
}

std::shared_ptr<FileObject> OpenShared(UniqueFd fd, const FileInfo& info, std::filesystem::path host, DWORD rights,
                                       DWORD share, bool deleteOnClose, DWORD* error) {
  // Delete-on-close counts as a delete right, so it conflicts with any data open that does not
  // share deletion.
  if (deleteOnClose) rights |= DELETE;
  auto& table = FileTable();
  std::lock_guard guard(table.lock);
  const Open wanted{rights, share};
  if (AnyConflict(table, info, wanted)) {
    *error = ERROR_SHARING_VIOLATION;
    return nullptr;
  }
  auto object = std::make_shared<FileObject>(std::move(fd), info, std::move(host), rights, share, deleteOnClose);
  table.opens.emplace(KeyOf(info), object.get());
  return object;
}

DWORD WhileDeleteShared(const FileInfo& info, const FileInfo* replaced, const std::function<DWORD()>& change) {
  auto& table = FileTable();
  std::lock_guard guard(table.lock);
  // The change is tested as a delete open that shares everything, so only existing data opens
  // lacking FILE_SHARE_DELETE block it.
  if (AnyConflict(table, info, Open{DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}))
    return ERROR_SHARING_VIOLATION;
  // Any open of the file being replaced blocks, whatever its sharing, attribute-only opens
  // included.
  if (replaced != nullptr && table.opens.count(KeyOf(*replaced)) != 0) return ERROR_ACCESS_DENIED;
  return change();
}

std::shared_ptr<FileObject> FileOfHandle(HANDLE handle) {
  auto object = LookupHandleAs<FileObject>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace plat::detail
