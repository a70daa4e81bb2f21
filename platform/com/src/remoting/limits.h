// The bounds that keep a process's calls between processes (and the class objects it
// publishes) safe from slow and greedy peers: how long a peer may take, and how many
// threads and bytes it can make this process hold. One set per process; tests lower them.
#pragma once

#include <win32/base/types.h>
#include <winerror.h>

#include <cstddef>

namespace plat::com::remoting {

struct Limits {
  // Milliseconds a peer may leave bytes this process sends it unread (no byte taken for
  // so long): then its connection is dropped. These patiences with a peer keep their real
  // length on a sped-up clock (PeerDeadlineAfter).
  DWORD sendPatience = 5000;
  // Milliseconds a new connection may take to greet, and a greeting's answer.
  DWORD helloPatience = 5000;
  // A frame, once begun, must keep arriving: within `framePatience` platform
  // milliseconds, a second more for each `frameRate` bytes that came so far (a peer that
  // sends at less than a megabyte a second is stalling: the system moves hundreds), and
  // within `frameMaximum` in all (the longest frame at the least rate).
  DWORD framePatience = 5000;
  std::size_t frameRate = std::size_t{1} << 20;
  DWORD frameMaximum = 30000;
  // The longest frame sent or taken; a longer message fails its call.
  std::size_t maxFrameBytes = 0;  // 0: kMaxFrameBytes
  // Bytes one connection may make this process hold (its frame being received, what
  // waits to be sent to it, the requests of its calls), all connections of one peer
  // process to the exporter together (a longest frame and its reply with room to spare,
  // well below the whole), and all connections of the exporter together (and, apart, all
  // of this process's connections to exporters). A connection whose frame would pass its
  // process's share is not read on until the share has room (its bytes stay with the
  // system meanwhile); when the whole runs short, the connection that holds the most is
  // dropped, not the one that asks.
  std::size_t connectionBytes = std::size_t{160} << 20;
  std::size_t peerBytes = std::size_t{192} << 20;
  std::size_t processBytes = std::size_t{512} << 20;
  // Threads that may take over the reading of one connection while its calls run on,
  // and of all connections of the exporter together; past them a connection's next
  // requests wait unread until one of its calls returns.
  std::size_t readersPerConnection = 16;
  std::size_t readersPerProcess = 128;
  // Calls of one connection waiting for a single-threaded apartment; past them its calls
  // fail with RPC_E_SERVERCALL_RETRYLATER.
  std::size_t apartmentQueue = 64;
  // Packet references one connection may hold for itself (add-marshal-reference, and
  // references in the replies it was sent that it has not claimed yet).
  std::size_t pinsPerConnection = 4096;
  // Connections an exporter serves at once, and new ones that may wait for their first
  // word (silent ones hold no thread), in all and of one peer process: a process keeps one
  // connection to an exporter, so a share of 32 is plenty and leaves the rest to others.
  // One past its share that finds no place within the hello patience is answered
  // RPC_S_SERVER_TOO_BUSY.
  std::size_t maxPeers = 256;
  std::size_t maxGreeting = 128;
  std::size_t maxPeersPerProcess = 32;
  std::size_t maxGreetingPerProcess = 16;
  // Places kept, beyond those above, for the machine root's registered programs (the
  // LocalServer32 programs of its classes, the programs of its services: the service host,
  // the alert program ...), so that a crowd of other processes, each within its share,
  // cannot keep them out: connections served, and new ones waiting. The suite's few
  // programs keep a connection or two each to an exporter.
  std::size_t keptPeers = 16;
  std::size_t keptGreeting = 16;
  // Platform milliseconds a connection that holds nothing (no reference, no call) may
  // stay silent after its hello: then it is dropped, and its process connects anew when
  // it is given a reference again.
  DWORD idleLimit = 60000;

  // Class channels (local servers' class objects asked for by other processes): clients
  // answered at once, of them one process's share (a program asks for a class object once
  // per CoCreateInstance: two at once leave six of the eight to others), and the silent
  // ones of one process that may wait for their question.
  std::size_t classAnswers = 8;
  std::size_t classAnswersPerPeer = 2;
  std::size_t classWaitingPerPeer = 16;
  // Platform milliseconds a client's receipt may take, in all, and of them what the
  // answering thread waits itself before it hands the client to a watch without a thread
  // of its own and answers the next (a client unmarshals and sends its receipt within
  // milliseconds).
  DWORD receiptPatience = 10000;
  DWORD receiptOnThread = 500;
};

const Limits& CurrentLimits();
// For tests: takes effect for connections and calls made afterwards.
void SetLimits(const Limits& limits);

// The longest frame this process sends or takes now.
std::size_t MaxFrameBytes();

// What a call gets when it would pass these limits: its request or reply is longer than
// a frame may be, or would make its connection hold more bytes or packets than it may.
inline const HRESULT kOverLimits = HRESULT_FROM_WIN32(RPC_S_OUT_OF_RESOURCES);

}  // namespace plat::com::remoting
