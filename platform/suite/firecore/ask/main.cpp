// "FireCoreAsk PROGRAM [REMOTE]": the stand-in firewall core of the running main job asks
// its point product about an outbound TCP connection of PROGRAM (a Windows path) to
// REMOTE (an IPv4 address, 93.184.216.34 when none) on port 443, as the driver does for a
// program it has not seen (the product's ask rule matched), with the program's MD5 (the
// digest of the program's file when it exists on the machine root, else one made from the
// path; printed). It waits for the verdict (a person at scripts/alerts.sh may take their time:
// up to 10 minutes), prints it, and then prints the lines of the core's saved policy tree
// that name the program, and those that name REMOTE when given, once the product's push
// has saved them (up to 30 s; the lines of REMOTE are waited for only after a verdict that
// blocks it). Exit code 0 with a verdict, 1 without one, 2 for wrong arguments.
#include <hvxfire/remote_control.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kVerdictPatience = 10min;
constexpr auto kTreePatience = 30s;

const char* ActionName(DWORD action) {
#define HVXFIRE_ACTION_NAME(name, value) \
  case value:                            \
    return #name;
  switch (action) { HVXFIRE_ACTIONS(HVXFIRE_ACTION_NAME) }
#undef HVXFIRE_ACTION_NAME
  return "unknown";
}

// The program's path as the tree's text writes it: backslashes doubled.
std::string TreeText(const std::string& path) {
  std::string text;
  for (const char c : path) {
    if (c == '\\' || c == '"') text.push_back('\\');
    text.push_back(c);
  }
  return text;
}

bool IsAddressCharacter(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'.' || c == u':';
}

// Whether `line` (lower case) names `wanted`; an address only as a whole word.
bool Names(const std::u16string& line, const std::u16string& wanted, bool address) {
  for (std::size_t at = line.find(wanted); at != std::u16string::npos; at = line.find(wanted, at + 1)) {
    const std::size_t end = at + wanted.size();
    if (!address || ((at == 0 || !IsAddressCharacter(line[at - 1])) && (end == line.size() || !IsAddressCharacter(line[end]))))
      return true;
  }
  return false;
}

// The saved tree's lines that name `text` (a program's path, or an address as a whole
// word; ignoring case), with the rule line above each.
std::vector<std::string> TreeLinesNaming(const std::string& text, bool address) {
  std::ifstream tree(plat::MachineRoot() / "platform/firecore.tree");
  const std::u16string wanted = plat::ToLower(plat::Utf8ToUtf16(address ? text : TreeText(text)));
  std::vector<std::string> found;
  std::string line, rule;
  while (std::getline(tree, line)) {
    if (line.find("rule {") != std::string::npos) rule = line;
    if (!Names(plat::ToLower(plat::Utf8ToUtf16(line)), wanted, address)) continue;
    if (!rule.empty() && rule != line) found.push_back(rule);
    found.push_back(line);
    rule.clear();
  }
  return found;
}

// The MD5 the driver reports of a program: the digest of its file when the machine root
// has it, else one made from the path (the file need not exist).
std::array<BYTE, 16> ProgramDigest(const std::string& program) {
  std::array<BYTE, 16> md5{};
  const auto file = plat::HostPathOf(plat::Utf8ToUtf16(program));
  std::ifstream in;
  if (file && std::filesystem::is_regular_file(*file)) in.open(*file, std::ios::binary);
  if (in.is_open()) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int length = 0;
    std::array<char, 65536> chunk;
    bool read = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    while (read && in.read(chunk.data(), chunk.size()).gcount() > 0)
      read = EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(in.gcount())) == 1;
    if (read && EVP_DigestFinal_ex(context.get(), md5.data(), &length) == 1 && length == md5.size()) return md5;
    md5.fill(0);
  }
  for (std::size_t i = 0; i < program.size(); ++i) md5[i % md5.size()] ^= static_cast<BYTE>(program[i] + i);
  return md5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: FireCoreAsk PROGRAM [REMOTE]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string remote = argc == 3 ? argv[2] : "93.184.216.34";
  in_addr address{};
  if (inet_pton(AF_INET, remote.c_str(), &address) != 1) {
    std::fprintf(stderr, "FireCoreAsk: %s is no IPv4 address\n", remote.c_str());
    return 2;
  }
  hvxfwctl::EventSpec ask;
  // The product's rule that hands unknown programs to it, and the program's digest as the
  // driver reports it.
  ask.ruleUid = {0x50585450, 0x0001, 0x0000, {0x00, 0x06, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
  const std::array<BYTE, 16> md5 = ProgramDigest(program);
  ask.md5 = md5;
  ask.action = FW_ACTION_ASK_POINT_PRODUCT;
  ask.protocol = 6;
  ask.processId = static_cast<ULONGLONG>(::getpid());
  ask.imagePath = plat::Utf8ToUtf16(program);
  ask.direction = FW_DIRECTION_OUTBOUND;
  ask.source = FireAddress{{10, 0, 0, 2}, 4};
  ask.destination.version = 4;
  std::memcpy(ask.destination.address, &address, 4);
  ask.sourcePort = 50000;
  ask.destinationPort = 443;

  const hvxfwctl::RemoteControl core;
  const auto raised = core.RaiseEvents({ask});
  if (!raised || raised->size() != 1) {
    std::fprintf(stderr, "FireCoreAsk: no running firewall core on %s (is scripts/run.sh running?)\n",
                 plat::MachineRoot().c_str());
    return 1;
  }
  std::string digest;
  for (const BYTE byte : md5) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
    digest += hex;
  }
  std::printf("asked about %s (MD5 %s) connecting to %s:443 (event %llu)\n", program.c_str(), digest.c_str(),
              remote.c_str(), static_cast<unsigned long long>(raised->front()));
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + kVerdictPatience;
  std::optional<hvxfwctl::Reply> verdict;
  while (!verdict && std::chrono::steady_clock::now() < deadline) {
    for (const auto& reply : core.Replies().value_or(std::vector<hvxfwctl::Reply>{}))
      if (reply.eventId == raised->front()) verdict = reply;
    if (!verdict) std::this_thread::sleep_for(200ms);
  }
  if (!verdict) {
    std::printf("no verdict within 10 minutes\n");
    return 1;
  }
  std::printf("verdict: %s\n", ActionName(verdict->action));
  std::fflush(stdout);
  // The address's lines come with the product's reputation rule, which a block adds.
  const bool remoteGiven = argc == 3;
  const bool waitForRemote = remoteGiven && verdict->action == FW_ACTION_BLOCK_AND_RESET_CONNECTION;
  const auto treeDeadline = std::chrono::steady_clock::now() + kTreePatience;
  std::vector<std::string> lines, remoteLines;
  for (;;) {
    lines = TreeLinesNaming(program, false);
    if (remoteGiven) remoteLines = TreeLinesNaming(remote, true);
    if ((!lines.empty() && (!waitForRemote || !remoteLines.empty())) || std::chrono::steady_clock::now() >= treeDeadline)
      break;
    std::this_thread::sleep_for(250ms);
  }
  if (lines.empty()) std::printf("no rule for %s in the core's tree (allowed or blocked once)\n", program.c_str());
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  if (remoteGiven && remoteLines.empty()) std::printf("no rule for %s in the core's tree\n", remote.c_str());
  for (const auto& line : remoteLines) std::printf("%s\n", line.c_str());
  return 0;
}
