// The broker of a machine root, as its clients find it: the record it keeps in the run
// folder (its process id and start time: its channel "messagebus-<id>-<start>"), and the
// start of the broker program by one starter at a time (under the folder's starter
// lock) when nobody answers.
#pragma once

#include <win32/channels/local_channel.h>
#include <win32/base/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace msgbus {

struct BrokerRecord {
  DWORD processId = 0;
  std::uint64_t start = 0;
  bool operator==(const BrokerRecord&) const = default;
};

// This process's record.
BrokerRecord OwnRecord();
std::string ChannelNameOf(const BrokerRecord& broker);
std::optional<BrokerRecord> ReadRecord();
// Written whole (a new file renamed over the old one).
bool WriteRecord(const BrokerRecord& broker);
// Removes the record while it is `broker`'s.
void RemoveRecord(const BrokerRecord& broker);

// A connection to the recorded broker: only to the recorded process, of this process's
// user (root takes any broker of its machine root). Nothing when it does not answer.
std::optional<plat::LocalConnection> ConnectToBroker();

// ConnectToBroker; when nobody answers, starts `program` (detached) under the starter
// lock, unless another starter's broker answers meanwhile, and waits for it until
// `deadline` (real time) or until `giveUp` says so.
using RealTime = std::chrono::steady_clock::time_point;
std::optional<plat::LocalConnection> ConnectOrStartBroker(const std::filesystem::path& program, RealTime deadline,
                                                          const std::function<bool()>& giveUp);

}  // namespace msgbus
