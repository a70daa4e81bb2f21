// One message of the suite's message bus: its name, its sender's name, its payload
// (JSON text for the firewall's messages) and its header, always held by shared pointer.
#pragma once

#include "messagebus/client/message_header.h"

#include <memory>
#include <string>

namespace Tavin {

class Message {
 public:
  // The header from the template, with the total size of the three texts. An empty
  // source becomes the file name of the module that holds this code.
  Message(std::u16string name, std::u16string source, std::u16string payload);
  virtual ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  std::u16string& name() { return m_name; }
  std::u16string& source() { return m_source; }
  std::u16string& payload() { return m_payload; }
  const std::u16string& name() const { return m_name; }
  const std::u16string& source() const { return m_source; }
  const std::u16string& payload() const { return m_payload; }
  // The header, changed in place by whoever needs to.
  MessageHeader* header() { return m_header.get(); }
  const MessageHeader* header() const { return m_header.get(); }

  // A received header in place of this message's (MessageHeader::assign).
  void copyHeader(const MessageHeader* header);

  // A new message as createMessage makes it; when this message is a request (flag bit 1)
  // the new one is its reply: flag bit 0, and the request's route (bytes 12-35 and 60-71)
  // and index (84-91) copied to 36, 72 and 92, where the bus looks for them.
  std::shared_ptr<Message> createReply(std::u16string name, std::u16string source, std::u16string payload);

 private:
  std::u16string m_name;
  std::u16string m_source;
  std::u16string m_payload;
  std::unique_ptr<MessageHeader> m_header;
};

// A new message; empty when it cannot be made.
std::shared_ptr<Message> createMessage(std::u16string name, std::u16string source, std::u16string payload);

// The file name (without folder) of the module that holds this code, found once.
const std::u16string& OwnModuleFileName();

}  // namespace Tavin
