// The message and IP-spam ratings on a handle with a scripted network manager, traced in full,
// with a mail transaction to rate and a reader of the queries sent.
#pragma once

#include <string>
#include <vector>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/tests/packet/field_list.h"
#include "reputation/sdk/tests/rating/rate_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace sdktest {

// A transaction with its required parts (recipient tag 3), of texts the caller keeps.
inline sq_message_info MessageInfo(const std::string& greeting, const Drel_Addr& server, const std::string& sender,
                                   const std::string& recipient) {
  sq_message_info info{};
  info.greeting = greeting.c_str();
  info.greeting_length = static_cast<std::uint32_t>(greeting.size());
  info.server = &server;
  info.sender = sender.c_str();
  info.sender_length = static_cast<std::uint32_t>(sender.size());
  info.recipient = recipient.c_str();
  info.recipient_length = static_cast<std::uint32_t>(recipient.size());
  info.recipient_tag = 3;
  return info;
}

class LookupRatingTest : public RateConnectionTest {
 public:
  void SetUp() override {
    RateConnectionTest::SetUp();
    SQ_LogLevelSet(handle_, SQ_LOG_FUNCTION, sqsdk::kAreaMessageRating | sqsdk::kAreaIpSpamRating);
    RecordedLog::Take();
  }

  // The transaction the tests change a part of.
  sq_message_info Message() const { return MessageInfo(greeting_, server_, sender_, recipient_); }
  static void SetText(const std::string& text, const char*& bytes, std::uint32_t& length) {
    bytes = text.c_str();
    length = static_cast<std::uint32_t>(text.size());
  }

  int RateMessage(const sq_message_info& info, std::uint32_t flags = 0) {
    return SQ_RateMessage(handle_, &info, flags, attributes_);
  }
  int RateSpam(const Drel_Addr& address, std::uint32_t flags = 0) {
    return SQ_RateIPSpam(handle_, &address, flags, attributes_);
  }

  // The messages of the records taken since the last take, at every level.
  static std::vector<std::string> AllMessages() {
    std::vector<std::string> messages;
    for (const auto& record : RecordedLog::Take()) messages.push_back(BareMessage(record.text));
    return messages;
  }

  std::string greeting_ = "mx1.example.net";
  Drel_Addr server_ = AddressOf(DREL_AF_INET, "192.0.2.1");
  std::string sender_ = "alice@mail.example.co.uk";
  std::string recipient_ = "bob@example.org";
};

// Whether the messages hold the text.
inline bool Holds(const std::vector<std::string>& messages, const std::string& text) {
  for (const std::string& message : messages)
    if (message == text) return true;
  return false;
}

}  // namespace sdktest
