// The table of a machine root's stand-in reputation services, which a person edits while
// they run: what the application-reputation service says of a program and what the
// reputation cloud says of an address. Each service reads it again at each question.
//
//   program <MD5 of the program file, 32 hexadecimal digits> <word>...
//   address <IPv4 or IPv6 address> <reputation score>
//
// '#' begins a comment; a line of another form is left out.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace suite_stand_in {

inline constexpr char kReputationTableFile[] = "platform/reputation.table";

struct ReputationTableLine {
  std::string kind;  // "program" or "address"
  std::string key;   // the digest or the address, as written
  std::vector<std::string> words;
};

inline std::vector<ReputationTableLine> ReadReputationTable(const std::filesystem::path& file) {
  std::vector<ReputationTableLine> lines;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    if (const auto comment = text.find('#'); comment != std::string::npos) text.erase(comment);
    std::istringstream words(text);
    ReputationTableLine line;
    if (!(words >> line.kind >> line.key) || (line.kind != "program" && line.kind != "address")) continue;
    for (std::string word; words >> word;) line.words.push_back(word);
    if (!line.words.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace suite_stand_in
