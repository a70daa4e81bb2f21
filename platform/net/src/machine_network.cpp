// The network state file: one line per item, fields separated by tabs (a tab, a line
// break or a backslash inside a field is written as \t, \n or \\):
//   adapter    name  description  mac  index  type  dhcp  dhcp-server  addr/mask,...  gateway,...
//              wireless  connection-name
//   neighbour  address  mac  cached
//   network    {GUID}  name  {adapter GUID},...
// MACs are hexadecimal digits, flags 0 or 1, texts UTF-8.
#include <net/machine_network.h>

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace plat::net {
namespace {

// Serialises every read and write of the state file within the process.
std::mutex g_lock;

std::filesystem::path StatePath() { return MachineRoot() / "platform" / "network.conf"; }

// For example, "a\tb" becomes the five characters a, backslash, t, b, so a written field never
// holds a raw tab or line break.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// A backslash followed by t or n becomes a tab or line break; followed by any other character it
// yields that character, so a doubled backslash yields one backslash. A lone trailing backslash is
// kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

// Empty text gives no parts, so an empty address or gateway field reads as an empty list;
// otherwise n separators give n + 1 parts, and "a,,b" gives {"a", "", "b"}.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Two uppercase digits per byte, so {0x0A, 0xFF} becomes "0AFF".
std::string Hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char digits[3];
  for (const BYTE b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

bool FromHex(const std::string& text, std::vector<BYTE>& bytes) {
  // Odd lengths and more than 16 digits (8 bytes) are rejected; empty text gives an empty MAC.
  if (text.size() % 2 != 0 || text.size() > 16) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
    bytes.push_back(static_cast<BYTE>(value));
  }
  return true;
}

std::string GuidText(const GUID& id) {
  // The braced GUID text is 38 characters plus a terminator, which fits in 40.
  WCHAR text[40] = {};
  StringFromGUID2(id, text, 40);
  return Utf16ToUtf8(text);
}

bool ReadAdapter(const std::vector<std::string>& fields, AdapterRecord& adapter) {
  // Requires exactly 12 fields. A non-numeric index or type makes stoul throw, and ReadFile
  // catches that.
  if (fields.size() != 12) return false;
  adapter.name = fields[1];
  adapter.description = fields[2];
  if (!FromHex(fields[3], adapter.mac)) return false;
  adapter.index = static_cast<DWORD>(std::stoul(fields[4]));
  adapter.type = static_cast<UINT>(std::stoul(fields[5]));
  adapter.dhcpEnabled = fields[6] == "1";
  adapter.dhcpServer = fields[7];
  for (const std::string& pair : Split(fields[8], ',')) {
    const auto parts = Split(pair, '/');
    // Every address entry must be address/mask; one malformed entry rejects the whole adapter.
    if (parts.size() != 2) return false;
    adapter.addresses.push_back({parts[0], parts[1]});
  }
  adapter.gateways = Split(fields[9], ',');
  adapter.wireless = fields[10] == "1";
  adapter.connectionName = Utf8ToUtf16(fields[11]);
  return true;
}

// A missing file reads no lines and gives an empty network, not nullopt; any unknown or malformed
// line makes the whole file unreadable.
std::optional<MachineNetwork> ReadFile() {
  MachineNetwork network;
  std::ifstream in(StatePath());
  std::string line;
  try {
    while (std::getline(in, line)) {
      std::vector<std::string> fields = Split(line, '\t');
      // Fields are split on raw tabs before unescaping, which is correct because escaped tabs are
      // never written raw.
      for (std::string& field : fields) field = Unescape(field);
      // A blank line splits into no fields and is skipped.
      if (fields.empty()) continue;
      if (fields[0] == "adapter") {
        AdapterRecord adapter;
        if (!ReadAdapter(fields, adapter)) return std::nullopt;
        network.adapters.push_back(std::move(adapter));
      } else if (fields[0] == "neighbour" && fields.size() == 4) {
        Neighbour neighbour{fields[1], {}, fields[3] == "1"};
        if (!FromHex(fields[2], neighbour.mac)) return std::nullopt;
        network.neighbours.push_back(std::move(neighbour));
      } else if (fields[0] == "network" && fields.size() == 4) {
        ConnectedNetwork connected;
        if (!AdapterGuid(fields[1], connected.id)) return std::nullopt;
        connected.name = Utf8ToUtf16(fields[2]);
        for (const std::string& adapter : Split(fields[3], ',')) {
          // The GUID is parsed straight into a new slot at the back of the adapter list.
          if (!AdapterGuid(adapter, connected.adapters.emplace_back())) return std::nullopt;
        }
        network.networks.push_back(std::move(connected));
      } else {
        return std::nullopt;
      }
    }
  } catch (const std::exception&) {  // a number that does not read
    return std::nullopt;
  }
  return network;
}

std::string Line(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    line += Escape(field);
  }
  return line + '\n';
}

// Writes all adapters, then all neighbours, then all networks, each in vector order, so reading
// the text back gives equal vectors.
std::string Format(const MachineNetwork& network) {
  std::string text;
  for (const AdapterRecord& adapter : network.adapters) {
    std::string addresses;
    for (const auto& entry : adapter.addresses) addresses += (addresses.empty() ? "" : ",") + entry.address + "/" + entry.mask;
    std::string gateways;
    for (const auto& gateway : adapter.gateways) gateways += (gateways.empty() ? "" : ",") + gateway;
    text += Line({"adapter", adapter.name, adapter.description, Hex(adapter.mac), std::to_string(adapter.index),
                  std::to_string(adapter.type), adapter.dhcpEnabled ? "1" : "0", adapter.dhcpServer, addresses,
                  gateways, adapter.wireless ? "1" : "0", Utf16ToUtf8(adapter.connectionName)});
  }
  for (const Neighbour& neighbour : network.neighbours)
    text += Line({"neighbour", neighbour.address, Hex(neighbour.mac), neighbour.cached ? "1" : "0"});
  for (const ConnectedNetwork& connected : network.networks) {
    std::string adapters;
    for (const GUID& adapter : connected.adapters) adapters += (adapters.empty() ? "" : ",") + GuidText(adapter);
    text += Line({"network", GuidText(connected.id), Utf16ToUtf8(connected.name), adapters});
  }
  return text;
}

}  // namespace

MachineNetwork ReadMachineNetwork() {
  std::lock_guard guard(g_lock);
  // An unreadable file is treated as no state at all.
  return ReadFile().value_or(MachineNetwork{});
}

bool WriteMachineNetwork(const MachineNetwork& network) {
  // A MAC over 8 bytes is refused before the file is touched, because FromHex would refuse its 18
  // or more digits when the file is read back.
  for (const AdapterRecord& adapter : network.adapters)
    if (adapter.mac.size() > 8) return false;
  for (const Neighbour& neighbour : network.neighbours)
    if (neighbour.mac.size() > 8) return false;
  std::lock_guard guard(g_lock);
  std::error_code error;
  // Errors are ignored here; a missing directory shows up as a failure to write the temporary
  // file.
  std::filesystem::create_directories(StatePath().parent_path(), error);
  const std::filesystem::path temporary = StatePath().string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
    out << Format(network);
    // The state file is replaced only after the whole text has been written to the temporary file;
    // a write failure returns false and leaves the old state in place.
    if (!out) return false;
  }
  std::filesystem::rename(temporary, StatePath(), error);
  return !error;
}

bool ParseIPv4(const std::string& text, BYTE (&bytes)[4]) {
  const auto parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    const int value = std::stoi(part);
    if (value > 255) return false;
    bytes[i] = static_cast<BYTE>(value);
  }
  return true;
}

bool AdapterGuid(const std::string& name, GUID& id) {
  const std::u16string text = Utf8ToUtf16(name);
  // Only 38-character text that CLSIDFromString parses is accepted, which is the braced form; a
  // name such as "loose" is not.
  return text.size() == 38 && SUCCEEDED(CLSIDFromString(text.c_str(), &id));
}

}  // namespace plat::net
