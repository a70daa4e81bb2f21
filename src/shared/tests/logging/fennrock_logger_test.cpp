/*
 * Checks the Fennrock logger's handler registry, where at most one handler is registered at a
 * time. While none is registered, a default handler writes formatted lines to the debugger, which
 * DebugCapture collects. A refused register or unregister request is reported as a type-2 message
 * whose file is "Logging\\internal_logging" and whose text starts with the system message for the
 * error code. The report goes to the registered handler or, where there is none, to the handler
 * named in the request. The fixture registers and unregisters a probe around each test, so a
 * handler left behind by one test fails that check.
 */
#include "shared/logging/fennrock_logger.h"

#include "shared/tests/logging/core_log_bridge_aside.h"
#include "shared/tests/logging/debug_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

// One recorded call; the line number is not kept, so equality compares only type, file, function
// and text.
struct Message {
  DWORD type;
  std::u16string file;
  std::u16string function;
  std::u16string text;
  bool operator==(const Message&) const = default;
};

// Lets gtest print a Message in failure output; the file is left out.
void PrintTo(const Message& m, std::ostream* out) {
  *out << m.type << " " << plat::WideToMultiByte(m.function) << " " << plat::WideToMultiByte(m.text);
}

class RecordingHandler : public Fennrock::ILoggingHandler {
 public:
  // Copies each call into messages and returns success, so the logger never sees a failure from
  // this handler.
  DWORD Log(DWORD type, LPCWSTR file, LPCWSTR function, int, LPCWSTR message) override {
    messages.push_back({type, file, function, message});
    return ERROR_SUCCESS;
  }
  std::vector<Message> messages;
};

// Formats the handler's address as the reports do, keeping its low 32 bits as eight uppercase hex
// digits, so expectations can name a handler.
std::u16string Hex(const Fennrock::ILoggingHandler& handler) {
  return plat::FormatW(u"0x%08X", static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&handler)));
}

// Reports begin with the system text for their error code, so expectations are built from the same
// call.
const std::u16string kInvalidState = Fennrock::FormatSystemMessage(ERROR_INVALID_STATE);
const std::u16string kInvalidParameter = Fennrock::FormatSystemMessage(ERROR_INVALID_PARAMETER);

// Each test starts and ends with no handler registered.
class FennrockLogger : public testing::Test {
 protected:
  ptxtest::CoreLogBridgeAside aside_;  // made before the checks below, gone after them

  FennrockLogger() { ExpectNoneRegistered(); }
  ~FennrockLogger() override { ExpectNoneRegistered(); }

  // Registering a probe succeeds only when nothing but the default handler is there;
  // unregistering it then leaves none.
  static void ExpectNoneRegistered() {
    RecordingHandler probe;
    EXPECT_EQ(Fennrock::RegisterLoggingHandler(&probe), ERROR_SUCCESS);
    EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&probe), ERROR_SUCCESS);
  }

  ptxtest::DebugCapture debug_;
};

TEST_F(FennrockLogger, WithoutHandlerTheDefaultOneWritesToTheDebugger) {
  const struct {
    DWORD type;
    std::vector<std::u16string> output;
  } cases[] = {
      {0, {}},
      {1, {u"f.cpp(7): [INFO]: [F::G]: text 5\n"}},
      {2, {u"f.cpp(7): [ERROR]: [F::G]: text 5\n"}},
      {9, {u"f.cpp(7): [UNKNOWN]: [F::G]: text 5\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Log returns success even where nothing is written, as for type 0; the format is file(line):
    // [LEVEL]: [function]: text with a line feed, and a type other than 1 or 2 prints as UNKNOWN.
    EXPECT_EQ(Fennrock::CLogger::Log(c.type, u"f.cpp", u"F::G", 7, u"text %d", 5), ERROR_SUCCESS);
    EXPECT_EQ(debug_.Take(), c.output);
  }
  // The default handler stays registered: unregistering another handler reports through it.
  RecordingHandler other;
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&other), ERROR_INVALID_STATE);
  // The one debugger line is the report of the refused request.
  EXPECT_EQ(debug_.Take().size(), 1u);
}

TEST_F(FennrockLogger, RegisteredHandlerGetsTheFormattedMessage) {
  RecordingHandler handler;
  ASSERT_EQ(Fennrock::RegisterLoggingHandler(&handler), ERROR_SUCCESS);
  // A repeated registration of the same handler is accepted and does not add a second copy, since
  // each call below reaches the handler once.
  ASSERT_EQ(Fennrock::RegisterLoggingHandler(&handler), ERROR_SUCCESS);  // again: stays
  EXPECT_EQ(Fennrock::CLogger::Log(1, u"f", u"fn", 3, u"%s=%u", u"x", 42u), ERROR_SUCCESS);
  // A format the formatter refuses arrives as an allocation failure.
  EXPECT_EQ(Fennrock::CLogger::Log(1, u"f", u"fn", 4, u"%n"), ERROR_SUCCESS);
  // The refused format turns into a type-2 message although it was logged as type 1, and Log still
  // returned success.
  EXPECT_THAT(handler.messages,
              ElementsAre(Message{1, u"f", u"fn", u"x=42"},
                          Message{2, u"f", u"fn", u"General memory-allocation failure in Fennrock logger."}));
  // A registered handler replaces the default, so nothing reaches the debugger.
  EXPECT_TRUE(debug_.Take().empty());
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&handler), ERROR_SUCCESS);
}

TEST_F(FennrockLogger, SecondHandlerIsRefusedAndTheRefusalReported) {
  RecordingHandler first;
  RecordingHandler second;
  ASSERT_EQ(Fennrock::RegisterLoggingHandler(&first), ERROR_SUCCESS);
  EXPECT_EQ(Fennrock::RegisterLoggingHandler(&second), ERROR_INVALID_STATE);
  // The refusal is reported to the handler that stays registered and names both addresses.
  EXPECT_THAT(first.messages,
              ElementsAre(Message{2, u"Logging\\internal_logging", u"Fennrock::CLogger::RegisterHandler",
                                  kInvalidState + u": Registered Logging Handler " + Hex(first) +
                                      u" cannot be replaced with " + Hex(second)}));
  EXPECT_TRUE(second.messages.empty());
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&first), ERROR_SUCCESS);
}

TEST_F(FennrockLogger, UnregisteringAnotherHandlerReportsToBothAndKeepsTheRegisteredOne) {
  RecordingHandler registered;
  RecordingHandler requested;
  ASSERT_EQ(Fennrock::RegisterLoggingHandler(&registered), ERROR_SUCCESS);
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&requested), ERROR_INVALID_STATE);
  const Message report{2, u"Logging\\internal_logging", u"Fennrock::CLogger::UnregisterHandler",
                       kInvalidState + u": Failed to Unregister Logging handler (requested handler " + Hex(requested) +
                           u" != registered handler " + Hex(registered) + u")"};
  // Both handlers receive the same report, and the registered one stays, so it can still be
  // unregistered below.
  EXPECT_THAT(registered.messages, ElementsAre(report));
  EXPECT_THAT(requested.messages, ElementsAre(report));
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&registered), ERROR_SUCCESS);
}

TEST_F(FennrockLogger, UnregisteringWithNoneRegisteredTellsTheAskingHandler) {
  RecordingHandler asking;
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&asking), ERROR_INVALID_STATE);
  // With nothing registered, the report goes to the handler named in the request.
  EXPECT_THAT(asking.messages,
              ElementsAre(Message{2, u"Logging\\internal_logging", u"Fennrock::CLogger::UnregisterHandler",
                                  kInvalidState + u": Request to Unregister Logging handler " + Hex(asking) +
                                      u", but none are registered"}));
}

TEST_F(FennrockLogger, NullHandlerIsRefusedAndReported) {
  RecordingHandler registered;
  ASSERT_EQ(Fennrock::RegisterLoggingHandler(&registered), ERROR_SUCCESS);
  EXPECT_EQ(Fennrock::RegisterLoggingHandler(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(nullptr), ERROR_INVALID_PARAMETER);
  // Null requests leave the registration unchanged; their reports reach the registered handler,
  // each under the function that refused it.
  EXPECT_THAT(registered.messages,
              ElementsAre(Message{2, u"Logging\\internal_logging", u"Fennrock::CLogger::RegisterHandler",
                                  kInvalidParameter + u": Cannot Register (NULL) handler"},
                          Message{2, u"Logging\\internal_logging", u"Fennrock::CLogger::UnregisterHandler",
                                  kInvalidParameter + u": Cannot Unregister (NULL) handler"}));
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&registered), ERROR_SUCCESS);
}

}  // namespace
