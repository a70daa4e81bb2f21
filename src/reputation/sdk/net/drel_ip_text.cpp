// The SDK's own address parsers and formatter. Their details (inet_aton's number forms,
// no "::" shortening, dotted IPv4-mapped output) are part of what callers see in cache
// keys and traces.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_string.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// std::isspace follows the current locale, so the characters that may end an IPv4 text do too.
bool IsLocaleSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// -1 marks a non-hex character; callers test for a value of 0 or more.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One inet_aton part at p; the value accumulates in 32 bits. False when the part does not
// start with a digit.
bool ParseV4Part(const char*& p, std::uint32_t* value) {
  if (!IsDigit(*p)) return false;
  std::uint32_t base = 10;
  // A lone "0" is a valid octal zero, and "0x" without hex digits also gives 0.
  if (*p == '0') {
    base = 8;
    ++p;
    if (*p == 'x' || *p == 'X') {
      base = 16;
      ++p;
    }
  }
  std::uint32_t v = 0;
  for (;; ++p) {
    if (base == 16 && HexValue(*p) >= 0)
      v = v * 16 + static_cast<std::uint32_t>(HexValue(*p));
    else if (base != 16 && IsDigit(*p))  // octal still takes 8 and 9, weighted by 8
      v = v * base + static_cast<std::uint32_t>(*p - '0');
    else
      break;
  }
  *value = v;
  return true;
}

bool ParseV4(const char* text, std::uint32_t* hostOrder) {
  std::uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    // A fifth part fails. A dot without a digit after it fails in ParseV4Part, so "1.2." is
    // rejected.
    if (count == 4 || !ParseV4Part(p, &parts[count])) return false;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  if (*p != '\0' && !IsLocaleSpace(*p)) return false;
  // The last part fills every byte the earlier parts leave: 32 bits with one part, 24 with two, 16
  // with three, 8 with four.
  static constexpr std::uint32_t kLastPartLimit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  const std::uint32_t last = parts[count - 1];
  if (last > kLastPartLimit[count - 1]) return false;
  std::uint32_t value = last;
  // Earlier parts fill bytes from the top down: "10.1" gives 0x0A000001 and "1.2.3" gives
  // 0x01020003.
  for (int i = 0; i < count - 1; ++i) value |= parts[i] << (24 - 8 * i);
  *hostOrder = value;
  return true;
}

// The dotted tail of an IPv6 text from p: exactly four parts of one to three decimal
// digits, each taken modulo 256, up to the end of the text.
bool ParseDottedTail(const char* p, unsigned char out[4]) {
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    int digits = 0;
    for (; IsDigit(*p); ++p) {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (digits == 0) return false;
    // For example, a part "300" is stored as 44.
    out[i] = static_cast<unsigned char>(value % 256);
    if (i < 3 && *p++ != '.') return false;
  }
  return *p == '\0';
}

bool ParseV6(const char* text, unsigned char result[16]) {
  unsigned char bytes[16] = {};
  int n = 0;
  int gap = -1;  // byte index where "::" stands
  const char* p = text;
  // A leading colon must start "::", which records a gap at byte 0.
  if (*p == ':') {
    if (p[1] != ':') return false;
    gap = 0;
    p += 2;
  }
  while (*p != '\0') {
    const char* group = p;
    unsigned value = 0;
    int digits = 0;
    for (; HexValue(*p) >= 0; ++p) {
      if (++digits > 4) return false;
      value = value * 16 + static_cast<unsigned>(HexValue(*p));
    }
    // A dot means this group was the first part of a dotted IPv4 tail. The group is re-read from
    // its start as decimal, so hex letters in it fail.
    if (*p == '.') {
      // The tail needs four bytes, so at most twelve may come before it.
      if (n + 4 > 16 || !ParseDottedTail(group, bytes + n)) return false;
      n += 4;
      break;
    }
    if (digits == 0 || n + 2 > 16) return false;
    bytes[n++] = static_cast<unsigned char>(value >> 8);
    bytes[n++] = static_cast<unsigned char>(value);
    if (*p == '\0') break;
    if (*p++ != ':') return false;
    if (*p == ':') {
      // A second "::" fails.
      if (gap >= 0) return false;
      gap = n;
      ++p;
    } else if (*p == '\0') {
      return false;  // a single colon at the end
    }
  }
  if (n == 0) return false;  // no byte at all: "::" alone too
  if (gap < 0) {
    if (n != 16) return false;
  } else {
    if (n > 14) return false;  // "::" stands for at least one zero group
    const int tail = n - gap;
    // Moves the bytes written after the gap to the end and zeroes the hole between. For "1::2",
    // the bytes are 00 01 00 02 with gap 2. The tail 00 02 moves to bytes 14 and 15, and bytes 2
    // to 13 become zero. memmove allows the overlap.
    std::memmove(bytes + 16 - tail, bytes + gap, static_cast<std::size_t>(tail));
    std::memset(bytes + gap, 0, static_cast<std::size_t>(16 - n));
  }
  std::memcpy(result, bytes, 16);
  return true;
}

bool CopyIfFits(const std::string& text, char* out, std::size_t size) {
  // Room is needed for the terminator too; nothing is written when the text does not fit.
  if (text.size() + 1 > size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string FormatV6(const unsigned char* b) {
  bool embeddedV4 = (b[10] == 0 || b[10] == 0xFF) && (b[11] == 0 || b[11] == 0xFF);
  for (int i = 0; i < 10 && embeddedV4; ++i) embeddedV4 = b[i] == 0;
  char text[48];
  if (embeddedV4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return text;
  }
  std::string out;
  for (int i = 0; i < 16; i += 2) {
    // Groups are printed in uppercase hex without leading zeros, as in 2001:DB8:0:0:0:0:0:1.
    std::snprintf(text, sizeof text, i == 0 ? "%X" : ":%X", static_cast<unsigned>(b[i] << 8 | b[i + 1]));
    out += text;
  }
  return out;
}

}  // namespace

extern "C" {

int Drel_IPv4StringToBinary(const char* text, uint32_t* out_address) noexcept {
  std::uint32_t hostOrder = 0;
  if (text == nullptr || out_address == nullptr || !ParseV4(text, &hostOrder)) return 0;
  // Bytes are written high first, so out_address holds network order whatever the host's byte
  // order.
  const unsigned char network[4] = {static_cast<unsigned char>(hostOrder >> 24), static_cast<unsigned char>(hostOrder >> 16),
                                    static_cast<unsigned char>(hostOrder >> 8), static_cast<unsigned char>(hostOrder)};
  std::memcpy(out_address, network, 4);
  return 1;
}

int Drel_IPStringToBinary(int family, const char* text, void* out_address) noexcept {
  if (text == nullptr || out_address == nullptr) return 0;
  if (family == DREL_AF_INET) {
    std::uint32_t address = 0;
    if (Drel_IPv4StringToBinary(text, &address) == 0) return 0;
    std::memcpy(out_address, &address, 4);
    return 1;
  }
  if (family == DREL_AF_INET6) return ParseV6(text, static_cast<unsigned char*>(out_address)) ? 1 : 0;
  return 0;
}

int Drel_IsDottedQuad(const char* text) noexcept {
  if (text == nullptr) return 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return 0;
    int value = 0;
    int digits = 0;
    for (; IsDigit(*p); ++p) {
      if (++digits > 3) return 0;
      value = value * 10 + (*p - '0');
    }
    if (digits == 0 || value > 255) return 0;
  }
  return *p == '\0' ? 1 : 0;
}

int Drel_IPv4ToString(uint32_t address, char* out_text, size_t size) noexcept {
  if (out_text == nullptr || size == 0) return 0;
  unsigned char b[4];
  std::memcpy(b, &address, 4);
  // Bytes print in memory order, so a network-order address from Drel_IPv4StringToBinary prints as
  // it was written.
  Drel_SNPrintf(out_text, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return 1;
}

int Drel_IPToString(int family, const void* address, char* out_text, size_t size) noexcept {
  if (address == nullptr || out_text == nullptr) return 0;
  if (family == DREL_AF_INET) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, address, 4);
    return Drel_IPv4ToString(v4, out_text, size);
  }
  if (family != DREL_AF_INET6) return 0;
  // FormatV6 builds a std::string, whose allocation may throw. The noexcept function turns any
  // exception into 0.
  try {
    return CopyIfFits(FormatV6(static_cast<const unsigned char*>(address)), out_text, size) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
