/*
 * Maps message names to the policy's rules and programs to bits of a Parties set. RuleFor first
 * sorts a name by its first character, then checks it against the name lists, where an entry
 * ending in a dot matches any name it begins; MayPass then tests the sender's and receiver's bits
 * against the rule. Names no list covers get no rule and pass freely.
 */
#include "bus_policy.h"

#include <algorithm>
#include <array>

namespace msgbus {
namespace {

// The answers the firewall's alert program takes to its prompts: "Core.Firewall." + word +
// "." + the alert's instance id.
constexpr std::u16string_view kAnswerPrefix = u"Core.Firewall.";
constexpr std::array<std::u16string_view, 12> kAnswerWords{
    u"PROGRAM_WANTS_ACCESS_ALLOW_ONCE",  u"PROGRAM_ALLOWED_ACCESS",
    u"BLOCKED_PROGRAM_WANTS_ACCESS_ALLOW", u"PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS",
    u"PROGRAM_WANTS_ACCESS_ALLOW_OUTBOUND_ONLY", u"BLOCKED_PROGRAM_WANTS_ACCESS_BLOCK",
    u"PROGRAM_WANTS_ACCESS_BLOCK",       u"TROJAN_BLOCKED",
    u"BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION", u"SQ_BLOCK",
    u"HIPS_BLOCK",                       u"NETWORK_ACTION_"};

constexpr std::u16string_view kAlertManagerPrefix = u"AlertManager.";
constexpr std::array<std::u16string_view, 4> kAlertManagerRequests{
    u"AlertManager.Alert.GetId", u"AlertManager.Queue.GetStatus", u"AlertManager.Alert.Show.",
    u"AlertManager.Alert.Delete."};  // the last two begin a name

constexpr std::array<std::u16string_view, 6> kSettingsManagerRequests{
    u"SETTINGS_MANAGER_GET_PROPERTY",         u"SETTINGS_MANAGER_SET_PROPERTY",
    u"SETTINGS_MANAGER_REMOVE_PROPERTY",      u"SettingsManager.GetProperties.Request",
    u"SettingsManager.SetProperties.Request", u"SettingsManager.RemoveProperties.Request"};
constexpr std::array<std::u16string_view, 4> kSettingsManagerNotices{
    u"SETTINGS_MANAGER_PROPERTY_SET", u"SETTINGS_MANAGER_PROPERTY_REMOVED", u"SettingsManager.Notify.Set.",
    u"SettingsManager.Notify.Delete."};  // the last two begin a name

const NameRule kToTheAlertManager{kAnyone, PartyOf(kAlertManagerParticipant)};
const NameRule kFromTheAlertManager{PartyOf(kAlertManagerParticipant), PartyOf(kAlertProgram)};
const NameRule kToTheSettingsManager{kAnyone, PartyOf(kSettingsManagerParticipant)};
const NameRule kFromTheSettingsManager{PartyOf(kSettingsManagerParticipant), kAnyone};
// Senders kNobody: no handle of another process may publish a MessageBus. name, though MayPass
// still lets a process reach its own handles.
const NameRule kFromTheBus{kNobody, kAnyone};

// Whether `name` is one of `names`, those that end in a dot standing for their beginning.
template <std::size_t N>
bool Listed(std::u16string_view name, const std::array<std::u16string_view, N>& names) {
  return std::any_of(names.begin(), names.end(), [name](std::u16string_view listed) {
    // For example, "AlertManager.Alert.Show.7" matches the entry "AlertManager.Alert.Show." by
    // prefix, while "AlertManager.Alert.GetId" must match exactly.
    return listed.back() == u'.' ? name.starts_with(listed) : name == listed;
  });
}

bool IsAnswer(std::u16string_view name) {
  if (!name.starts_with(kAnswerPrefix)) return false;
  const std::u16string_view rest = name.substr(kAnswerPrefix.size());
  // The word must be followed by a dot, so "Core.Firewall.SQ_BLOCK.42" is an answer and
  // "Core.Firewall.SQ_BLOCKED.1" is not; NETWORK_ACTION_ takes any continuation.
  return std::any_of(kAnswerWords.begin(), kAnswerWords.end(), [rest](std::u16string_view word) {
    // A word ending in '_' begins a word (the network alert's action id follows).
    return rest.starts_with(word) && (word.back() == u'_' || (rest.size() > word.size() && rest[word.size()] == u'.'));
  });
}

}  // namespace

Parties PartyOf(WORD program) {
  switch (program) {
    case kServiceHostProgram:
      return 1u << 1;
    case kAlertProgram:
      return 1u << 2;
    case kModuleHostProgram:
      return 1u << 3;
    case kAlertManagerParticipant:
      return 1u << 8;
    case kSettingsManagerParticipant:
      return 1u << 9;
    case kOtherParticipant:
      return 1u << 10;
    // Every program not listed shares bit 0, so rules cannot tell such programs apart.
    default:
      return 1u << 0;  // any other program
  }
}

const NameRule* RuleFor(std::u16string_view name) {
  // An empty name has no first character to switch on and falls under no rule.
  if (name.empty()) return nullptr;
  switch (name.front()) {
    case u'A':
      if (!name.starts_with(kAlertManagerPrefix)) return nullptr;
      // Any AlertManager. name outside the request list is treated as the manager's own, sent only
      // by it and received only by the alert program.
      return Listed(name, kAlertManagerRequests) ? &kToTheAlertManager : &kFromTheAlertManager;
    case u'C':
      return IsAnswer(name) ? &kFromTheAlertManager : nullptr;
    case u'S':
      if (Listed(name, kSettingsManagerRequests)) return &kToTheSettingsManager;
      return Listed(name, kSettingsManagerNotices) ? &kFromTheSettingsManager : nullptr;
    case u'M':
      return name.starts_with(u"MessageBus.") ? &kFromTheBus : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace msgbus
