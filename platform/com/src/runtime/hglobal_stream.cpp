/*
 * Implements an IStream over a movable global memory block, together with the
 * CreateStreamOnHGlobal and GetHGlobalFromStream entry points. Each stream object keeps its own
 * position but shares one Memory record with its clones through a shared pointer, so an owned
 * block is freed only when the last of them is destroyed. The stream's size is the block's
 * GlobalSize: reads, end-relative seeks and Stat all measure against it, and writes past the end
 * grow the block through Resize.
 */
#include "runtime/com_object.h"
#include "runtime/stream_stat.h"

#include <com/stream.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace plat::com {
namespace {

// The memory behind a stream and its clones; freed with the last of them when the
// stream was made to own it.
struct Memory {
  HGLOBAL handle = nullptr;
  bool owned = false;
  ~Memory() {
    // A block whose caller kept ownership (deleteOnRelease false) is left alone here.
    if (owned) GlobalFree(handle);
  }
};

class HGlobalStream final : public ComObject<IStream> {
 public:
  HGlobalStream(std::shared_ptr<Memory> memory, ULONGLONG position)
      : memory_(std::move(memory)), position_(position) {}

  HGLOBAL Handle() const { return memory_->handle; }

  STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
    if (buffer == nullptr && size != 0) return STG_E_INVALIDPOINTER;
    const ULONGLONG total = GlobalSize(memory_->handle);
    // Reading at or past the end gives zero bytes and still returns S_OK. Otherwise the count is
    // capped at what remains: with 10 bytes left, a request for 4096 copies 10.
    const ULONG count = position_ >= total ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(size, total - position_));
    if (count != 0) {
      auto* data = static_cast<const BYTE*>(GlobalLock(memory_->handle));
      // The movable block is locked just for the copy to get a usable pointer, then unlocked again
      // before returning.
      std::memcpy(buffer, data + position_, count);
      GlobalUnlock(memory_->handle);
      position_ += count;
    }
    if (read != nullptr) *read = count;
    return S_OK;
  }

  STDMETHODIMP Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr && size != 0) return STG_E_INVALIDPOINTER;
    if (size == 0) return S_OK;
    const ULONGLONG end = position_ + size;
    // A write that ends past the current size, including one made after seeking beyond the end,
    // first grows the block to exactly the write's end. If growing fails, nothing is written and
    // *written stays 0.
    if (end > GlobalSize(memory_->handle)) {
      const HRESULT hr = Resize(end);
      if (FAILED(hr)) return hr;
    }
    auto* data = static_cast<BYTE*>(GlobalLock(memory_->handle));
    std::memcpy(data + position_, buffer, size);
    GlobalUnlock(memory_->handle);
    position_ = end;
    if (written != nullptr) *written = size;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(GlobalSize(memory_->handle)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const long long target = base + move.QuadPart;
    // Seeking beyond the end is allowed and changes no size. Only a negative target fails, for
    // example STREAM_SEEK_CUR by -5 from position 3.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (position != nullptr) position->QuadPart = position_;
    return S_OK;
  }

  // The block can grow or shrink here, and the position is left where it was.
  STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return Resize(size.QuadPart); }

  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                      ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    ULONGLONG total = 0;
    ULONGLONG out = 0;
    BYTE chunk[4096];
    HRESULT hr = S_OK;
    // Copies in chunks of up to 4096 bytes until the requested count is reached, the source runs
    // dry or either side fails. The read and written totals can differ when the target accepts
    // fewer bytes than it was given.
    while (total < size.QuadPart) {
      ULONG got = 0;
      hr = Read(chunk, static_cast<ULONG>(std::min<ULONGLONG>(sizeof chunk, size.QuadPart - total)), &got);
      if (FAILED(hr) || got == 0) break;
      total += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      out += put;
      if (FAILED(hr)) break;
    }
    if (read != nullptr) read->QuadPart = total;
    if (written != nullptr) written->QuadPart = out;
    return hr;
  }

  // There is no transaction: writes land in the block immediately, so committing and reverting
  // have nothing to do.
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    return DescribeStream(stat, GlobalSize(memory_->handle), STGM_READWRITE);
  }

  // The clone shares the memory and starts at this stream's position, but each stream moves its
  // position independently afterwards.
  STDMETHODIMP Clone(IStream** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    *clone = NewObject<HGlobalStream>(memory_, position_);
    return S_OK;
  }

 private:
  void* Answer(REFIID riid) override {
    return riid == IID_IStream || riid == IID_ISequentialStream ? static_cast<IStream*>(this) : nullptr;
  }

  HRESULT Resize(ULONGLONG size) {
    // Sizes above 0xFFFFFFFF bytes are reported as a full medium without trying to reallocate.
    if (size > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
    // GlobalReAlloc leaves the old block and its size unchanged when it fails.
    return GlobalReAlloc(memory_->handle, static_cast<SIZE_T>(size), GMEM_MOVEABLE) != nullptr ? S_OK
                                                                                                : STG_E_MEDIUMFULL;
  }

  std::shared_ptr<Memory> memory_;
  // The position is per stream object and is not shared with clones.
  ULONGLONG position_;
};

}  // namespace
}  // namespace plat::com

using plat::com::HGlobalStream;

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  auto owner = std::make_shared<plat::com::Memory>();
  // With no handle given, the stream starts from a zero-byte block that the first write grows.
  owner->handle = memory != nullptr ? memory : GlobalAlloc(GMEM_MOVEABLE, 0);
  if (owner->handle == nullptr) return E_OUTOFMEMORY;
  // Any non-zero BOOL counts as true, making the last stream sharing this Memory free the block.
  owner->owned = deleteOnRelease != FALSE;
  *stream = plat::com::NewObject<HGlobalStream>(std::move(owner), 0);
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory) {
  if (stream == nullptr || memory == nullptr) return E_INVALIDARG;
  // Only streams made by CreateStreamOnHGlobal pass this cast; any other IStream gets
  // E_INVALIDARG.
  auto* own = dynamic_cast<HGlobalStream*>(stream);
  if (own == nullptr) return E_INVALIDARG;
  *memory = own->Handle();
  return S_OK;
}
