// Programs a test has started detached (COM's local servers, the message-bus broker) are
// nobody's children: while a Subreaper lives, the test's process adopts them (a child
// subreaper), so that the test can see them end, and when it goes it kills and reaps
// every adopted program that still runs, however the test ended.
#pragma once

#include <sys/types.h>

#include <vector>

namespace ptxtest {

class Subreaper {
 public:
  Subreaper();
  ~Subreaper();
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

  // The adopted programs that still run (or have ended and are not yet reaped): children
  // of this process in a session other than its own, as a detached start leaves them.
  // A child the test forked itself (ptxtest::ChildProcess) shares the test's session.
  static std::vector<pid_t> Adopted();

  // Whether `process`, a child, ends by itself within kPatience; it is reaped then.
  static bool Ends(pid_t process);
};

}  // namespace ptxtest
