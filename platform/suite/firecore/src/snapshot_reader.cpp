/*
 * Parses the text WriteSnapshot produces back into a Recorded tree and configuration. ReadSnapshot
 * splits the text into lines and feeds each one to Reader, which tokenizes it into Words and uses
 * the keyword and indentation to treat it as a config, policy, group, rule or match line. A rule
 * stays open until a line other than its match arrives, and a policy until the next policy or the
 * end; only then are they stored in their policy and the tree, where duplicate uids are caught.
 * Each failure becomes a message that ReadSnapshot prefixes with the line number.
 */
#include "snapshot.h"

#include "text_form.h"

#include <hvxfire/stand_in_control.h>

#include <optional>
#include <vector>

namespace hvxfwctl {
namespace {

// One word of a line; a quoted word carries its text.
struct Token {
  std::string_view word;
  std::optional<std::u16string> text;
};

// Splits on single spaces. A word starting with a quote is read whole by ReadQuoted, so spaces
// inside quotes do not split it. Returns nullopt on a bad quote, on a quoted word followed by
// anything but a space, or on a trailing space.
std::optional<std::vector<Token>> Tokens(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == '"') {
      std::size_t used = 0;
      auto text = ReadQuoted(line.substr(at), &used);
      if (!text) return std::nullopt;
      // The token keeps both the raw quoted span and the decoded text; Text() needs the decoded
      // form.
      tokens.push_back({line.substr(at, used), std::move(text)});
      at += used;
    } else {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      tokens.push_back({line.substr(at, end - at), std::nullopt});
      at = end;
    }
    if (at < line.size()) {
      if (line[at] != ' ' || at + 1 == line.size()) return std::nullopt;
      ++at;
    }
  }
  return tokens;
}

// Reads one line's words in order; any failure leaves `ok` false.
class Words {
 public:
  explicit Words(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return next_ == tokens_.size(); }
  // The next word, without taking it; empty at the end.
  std::string_view Peek() const { return AtEnd() ? std::string_view() : tokens_[next_].word; }

  std::string_view Word() {
    if (AtEnd()) return Fail<std::string_view>();
    return tokens_[next_++].word;
  }

  // Fails unless the next token was quoted, so a bare word cannot stand for a name.
  std::u16string Text() {
    if (AtEnd() || !tokens_[next_].text) return Fail<std::u16string>();
    return *tokens_[next_++].text;
  }

  // Unwraps a parsed value. On nullopt it records failure and returns T(), so callers keep reading
  // and check ok() once at the end.
  template <class T>
  T Take(std::optional<T> value) {
    if (!value) return Fail<T>();
    return *value;
  }

  GUID Uid() { return Take(ReadGuid(Word())); }
  DWORD Number() { return Take(ReadNumber(Word())); }
  DWORD Side() { return Take(ReadSide(Word())); }
  FireAddress Address() { return Take(ReadAddress(Word())); }
  // Ports are written after SwapPort, so swapping again restores the stored value.
  DWORD Port() { return SwapPort(Take(ReadNumber(Word()))); }

  template <class T = bool>
  T Fail() {
    ok_ = false;
    return T();
  }

 private:
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

// "key=value" into key and value; a word without "=" is a key alone.
std::pair<std::string_view, std::optional<std::string_view>> KeyValue(std::string_view word) {
  // Splits at the first '=': "log=2" gives ("log", "2"), "a=b=c" gives ("a", "b=c"), "negate"
  // gives ("negate", none), and "log=" gives an empty value.
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

// A bare key gives nullopt, so keys that need a number fail without one.
std::optional<DWORD> ValueNumber(std::optional<std::string_view> value) {
  return value ? ReadNumber(*value) : std::nullopt;
}

std::optional<Match> ReadMatch(Words& words) {
  // The keyword selects the form, and the form's shape decides which words follow.
  const MatchForm* form = MatchFormOf(words.Word());
  if (form == nullptr) return std::nullopt;
  Match match;
  match.kind = form->kind;
  switch (form->shape) {
    case MatchShape::SidePort:
      match.side = words.Side();
      match.value = words.Port();
      break;
    case MatchShape::SidePortRange:
      match.side = words.Side();
      match.value = words.Port();
      match.value2 = words.Port();
      break;
    case MatchShape::Text:
      match.text = words.Text();
      break;
    case MatchShape::Number:
    // Hex8 and Hex16 are read through ReadNumber, like Number.
    case MatchShape::Hex8:
    case MatchShape::Hex16:
      match.value = words.Number();
      break;
    case MatchShape::Direction:
      match.value = words.Take(ReadDirection(words.Word()));
      break;
    case MatchShape::SideAddress:
      match.side = words.Side();
      match.first = words.Address();
      break;
    case MatchShape::SideAddressRange:
      match.side = words.Side();
      match.first = words.Address();
      match.last = words.Address();
      break;
    case MatchShape::SideAddressPrefix: {
      match.side = words.Side();
      const std::string_view word = words.Word();
      // The address and its length share one word, split at the last '/'; a word ending in "/24"
      // gives value2 24.
      const std::size_t slash = word.rfind('/');
      if (slash == std::string_view::npos) return std::nullopt;
      match.first = words.Take(ReadAddress(word.substr(0, slash)));
      match.value2 = words.Take(ReadNumber(word.substr(slash + 1)));
      break;
    }
    case MatchShape::SideText:
      match.side = words.Side();
      match.text = words.Text();
      break;
    case MatchShape::Hash: {
      const auto bytes = ReadHex(words.Word());
      // The hex must decode to exactly the hash size; any other length rejects the match.
      if (!bytes || bytes->size() != match.hash.size()) return std::nullopt;
      std::copy(bytes->begin(), bytes->end(), match.hash.begin());
      break;
    }
    case MatchShape::Port:
      match.value = words.Port();
      break;
  }
  if (!words.AtEnd()) {
    const auto [key, value] = KeyValue(words.Word());
    // At most one trailing word is allowed: flags=N for a port range, otherwise negate or
    // negate=N.
    const std::string_view expected = match.kind == MatchKind::PortRange ? "flags" : "negate";
    if (key != expected) return std::nullopt;
    // A bare "negate" means 1 and "negate=2" means 2, while a bare "flags" fails.
    match.negate = value ? words.Take(ReadNumber(*value)) : (key == "negate" ? 1 : words.Fail<DWORD>());
  }
  // Any earlier Take failure, or a word left over, rejects the match.
  if (!words.ok() || !words.AtEnd()) return std::nullopt;
  return match;
}

std::optional<Rule> ReadRule(Words& words) {
  Rule rule;
  rule.uid = words.Uid();
  rule.name = words.Text();
  rule.action = words.Take(ReadAction(words.Word()));
  // An optional target GUID comes right after the action and is recognized by its opening brace.
  if (words.Peek().starts_with('{')) rule.actionTarget = words.Uid();
  while (words.ok() && !words.AtEnd()) {
    const auto [key, value] = KeyValue(words.Word());
    // Flag keys must stand bare; "disabled=1" falls through to the final else and rejects the
    // rule.
    if (key == "disabled" && !value) {
      rule.enabled = false;
    } else if (key == "invert" && !value) {
      rule.invert = true;
    } else if (key == "edge-traversal" && !value) {
      rule.edgeTraversal = true;
    } else if (key == "action-flags") {
      rule.actionFlags = words.Take(ValueNumber(value));
    } else if (key == "log") {
      rule.log = words.Take(ValueNumber(value));
    } else if (key == "edge-traversal-flags") {
      rule.edgeFlags = words.Take(ValueNumber(value));
    } else if (key == "set-target" && value) {
      rule.target = words.Take(ReadGuid(*value));
    } else if (key == "plugin-data" && value) {
      rule.pluginData = words.Take(ReadHex(*value));
    } else {
      return std::nullopt;
    }
  }
  if (!words.ok()) return std::nullopt;
  return rule;
}

std::optional<PolicyHeader> ReadPolicyHeader(Words& words) {
  PolicyHeader header;
  header.uid = words.Uid();
  header.name = words.Text();
  auto [typeKey, type] = KeyValue(words.Word());
  header.type = typeKey == "type" ? words.Take(ValueNumber(type)) : words.Fail<DWORD>();
  auto [defaultKey, action] = KeyValue(words.Word());
  header.defaultAction = defaultKey == "default" && action ? words.Take(ReadAction(*action)) : words.Fail<DWORD>();
  if (words.Peek().starts_with('{')) header.defaultTarget = words.Uid();
  while (words.ok() && !words.AtEnd()) {
    const auto [key, value] = KeyValue(words.Word());
    // Only the exact word log=1 sets log; "log=0" or a bare "log" rejects the header.
    if (key == "log" && value == "1") {
      header.log = true;
    } else if (key == "inspect-before-redirect" && !value) {
      header.inspectBeforeRedirect = true;
    } else if (key.starts_with("option")) {
      // The option index follows the six letters of "option", so "option3=7" sets options[3] to 7.
      const DWORD option = words.Take(ReadNumber(key.substr(6)));
      const DWORD number = words.Take(ValueNumber(value));
      // A zero value, or one that failed to parse, rejects the header.
      if (number == 0) return std::nullopt;
      header.options[option] = number;
    } else {
      return std::nullopt;
    }
  }
  if (!words.ok()) return std::nullopt;
  return header;
}

// Builds the tree line by line: a rule is put into its policy once its matches are read,
// a policy into the tree once its last line is read.
class Reader {
 public:
  explicit Reader(Recorded& recorded) : recorded_(recorded) {}

  // An empty text on success, else what is wrong with the line.
  std::string Line(std::string_view line) {
    // Counts leading spaces. A line of only spaces gives an empty token list and is rejected.
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    auto tokens = Tokens(line.substr(indent));
    if (!tokens || tokens->empty()) return "not a line of a snapshot";
    Words words(std::move(*tokens));
    const std::string_view keyword = words.Word();
    // A match belongs to the open rule only when indented exactly two spaces deeper: a rule at
    // indent 2 takes matches at 4, and one at indent 4 takes them at 6.
    if (keyword == "match" && rule_ && indent == ruleIndent_ + 2) {
      auto match = ReadMatch(words);
      if (!match) return "not a match";
      rule_->matches.push_back(std::move(*match));
      return {};
    }
    // Any other line first closes the open rule, so a duplicate-uid error for that rule is
    // reported on the line after it.
    if (std::string error = FlushRule(); !error.empty()) return error;
    // A config line is accepted only at indent 0, before any policy is open or stored.
    if (keyword == "config" && indent == 0 && !policy_ && recorded_.tree.Policies().empty()) return ReadConfig(words);
    if (keyword == "policy" && indent == 0) {
      // The open policy is stored first, so the duplicate check below sees it.
      if (std::string error = FlushPolicy(); !error.empty()) return error;
      auto header = ReadPolicyHeader(words);
      if (!header) return "not a policy";
      if (recorded_.tree.Find(header->uid) != nullptr) return "a policy uid that stands twice";
      policy_.emplace();
      policy_->header = std::move(*header);
      // The current group does not carry over into a new policy.
      group_.reset();
      return {};
    }
    if (keyword == "group" && indent == 2 && policy_) {
      group_ = words.Uid();
      if (!words.ok() || !words.AtEnd()) return "not a group";
      return policy_->AddGroup(*group_) == FWSTATUS_SUCCESS ? std::string() : "a group declared twice";
    }
    // Indent 2 is a top rule even after a group line. Indent 4 needs an earlier group line in this
    // policy and puts the rule in that group.
    if (keyword == "rule" && policy_ && (indent == 2 || (indent == 4 && group_))) {
      rule_ = ReadRule(words);
      if (!rule_) return "not a rule";
      ruleGroup_ = indent == 4 ? group_ : std::nullopt;
      ruleIndent_ = indent;
      return {};
    }
    return "a line out of place";
  }

  std::string Finish() { return FlushPolicy(); }

 private:
  std::string ReadConfig(Words& words) {
    const auto [key, value] = KeyValue(words.Word());
    if (key != "max-point-product-reply-time" || !words.AtEnd()) return "not a configuration";
    const auto number = ValueNumber(value);
    if (!number) return "not a configuration";
    recorded_.maxPointProductReplyTime = *number;
    return {};
  }

  std::string FlushRule() {
    if (!rule_) return {};
    // policy_ is always set here, because rules are only read inside a policy. A uid already in
    // the policy gives FWSTATUS_OBJECT_EXISTS without calling PutRule.
    const bool twice = policy_->HasRule(rule_->uid);
    const FWSTATUS status =
        twice ? FWSTATUS_OBJECT_EXISTS : policy_->PutRule(ruleGroup_ ? &*ruleGroup_ : nullptr, *rule_);
    rule_.reset();
    return status == FWSTATUS_SUCCESS ? std::string() : "a rule uid that stands twice in its policy";
  }

  std::string FlushPolicy() {
    if (std::string error = FlushRule(); !error.empty()) return error;
    if (!policy_) return {};
    const FWSTATUS status = recorded_.tree.AddPolicy(std::move(*policy_));
    policy_.reset();
    return status == FWSTATUS_SUCCESS ? std::string() : "a policy uid that stands twice";
  }

  Recorded& recorded_;
  std::optional<Policy> policy_;
  std::optional<GUID> group_;
  std::optional<Rule> rule_;
  std::optional<GUID> ruleGroup_;
  std::size_t ruleIndent_ = 0;
};

}  // namespace

bool ReadSnapshot(std::string_view text, Recorded& recorded, std::string& error) {
  // Starts from an empty record with the default reply time, so text without a config line keeps
  // the default.
  recorded = Recorded{};
  recorded.maxPointProductReplyTime = kDefaultMaxPointProductReplyTime;
  Reader reader(recorded);
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // Drops the line and its line feed; the last line may lack one.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank lines are skipped but still counted, so error numbers match the text.
    if (line.empty()) continue;
    if (std::string problem = reader.Line(line); !problem.empty()) {
      error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
  }
  // Stores the last open rule and policy; an error there is reported with the last line's number.
  if (std::string problem = reader.Finish(); !problem.empty()) {
    error = "line " + std::to_string(number) + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace hvxfwctl
