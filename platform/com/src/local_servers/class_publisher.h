// Whom a client trusts with a class published on its channel. Any process of the machine
// root's user can listen on a class channel whose publisher has ended, so a client asks
// who listens before it sends a byte: only the class's registered server may answer for
// the class, as only it could register the class at home.
#pragma once

#include <com/unknown.h>
#include <win32/channels/local_channel.h>
#include <win32/kernel/process_program.h>

#include <sys/types.h>

#include <optional>
#include <vector>

namespace plat::com {

// The processes that may publish `clsid`, found before a client connects (the registry,
// the service control manager), so that looking at the publisher itself is quick: a
// publisher gives a silent client little time.
class ClassPublishers {
 public:
  explicit ClassPublishers(REFCLSID clsid);

  // Whether the process at the other end of the class's channel may publish it: it runs
  // as the machine root's owner (the owner of the channel folder, the only user who may
  // listen there) and, when that is also this process's user (any program of whom could
  // have taken the name), it is the class's registered server, as activation finds it:
  //   - the class's LocalServer32 program: the publisher runs that program's file;
  //   - for a class of a service (its AppID's "LocalService"): the process that the
  //     service control manager records as running the service, or a process that runs
  //     the service's own program.
  // A class with neither (no registration at all) has no publisher a client may trust. A
  // refusal is noted in the system log, once per class and process.
  bool Admit(const PeerCredentials& publisher) const;

 private:
  CLSID clsid_;
  std::optional<uid_t> owner_;
  std::vector<FileId> programs_;
  std::optional<pid_t> serviceProcess_;
};

}  // namespace plat::com
