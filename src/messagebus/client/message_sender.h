// Who sent a delivered message, as its receiver may trust it: the bus's stamp (never what
// the sender wrote elsewhere). A receiver that acts on a message only one program should
// send takes it only from that program.
#pragma once

#include "messagebus/client/message.h"

namespace Tavin {

// Whether the bus says `message` comes from the participant it hosts named `participant`
// (BusStamp::kAlertManager ...; BusStamp::kNoProgram: the bus itself, its own notices), or
// from this very process, which needs no proof: it could as well have done itself what the
// message makes it do.
bool IsFromParticipant(const Message& message, WORD participant);

// IsFromParticipant; when not, the refusal is logged at level 4 under `unit` and
// `function`, naming whose messages are taken (`whose`), once for each sending process.
bool TakenFrom(const Message& message, WORD participant, const char16_t* unit, const char16_t* function,
               const char16_t* whose);

}  // namespace Tavin
