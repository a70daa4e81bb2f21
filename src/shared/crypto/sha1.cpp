/*
 * Computes SHA-1 in an object that buffers partial 64-byte blocks and compresses each full block
 * with Transform. Update keeps the message length in bits as a 64-bit count split over two 32-bit
 * halves, and finds its buffer position from that count. HashFile feeds a file through Update in
 * fixed chunks. Final pads the message, appends the count, stores the digest and clears the
 * working values; GetHash and ReportHash only read that stored digest.
 */
#include "shared/crypto/sha1.h"

#include <strsafe.h>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace Fennrock {

namespace {

constexpr std::array<UINT32, 5> kInitialState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr DWORD kFileChunk = 8000;

constexpr UINT32 Rotl(UINT32 value, int bits) { return (value << bits) | (value >> (32 - bits)); }

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Reads exactly `count` bytes; a file that ends early is ERROR_HANDLE_EOF.
bool ReadExactly(HANDLE file, BYTE* buffer, DWORD count) {
  DWORD read = 0;
  if (!ReadFile(file, buffer, count, &read, nullptr)) return false;
  if (read == count) return true;
  SetLastError(ERROR_HANDLE_EOF);
  return false;
}

}  // namespace

CSHA1::CSHA1() { Reset(); }

CSHA1::~CSHA1() { Reset(); }

void CSHA1::Reset() {
  state_ = kInitialState;
  countLow_ = 0;
  countHigh_ = 0;
}

void CSHA1::Transform(const BYTE* block) {
  // The schedule rolls in a local copy (kept in registers); the object's work block
  // receives its last state.
  std::array<UINT32, 16> work;
  for (int t = 0; t < 16; ++t) {
    work[t] = (UINT32{block[4 * t]} << 24) | (UINT32{block[4 * t + 1]} << 16) | (UINT32{block[4 * t + 2]} << 8) |
               UINT32{block[4 * t + 3]};
  }
  UINT32 a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  // Word t of the message schedule, kept in the 16-word work block as it rolls on.
  const auto word = [&work](int t) {
    if (t < 16) return work[t];
    auto& w = work[t & 15];
    // In the 16-word ring, t+13, t+8 and t+2 modulo 16 are words t-3, t-8 and t-14, and the slot
    // being replaced holds word t-16.
    w = Rotl(work[(t + 13) & 15] ^ work[(t + 8) & 15] ^ work[(t + 2) & 15] ^ w, 1);
    return w;
  };
  const auto step = [&](UINT32 f, UINT32 k, UINT32 w) {
    // Each step moves the five registers down one place; the new a mixes a rotated a with e, the
    // round function, the constant and the word.
    const UINT32 temp = Rotl(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  };
  // Unrolled, each word of the schedule stays in a register.
#pragma GCC unroll 20
  for (int t = 0; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999, word(t));
#pragma GCC unroll 20
  for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1, word(t));
#pragma GCC unroll 20
  for (int t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, word(t));
#pragma GCC unroll 20
  for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6, word(t));
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  work_ = work;
}

void CSHA1::Update(const BYTE* data, UINT32 length) {
  UINT32 position = (countLow_ >> 3) & 63;
  const UINT32 bits = length << 3;
  countLow_ += bits;
  if (countLow_ < bits) ++countHigh_;
  // Shifting length left by 3 loses its top three bits, and length >> 29 adds them to the high
  // half: 0x20000000 bytes add 0 to the low half and 1 to the high half.
  countHigh_ += length >> 29;

  UINT32 done = 0;
  // Fills the buffered block first: at position 60 with 10 bytes, 4 complete the block and the
  // other 6 start the next one.
  if (position + length >= 64) {
    done = 64 - position;
    std::copy(data, data + done, buffer_.begin() + position);
    Transform(buffer_.data());
    for (; done + 63 < length; done += 64) Transform(data + done);
    position = 0;
  }
  std::copy(data + done, data + length, buffer_.begin() + position);
}

bool CSHA1::HashFile(const WCHAR* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    // Released so the closer is never called on INVALID_HANDLE_VALUE.
    file.release();
    return false;
  }
  // The length is taken in 64 bits: files of 2 GiB and more hash whole.
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return false;
  BYTE chunk[kFileChunk];
  const auto length = static_cast<ULONGLONG>(size.QuadPart);
  // The size is read once: 20000 bytes take two 8000-byte chunks and a 4000-byte rest. Bytes added
  // later are not read, and a file that turns out shorter fails with ERROR_HANDLE_EOF. HashFile
  // neither resets nor finishes the hash.
  for (ULONGLONG block = 0; block < length / kFileChunk; ++block) {
    if (!ReadExactly(file.get(), chunk, kFileChunk)) return false;
    Update(chunk, kFileChunk);
  }
  const auto rest = static_cast<DWORD>(length % kFileChunk);
  if (rest != 0) {
    if (!ReadExactly(file.get(), chunk, rest)) return false;
    Update(chunk, rest);
  }
  return true;
}

void CSHA1::Final() {
  BYTE lengthBytes[8];
  for (int k = 0; k < 4; ++k) {
    lengthBytes[k] = static_cast<BYTE>(countHigh_ >> (24 - 8 * k));
    lengthBytes[k + 4] = static_cast<BYTE>(countLow_ >> (24 - 8 * k));
  }
  const BYTE marker = 0x80;
  const BYTE zero = 0;
  Update(&marker, 1);
  while ((countLow_ & 511) != 448) Update(&zero, 1);
  Update(lengthBytes, sizeof lengthBytes);
  for (std::size_t k = 0; k < kDigestLength; ++k) {
    digest_[k] = static_cast<BYTE>(state_[k / 4] >> (24 - 8 * (k % 4)));
  }
  // Leave no intermediate value of the message in the object.
  buffer_.fill(0);
  state_.fill(0);
  countLow_ = 0;
  countHigh_ = 0;
  // Compressing the zeroed block replaces the message words left in the work block; the state then
  // no longer holds its initial values, so the next message starts with Reset.
  Transform(buffer_.data());
}

void CSHA1::GetHash(BYTE* hash) const {
  if (hash != nullptr) std::copy(digest_.begin(), digest_.end(), hash);
}

void CSHA1::ReportHash(WCHAR* report, std::size_t size, int type) const {
  if (report == nullptr) return;
  if (type != kReportHex && type != kReportDigits) {
    StringCchCopyW(report, size, u"Error: Unknown report type!");
    return;
  }
  for (BYTE b : digest_) {
    WCHAR text[4];
    StringCchPrintfW(text, ARRAYSIZE(text), type == kReportHex ? u"%02X" : u"%u", b);
    // Appends to whatever report already holds: bytes 0x0A and 0xFF give "0AFF" in hex or "10255"
    // in decimal, with no separator.
    StringCchCatW(report, size, text);
  }
}

}  // namespace Fennrock
