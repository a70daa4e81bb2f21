// The suite's message bus, "MessageBus.dll" (the shared library MessageBus.so here), as
// the product binds it: four exports, of which "CreateObject" (kObjectId) hands out the
// table of ten bus functions below. Every text is NUL-terminated UTF-16; a header is the
// 108-byte message header (little-endian, layout below); statuses are the module status
// codes.
//
// One bus per machine root: the library's handles meet in the broker program
// MessageBusBroker.exe beside it, which the first open that finds none starts (and which
// ends 10 s after its last client, or when the machine root's run folder goes). A process
// whose environment holds PTX_MESSAGEBUS=in-process routes within itself instead: the
// same routing and hosting, no broker (for tests of one process).
//
// What the bus does with a message:
// - A publish reaches every subscription whose name equals the message's name (entry 4)
//   or whose pattern (PCRE2, entry 5) matches the whole name, on the subscriber's
//   delivery thread, in publish order per subscription. The delivered header is version
//   2 with the sender's session at offset 104 and the sender's stamp (below); the bus's
//   other bytes of 12-99 and flag bits 0 and 1 are cleared.
// - A request (entry 3) is delivered so too with flag bit 1 set, the route back to the
//   requester in bytes 12-35 and 60-71 and the request index at 84; nobody subscribed:
//   kNoSubscribers. A publish with flag bit 0 whose bytes 36-59, 72-83 and 92-99 name
//   such a route (a reply made from the request's header) goes back to the requester
//   once, to no subscriber, stamped with its replier; the requester's reply trampoline
//   runs on its reply thread with status 0. Without a reply by the request's time-out
//   plus 1000 ms (the grace the requester's own reply deadline has) the trampoline runs
//   once with kTimeout, and a later reply is dropped. Deadlines run in the requesting
//   process, on its platform clock; the broker keeps none.
// - The stamp: the bus writes into bytes 36-51 of every message it delivers (a delivery,
//   a request, a reply) who sent it, as it knows the sender, never as the sender says:
//   whatever a sender wrote there is overwritten. A delivered request carries its route
//   in 12-35, 60-71 and 84-91, so the stamp takes the bytes where a reply's route goes:
//     36  2  kind: kStampedProcess, a handle of a process (a client of the broker, or of
//            in-process mode); kStampedHost, the bus's host: a participant it hosts, or
//            the bus itself (its kReconnectedNotice)
//     38  2  program: the suite's registered program the process runs, or the
//            participant (kNoProgram: another program, or the bus itself)
//     40  4  process id (the system's record of the broker's peer)
//     44  4  user id
//     48  4  zero
//   Bytes 52-59 and 72-83 of a delivered message are zero.
// - Which names only some programs may receive or send is the bus's policy (the alert
//   manager's requests go to it alone, its states and the answers it sends to the alert
//   program alone, and so on): between processes, a message goes only where the policy
//   lets it; a process always reaches its own handles.
// - When the broker ends under a handle: every request in flight completes once with
//   kUnsuccessful, calls answer kUnsuccessful at once while the handle is cut off, and
//   the handle reconnects on its own thread (starting a broker), subscribes again and
//   then delivers kReconnectedNotice to its subscriptions that take that name. What was
//   queued or published meanwhile, and the participants' state, is lost.
// - unsubscribe (entry 6) and the release of a reply handler (entry 7) return once no
//   callback of theirs runs, unless called from within one; close (entry 1) ends the
//   handle's subscriptions and requests and returns once none of its callbacks runs.
#pragma once

#include <win32/base/types.h>

#include <cstddef>
#include <cstring>

namespace msgbus {

using BusHandle = void*;

// Module status codes the bus answers.
inline constexpr DWORD kSuccess = 0;
inline constexpr DWORD kUnsuccessful = 0x80000002;
inline constexpr DWORD kInvalidBufferSize = 0x80000005;
inline constexpr DWORD kInvalidHandle = 0x80000007;
inline constexpr DWORD kInvalidParameter = 0x80000008;
inline constexpr DWORD kNoMemory = 0x80000009;
inline constexpr DWORD kTimeout = 0x8000000D;
inline constexpr DWORD kNoSubscribers = 0x8000000E;

// The object "CreateObject" hands the bus function table out for.
inline constexpr DWORD kObjectId = 2001000;

// A message whose texts and header take more than this many bytes is refused
// (kInvalidBufferSize); a peer that sends one is dropped.
inline constexpr std::size_t kMessageLimit = 4u << 20;

// The notice a handle delivers to itself once it is connected again.
inline constexpr char16_t kReconnectedNotice[] = u"MessageBus.Reconnected";

// The header.
inline constexpr std::size_t kHeaderSize = 108;
inline constexpr std::size_t kVersion1HeaderSize = 100;
inline constexpr std::size_t kTotalSizeOffset = 2;
inline constexpr std::size_t kFlagsOffset = 6;
inline constexpr std::size_t kVersionOffset = 10;
inline constexpr std::size_t kRequestRouteOffset = 12;   // 24 bytes
inline constexpr std::size_t kReplyRouteOffset = 36;     // 24 bytes
inline constexpr std::size_t kRequestRouteTailOffset = 60;  // 12 bytes
inline constexpr std::size_t kReplyRouteTailOffset = 72;    // 12 bytes
inline constexpr std::size_t kRequestIndexOffset = 84;
inline constexpr std::size_t kReplyIndexOffset = 92;
inline constexpr std::size_t kExtensionOffset = 100;
inline constexpr std::size_t kSessionOffset = 104;
inline constexpr DWORD kReplyFlag = 1u << 0;
inline constexpr DWORD kRequestFlag = 1u << 1;

// The stamp (see above).
inline constexpr std::size_t kStampKindOffset = 36;
inline constexpr std::size_t kStampProgramOffset = 38;
inline constexpr std::size_t kStampProcessOffset = 40;
inline constexpr std::size_t kStampUserOffset = 44;
inline constexpr std::size_t kStampSize = 16;
inline constexpr WORD kStampedProcess = 1;
inline constexpr WORD kStampedHost = 2;
// The suite's registered programs, and the participants the bus hosts.
inline constexpr WORD kNoProgram = 0;
inline constexpr WORD kServiceHostProgram = 1;   // HvSvHost.exe
inline constexpr WORD kAlertProgram = 2;         // the firewall's alert program
inline constexpr WORD kModuleHostProgram = 3;    // ModuleHost.exe
inline constexpr WORD kAlertManagerParticipant = 0x101;
inline constexpr WORD kSettingsManagerParticipant = 0x102;
inline constexpr WORD kOtherParticipant = 0x1FF;  // listed under another name

// Callbacks the bus calls: a delivery (subscriber context, header, name, source,
// payload) and a reply (request context, request index, header, name, source, payload,
// status; header null and texts empty when the status is not 0).
using DeliverTrampoline = DWORD (*)(void* context, const void* header, LPCWSTR name, LPCWSTR source,
                                    LPCWSTR payload);
using ReplyTrampoline = DWORD (*)(void* context, ULONGLONG index, const void* header, LPCWSTR name, LPCWSTR source,
                                  LPCWSTR payload, DWORD status);

// The table, in this order.
struct FunctionTable {
  DWORD (*open)(BusHandle* handle);
  DWORD (*close)(BusHandle handle);
  DWORD (*publish)(BusHandle handle, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  DWORD (*request)(BusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply, const void* header,
                   LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeoutMilliseconds);
  // A subscription id; 0 on failure (a pattern that does not compile, a handle cut off).
  DWORD (*subscribe)(BusHandle handle, void* context, DeliverTrampoline deliver, LPCWSTR name);
  DWORD (*subscribeFilter)(BusHandle handle, void* context, DeliverTrampoline deliver, LPCWSTR pattern);
  DWORD (*unsubscribe)(BusHandle handle, DWORD subscription);
  DWORD (*releaseReplyHandler)(BusHandle handle, ReplyTrampoline reply);
  // The alternate entries: the same as publish and request here.
  DWORD (*publishAlt)(BusHandle handle, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  DWORD (*requestAlt)(BusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply, const void* header,
                      LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeoutMilliseconds);
};

// A reply's header made from its request's (the 108 bytes the bus delivered): flag bit 0,
// and the route and the index copied to their reply places, as a participant answers.
inline void MakeReplyHeader(const void* request, void* reply) {
  auto* bytes = static_cast<unsigned char*>(reply);
  std::memcpy(bytes, request, kHeaderSize);
  bytes[kFlagsOffset] = static_cast<unsigned char>(bytes[kFlagsOffset] | kReplyFlag);
  std::memcpy(bytes + kReplyRouteOffset, bytes + kRequestRouteOffset, 24);
  std::memcpy(bytes + kReplyRouteTailOffset, bytes + kRequestRouteTailOffset, 12);
  std::memcpy(bytes + kReplyIndexOffset, bytes + kRequestIndexOffset, 8);
}

// The exports.
using CreateObjectFn = void* (*)(DWORD objectId);
using ReleaseObjectFn = DWORD (*)(void* object);
using GetVersionStrFn = LPCWSTR (*)();
using GetVersionNumFn = DWORD (*)();

}  // namespace msgbus
