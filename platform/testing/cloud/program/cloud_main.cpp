// "LoopbackCloud": the reputation cloud double as the main job runs it beside the firewall
// service on the machine root PTX_ROOT. It is a cloud of its own: a certificate authority
// made at each start and a server certificate it issues for kServerName, on a free port of
// 127.0.0.1, answering connection queries from the root's reputation table (written, with
// examples, when there is none). It points the root's reputation client at itself
// (reputation_client_settings.h), says where it listens and each query it answers, and
// serves until SIGINT (unless started with it ignored) or SIGTERM, or until the process that
// started it ends; then it takes its proxy setting back. Exit code 0 then, 1 when it could
// not point the client at itself, 2 for arguments.
#include "reputation_client_settings.h"
#include "table_ratings.h"

#include <ptxtest/loopback_cloud.h>
#include <ptxtest/test_pki.h>
#include <suite_stand_in/reputation_table.h>
#include <win32/files/machine.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr char kServerName[] = "reputation.cloud.test";
// The client takes a server whose certificate's common name begins with the service's
// prefix "SolviqueServer" (and that names its host).
constexpr char kServerCommonName[] = "SolviqueServer-stand-in";
// The reputation client keeps a connection open between queries and opens a new one, with
// the query it had in flight, when the server closes it. So a connection quiet for 5 minutes
// is closed (the client's next query reconnects at once), and one connection is served for an
// hour at most: a local program that holds connections open costs nothing for long.
constexpr auto kSessionLimit = std::chrono::hours(1);
constexpr auto kIdleLimit = std::chrono::minutes(5);

std::string Describe(const ptxtest::CloudRequest& request, const std::filesystem::path& table) {
  const auto score = [&](const std::string& address) {
    const auto rating = loopbackcloud::TableRating(table, address);
    return std::to_string(rating ? rating->reputation : loopbackcloud::kUnknownReputation);
  };
  if (request.address1.empty()) return "a query the double does not rate (" + std::to_string(request.payloadSize) + " bytes)";
  return "rated " + request.address1 + ":" + std::to_string(request.port1) + " -> " + request.address2 + ":" +
         std::to_string(request.port2) + ": scores " + score(request.address1) + " and " + score(request.address2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (the machine root is PTX_ROOT)\n", argv[0]);
    return 2;
  }
  // Before any thread starts, so that only sigtimedwait below takes these signals. A
  // SIGINT its starter ignores (a job in the background of a script) stays ignored.
  sigset_t stops;
  sigemptyset(&stops);
  struct sigaction interrupt {};
  if (sigaction(SIGINT, nullptr, &interrupt) != 0 || interrupt.sa_handler != SIG_IGN) sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;  // the starter ended already

  const std::filesystem::path table = plat::MachineRoot() / suite_stand_in::kReputationTableFile;
  loopbackcloud::WriteTableUnlessPresent(table);
  const ptxtest::TlsIdentity authority = ptxtest::IssueCertificate(
      {"Reputation Cloud Authority (loopback)", {}, {}, ptxtest::CertificateRole::kAuthority}, nullptr);
  const ptxtest::TlsIdentity server =
      ptxtest::IssueCertificate({kServerCommonName, {kServerName}, {}, ptxtest::CertificateRole::kServer}, &authority);
  ptxtest::LoopbackCloudOptions options;
  options.tls.identity = &server;
  options.tls.sessionLimit = kSessionLimit;
  options.tls.idleLimit = kIdleLimit;
  options.behindConnect = true;
  options.unknown.reputation = loopbackcloud::kUnknownReputation;
  options.unknown.timeToLive = loopbackcloud::kTimeToLive;
  options.lookup = [&table](const std::string& address) { return loopbackcloud::TableRating(table, address); };
  ptxtest::LoopbackCloud cloud(options);

  const std::string failure =
      loopbackcloud::WriteReputationClientSettings({kServerName, authority.CertificatePem(), cloud.port()});
  if (!failure.empty()) {
    std::printf("LoopbackCloud: the reputation client cannot be pointed at the cloud: %s\n", failure.c_str());
    return 1;
  }
  std::printf("LoopbackCloud: the reputation cloud %s on 127.0.0.1:%u (the reputation client's proxy), "
              "answering from %s\n",
              kServerName, static_cast<unsigned>(cloud.port()), table.c_str());
  std::fflush(stdout);

  // The requests are taken as they are printed: the double keeps none for long.
  const timespec look{0, 250'000'000};
  while (sigtimedwait(&stops, nullptr, &look) < 0) {
    const auto requests = cloud.TakeRequests();
    for (const auto& request : requests) std::printf("LoopbackCloud: %s\n", Describe(request, table).c_str());
    if (!requests.empty()) std::fflush(stdout);
  }
  loopbackcloud::RemoveProxySetting(cloud.port());
  std::printf("LoopbackCloud: stopped\n");
  return 0;
}
