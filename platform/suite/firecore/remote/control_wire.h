// The stand-in core's test control between processes: the frames that a test (the client)
// and the process that has the core loaded (the server) exchange on the machine root's
// channel "firecore-control", both ends the same user's.
//
// A request is one packet: the operation (u32) and its arguments; the answer is one
// packet: a Win32 error (u32, 0 for success) and, on success, the results. Numbers are
// little-endian; a GUID is written in its in-memory layout (Data1, Data2, Data3, Data4),
// an address as its 16 bytes and its version (u32), a text as its length in UTF-16 code
// units (u32) and the units, a list as its length (u32) and its items. No frame is longer
// than kMaxFrame: a longer one is refused unread.
#pragma once

#include <hvxfire/stand_in_control.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hvxfwctl::wire {

inline constexpr std::string_view kChannel = "firecore-control";
inline constexpr std::size_t kMaxFrame = 60 * 1024;
// Platform milliseconds that either end gives the other to send a frame, and the longest
// wait for callbacks that the server takes on.
inline constexpr std::uint32_t kFrameTimeout = 5000;
inline constexpr std::uint32_t kMaxCallbackWait = 60000;

enum class Op : std::uint32_t {
  kHasNotificationSink = 1,  // -> u8
  kRaiseEvents = 2,          // u32 threads, events -> ids (u64 list)
  kReplies = 3,              // -> replies
  kSetConnections = 4,       // connections -> nothing
  kSetEndpoints = 5,         // endpoints -> nothing
  kWaitForCallbacks = 6,     // u32 milliseconds -> u8
};

class Writer;
class Reader;

// Each Put has its Take; a Take that runs out of bytes (or meets a count the frame cannot
// hold) leaves the reader failed.
void Put(Writer& out, const MatchedRule& match);
void Put(Writer& out, const EventSpec& event);
void Put(Writer& out, const Reply& reply);
void Put(Writer& out, const Connection& row);
void Put(Writer& out, const Endpoint& row);
bool Take(Reader& in, MatchedRule& match);
bool Take(Reader& in, EventSpec& event);
bool Take(Reader& in, Reply& reply);
bool Take(Reader& in, Connection& row);
bool Take(Reader& in, Endpoint& row);

class Writer {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  void Guid(const GUID& guid);
  void Address(const FireAddress& address);
  void Text(std::u16string_view text);
  template <class Item>
  void List(const std::vector<Item>& items) {
    U32(static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) Put(*this, item);
  }
  const std::vector<std::uint8_t>& Data() const { return bytes_; }

 private:
  void Le(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  std::uint64_t U64() { return Le(8); }
  GUID Guid();
  FireAddress Address();
  std::u16string Text();
  template <class Item>
  std::optional<std::vector<Item>> List() {
    const std::uint32_t count = U32();
    // Every item takes at least a byte: a count past what is left is a lie.
    if (!ok_ || count > data_.size() - pos_) return Fail<std::vector<Item>>();
    std::vector<Item> items(count);
    for (auto& item : items)
      if (!Take(*this, item)) return Fail<std::vector<Item>>();
    return items;
  }
  bool Ok() const { return ok_; }
  // Whether the frame was read whole and nothing is left over.
  bool Done() const { return ok_ && pos_ == data_.size(); }

 private:
  template <class T>
  std::optional<T> Fail() {
    ok_ = false;
    return std::nullopt;
  }
  bool Has(std::size_t count);
  std::uint64_t Le(int count);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace hvxfwctl::wire
