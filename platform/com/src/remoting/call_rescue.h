// Calls run on the thread that read them, and their rescue.
//
// A call into the multithreaded apartment runs on the thread that read it from its
// connection, which reads on once the call returns: the reply costs no switch of threads.
// A call that takes long would keep the connection's next messages waiting (a call
// waiting for another call of the same client would wait for ever), so each such call is
// watched: when it waits for a reply of its own, or has run for a while, its rescue hands
// the connection's reading to another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace plat::com::remoting {

// The watch of one connection's calls.
class CallRescue {
 public:
  struct Shared;

  // `rescue` runs at most once per call watched (on the watching thread, or on the
  // calling thread when it waits), never after destruction.
  explicit CallRescue(std::function<void()> rescue);
  ~CallRescue();
  CallRescue(const CallRescue&) = delete;
  CallRescue& operator=(const CallRescue&) = delete;

  // Watches the call the calling thread starts now, until it returns.
  class Watched {
   public:
    explicit Watched(CallRescue& rescue);
    ~Watched();
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // The call waits for a reply: it is rescued now, unless it was already.
    void BeforeWaiting();

   private:
    Shared& shared_;
    Watched* const outer_;  // a call watched further out on this thread
    std::uint64_t generation_ = 0;
  };

 private:
  std::shared_ptr<Shared> shared_;
};

// The calling thread is about to wait for a reply: a call it runs that way lets its
// connection be read on elsewhere at once.
void BeforeWaitingForReply();

}  // namespace plat::com::remoting
