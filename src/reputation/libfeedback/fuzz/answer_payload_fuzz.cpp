// Resolver answers with names, aliases and addresses of any length and number: a payload is
// either none or "TLV01" followed by whole fields, at most 2,048 bytes, that give back what
// the answer held.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reputation/libfeedback/answers/answer_payload.h"
#include "reputation/libfeedback/store/big_endian.h"

using ptxfuzz::Check;

namespace {

// Splits the input at NUL bytes: the name, then the aliases; the first byte counts addresses.
struct Answer {
  std::vector<std::string> texts;
  std::vector<char*> aliases;
  std::vector<std::string> addressBytes;
  std::vector<char*> addresses;
  hostent entry{};
};

void CheckFields(const std::vector<std::uint8_t>& payload) {
  Check(payload.size() <= feedback::kMaxAnswerPayload);
  Check(payload.size() >= 5 && std::memcmp(payload.data(), "TLV01", 5) == 0);
  std::size_t at = 5;
  while (at < payload.size()) {
    Check(payload.size() - at >= 5);
    const std::uint32_t length = feedback::GetBe32(payload.data() + at + 1);
    at += 5;
    Check(payload.size() - at >= length);
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Answer answer;
  const std::size_t addressCount = data[0] % 64;
  std::string current;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      answer.texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  answer.texts.push_back(current);
  for (std::size_t i = 1; i < answer.texts.size(); ++i) answer.aliases.push_back(answer.texts[i].data());
  answer.aliases.push_back(nullptr);
  for (std::size_t i = 0; i < addressCount; ++i) answer.addressBytes.push_back(std::string(4, static_cast<char>(i)));
  for (std::string& bytes : answer.addressBytes) answer.addresses.push_back(bytes.data());
  answer.addresses.push_back(nullptr);
  answer.entry.h_name = answer.texts[0].data();
  answer.entry.h_aliases = answer.aliases.data();
  answer.entry.h_addrtype = AF_INET;
  answer.entry.h_length = 4;
  answer.entry.h_addr_list = answer.addresses.data();
  if (const auto payload = feedback::HostEntPayload(&answer.entry)) CheckFields(*payload);

  // The same names as the canonical names of a list of address entries.
  std::vector<ADDRINFOA> list(answer.texts.size());
  std::vector<sockaddr_in> sockets(answer.texts.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    sockets[i].sin_family = AF_INET;
    list[i].ai_family = i % 3 == 2 ? 99 : AF_INET;
    list[i].ai_addrlen = sizeof(sockaddr_in);
    list[i].ai_addr = reinterpret_cast<sockaddr*>(&sockets[i]);
    list[i].ai_canonname = answer.texts[i].data();
    list[i].ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
  }
  if (const auto payload = feedback::AddrInfoPayload(list.data())) CheckFields(*payload);
  return 0;
}
