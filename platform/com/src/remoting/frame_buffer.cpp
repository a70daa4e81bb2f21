/*
 * Holds frames in an anonymous private mapping: its pages come zeroed from the system and go back
 * to it on unmap or shrink.
 */
#include "remoting/frame_buffer.h"

#include <sys/mman.h>

namespace plat::com::remoting {

FrameBuffer::FrameBuffer(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  data_ = static_cast<std::uint8_t*>(mapped);
  size_ = size;
}

FrameBuffer::~FrameBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool FrameBuffer::Resize(std::size_t size) {
  if (data_ == nullptr || size == 0) return false;
  // MREMAP_MAYMOVE lets the kernel move the mapping when it cannot grow in place, so data_ may
  // change.
  void* moved = ::mremap(data_, size_, size, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(moved);
  size_ = size;
  return true;
}

}  // namespace plat::com::remoting
