// Whom the alert program takes what from. The answers to its prompts, the states of its
// alerts and the replies to its requests come only from the suite's alert manager (the
// participant the bus hosts), and the bus's own notices only from the bus, as the bus's
// stamp says (any other program of the user could send the same names): anything else is
// refused before it changes anything, and noted once for each process that sent one.
#pragma once

#include "messagebus/client/message.h"
#include "messagebus/client/message_bus.h"

#include <string>

namespace JOV {

// Whether `message` comes from the alert manager (or from this very process); `function`
// names the caller in the note of a refusal.
bool FromAlertManager(const Tavin::Message& message, const char16_t* function);
// Whether `message` is the bus's own notice (or comes from this very process).
bool FromMessageBus(const Tavin::Message& message, const char16_t* function);

// A subscriber that runs `handler` for the alert manager's messages only, and answers
// another's with 0x80000002 without running it.
Tavin::Subscriber AlertManagerOnly(Tavin::Subscriber handler, std::u16string function);

}  // namespace JOV
