// A pipe name this process serves: the listening channel and the instances, and the
// answer to every connection. Private to the pipes.
#pragma once

#include "pipes/pipe_service.h"

#include <win32/channels/local_channel.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plat::detail {

class PipeEnd;

class ServedPipe final : public Watched, public std::enable_shared_from_this<ServedPipe> {
 public:
  // The name served on `channel` of the machine root's channel folder `folder`.
  ServedPipe(std::shared_ptr<PipeService> service, const std::filesystem::path& folder, std::string channel,
             DWORD maxInstances, PeerRule rule);
  // How the process's names know it: the channel's place (a process may serve a name on
  // one machine root and then on another).
  static std::string PlaceOf(const std::filesystem::path& folder, const std::string& channel);
  ServedPipe(const ServedPipe&) = delete;
  ServedPipe& operator=(const ServedPipe&) = delete;

  // Listens on the channel, watched by the I/O thread, and enters the name among the
  // process's: ERROR_SUCCESS, or the listener's error (ERROR_ALREADY_EXISTS while
  // another process serves the name).
  DWORD ListenLocked();
  DWORD MaxInstances() const { return maxInstances_; }
  std::size_t InstancesLocked() const { return instances_.size(); }
  void AddLocked(PipeEnd& instance) { instances_.push_back(&instance); }
  // Takes an instance away; with the last one the name is no longer served.
  void RemoveLocked(PipeEnd& instance);
  // Answers every connection waiting on the channel.
  void ReadyLocked(std::uint32_t events) override;

 private:
  void AnswerLocked(LocalConnection connection);
  void CloseLocked();

  std::shared_ptr<PipeService> service_;
  std::string channel_;
  std::string place_;
  DWORD maxInstances_;
  PeerRule rule_;
  LocalListener listener_;
  std::optional<std::uint64_t> key_;
  std::vector<PipeEnd*> instances_;  // in the order they were made
};

}  // namespace plat::detail
