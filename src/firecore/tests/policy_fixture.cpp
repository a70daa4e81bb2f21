/*
 * Cuts the core's text snapshot into the pieces the policy tests compare, reading nesting only
 * from leading spaces: policies at column 0, groups at 2, rules at 4 and matches deeper.
 * PolicyText and GroupRules scan for fixed prefixes at those columns. RuleText, WithoutRules and
 * WithoutMatchesOf share WalkRules, which marks each line as inside or outside a named rule and as
 * a rule's own line or not. WithOwnProcessMasked and Golden prepare the two sides of golden-file
 * comparisons.
 */
#include "policy_fixture.h"

#include <ptxtest/build_file.h>
#include <win32/text/utf.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace firecore_test {
namespace {

// Splits on '\n' with the newline dropped; a final newline yields no empty last element.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Number of leading spaces; npos for an empty or all-space line.
std::size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }

// Whether the line is a rule named `key`, or whose uid is `key` when that is a braced uid.
bool IsRuleNamed(const std::string& line, std::u16string_view key) {
  const std::size_t indent = Indent(line);
  if (indent == std::string::npos || line.compare(indent, 5, "rule ") != 0) return false;
  const std::string text = plat::Utf16ToUtf8(key);
  // A braced key must follow "rule " directly and be followed by a space, so it never matches the
  // start of a longer token.
  if (text.starts_with("{")) return line.compare(indent + 5, text.size() + 1, text + " ") == 0;
  // Otherwise the key must appear quoted with a space on both sides, or at line end; key "Process
  // rule" matches "rule X \"Process rule\" ALLOW".
  return line.find(" \"" + text + "\" ") != std::string::npos || line.ends_with(" \"" + text + "\"");
}

// Calls `each` for every line with whether it belongs to a rule named in `names` (its own
// line or one of its matches) and whether it is that rule's own line.
template <class Each>
void WalkRules(const std::string& text, const std::vector<std::u16string>& names, Each&& each) {
  // Indent of the named rule being walked; npos while outside one.
  std::size_t ruleIndent = std::string::npos;
  for (const std::string& line : SplitLines(text)) {
    const std::size_t indent = Indent(line);
    // Deeper lines belong to that rule; an empty line has indent npos, greater than any indent, so
    // it also counts as inside.
    if (ruleIndent != std::string::npos && indent > ruleIndent) {
      each(line, true, false);
      continue;
    }
    // A line at the rule's indent or shallower ends it, and may itself start another named rule.
    ruleIndent = std::string::npos;
    for (const std::u16string& name : names) {
      if (IsRuleNamed(line, name)) ruleIndent = indent;
    }
    // Lines that are not a named rule get false for both flags.
    each(line, ruleIndent != std::string::npos, ruleIndent != std::string::npos);
  }
}

}  // namespace

std::string PolicyTest::PolicyText(HvxIdIndex policy) {
  // The trailing space keeps the uid from matching a longer token that begins with it.
  const std::string start = "policy " + plat::Utf16ToUtf8(bridge_.GetHvxIdEntry(policy).guidText) + " ";
  std::string text;
  bool inside = false;
  for (const std::string& line : SplitLines(control().Snapshot())) {
    // Every "policy " line decides again, so collection runs from the wanted policy line up to the
    // next policy line.
    if (line.starts_with("policy ")) inside = line.starts_with(start);
    if (inside) text += line + "\n";
  }
  return text;
}

std::vector<std::string> PolicyTest::GroupRules(HvxIdIndex policy, HvxIdIndex group, bool address) {
  const std::string start = "  group " + plat::Utf16ToUtf8(bridge_.GetHvxIdEntry(group).guidText);
  std::vector<std::string> rules;
  bool inside = false;
  for (const std::string& line : SplitLines(PolicyText(policy))) {
    // Exact equality, unlike the prefix test used for policies.
    if (line.starts_with("  group ")) inside = line == start;
    if (!inside) continue;
    // The rule is kept from its first quote on, that is from its quoted name.
    if (line.starts_with("    rule ")) rules.push_back(line.substr(line.find('"')));
    // For a rule whose quoted name starts with a brace, each remote address match line under it
    // appends its last space-separated word.
    if (address && line.starts_with("      match address remote ") && !rules.empty() && rules.back().starts_with("\"{"))
      rules.back() += " " + line.substr(line.rfind(' ') + 1);
  }
  return rules;
}

std::string PolicyTest::RuleText(const std::string& text, std::u16string_view name) {
  std::string rule;
  // Indent of the found rule line, stripped from it and from its matches.
  std::size_t base = 0;
  bool done = false;
  WalkRules(text, {std::u16string(name)}, [&](const std::string& line, bool inRule, bool ruleLine) {
    if (done || !inRule) {
      // Lines before the rule are skipped; once something is collected, the first line outside the
      // rule ends the search.
      done = done || !rule.empty();
      return;
    }
    if (ruleLine) {
      // A second matching rule line directly after the first also ends the search, so only the
      // first rule is returned.
      if (!rule.empty()) {
        done = true;
        return;
      }
      base = Indent(line);
    }
    rule += line.substr(base) + "\n";
  });
  return rule;
}

std::string PolicyTest::WithoutRules(const std::string& text, const std::vector<std::u16string>& names) {
  std::string kept;
  WalkRules(text, names, [&](const std::string& line, bool inRule, bool) {
    if (!inRule) kept += line + "\n";
  });
  return kept;
}

std::string PolicyTest::WithoutMatchesOf(const std::string& text, std::u16string_view name) {
  std::string kept;
  WalkRules(text, {std::u16string(name)}, [&](const std::string& line, bool inRule, bool ruleLine) {
    if (!inRule || ruleLine) kept += line + "\n";
  });
  return kept;
}

std::string PolicyTest::WithOwnProcessMasked(std::string text) {
  char uidStart[16];
  // First uid field as eight uppercase hex digits: pid 1234 gives "{000004D2-", which is rewritten
  // to "{OWN-".
  std::snprintf(uidStart, sizeof uidStart, "{%08X-", static_cast<unsigned>(GetCurrentProcessId()));
  // The newline anchors the match, so pid 12 does not also rewrite "process-id 123".
  const std::string match = "process-id " + std::to_string(GetCurrentProcessId()) + "\n";
  for (auto [from, to] : {std::pair<std::string, std::string>{uidStart, "{OWN-"}, {match, "process-id OWN\n"}}) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string PolicyTest::Golden(const char* fileName) {
  // Binary mode keeps line endings byte for byte for the comparison with the snapshot.
  std::ifstream in(ptxtest::BuildFile(PTX_FIRECORE_GOLDEN_DIR) / fileName, std::ios::binary);
  // A missing file fails the test here but still returns an empty string.
  EXPECT_TRUE(in) << "golden snapshot " << fileName;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace firecore_test
