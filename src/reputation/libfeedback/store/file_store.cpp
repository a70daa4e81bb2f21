/*
 * Keeps each store half in a file of its own and builds every record in one staging buffer of
 * kMaxRecordSize bytes. Each record is written to the write half's file at that half's used
 * offset. Reads go to the read half's file at the offsets they name. Swap resets only the counts,
 * so a half's file keeps old bytes that later writes overwrite from offset 0.
 */
#include <windows.h>

#include <limits>
#include <string>

#include "reputation/libfeedback/store/event_record.h"
#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/store/feedback_store.h"
#include "shared/base/scoped_handle.h"

namespace feedback {
namespace {

using Fennrock::CScopedHandle;

// Reads and writes name their offset, so that each half's bytes are where its counts say.
OVERLAPPED At(std::uint64_t offset) {
  // Splits the 64-bit offset into the low and high DWORDs; offset 0x100000010 gives Offset 0x10
  // and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

class FileStore final : public Store {
 public:
  FileStore(std::uint64_t capacity, CScopedHandle first, CScopedHandle second, std::unique_ptr<std::uint8_t[]> staging)
      : Store(capacity), files_{std::move(first), std::move(second)}, staging_(std::move(staging)) {}

  // Every record shares the same staging buffer, so each must be committed before the next
  // RecordSpace call overwrites it.
  std::uint8_t* RecordSpace() override { return staging_.get(); }

  bool CommitRecord(std::size_t length) override {
    // used advances only when every byte is written, so after a failed or short write the next
    // record starts at the same offset.
    OVERLAPPED at = At(WriteHalf().used);
    DWORD written = 0;
    if (!WriteFile(files_[WriteIndex()].get(), staging_.get(), static_cast<DWORD>(length), &written, &at) ||
        written != length)
      return false;
    WriteHalf().used += length;
    return true;
  }

  bool ReadBack(std::uint64_t offset, std::uint8_t* into, std::size_t length) override {
    // ReadFile takes a DWORD length, so a larger request is refused rather than truncated.
    if (length > std::numeric_limits<DWORD>::max()) return false;
    OVERLAPPED at = At(offset);
    DWORD read = 0;
    return ReadFile(files_[ReadIndex()].get(), into, static_cast<DWORD>(length), &read, &at) && read == length;
  }

 private:
  // Index 0 is the ".1" file, the first write half, because the write index starts at 0.
  CScopedHandle files_[2];
  std::unique_ptr<std::uint8_t[]> staging_;
};

// CREATE_ALWAYS truncates an existing file. A failed create becomes a null handle, which the
// caller tests with valid().
CScopedHandle CreateStoreFile(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return CScopedHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

}  // namespace

int NewFileStore(std::string_view path, std::uint64_t capacity, std::unique_ptr<Store>& store) {
  // The staging buffer is allocated before any file is created, so a memory failure creates no
  // files.
  std::unique_ptr<std::uint8_t[]> staging = NewBuffer(kMaxRecordSize);
  if (staging == nullptr) return frc_OUT_OF_MEMORY;
  const std::u16string base = plat::MultiByteToWide(path, CP_ACP);
  CScopedHandle first = CreateStoreFile(base + u".1");
  if (!first.valid()) return frc_FILE_CREATE;
  CScopedHandle second = CreateStoreFile(base + u".2");
  if (!second.valid()) return frc_FILE_CREATE;
  store = std::make_unique<FileStore>(capacity, std::move(first), std::move(second), std::move(staging));
  return frc_OK;
}

}  // namespace feedback
