/*
 * Builds bus messages. The constructor fills in the source and sizes a header copied from the
 * template. createReply makes a new message and, for a request, turns it into the reply by copying
 * the request's routing bytes into the reply slots. createMessage wraps construction so that
 * failure gives an empty pointer.
 */
#include "messagebus/client/message.h"

#include "messagebus/binding/guarded_call.h"

#include <cstring>

namespace Tavin {
namespace {

constexpr std::size_t kRequestRouteOffset = 12;
constexpr std::size_t kReplyRouteOffset = 36;
constexpr std::size_t kRequestRouteTailOffset = 60;
constexpr std::size_t kReplyRouteTailOffset = 72;
constexpr std::size_t kRequestIndexOffset = 84;

// Header size plus two bytes per UTF-16 character of the three texts, plus 6; a 3-character name,
// 4-character source and 5-character payload give kSize + 24 + 6.
DWORD TotalSize(const std::u16string& name, const std::u16string& source, const std::u16string& payload) {
  return static_cast<DWORD>(MessageHeader::kSize + 2 * (name.size() + source.size() + payload.size()) + 6);
}

}  // namespace

const std::u16string& OwnModuleFileName() {
  // Computed once, on the first call; the address of this function identifies the module that
  // holds it, and any failure gives an empty name.
  static const std::u16string name = [] {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnModuleFileName), &module))
      return std::u16string();
    WCHAR path[MAX_PATH] = {};
    // Cleared first because a truncated path still returns a nonzero length, and only the last
    // error tells the two cases apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || GetLastError() != ERROR_SUCCESS) return std::u16string();
    const std::u16string full(path, length);
    const auto slash = full.find_last_of(u'\\');
    return slash == std::u16string::npos ? full : full.substr(slash + 1);
  }();
  return name;
}

Message::Message(std::u16string name, std::u16string source, std::u16string payload)
    : m_name(std::move(name)),
      m_source(source.empty() ? OwnModuleFileName() : std::move(source)),
      m_payload(std::move(payload)),
      m_header(std::make_unique<MessageHeader>(MessageHeader::Template())) {
  m_header->setTotalSize(TotalSize(m_name, m_source, m_payload));
}

Message::~Message() = default;

void Message::copyHeader(const MessageHeader* header) { MessageHeader::assign(*m_header, header); }

std::shared_ptr<Message> Message::createReply(std::u16string name, std::u16string source, std::u16string payload) {
  auto reply = createMessage(std::move(name), std::move(source), std::move(payload));
  // A null reply, or any reply made from a message without the request flag, is returned unchanged
  // as a plain message.
  if (!reply || (m_header->flags() & MessageHeader::kRequestFlag) == 0) return reply;
  auto& to = reply->header()->bytes;
  const auto& from = m_header->bytes;
  reply->header()->setFlags(reply->header()->flags() | MessageHeader::kReplyFlag);
  // The 24 route bytes at 12 go to 36, the 12 tail bytes at 60 go to 72, and the 8 index bytes at
  // 84 go to the reply index offset.
  std::memcpy(&to[kReplyRouteOffset], &from[kRequestRouteOffset], 24);
  std::memcpy(&to[kReplyRouteTailOffset], &from[kRequestRouteTailOffset], 12);
  std::memcpy(&to[MessageHeader::kReplyIndexOffset], &from[kRequestIndexOffset], 8);
  return reply;
}

std::shared_ptr<Message> createMessage(std::u16string name, std::u16string source, std::u16string payload) {
  std::shared_ptr<Message> message;
  // If construction throws, message is never assigned, so the caller gets an empty pointer.
  internal::guardedCall([&]() -> DWORD {
    message = std::make_shared<Message>(std::move(name), std::move(source), std::move(payload));
    return 0;
  });
  return message;
}

}  // namespace Tavin
