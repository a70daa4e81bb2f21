// A handle's link to the broker of its machine root. Requests and subscriptions wait for
// the broker's answer; publishes go without one. A reader thread takes what the broker
// sends; when the broker goes, it fails the requests in flight, answers calls with
// kUnsuccessful and connects again (starting a broker), subscribing anew before it
// counts as connected.
#pragma once

#include "framed_connection.h"
#include "upstream.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace msgbus {

class BrokerLink final : public Upstream {
 public:
  // How long an open waits for a broker (started when none runs), in real time.
  static constexpr std::chrono::seconds kStartPatience{20};

  // Connected to the broker (started from `program` when none answers); null when none
  // answered within kStartPatience.
  static std::shared_ptr<BrokerLink> Connect(const std::filesystem::path& program, std::weak_ptr<Downstream> handle);

  BrokerLink(const std::filesystem::path& program, std::weak_ptr<Downstream> handle);
  ~BrokerLink() override;

  DWORD Publish(BusMessage message, bool alternate) override;
  DWORD Request(std::uint64_t index, BusMessage message, bool alternate) override;
  bool Subscribe(std::uint32_t subscription, std::u16string_view text, bool pattern) override;
  void Unsubscribe(std::uint32_t subscription) override;
  void Cancel(std::uint64_t index) override;
  void Close() override;

 private:
  // A connection to a broker that has welcomed this handle; null when there is none.
  std::shared_ptr<FramedConnection> Open(RealTime deadline);
  // The connection while connected; null while cut off.
  std::shared_ptr<FramedConnection> Current();
  // Sends a frame that the broker answers and waits for its status.
  DWORD Ask(Frame frame);
  void Run(std::shared_ptr<FramedConnection> connection);
  void Read(FramedConnection& connection);
  bool Reconnect();

  const std::filesystem::path program_;
  const std::weak_ptr<Downstream> handle_;
  const DWORD session_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<FramedConnection> connection_;  // while it lives
  std::shared_ptr<FramedConnection> opening_;     // while the broker has not welcomed it
  bool connected_ = false;  // and its subscriptions are made
  bool closing_ = false;
  std::uint64_t nextSequence_ = 1;
  std::map<std::uint64_t, std::optional<DWORD>> answers_;  // by sequence
  std::set<std::uint64_t> restoring_;                      // subscriptions made anew
  // The broker's number of the handle on the last connection it welcomed (for the log;
  // written by Connect before the reader starts, then by the reader alone).
  std::uint64_t number_ = 0;
  std::thread reader_;
};

// The broker program beside the library that holds this code.
std::filesystem::path BrokerProgram();

}  // namespace msgbus
