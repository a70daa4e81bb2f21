// The bounds that keep one program of the user from stalling or starving the others on
// the bus: what a handle may make the broker hold, how long its patterns may match, how
// much may wait for a client that does not read, and each process's share of the broker.
// One place for all of them; each says why its number.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace msgbus::limits {

// A subscription's name or pattern, and a published message's name, in UTF-16 units. The
// suite's names are dotted words of a few dozen characters; a pattern is such a name
// with a few operators. Longer ones are refused (kInvalidParameter).
inline constexpr std::size_t kNameUnits = 512;

// Subscriptions one handle holds at once, by name and by pattern. A component subscribes
// a handful of names and at most a few patterns (a prefix and ".*"): the caps leave room
// many times over, and keep the patterns every publish is matched against to tens per
// handle.
inline constexpr std::size_t kNamesPerHandle = 256;
inline constexpr std::size_t kPatternsPerHandle = 32;

// Requests of one handle still waiting for their replies in the broker (a route each).
// A caller waits for each of its requests with a time-out; a thousand at once is far
// beyond any component's need. Past it a request is refused (kNoMemory).
inline constexpr std::size_t kRequestsPerHandle = 1024;

// Everything one handle makes the broker hold for it (its names, its compiled patterns,
// its routes), in bytes: below what the caps above would allow together, so that a
// handle cannot take every cap at once. Past it, a subscription or request is refused
// (kNoMemory).
inline constexpr std::size_t kBytesPerHandle = 512 * 1024;
// What a route or a subscription costs besides its text (the tables' own entries).
inline constexpr std::size_t kEntryBytes = 64;

// Matching one pattern against one name: the matcher's steps (backtracking points) and
// its depth of nested backtracking, and the memory it may take (KiB). A suite pattern
// ("Core\.Firewall\..*") takes a few steps on a name of the longest length; one that
// backtracks without end stops at these bounds within some 20 microseconds (compiled to
// machine code; some 100 interpreted), and is taken as not matching: the most patterns a
// process may hold then cost a publish some 20 ms, not seconds.
inline constexpr std::uint32_t kMatchSteps = 5000;
inline constexpr std::uint32_t kMatchDepth = 1000;
inline constexpr std::uint32_t kMatchHeapKib = 256;
// Nesting of parentheses in a pattern: enough for any pattern a person writes.
inline constexpr std::uint32_t kPatternNesting = 32;

// What may wait in the broker to be sent to one client (bytes of frames its socket has
// not taken yet): some ten thousand ordinary messages, and always the one at hand when
// nothing waits (a message may be as long as kMessageLimit). A message that finds the
// queue full waits for room only while the client reads (kDraining), else it is dropped
// for that client, noted once; a client whose queue stays full, messages dropped for it,
// for kClientPatience is shut off: its handle connects anew.
inline constexpr std::size_t kQueuedBytesPerClient = 4u << 20;
// Platform time: as long as a handle waits for room in its own callback queues.
inline constexpr std::chrono::milliseconds kClientPatience{5000};
// A client whose queue is full and whose socket took bytes within this (real) time is
// still reading: a message for it waits for room (within its round's deadline). One that
// took nothing for longer is stuck, and nobody waits for it: it costs a publisher this
// much once. Long enough for a reading process that a loaded machine keeps waiting.
inline constexpr std::chrono::milliseconds kDraining{500};

// Clients (handles of other processes) the broker serves at once, and the share one
// process may take of them: a process of the suite opens a handle per component, a few
// at most; well below the whole, so that one program that opens many leaves room for all
// others. A client over its process's share waits for one of them to close, within the
// hello patience, and is then told that the broker is busy; so is one of another program
// than the suite's when others hold every general place (or closed unheard at once when
// every waiting place is taken too).
inline constexpr std::size_t kClients = 256;
inline constexpr std::size_t kClientsPerProcess = 32;
// Places kept besides for the suite's registered programs (the service host, the alert
// program, the module host; the alert manager is hosted by the broker): a crowd of other
// processes, each within its share, takes every general place but none of these. Two of
// those processes at their full share, whose usual handful of handles they leave many
// times over.
inline constexpr std::size_t kKeptPlaces = 2 * kClientsPerProcess;
// Connections that may wait for their hello, or for a place (silent ones hold no thread),
// in all and of one process.
inline constexpr std::size_t kWaiting = 128;
inline constexpr std::size_t kWaitingPerProcess = 16;
// Waiting places kept besides for the suite's registered programs, as their clients are.
inline constexpr std::size_t kKeptWaiting = kWaitingPerProcess;
// Platform time a new connection has to say hello.
inline constexpr std::chrono::milliseconds kHelloPatience{5000};
// Platform time a client that holds nothing in the broker (no subscription, no request
// waiting for its reply) may stay silent before it is shut off: its place goes to
// others, and its handle connects anew when it is used (or at once, as after any cut).
inline constexpr std::chrono::milliseconds kIdleLimit{60000};

}  // namespace msgbus::limits
