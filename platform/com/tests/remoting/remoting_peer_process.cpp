#include "remoting_peer_process.h"

#include <ptxtest/build_file.h>
#include <win32/files/machine.h>

namespace remotingtest {

PeerProcess::PeerProcess(std::vector<std::string> args, std::optional<uid_t> user)
    : ProgramProcess(ptxtest::BuildFile(PTX_COM_REMOTING_PEER), std::move(args), {plat::MachineRoot(), {}, user}) {}

}  // namespace remotingtest
