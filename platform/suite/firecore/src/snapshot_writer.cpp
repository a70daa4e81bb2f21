/*
 * Turns a tree and its global reply time into the line-based text that ReadSnapshot reads back.
 * WriteSnapshot writes an optional config line, then each policy line followed by its top rules at
 * indent 2 and each group at indent 2 with its rules at 4, and every rule is followed by its
 * matches two spaces deeper. Writer appends words to one string reserved up front, and the
 * text_form helpers render GUIDs, quoted names, addresses and hex.
 */
#include "snapshot.h"

#include "text_form.h"

#include <hvxfire/stand_in_control.h>

#include <charconv>
#include <cstdio>

namespace hvxfwctl {
namespace {

// Lines appended to one text: a line begins indented, takes words (each after a space but
// the first), and ends with a line feed.
class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }

  Writer& Begin(int indent, std::string_view first) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += first;
    return *this;
  }
  Writer& Word(std::string_view word) {
    out_ += ' ';
    out_ += word;
    return *this;
  }
  // A word made of a prefix and a value ("log=2").
  Writer& Word(std::string_view prefix, std::string_view value) {
    // The prefix and the value join into one word, with no space between them.
    Word(prefix);
    out_ += value;
    return *this;
  }
  Writer& Number(std::string_view prefix, DWORD value) {
    // A DWORD needs at most 10 digits, so 16 bytes always hold what to_chars writes.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    return Word(prefix, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  Writer& Guid(std::string_view prefix, const GUID& guid) {
    Word(prefix);
    AppendGuidText(out_, guid);
    return *this;
  }
  Writer& Quoted(std::u16string_view text) {
    out_ += ' ';
    AppendQuotedText(out_, text);
    return *this;
  }
  Writer& HexBytes(std::string_view prefix, const BYTE* bytes, std::size_t size) {
    Word(prefix);
    AppendHexText(out_, bytes, size);
    return *this;
  }
  void End() { out_ += '\n'; }

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Writes zero-padded upper-case hex with at least `digits` digits: Hex(6, 2) gives "0x06" and
// Hex(0x86DD, 4) gives "0x86DD". Wider values print in full.
std::string Hex(DWORD value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
  return text;
}

void WriteMatch(Writer& writer, int indent, const Match& match) {
  const MatchForm& form = MatchFormOf(match.kind);
  writer.Begin(indent, "match").Word(form.keyword);
  switch (form.shape) {
    case MatchShape::SidePort:
      // Ports go through SwapPort, matching Words::Port in the reader, so the text shows the
      // swapped number.
      writer.Word(SideText(match.side)).Number("", SwapPort(match.value));
      break;
    case MatchShape::SidePortRange:
      writer.Word(SideText(match.side)).Number("", SwapPort(match.value)).Number("", SwapPort(match.value2));
      break;
    case MatchShape::Text:
      writer.Quoted(match.text);
      break;
    case MatchShape::Number:
      writer.Number("", match.value);
      break;
    case MatchShape::Direction:
      writer.Word(DirectionText(match.value));
      break;
    case MatchShape::SideAddress:
      writer.Word(SideText(match.side)).Word(AddressText(match.first));
      break;
    case MatchShape::SideAddressRange:
      writer.Word(SideText(match.side)).Word(AddressText(match.first)).Word(AddressText(match.last));
      break;
    case MatchShape::SideAddressPrefix:
      writer.Word(SideText(match.side)).Word(AddressText(match.first) + "/" + std::to_string(match.value2));
      break;
    case MatchShape::SideText:
      writer.Word(SideText(match.side)).Quoted(match.text);
      break;
    case MatchShape::Hash:
      writer.HexBytes("", match.hash.data(), match.hash.size());
      break;
    case MatchShape::Hex8:
      writer.Word(Hex(match.value, 2));
      break;
    case MatchShape::Hex16:
      writer.Word(Hex(match.value, 4));
      break;
    case MatchShape::Port:
      writer.Number("", SwapPort(match.value));
      break;
  }
  // Zero writes nothing. A port range writes its flags as flags=N; other kinds write a bare negate
  // for 1 and negate=N for any other value, which the reader maps back.
  if (match.negate != 0) {
    if (match.kind == MatchKind::PortRange) {
      writer.Number("flags=", match.negate);
    } else if (match.negate == 1) {
      writer.Word("negate");
    } else {
      writer.Number("negate=", match.negate);
    }
  }
  writer.End();
}

void WriteRule(Writer& writer, int indent, const Rule& rule) {
  // The word order follows ReadRule: uid, quoted name, action, then the optional action target
  // before any key words.
  writer.Begin(indent, "rule").Guid("", rule.uid).Quoted(rule.name).Word(ActionText(rule.action));
  if (rule.actionTarget) writer.Guid("", *rule.actionTarget);
  if (rule.actionFlags != 0) writer.Number("action-flags=", rule.actionFlags);
  if (!rule.enabled) writer.Word("disabled");
  if (rule.log != 0) writer.Number("log=", rule.log);
  if (rule.target) writer.Guid("set-target=", *rule.target);
  if (rule.invert) writer.Word("invert");
  if (rule.edgeTraversal) writer.Word("edge-traversal");
  if (rule.edgeFlags != 0) writer.Number("edge-traversal-flags=", rule.edgeFlags);
  if (!rule.pluginData.empty()) writer.HexBytes("plugin-data=", rule.pluginData.data(), rule.pluginData.size());
  writer.End();
  // Matches go two spaces deeper than their rule, the depth the reader requires.
  for (const Match& match : rule.matches) WriteMatch(writer, indent + 2, match);
}

void WritePolicy(Writer& writer, const Policy& policy) {
  const PolicyHeader& header = policy.header;
  // type= and default= are always written, in that order, because ReadPolicyHeader requires them
  // right after the name.
  writer.Begin(0, "policy")
      .Guid("", header.uid)
      .Quoted(header.name)
      .Number("type=", header.type)
      .Word("default=", ActionText(header.defaultAction));
  if (header.defaultTarget) writer.Guid("", *header.defaultTarget);
  // log is written only as log=1, the one form the reader accepts.
  if (header.log) writer.Word("log=1");
  for (const auto& [option, value] : header.options) {
    writer.Word("option" + std::to_string(option) + "=" + std::to_string(value));
  }
  if (header.inspectBeforeRedirect) writer.Word("inspect-before-redirect");
  writer.End();
  // Top rules come before any group line. The reader treats an indent-2 rule as a top rule
  // wherever it stands.
  for (const Rule& rule : policy.TopRules()) WriteRule(writer, 2, rule);
  for (const Group& group : policy.Groups()) {
    writer.Begin(2, "group").Guid("", group.uid).End();
    for (const Rule& rule : group.rules) WriteRule(writer, 4, rule);
  }
}

// Room for the text of `tree` at once: a line for each policy, group and rule, of about
// kBytesPerLine each.
std::size_t ExpectedSize(const Tree& tree) {
  constexpr std::size_t kBytesPerLine = 160;
  std::size_t lines = 1;
  for (const Policy& policy : tree.Policies()) {
    lines += 1 + policy.TopRules().size() + policy.Groups().size();
    for (const Group& group : policy.Groups()) lines += group.rules.size();
  }
  // For example, one policy with 3 top rules and one group of 2 rules gives 1 + (1 + 3 + 1) + 2 =
  // 8 lines, or 1280 bytes. Match lines are not counted; this is only a reserve, and the string
  // grows past it.
  return lines * kBytesPerLine;
}

}  // namespace

std::string WriteSnapshot(const Tree& tree, DWORD maxPointProductReplyTime) {
  Writer writer(ExpectedSize(tree));
  // The config line is left out at the default, which ReadSnapshot assumes when the line is
  // absent.
  if (maxPointProductReplyTime != kDefaultMaxPointProductReplyTime) {
    writer.Begin(0, "config").Number("max-point-product-reply-time=", maxPointProductReplyTime).End();
  }
  for (const Policy& policy : tree.Policies()) WritePolicy(writer, policy);
  return writer.Take();
}

}  // namespace hvxfwctl
