// A participant for the tests: it answers every request "Echo.Request" with its payload
// turned round.
#include <messagebus/participant.h>

#include <array>
#include <string>

namespace {

// Set by BusParticipantStart and read by Answer when it publishes and by BusParticipantStop when
// it unsubscribes.
const msgbus::FunctionTable* gTable = nullptr;
msgbus::BusHandle gHandle = nullptr;
DWORD gSubscription = 0;

// Copies the payload, reverses it with reverse iterators (for example "abc" becomes "cba"), and
// publishes it as "Echo.Reply" under a header made from the request's own header.
DWORD Answer(void*, const void* header, LPCWSTR, LPCWSTR, LPCWSTR payload) {
  std::array<unsigned char, msgbus::kHeaderSize> reply{};
  msgbus::MakeReplyHeader(header, reply.data());
  std::u16string turned(payload);
  turned.assign(turned.rbegin(), turned.rend());
  return gTable->publish(gHandle, reply.data(), u"Echo.Reply", u"Echo", turned.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD BusParticipantStart(const msgbus::FunctionTable* table,
                                                                            msgbus::BusHandle handle) {
  gTable = table;
  gHandle = handle;
  // The table and handle are stored first because Answer uses them once the subscription exists; a
  // zero subscription id counts as failure.
  gSubscription = table->subscribe(handle, nullptr, &Answer, u"Echo.Request");
  return gSubscription != 0 ? msgbus::kSuccess : msgbus::kUnsuccessful;
}

extern "C" __attribute__((visibility("default"))) void BusParticipantStop() {
  // Uses the subscription id saved at start.
  gTable->unsubscribe(gHandle, gSubscription);
  gTable = nullptr;
}
