#include "snapshot.h"

#include "text_form.h"

#include <hvxfire/stand_in_control.h>

#include <cstdio>

namespace hvxfwctl {
namespace {

class Writer {
 public:
  void Line(int indent, std::string text) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += text;
    out_ += '\n';
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Appends " word" to a line.
void Add(std::string& line, const std::string& word) {
  line += ' ';
  line += word;
}

std::string Hex(DWORD value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
  return text;
}

std::string MatchLine(const Match& match) {
  const MatchForm& form = MatchFormOf(match.kind);
  std::string line = "match " + std::string(form.keyword);
  switch (form.shape) {
    case MatchShape::SidePort:
      Add(line, SideText(match.side));
      Add(line, std::to_string(SwapPort(match.value)));
      break;
    case MatchShape::SidePortRange:
      Add(line, SideText(match.side));
      Add(line, std::to_string(SwapPort(match.value)));
      Add(line, std::to_string(SwapPort(match.value2)));
      break;
    case MatchShape::Text:
      Add(line, QuotedText(match.text));
      break;
    case MatchShape::Number:
      Add(line, std::to_string(match.value));
      break;
    case MatchShape::Direction:
      Add(line, DirectionText(match.value));
      break;
    case MatchShape::SideAddress:
      Add(line, SideText(match.side));
      Add(line, AddressText(match.first));
      break;
    case MatchShape::SideAddressRange:
      Add(line, SideText(match.side));
      Add(line, AddressText(match.first));
      Add(line, AddressText(match.last));
      break;
    case MatchShape::SideAddressPrefix:
      Add(line, SideText(match.side));
      Add(line, AddressText(match.first) + "/" + std::to_string(match.value2));
      break;
    case MatchShape::SideText:
      Add(line, SideText(match.side));
      Add(line, QuotedText(match.text));
      break;
    case MatchShape::Hash:
      Add(line, HexText(match.hash.data(), match.hash.size()));
      break;
    case MatchShape::Hex8:
      Add(line, Hex(match.value, 2));
      break;
    case MatchShape::Hex16:
      Add(line, Hex(match.value, 4));
      break;
    case MatchShape::Port:
      Add(line, std::to_string(SwapPort(match.value)));
      break;
  }
  if (match.negate != 0) {
    if (match.kind == MatchKind::PortRange) {
      Add(line, "flags=" + std::to_string(match.negate));
    } else {
      Add(line, match.negate == 1 ? std::string("negate") : "negate=" + std::to_string(match.negate));
    }
  }
  return line;
}

void WriteRule(Writer& writer, int indent, const Rule& rule) {
  std::string line = "rule " + GuidText(rule.uid) + " " + QuotedText(rule.name) + " " + ActionText(rule.action);
  if (rule.actionTarget) Add(line, GuidText(*rule.actionTarget));
  if (rule.actionFlags != 0) Add(line, "action-flags=" + std::to_string(rule.actionFlags));
  if (!rule.enabled) Add(line, "disabled");
  if (rule.log != 0) Add(line, "log=" + std::to_string(rule.log));
  if (rule.target) Add(line, "set-target=" + GuidText(*rule.target));
  if (rule.invert) Add(line, "invert");
  if (rule.edgeTraversal) Add(line, "edge-traversal");
  if (rule.edgeFlags != 0) Add(line, "edge-traversal-flags=" + std::to_string(rule.edgeFlags));
  if (!rule.pluginData.empty()) Add(line, "plugin-data=" + HexText(rule.pluginData.data(), rule.pluginData.size()));
  writer.Line(indent, std::move(line));
  for (const Match& match : rule.matches) writer.Line(indent + 2, MatchLine(match));
}

void WritePolicy(Writer& writer, const Policy& policy) {
  const PolicyHeader& header = policy.header;
  std::string line = "policy " + GuidText(header.uid) + " " + QuotedText(header.name) +
                     " type=" + std::to_string(header.type) + " default=" + ActionText(header.defaultAction);
  if (header.defaultTarget) Add(line, GuidText(*header.defaultTarget));
  if (header.log) Add(line, "log=1");
  for (const auto& [option, value] : header.options) {
    Add(line, "option" + std::to_string(option) + "=" + std::to_string(value));
  }
  if (header.inspectBeforeRedirect) Add(line, "inspect-before-redirect");
  writer.Line(0, std::move(line));
  for (const Rule& rule : policy.TopRules()) WriteRule(writer, 2, rule);
  for (const Group& group : policy.Groups()) {
    writer.Line(2, "group " + GuidText(group.uid));
    for (const Rule& rule : group.rules) WriteRule(writer, 4, rule);
  }
}

}  // namespace

std::string WriteSnapshot(const Tree& tree, DWORD maxPointProductReplyTime) {
  Writer writer;
  if (maxPointProductReplyTime != kDefaultMaxPointProductReplyTime) {
    writer.Line(0, "config max-point-product-reply-time=" + std::to_string(maxPointProductReplyTime));
  }
  for (const Policy& policy : tree.Policies()) WritePolicy(writer, policy);
  return writer.Take();
}

}  // namespace hvxfwctl
