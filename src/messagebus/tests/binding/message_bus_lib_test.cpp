// The bus bound through its table: the handle opened at construction and closed after the
// reply handler is released, the two ways the table can fail, and the shim's calls and
// trampolines.
#include "binding_fakes.h"

#include "messagebus/binding/message_bus_lib.h"
#include "messagebus/binding/message_bus_shim_impl.h"
#include "messagebus/binding/module_exception.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

namespace {

using bindingtest::FakeDlls;
using bindingtest::FakePaths;
using Tavin::MessageBusFunctions;
using Tavin::MessageBusHandle;
using Tavin::MessageHeader;

// What the table was called with, in order.
std::vector<std::string> gCalls;
// gOpenStatus is what Open returns, and gNoTable makes CreateObject return null. Both are globals
// that outlive a test, so the fixture resets them.
DWORD gOpenStatus = 0;
bool gNoTable = false;
// A fixed non-null handle; Close and ReleaseReplyHandler compare against it to catch a wrong
// handle.
MessageBusHandle const kHandle = reinterpret_cast<MessageBusHandle>(0x77);

// The handle is written even when the returned status is a failure.
DWORD Open(MessageBusHandle* handle) {
  gCalls.push_back("open");
  *handle = kHandle;
  return gOpenStatus;
}
DWORD Close(MessageBusHandle handle) {
  // "close?" marks a close of some other handle, so a mismatch shows up in the call list.
  gCalls.push_back(handle == kHandle ? "close" : "close?");
  return 0;
}
DWORD Publish(MessageBusHandle, const MessageHeader*, LPCWSTR, LPCWSTR, LPCWSTR) {
  gCalls.push_back("publish");
  return 0;
}
DWORD PublishAlt(MessageBusHandle, const MessageHeader*, LPCWSTR, LPCWSTR, LPCWSTR) {
  gCalls.push_back("publishAlt");
  return 0;
}
DWORD Request(MessageBusHandle, ULONGLONG, void*, Tavin::ReplyTrampoline, const MessageHeader*, LPCWSTR, LPCWSTR,
              LPCWSTR, ULONGLONG) {
  gCalls.push_back("request");
  return 0;
}
DWORD RequestAlt(MessageBusHandle, ULONGLONG, void*, Tavin::ReplyTrampoline, const MessageHeader*, LPCWSTR, LPCWSTR,
                 LPCWSTR, ULONGLONG) {
  gCalls.push_back("requestAlt");
  return 0;
}
// 5 and 6 serve as subscription ids; the test checks that the bus hands them back unchanged.
DWORD Subscribe(MessageBusHandle, void*, Tavin::DeliverTrampoline, LPCWSTR) {
  gCalls.push_back("subscribe");
  return 5;
}
DWORD SubscribeFilter(MessageBusHandle, void*, Tavin::DeliverTrampoline, LPCWSTR) {
  gCalls.push_back("subscribeFilter");
  return 6;
}
DWORD Unsubscribe(MessageBusHandle, DWORD) {
  gCalls.push_back("unsubscribe");
  return 0;
}
DWORD ReleaseReplyHandler(MessageBusHandle, Tavin::ReplyTrampoline trampoline) {
  // "release?" marks a release of any trampoline other than the shim's own replyTrampoline.
  gCalls.push_back(trampoline == &Tavin::MessageBusShimImpl::replyTrampoline ? "release" : "release?");
  return 0;
}

// Positional initialisation, so the order must match the fields of MessageBusFunctions. The Alt
// entries come after ReleaseReplyHandler.
MessageBusFunctions gTable{&Open,        &Close,     &Publish,          &Request,   &Subscribe, &SubscribeFilter,
                           &Unsubscribe, &ReleaseReplyHandler, &PublishAlt, &RequestAlt};

// Any id other than the expected one is recorded as "CreateObject?", so a wrong id fails the
// call-list check.
MessageBusFunctions* CreateObject(DWORD id) {
  gCalls.push_back(id == 2001000 ? "CreateObject" : "CreateObject?");
  return gNoTable ? nullptr : &gTable;
}

// Filler for the three other exports the binding requires; it is never called here.
void Other() {}

class BusBinding : public ptxtest::MachineTest {
 protected:
  BusBinding() {
    gCalls.clear();
    gOpenStatus = 0;
    gNoTable = false;
    // The binding fails on a missing export, so all four names must be present even though only
    // CreateObject is called.
    dlls_->exports = {{"CreateObject", reinterpret_cast<FARPROC>(&CreateObject)},
                      {"ReleaseObject", &Other},
                      {"GetVersionStr", &Other},
                      {"GetVersionNum", &Other}};
    dlls_->onFree = [] { gCalls.push_back("unloaded"); };
    // The only existing file, so the search finds the library in C:\Bus.
    paths_->files = {u"C:\\Bus\\MessageBus.dll"};
  }

  std::unique_ptr<Tavin::MessageBusLib> Make() {
    return std::make_unique<Tavin::MessageBusLib>(
        bindingtest::Bind({u"MessageBus.dll", {u"C:\\Bus"}}, dlls_, paths_));
  }
  // Make's result is discarded at once. The return value is "made" or the ModuleException's text.
  std::string Failure() {
    try {
      Make();
      return "made";
    } catch (const Tavin::ModuleException& error) {
      return error.what();
    }
  }

  std::shared_ptr<FakeDlls> dlls_ = std::make_shared<FakeDlls>();
  std::shared_ptr<FakePaths> paths_ = std::make_shared<FakePaths>();
};

// Construction calls CreateObject and then open. Each bus call maps to one table entry, and the
// true flag selects the Alt entry. A null message returns 0x80000008 without touching the table.
// Destruction releases the reply handler, then closes the handle, then unloads the library.
TEST_F(BusBinding, TheHandleIsOpenedAtOnceAndClosedAfterTheReplyHandlerIsReleasedBeforeTheLibraryGoes) {
  auto bus = Make();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"CreateObject", "open"}));
  gCalls.clear();
  auto message = Tavin::createMessage(u"N", u"S", u"");
  Tavin::ReplyCallback reply = [](std::uint64_t, const std::shared_ptr<Tavin::Message>&, DWORD) { return DWORD{0}; };
  Tavin::SubscriberCallback subscriber = [](std::shared_ptr<Tavin::Message>) { return DWORD{0}; };
  EXPECT_EQ(bus->publish(message, false), 0u);
  EXPECT_EQ(bus->publish(message, true), 0u);
  EXPECT_EQ(bus->request(message, 1, &reply, 10, false), 0u);
  EXPECT_EQ(bus->request(message, 2, &reply, 10, true), 0u);
  EXPECT_EQ(bus->subscribe(u"N", &subscriber), 5u);
  EXPECT_EQ(bus->subscribeFilter(u"N.*", &subscriber), 6u);
  EXPECT_EQ(bus->unsubscribe(5), 0u);
  EXPECT_EQ(bus->publish(nullptr, false), 0x80000008u);
  EXPECT_EQ(bus->request(nullptr, 3, &reply, 10, false), 0x80000008u);
  bus.reset();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"publish", "publishAlt", "request", "requestAlt", "subscribe",
                                              "subscribeFilter", "unsubscribe", "release", "close", "unloaded"}));
}

// Both failures must carry their own exception text and their own log line. The log line names the
// status both by its symbol and in decimal.
TEST_F(BusBinding, ATableThatIsMissingOrAHandleThatWillNotOpenFailsTheBindingWithItsOwnText) {
  ptxtest::LogCapture log;
  gNoTable = true;
  EXPECT_EQ(Failure(), "Failed to get message bus functions object");
  gNoTable = false;
  // Open still writes kHandle, but the nonzero status alone fails the binding.
  gOpenStatus = 0x80000007;
  EXPECT_EQ(Failure(), "Failed to get message bus handle");
  std::vector<std::string> lines;
  int timers = 0;
  for (const auto& line : log.Lines()) {
    if (line.function == u"Tavin::MessageBusLib::MessageBusLib") lines.push_back(line.message);
    if (line.message.starts_with("M12NPerfTimer|MessageBusLib::MessageBusLib|")) ++timers;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Failed to get message bus functions object. Throwing ModuleException.",
                       "Failed to get message bus handle. Error code: MODULE_STATUS_INVALID_HANDLE(2147483655). "
                       "Throwing ModuleException."}));
  // Each construction writes a perf timer line, including the two here that throw.
  EXPECT_EQ(timers, 2) << "the construction is timed on every path";
}

// The shim throws for a null handle or a null table. A shim made over a handle it was given only
// releases its reply handler when it goes, and never closes the handle.
TEST_F(BusBinding, AShimNeedsAHandleAndATable) {
  const auto failure = [](MessageBusHandle handle, const MessageBusFunctions* table) {
    try {
      Tavin::MessageBusShimImpl shim(handle, table);
      return std::string("made");
    } catch (const Tavin::ModuleException& error) {
      return std::string(error.what());
    }
  };
  EXPECT_EQ(failure(nullptr, &gTable), "Invalid message bus handle");
  EXPECT_EQ(failure(kHandle, nullptr), "Invalid message bus functions object");
  EXPECT_EQ(failure(kHandle, &gTable), "made");
  EXPECT_EQ(gCalls, std::vector<std::string>{"release"}) << "a shim over another's handle only lets its replies go";
}

// The first argument is the callback. On status 0 a Message is built from the header and texts. On
// a failed status the callback gets a null message and the status. The callback's return value is
// passed back. With no callback the result is 0x80000008.
TEST_F(BusBinding, TheReplyTrampolineMakesAMessageOnlyForASuccessfulReply) {
  struct Seen {
    std::uint64_t index = 0;
    std::shared_ptr<Tavin::Message> message;
    DWORD status = 0;
  } seen;
  Tavin::ReplyCallback callback = [&](std::uint64_t index, const std::shared_ptr<Tavin::Message>& message,
                                      DWORD status) {
    seen = {index, message, status};
    return DWORD{0x42};
  };
  MessageHeader header = MessageHeader::Template();
  header.setFlags(1);
  // Sets the session field (offset kSessionOffset, 4 bytes) to 3, which the message's header must
  // then report as sessionId 3.
  header.SetField(MessageHeader::kSessionOffset, 4, 3);
  EXPECT_EQ(Tavin::MessageBusShimImpl::replyTrampoline(&callback, 9, &header, u"R", u"S", u"{}", 0), 0x42u);
  ASSERT_NE(seen.message, nullptr);
  EXPECT_EQ(seen.index, 9u);
  EXPECT_EQ(seen.message->payload(), u"{}");
  EXPECT_EQ(seen.message->header()->sessionId(), DWORD{3});
  EXPECT_EQ(seen.message->header()->flags(), 1u);
  EXPECT_EQ(Tavin::MessageBusShimImpl::replyTrampoline(&callback, 10, nullptr, nullptr, nullptr, nullptr, 0x8000000D),
            0x42u);
  EXPECT_EQ(seen.message, nullptr) << "the texts of a failed reply are not read";
  EXPECT_EQ(seen.status, 0x8000000Du);
  EXPECT_EQ(Tavin::MessageBusShimImpl::replyTrampoline(nullptr, 11, &header, u"R", u"S", u"", 0), 0x80000008u);
}

}  // namespace
