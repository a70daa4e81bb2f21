// The kernel object behind a file handle, and the sharing rules among the open handles
// of one file.
#pragma once

#include <win32/kernel/handle.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "files/file_common.h"
#include <win32/base/unique_fd.h>

namespace plat::detail {

// An access mask with the generic rights replaced by the file rights they stand for.
DWORD FileRightsOf(DWORD desiredAccess);

// Made by OpenShared, which enters it among the open handles of its file.
class FileObject final : public KernelObject {
 public:
  FileObject(UniqueFd fd, const FileInfo& info, std::filesystem::path host, DWORD rights, DWORD share,
             bool deleteOnClose);
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  ObjectKind Kind() const override { return ObjectKind::File; }

  int Fd() const { return fd_.get(); }
  const std::filesystem::path& Host() const { return host_; }
  bool IsDirectory() const { return directory_; }
  bool Has(DWORD rights) const { return (rights_ & rights) != 0; }
  DWORD Rights() const { return rights_; }
  DWORD Share() const { return share_; }
  const FileInfo& Info() const { return info_; }

 private:
  UniqueFd fd_;
  std::filesystem::path host_;
  FileInfo info_;
  DWORD rights_;
  DWORD share_;
  bool directory_;
  bool deleteOnClose_;
};

// A file object on `fd` (the file `info` at `host`) when its rights and sharing fit
// every other open of the same file; else nothing with ERROR_SHARING_VIOLATION.
std::shared_ptr<FileObject> OpenShared(UniqueFd fd, const FileInfo& info, std::filesystem::path host, DWORD rights,
                                       DWORD share, bool deleteOnClose, DWORD* error);

// Runs `change` (deleting or renaming the file `info`, perhaps over the file
// `replaced`; it returns a Win32 code) while no handle on either can open or close.
// It does not run when a handle on `info` does not share deletion
// (ERROR_SHARING_VIOLATION) or when `replaced` is open at all (ERROR_ACCESS_DENIED).
DWORD WhileDeleteShared(const FileInfo& info, const FileInfo* replaced, const std::function<DWORD()>& change);

// Opens a file as CreateFileW does, without a handle; `existed` tells whether the file
// was there before. Nothing on failure, with the last error set.
std::shared_ptr<FileObject> OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                                     DWORD flagsAndAttributes, bool* existed = nullptr);

// The file object of a handle; nothing with ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<FileObject> FileOfHandle(HANDLE handle);

}  // namespace plat::detail
