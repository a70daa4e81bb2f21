// The two halves of a store: new records go into the write half, transmissions take them
// from the read half, and the halves swap roles once the read half is empty. A memory store
// keeps each half in a buffer, a file store in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace feedback {

// Bytes of records written since the half was last emptied, and of those the bytes already
// taken into a batch.
struct StoreHalf {
  std::uint64_t used = 0;
  std::uint64_t readPosition = 0;

  bool Empty() const { return used == 0 && readPosition == 0; }
  void Clear() { used = readPosition = 0; }
};

class Store {
 public:
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::uint64_t capacity() const { return capacity_; }
  StoreHalf& WriteHalf() { return halves_[writeIndex_]; }
  StoreHalf& ReadHalf() { return halves_[writeIndex_ ^ 1]; }

  // Whether the write half can take `space` more bytes.
  bool Fits(std::uint64_t space) const { return space + halves_[writeIndex_].used < capacity_; }
  // The write half becomes the read half, and the former read half, emptied, the write half.
  void Swap() {
    writeIndex_ ^= 1;
    halves_[writeIndex_].Clear();
  }

  // Room for one record (at most kMaxRecordSize bytes), to be added by CommitRecord.
  virtual std::uint8_t* RecordSpace() = 0;
  // Adds the record built in RecordSpace to the end of the write half; false when it could
  // not be written whole.
  virtual bool CommitRecord(std::size_t length) = 0;
  // Copies bytes of the read half from `offset` on; false when they cannot be read whole.
  virtual bool ReadBack(std::uint64_t offset, std::uint8_t* into, std::size_t length) = 0;

 protected:
  explicit Store(std::uint64_t capacity) : capacity_(capacity) {}
  int WriteIndex() const { return writeIndex_; }
  int ReadIndex() const { return writeIndex_ ^ 1; }

 private:
  const std::uint64_t capacity_;
  int writeIndex_ = 0;
  StoreHalf halves_[2];
};

// A buffer of `size` zero bytes; nothing without the memory.
std::unique_ptr<std::uint8_t[]> NewBuffer(std::uint64_t size);

// Two buffers of `capacity` bytes each; nothing without the memory.
std::unique_ptr<Store> NewMemoryStore(std::uint64_t capacity);

// Two files, the path followed by ".1" (the first write half) and ".2", created or truncated,
// each holding at most `capacity` bytes. The path is a Windows path in the ANSI code page.
// Returns frc_OK, frc_OUT_OF_MEMORY or frc_FILE_CREATE.
int NewFileStore(std::string_view path, std::uint64_t capacity, std::unique_ptr<Store>& store);

}  // namespace feedback
