/*
 * Converts the snapshot's values to text and reads them back: uids, IP addresses, quoted UTF-16
 * texts, hex bytes, action, side and direction names, match keywords, ports and numbers. Each
 * reader accepts at least what its writer produces, so a written value reads back equal. The
 * Append forms build into a caller's string and the plain forms wrap them with a fresh one. Named
 * values fall back to their decimal number on writing, and the readers try the exact name first
 * and then ReadNumber, so unnamed values also round-trip.
 */
#include "text_form.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace hvxfwctl {
namespace {

// Marks an address written as its raw bytes; AddressText writes it and ReadAddress looks for it.
constexpr std::string_view kRawPrefix = "raw:";

// Names match exactly and case-sensitively; anything else must be a number, so "inbound", "16" and
// "0x10" are all accepted.
std::optional<DWORD> ReadNamed(std::string_view text, const auto& names) {
  for (const auto& [value, name] : names) {
    if (text == name) return static_cast<DWORD>(value);
  }
  return ReadNumber(text);
}

// The first entry with the value gives its name; a value with none is written in decimal, which
// ReadNamed reads back.
std::string NameOr(DWORD value, const auto& names) {
  for (const auto& [known, name] : names) {
    if (static_cast<DWORD>(known) == value) return std::string(name);
  }
  return std::to_string(value);
}

// substr(10) drops the ten characters of "FW_ACTION_", so FW_ACTION_ALLOW is named "ALLOW".
#define HVXFWCTL_ACTION_NAME(name, value) std::pair<DWORD, std::string_view>{value, std::string_view(#name).substr(10)},
constexpr std::array kActionNames = {HVXFIRE_ACTIONS(HVXFWCTL_ACTION_NAME)};
#undef HVXFWCTL_ACTION_NAME

constexpr std::array<std::pair<DWORD, std::string_view>, 2> kSideNames = {{
    {FW_SIDE_LOCAL, "local"},
    {FW_SIDE_REMOTE, "remote"},
}};

constexpr std::array<std::pair<DWORD, std::string_view>, 2> kDirectionNames = {{
    {FW_DIRECTION_INBOUND, "inbound"},
    {FW_DIRECTION_OUTBOUND, "outbound"},
}};

// Holds one row per MatchKind; MatchFormOf(kind) does not check for a missing row, so a new kind
// needs a row here and the count raised.
constexpr std::array<MatchForm, 17> kMatchForms = {{
    {MatchKind::Port, "port", MatchShape::SidePort},
    {MatchKind::PortRange, "port-range", MatchShape::SidePortRange},
    {MatchKind::Application, "application", MatchShape::Text},
    {MatchKind::Protocol, "protocol", MatchShape::Number},
    {MatchKind::Address, "address", MatchShape::SideAddress},
    {MatchKind::AddressRange, "address-range", MatchShape::SideAddressRange},
    {MatchKind::AddressPrefix, "address-prefix", MatchShape::SideAddressPrefix},
    {MatchKind::Domain, "domain", MatchShape::SideText},
    {MatchKind::ApplicationHash, "application-hash", MatchShape::Hash},
    {MatchKind::Direction, "direction", MatchShape::Direction},
    {MatchKind::EventKind, "event-kind", MatchShape::Number},
    {MatchKind::TcpFlags, "tcp-flags", MatchShape::Hex8},
    {MatchKind::IcmpType, "icmp-type", MatchShape::Number},
    {MatchKind::Icmpv6Type, "icmpv6-type", MatchShape::Number},
    {MatchKind::EtherType, "ether-type", MatchShape::Hex16},
    {MatchKind::ServicePort, "service-port", MatchShape::Port},
    {MatchKind::ProcessId, "process-id", MatchShape::Number},
}};

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// True when every address byte from `from` to the end of the address array is zero.
bool RestIsZero(const FireAddress& address, std::size_t from) {
  return std::all_of(address.address + from, address.address + sizeof(address.address), [](BYTE b) { return b == 0; });
}

}  // namespace

std::string GuidText(const GUID& guid) {
  std::string text;
  AppendGuidText(text, guid);
  return text;
}

void AppendGuidText(std::string& out, const GUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Writes `digits` hex digits of value, most significant nibble first: hex(0xAB, 2) appends "AB".
  const auto hex = [&](std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[value >> shift & 0xF];
  };
  out += '{';
  hex(guid.Data1, 8);
  out += '-';
  hex(guid.Data2, 4);
  out += '-';
  hex(guid.Data3, 4);
  out += '-';
  // Data4's first two bytes make the fourth group and its last six bytes the fifth.
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  out += '-';
  for (std::size_t i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
  out += '}';
}

// The opening brace is at 0, dashes at 9, 14, 19 and 24 and the closing brace at 37; pairs start
// at 1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25 and so on up to 35, which fills all 16 bytes.
// Lower-case digits are accepted too.
std::optional<GUID> ReadGuid(std::string_view text) {
  // {8-4-4-4-12}: 38 characters, dashes at fixed places, hex digits elsewhere.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::array<BYTE, 16> bytes{};
  std::size_t count = 0;
  for (std::size_t i = 1; i + 1 < text.size();) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const auto high = HexDigit(text[i]);
    const auto low = HexDigit(text[i + 1]);
    if (!high || !low || count == bytes.size()) return std::nullopt;
    bytes[count++] = static_cast<BYTE>(*high << 4 | *low);
    i += 2;
  }
  // A string of the right length but with the wrong layout ends with fewer than 16 bytes here and
  // is refused.
  if (count != bytes.size()) return std::nullopt;
  GUID guid{};
  // The first eight bytes are read high byte first, in the order AppendGuidText writes them.
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes.begin() + 8, bytes.end(), guid.Data4);
  return guid;
}

std::string AddressText(const FireAddress& address) {
  char text[INET6_ADDRSTRLEN];
  if (address.version == 4 && RestIsZero(address, 4)) {
    char* end = text;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) *end++ = '.';
      end = std::to_chars(end, text + sizeof(text), address.address[i]).ptr;
    }
    return std::string(text, end);
  }
  if (address.version == 6 && inet_ntop(AF_INET6, address.address, text, sizeof(text)) != nullptr) return text;
  // The raw form is the address bytes followed by the version's four bytes, low byte first;
  // version 5 ends in "05000000".
  std::array<BYTE, sizeof(FireAddress)> raw{};
  std::memcpy(raw.data(), address.address, sizeof(address.address));
  for (std::size_t i = 0; i < 4; ++i) raw[16 + i] = static_cast<BYTE>(address.version >> (8 * i));
  return std::string(kRawPrefix) + HexText(raw.data(), raw.size());
}

// The raw form must decode to exactly sizeof(FireAddress) bytes, and the version is rebuilt low
// byte first, mirroring AddressText.
std::optional<FireAddress> ReadAddress(std::string_view text) {
  FireAddress address{};
  if (text.starts_with(kRawPrefix)) {
    const auto raw = ReadHex(text.substr(kRawPrefix.size()));
    if (!raw || raw->size() != sizeof(FireAddress)) return std::nullopt;
    std::memcpy(address.address, raw->data(), sizeof(address.address));
    for (std::size_t i = 0; i < 4; ++i) address.version |= static_cast<DWORD>((*raw)[16 + i]) << (8 * i);
    return address;
  }
  // inet_pton needs a NUL-terminated string, which a string_view does not give.
  const std::string terminated(text);
  // Any colon selects IPv6; otherwise the text must be dotted IPv4, which fills four bytes and
  // leaves the rest zero from the value-initialized address, as AddressText expects.
  if (text.find(':') != std::string_view::npos) {
    if (inet_pton(AF_INET6, terminated.c_str(), address.address) != 1) return std::nullopt;
    address.version = 6;
    return address;
  }
  if (inet_pton(AF_INET, terminated.c_str(), address.address) != 1) return std::nullopt;
  address.version = 4;
  return address;
}

std::string QuotedText(std::u16string_view text) {
  std::string quoted;
  AppendQuotedText(quoted, text);
  return quoted;
}

void AppendQuotedText(std::string& out, std::u16string_view text) {
  out += '"';
  for (const char16_t unit : text) {
    if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  out += '"';
}

std::optional<std::u16string> ReadQuoted(std::string_view text, std::size_t* used) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::u16string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *used = i + 1;
      return value;
    }
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
      value += static_cast<char16_t>(c);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '"' || text[i] == '\\') {
      value += static_cast<char16_t>(text[i]);
    } else if (text[i] == 'u' && i + 4 < text.size()) {
      unsigned unit = 0;
      for (std::size_t k = 1; k <= 4; ++k) {
        const auto digit = HexDigit(text[i + k]);
        if (!digit) return std::nullopt;
        unit = unit << 4 | *digit;
      }
      value += static_cast<char16_t>(unit);
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string HexText(const BYTE* bytes, std::size_t size) {
  std::string text;
  AppendHexText(text, bytes, size);
  return text;
}

// Two upper-case digits per byte, high nibble first.
void AppendHexText(std::string& out, const BYTE* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
}

// Odd lengths are refused; an empty text gives an empty vector. Digits of both cases are accepted.
std::optional<std::vector<BYTE>> ReadHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = HexDigit(text[i]);
    const auto low = HexDigit(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(*high << 4 | *low));
  }
  return bytes;
}

std::string ActionText(DWORD action) { return NameOr(action, kActionNames); }
std::optional<DWORD> ReadAction(std::string_view text) { return ReadNamed(text, kActionNames); }

std::string SideText(DWORD side) { return NameOr(side, kSideNames); }
std::optional<DWORD> ReadSide(std::string_view text) { return ReadNamed(text, kSideNames); }

std::string DirectionText(DWORD direction) { return NameOr(direction, kDirectionNames); }
std::optional<DWORD> ReadDirection(std::string_view text) { return ReadNamed(text, kDirectionNames); }

// Dereferences the search result unchecked, so this relies on every kind having a row in
// kMatchForms.
const MatchForm& MatchFormOf(MatchKind kind) {
  return *std::find_if(kMatchForms.begin(), kMatchForms.end(),
                       [&](const MatchForm& form) { return form.kind == kind; });
}

const MatchForm* MatchFormOf(std::string_view keyword) {
  const auto found = std::find_if(kMatchForms.begin(), kMatchForms.end(),
                                  [&](const MatchForm& form) { return form.keyword == keyword; });
  return found == kMatchForms.end() ? nullptr : &*found;
}

// Swaps the two low bytes and drops any higher ones: 0x5000 gives 80 and 0x12345000 gives 0x0050,
// so applying it twice restores a 16-bit port.
USHORT SwapPort(DWORD port) { return static_cast<USHORT>((port & 0xFF) << 8 | (port >> 8 & 0xFF)); }

// Only a lower-case "0x" selects hex. from_chars into an unsigned DWORD takes no sign, space or
// second prefix, and refuses values past 32 bits such as "4294967296"; an empty text or a bare
// "0x" is refused too.
std::optional<DWORD> ReadNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace hvxfwctl
