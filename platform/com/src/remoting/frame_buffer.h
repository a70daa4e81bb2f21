// The bytes a connection's frames arrive in: mapped from the system directly, grown in
// place where it can, and given back to the system whole when it shrinks or goes, so that
// a peer's large frame leaves nothing of the process's memory behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace plat::com::remoting {

class FrameBuffer {
 public:
  // A buffer of `size` bytes (the system's pages, zeroed); empty when the system refuses.
  explicit FrameBuffer(std::size_t size);
  ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> Bytes() { return {data_, size_}; }
  // To `size` bytes, keeping the first ones; false (unchanged) when the system refuses.
  bool Resize(std::size_t size);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace plat::com::remoting
