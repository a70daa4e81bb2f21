// Text forms of the snapshot's values, each with its reader: uids, addresses, quoted texts,
// hexadecimal bytes, and the names of actions, sides, directions and match kinds. The most
// frequent ones can be appended to a text in place (a snapshot holds tens of thousands).
#pragma once

#include "tree.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvxfwctl {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(const GUID& guid);
void AppendGuidText(std::string& out, const GUID& guid);
std::optional<GUID> ReadGuid(std::string_view text);

// IPv4 "a.b.c.d", IPv6 in its usual short form, and any other record (another version, or
// an IPv4 record with bytes after its address) as "raw:" and its 20 bytes in hex.
std::string AddressText(const FireAddress& address);
std::optional<FireAddress> ReadAddress(std::string_view text);

// Double-quoted, with \" \\ and \uXXXX for every code unit outside printable ASCII.
std::string QuotedText(std::u16string_view text);
void AppendQuotedText(std::string& out, std::u16string_view text);
// Reads a quoted text at the start of `text`; `used` receives the characters it took.
std::optional<std::u16string> ReadQuoted(std::string_view text, std::size_t* used);

std::string HexText(const BYTE* bytes, std::size_t size);
void AppendHexText(std::string& out, const BYTE* bytes, std::size_t size);
std::optional<std::vector<BYTE>> ReadHex(std::string_view text);

// An action's name without "FW_ACTION_" ("ALLOW"), or its number when it has none.
std::string ActionText(DWORD action);
std::optional<DWORD> ReadAction(std::string_view text);

// "local", "remote", or the number.
std::string SideText(DWORD side);
std::optional<DWORD> ReadSide(std::string_view text);

// "inbound", "outbound", or the number.
std::string DirectionText(DWORD direction);
std::optional<DWORD> ReadDirection(std::string_view text);

// How a match of each kind is written after its keyword: the side ("local", "remote"),
// then its values. Ports are written in host order.
enum class MatchShape {
  SidePort,           // port local 80
  SidePortRange,      // port-range local 1024 2047
  Text,               // application "*"
  Number,             // protocol 6
  Direction,          // direction inbound
  SideAddress,        // address remote 10.0.0.1
  SideAddressRange,   // address-range remote 10.0.0.1 10.0.0.9
  SideAddressPrefix,  // address-prefix remote fe80::/10
  SideText,           // domain remote "example.com"
  Hash,               // application-hash 00112233445566778899AABBCCDDEEFF
  Hex8,               // tcp-flags 0x02
  Hex16,              // ether-type 0x0806
  Port,               // service-port 139
};

struct MatchForm {
  MatchKind kind;
  std::string_view keyword;
  MatchShape shape;
};

const MatchForm& MatchFormOf(MatchKind kind);
// Null for a word that names no match kind.
const MatchForm* MatchFormOf(std::string_view keyword);

// A port given in network order, in host order, and back.
USHORT SwapPort(DWORD port);

// A decimal or 0x-prefixed hexadecimal number that fits 32 bits.
std::optional<DWORD> ReadNumber(std::string_view text);

}  // namespace hvxfwctl
