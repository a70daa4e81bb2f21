// The cloud's answers from a machine root's reputation table (its "address" lines, see
// suite_stand_in/reputation_table.h), read again at each question.
#pragma once

#include <ptxtest/loopback_cloud.h>

#include <filesystem>
#include <optional>
#include <string>

namespace loopbackcloud {

// The answer for an address without a line: no reputation known.
inline constexpr std::int16_t kUnknownReputation = 15;
// How long the client's SDK may keep an answer.
inline constexpr std::uint16_t kTimeToLive = 300;

// The answer for `address` (the double's text of it): the score of the last line that
// names the same address (in any spelling of it), none without one.
std::optional<ptxtest::CloudRating> TableRating(const std::filesystem::path& table, const std::string& address);

// Writes a table that explains itself, with a few examples, when the file does not exist.
void WriteTableUnlessPresent(const std::filesystem::path& table);

}  // namespace loopbackcloud
