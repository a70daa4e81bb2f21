// Where calls from other processes run, and how a thread waits for its own calls'
// replies: an object marshalled on a thread of a single-threaded apartment is called on
// that thread, through its message queue (and while it waits for a reply of its own);
// any other object on the platform's thread pool.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace plat::com::remoting {

class StaInbox;

// The apartment of an exported object.
struct ObjectApartment {
  std::shared_ptr<StaInbox> sta;  // null: the multithreaded apartment (pool threads)
};

// The calling thread's apartment (its inbox made when it is a single-threaded one).
ObjectApartment CurrentObjectApartment();

// Work for an apartment: called with true to run there, or with false (on any thread)
// when the apartment is gone and the work cannot run.
using ApartmentWork = std::function<void(bool run)>;
void RunInApartment(const ObjectApartment& apartment, ApartmentWork work);

// What a thread waits on for a reply: the one who delivers it changes the waited-for
// state under `lock` and notifies `wake`.
struct ReplyWaiter {
  std::mutex lock;
  std::condition_variable wake;
};

// The waiter of the calling thread's single-threaded apartment (its inbox's), or null
// for a thread of the multithreaded apartment or of none.
ReplyWaiter* SingleThreadedWaiter();
// Waits (with `lock` held, of SingleThreadedWaiter()) until `done` holds, meanwhile
// running the calls into the thread's apartment.
void PumpUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

}  // namespace plat::com::remoting
