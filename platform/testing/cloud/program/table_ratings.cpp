/*
 * Reads address scores from the reputation table and writes a sample table with explanations when
 * none exists. Each call reads the file again, so edits take effect on the next query. Addresses
 * are compared as bytes, so different spellings of the same address match, and the last valid line
 * for an address decides its rating.
 */
#include "table_ratings.h"

#include <suite_stand_in/reputation_table.h>

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <fstream>
#include <limits>

namespace loopbackcloud {
namespace {

// The address's bytes (4 or 16); none for a text that is no numeric address.
std::optional<std::string> AddressBytes(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return std::string(bytes.begin(), bytes.begin() + 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return std::string(bytes.begin(), bytes.end());
  return std::nullopt;
}

// The whole text must be an integer within the int16 range: "127" gives 127, while "40x" and
// "40000" give nothing.
std::optional<std::int16_t> Score(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max())
    return std::nullopt;
  return static_cast<std::int16_t>(value);
}

// The sample rates one address above the threshold of 100 that its text describes (127) and one
// below it (40).
constexpr char kExplainedTable[] =
    "# What the stand-in reputation services of this machine root answer. Edit it while the\n"
    "# main job runs: each question reads it again (the firewall keeps what it learnt of an\n"
    "# address for a day, and a program's answer in the program's rule).\n"
    "#\n"
    "#   address <IPv4 or IPv6 address> <score>\n"
    "#       the reputation cloud's score of a remote address: the firewall blocks (and resets)\n"
    "#       a connection to it when the score is at or above its threshold (100), else it\n"
    "#       allows it. An address not listed has no known reputation (15).\n"
    "#   program <MD5 of the program file, 32 hexadecimal digits> <verdict>...\n"
    "#       what the application-reputation service's online database says of a program:\n"
    "#       allow, deny, question, exploit, halvex (one of the maker's), and signed (its\n"
    "#       digital signature is recognised). scripts/ask.sh prints the MD5 it asks with.\n"
    "\n"
    "address 203.0.113.66 127\n"
    "address 198.51.100.7 40\n"
    "program CB4D5E44747579637C7B79756D7B3C74 deny    # C:\\Apps\\trojan.exe, as scripts/ask.sh asks\n";

}  // namespace

std::optional<ptxtest::CloudRating> TableRating(const std::filesystem::path& table, const std::string& address) {
  const auto wanted = AddressBytes(address);
  if (!wanted) return std::nullopt;
  std::optional<ptxtest::CloudRating> found;
  for (const auto& line : suite_stand_in::ReadReputationTable(table)) {
    if (line.kind != "address" || AddressBytes(line.key) != wanted) continue;
    if (const auto score = Score(line.words.front())) {
      found.emplace();
      found->reputation = *score;
      found->timeToLive = kTimeToLive;
    }
  }
  return found;
}

void WriteTableUnlessPresent(const std::filesystem::path& table) {
  std::error_code error;
  // An existing table, even one that has been edited, is never overwritten; if the check itself
  // fails, the sample is written anyway, and failures to create directories or write the file go
  // unreported.
  if (std::filesystem::exists(table, error)) return;
  std::filesystem::create_directories(table.parent_path(), error);
  std::ofstream(table) << kExplainedTable;
}

}  // namespace loopbackcloud
