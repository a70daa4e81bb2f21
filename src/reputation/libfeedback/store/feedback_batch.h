// The batch in flight: a 16-byte header (magic 0xDEADF00D, 1, the payload's length, the
// server's port, 1; big-endian) and whole records taken from the read half of the store, at
// most 16,384 bytes in all. Once loaded it stays until it has been written whole; a failed
// connection leaves it for the next transmission.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace feedback {

class Store;

inline constexpr std::size_t kBatchCapacity = 16384;
inline constexpr std::size_t kBatchHeaderSize = 16;
inline constexpr std::uint32_t kBatchMagic = 0xDEADF00D;

struct Batch {
  Batch() : bytes(std::make_unique<std::uint8_t[]>(kBatchCapacity)) {}

  std::unique_ptr<std::uint8_t[]> bytes;
  // Bytes already accepted by the TLS connection (under the network lock).
  std::size_t sent = 0;
  // Bytes in the batch, 0 when none is in flight; changed under the network lock, read by
  // the pending check under the store lock.
  std::atomic<std::size_t> length{0};
};

// Loads the next batch from the store into `batch`, which holds none (store lock and network
// lock held). Takes the read half's records in order, swapping the halves first when the read
// half is empty; a read half that has given all its records is emptied. A record that cannot
// be read whole, or whose header is unsound, empties the read half and gives frc_FILE_READ
// once; records loaded before it stay in the batch. Leaves the batch empty when there is
// nothing to send.
int LoadBatch(Store& store, Batch& batch, std::uint16_t port);

}  // namespace feedback
