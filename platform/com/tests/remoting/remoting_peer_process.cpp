/*
 * Starts the remoting peer program, either from the build or from a given copy, on the test's
 * machine root. One constructor runs it as another user with the environment that PlaceFor's
 * placement supplies; PlaceFor places the program under the machine root's programs folder.
 */
#include "remoting_peer_process.h"

#include <ptxtest/build_file.h>
#include <win32/files/machine.h>

namespace remotingtest {

PeerProcess::PeerProcess(std::vector<std::string> args)
    : PeerProcess(ptxtest::BuildFile(PTX_COM_REMOTING_PEER), std::move(args)) {}

PeerProcess::PeerProcess(const std::filesystem::path& program, std::vector<std::string> args)
    : ProgramProcess(program, std::move(args), {plat::MachineRoot(), {}, {}}) {}

PeerProcess::PeerProcess(std::vector<std::string> args, uid_t user, const ptxtest::ProgramForUser& placed)
    : ProgramProcess(placed.program, std::move(args), {plat::MachineRoot(), placed.environment, user}) {}

ptxtest::ProgramForUser PeerProcess::PlaceFor(uid_t user) {
  return ptxtest::PlaceProgramFor(user, user, ptxtest::BuildFile(PTX_COM_REMOTING_PEER),
                                  plat::MachineRoot() / "programs");
}

}  // namespace remotingtest
