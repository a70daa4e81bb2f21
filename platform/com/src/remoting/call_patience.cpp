/*
 * Keeps each thread's call patience in a thread-local value; a CallPatience object sets it for its
 * lifetime, then restores the outer value.
 */
#include <com/call_patience.h>

#include "remoting/call_watch.h"

namespace plat::com {
namespace {

// Milliseconds; 0 means no patience, which each thread starts with.
thread_local DWORD tPatience = 0;

}  // namespace

CallPatience::CallPatience(DWORD milliseconds) : outer_(tPatience) { tPatience = milliseconds; }

CallPatience::~CallPatience() { tPatience = outer_; }

namespace remoting {

DWORD CurrentCallPatience() { return tPatience; }

}  // namespace remoting
}  // namespace plat::com
