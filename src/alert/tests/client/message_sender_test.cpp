// Whom the alert program takes its answers, states and replies from: the bus's stamp says
// the alert manager (or the bus itself for the bus's notices); whatever else sent one, in
// whatever it wrote, is refused before the handler runs.
#include "alert/client/message_sender.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using Tavin::BusStamp;

// Builds a message whose header holds the stamp: the kind at offset 36, the program at 38 and the
// process id at 40, each written with its byte width.
std::shared_ptr<Tavin::Message> Stamped(WORD kind, WORD program, DWORD process) {
  auto message = Tavin::createMessage(u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.1", u"AlertManager", u"{}");
  Tavin::MessageHeader& header = *message->header();
  header.SetField(36, 2, kind);
  header.SetField(38, 2, program);
  header.SetField(40, 4, process);
  return message;
}

TEST(AlertMessageSenders, OnlyTheAlertManagerOrThisProcessIsTaken) {
  const DWORD self = GetCurrentProcessId();
  const struct {
    const char* sender;
    WORD kind;
    WORD program;
    DWORD process;
    bool alertManager;
    bool bus;
  } cases[] = {
      {"the alert manager the bus hosts", BusStamp::kHost, BusStamp::kAlertManager, 77, true, false},
      {"the bus itself", BusStamp::kHost, BusStamp::kNoProgram, 77, false, true},
      {"the settings manager", BusStamp::kHost, BusStamp::kSettingsManager, 77, false, false},
      {"another process", BusStamp::kProcess, BusStamp::kNoProgram, self + 1, false, false},
      {"a process of the alert program", BusStamp::kProcess, 2, self + 1, false, false},
      {"a process claiming the alert manager's number", BusStamp::kProcess, BusStamp::kAlertManager, self + 1, false,
       false},
      {"nobody the bus knows (no stamp)", 0, BusStamp::kAlertManager, 0, false, false},
      {"this very process", BusStamp::kProcess, BusStamp::kNoProgram, self, true, true},
  };
  // Only the host's alert manager, or this very process, counts as the alert manager. Only the
  // host itself, or this process, counts as the bus. Another process claiming the alert manager's
  // number, and a message with no stamp, count as neither.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    const auto message = Stamped(c.kind, c.program, c.process);
    EXPECT_EQ(JOV::FromAlertManager(*message, u"Test"), c.alertManager);
    EXPECT_EQ(JOV::FromMessageBus(*message, u"Test"), c.bus);
    int ran = 0;
    const Tavin::Subscriber subscriber = JOV::AlertManagerOnly(
        [&ran](std::shared_ptr<Tavin::Message>) {
          ++ran;
          return DWORD{0};
        },
        u"Test");
    // For a refused sender, AlertManagerOnly returns 0x80000002 without calling the handler.
    // Otherwise it passes on the handler's 0.
    EXPECT_EQ(subscriber(message), c.alertManager ? 0u : 0x80000002u);
    EXPECT_EQ(ran, c.alertManager ? 1 : 0) << "refused before the handler";
  }
}

}  // namespace
