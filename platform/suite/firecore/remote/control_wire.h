// The stand-in core's test control between processes: the frames that a test (the client)
// and the process that has the core loaded (the server) exchange on the machine root's
// channel "firecore-control", both ends the same user's.
//
// A request is one packet: the operation (u32) and its arguments; the answer is one
// packet: a Win32 error (u32, 0 for success) and, on success, the results. Numbers are
// little-endian; a GUID is written in its in-memory layout (Data1, Data2, Data3, Data4),
// an address as its 16 bytes and its version (u32), a text as its length in UTF-16 code
// units (u32) and the units, a list as its length (u32) and its items. No frame is longer
// than kMaxFrame: a longer one is refused unread; an answer that would be longer is sent
// as the error ERROR_INSUFFICIENT_BUFFER. The replies come in pages that fit a frame.
#pragma once

#include <hvxfire/stand_in_control.h>
#include <win32/base/bytes.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hvxfwctl::wire {

inline constexpr std::string_view kChannel = "firecore-control";
inline constexpr std::size_t kMaxFrame = 60 * 1024;
// Platform milliseconds: how long a client may take to reach the server (whose listener
// takes it at once unless its queue is full), how long either end gives the other to send
// a frame, how long a client waits for the answer (behind the requests under way, and the
// server's work on its own), and the longest wait for callbacks that the server takes on.
inline constexpr std::uint32_t kConnectTimeout = 2000;
inline constexpr std::uint32_t kFrameTimeout = 5000;
inline constexpr std::uint32_t kAnswerTimeout = 30000;
inline constexpr std::uint32_t kMaxCallbackWait = 60000;

enum class Op : std::uint32_t {
  kHasNotificationSink = 1,  // -> u8
  kRaiseEvents = 2,          // u32 threads, events -> ids (u64 list)
  kReplies = 3,              // u32 first -> u32 total, the replies from the first on that fit
  kSetConnections = 4,       // connections -> nothing
  kSetEndpoints = 5,         // endpoints -> nothing
  kWaitForCallbacks = 6,     // u32 milliseconds -> u8
};

using Writer = plat::ByteWriter;
using Reader = plat::ByteReader;

void PutGuid(Writer& out, const GUID& guid);
void PutAddress(Writer& out, const FireAddress& address);
void PutText(Writer& out, std::u16string_view text);
GUID TakeGuid(Reader& in);
FireAddress TakeAddress(Reader& in);
std::u16string TakeText(Reader& in);

// Each Put has its Take; a Take that runs out of bytes leaves the reader failed.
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

template <class Item>
void PutList(Writer& out, const std::vector<Item>& items) {
  out.U32(static_cast<std::uint32_t>(items.size()));
  for (const auto& item : items) Put(out, item);
}

// Nothing (and the reader failed) for a list that does not read.
template <class Item>
std::optional<std::vector<Item>> TakeList(Reader& in) {
  const std::uint32_t count = in.U32();
  // Every item takes at least a byte: a count past what is left is a lie.
  if (!in.Ok() || count > in.Remaining()) {
    in.Bytes(in.Remaining() + 1);  // fails the reader
    return std::nullopt;
  }
  std::vector<Item> items(count);
  for (auto& item : items)
    if (!Take(in, item)) return std::nullopt;
  return items;
}

// Whether the frame was read whole and nothing is left over.
inline bool Done(const Reader& in) { return in.Ok() && in.Remaining() == 0; }

}  // namespace hvxfwctl::wire
