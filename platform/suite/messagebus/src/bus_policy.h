// The bus's policy, as a desktop bus's policy says which names only some programs may own,
// send or receive: the alert manager's requests reach the alert manager alone, its states
// and the answers to the firewall's prompts come from it alone and reach the alert
// program alone, the settings manager's requests reach it alone and its notices come
// from it alone, and the bus's own notices come from no handle at all. The rules hold
// between processes: a process always reaches its own handles (nothing can be hidden
// from, or forged to, the process itself), and in-process mode, one process, has none.
#pragma once

#include "sender.h"

#include <cstdint>
#include <string_view>

namespace msgbus {

// Who may send or receive a name: a set of programs and participants.
using Parties = std::uint32_t;
inline constexpr Parties kAnyone = ~Parties{0};
inline constexpr Parties kNobody = 0;
// The set of one program or participant (kNoProgram: none).
Parties PartyOf(WORD program);

struct NameRule {
  Parties senders = kAnyone;
  Parties receivers = kAnyone;
};

// The rule of a name; null when anyone may send it to anyone. Quick for the names the
// rules do not concern: they are told apart by their first characters.
const NameRule* RuleFor(std::u16string_view name);

// Whether a message under `rule` goes from `sender` to `receiver`.
inline bool MayPass(const NameRule* rule, const Sender& sender, const Sender& receiver) {
  if (rule == nullptr || sender.processId == receiver.processId) return true;
  return (rule->senders & PartyOf(sender.program)) != 0 && (rule->receivers & PartyOf(receiver.program)) != 0;
}

}  // namespace msgbus
