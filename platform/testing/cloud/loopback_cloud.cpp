/*
 * Plays a reputation cloud over TLS for tests. Each session runs Serve, which reads frames with a
 * 16-byte header, parses their payload of groups and fields in ReadQuery, records each request in
 * a bounded history, and writes a reply that Answer builds from the ratings, group answers and URL
 * answers the test has set. A script indexed by arrival order can delay, silence, corrupt, split
 * or hold back replies, and closeAfter ends a connection after a given number of replies. Setters,
 * readers and Serve share the tables, the history and the counters under lock_, and tests block on
 * arrived_ through WaitForRequests.
 */
#include <ptxtest/loopback_cloud.h>

#include <arpa/inet.h>

#include <iterator>
#include <thread>

namespace ptxtest {

namespace {

constexpr std::uint32_t kMagic = 0x70545455;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint16_t kHeaderGroup = 6;
constexpr std::uint16_t kAnswerGroup = 7;
constexpr std::uint16_t kSequenceField = 1;
constexpr std::uint16_t kConnV4Field = 25;
constexpr std::uint16_t kConnV6Field = 28;
constexpr std::uint16_t kAddress1Field = 10;
constexpr std::uint16_t kAddress2Field = 11;
constexpr std::uint16_t kCodeField = 4;
constexpr std::uint16_t kUrlQueryField = 24;
constexpr std::uint16_t kUrlResultField = 12;
constexpr std::size_t kMaxConnectRequest = 8192;
// A query's payload is at most this long (the client's frames hold at most 64 KiB); a
// connection that announces more is closed unread.
constexpr std::uint32_t kMaxQueryPayload = 65536;

// Writes the low `bytes` bytes of value, most significant first; for example, Put(out, 0x1234, 2)
// appends 0x12 then 0x34.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Reads big-endian; the caller must ensure that at + bytes <= in.size(), because nothing here
// checks it.
std::uint32_t Get(const std::string& in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return value;
}

// A field is a 2-byte length with its top bit set, a 2-byte tag, then the value; a 4-byte value
// under tag 1 starts 80 04 00 01.
std::string Field(std::uint16_t tag, const std::string& value) {
  std::string out;
  Put(out, 0x8000u | value.size(), 2);
  Put(out, tag, 2);
  return out + value;
}

// The length covers the fields plus the four trailing zero bytes, which ReadQuery reads as the
// group's end word; 8 bytes of fields give the length word 0x800C.
std::string Group(std::uint16_t tag, const std::string& fields) {
  std::string out;
  Put(out, 0x8000u | (fields.size() + 4), 2);
  Put(out, tag, 2);
  out += fields;
  Put(out, 0, 4);
  return out;
}

// If inet_ntop writes nothing, the zero-filled buffer yields an empty string.
std::string AddressText(int family, const std::string& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.data(), text, sizeof text);
  return text;
}

// The address field's value is the reputation and then the time to live, two bytes each; the code
// is cut to two characters, and the extra fields follow in their stored order.
std::string RatingFields(std::uint16_t addressField, const CloudRating& rating) {
  std::string value;
  Put(value, static_cast<std::uint16_t>(rating.reputation), 2);
  Put(value, rating.timeToLive, 2);
  std::string out = Field(addressField, value) + Field(kCodeField, rating.code.substr(0, 2));
  for (const auto& [tag, bytes] : rating.extra) out += Field(tag, bytes);
  return out;
}

// The client's CONNECT request (its header block at most kMaxConnectRequest bytes),
// answered 200: the tunnel is this connection. A client that sends more before the
// answer is refused, as one whose request is no CONNECT.
bool AcceptTunnel(TlsSession& session) {
  // The request is read until its first blank line and refused once it grows past the limit
  // without one; the header must end exactly at the data read, so a client that pipelines bytes
  // early (such as its TLS hello) is refused.
  std::string request;
  std::size_t end = std::string::npos;
  while ((end = request.find("\r\n\r\n")) == std::string::npos)
    if (request.size() > kMaxConnectRequest || !session.ReadPlainAvailable(request)) return false;
  if (request.rfind("CONNECT ", 0) != 0 || request.size() != end + 4) return false;
  return session.WritePlain("HTTP/1.1 200 Connection established\r\n\r\n");
}

}  // namespace

LoopbackCloud::LoopbackCloud(LoopbackCloudOptions options) : options_(std::move(options)) {
  // Sessions call Serve on this object, which uses lock_, the tables and the options.
  server_ = std::make_unique<LoopbackTlsServer>([this](TlsSession& session) { Serve(session); }, options_.tls);
}

// The server is reset in the destructor body, before any member is destroyed, because its sessions
// call back into this object.
LoopbackCloud::~LoopbackCloud() { server_.reset(); }

// Answer looks addresses up by the text that inet_ntop produces in ReadQuery, so keys must use
// that form, for example "::1" rather than "0:0:0:0:0:0:0:1".
void LoopbackCloud::SetRating(const std::string& address, CloudRating rating) {
  std::lock_guard guard(lock_);
  table_[address] = std::move(rating);
}

void LoopbackCloud::SetGroupAnswer(std::uint16_t group, std::vector<CloudField> fields) {
  std::lock_guard guard(lock_);
  groupAnswers_[group] = std::move(fields);
}

void LoopbackCloud::SetUrlAnswer(const std::string& url, std::vector<CloudField> fields) {
  std::lock_guard guard(lock_);
  urlAnswers_[url] = std::move(fields);
}

std::vector<CloudRequest> LoopbackCloud::Requests() const {
  std::lock_guard guard(lock_);
  return {requests_.begin(), requests_.end()};
}

// keptBytes_ is reset together with the history so that the byte cap counts only the requests
// still kept; read_ is left as it is, so WaitForRequests still counts every arrival.
std::vector<CloudRequest> LoopbackCloud::TakeRequests() {
  std::lock_guard guard(lock_);
  std::vector<CloudRequest> taken(std::make_move_iterator(requests_.begin()), std::make_move_iterator(requests_.end()));
  requests_.clear();
  keptBytes_ = 0;
  return taken;
}

int LoopbackCloud::Connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

// read_ counts every request since the start, including those already taken; the call returns
// false when the limit passes first.
bool LoopbackCloud::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return arrived_.wait_for(guard, limit, [&] { return read_ >= count; });
}

// Indices past the script's end get a default entry.
CloudScriptEntry LoopbackCloud::Scripted(std::size_t index) const {
  return index < options_.script.size() ? options_.script[index] : CloudScriptEntry{};
}

// The announced length is a separate argument so that kOversize can claim 65537 bytes while
// sending no payload.
std::string LoopbackCloud::Frame(const std::string& payload, std::uint32_t magic, std::uint32_t version,
                                 std::uint16_t flag, std::uint16_t relay, std::uint32_t length) {
  std::string out;
  Put(out, magic, 4);
  Put(out, version, 4);
  Put(out, length, 4);
  Put(out, relay, 2);
  Put(out, flag, 2);
  return out + payload;
}

// The payload is a series of groups, each a 4-byte word (top bit set, 15-bit length, 16-bit tag)
// followed by fields until a zero word. The header group supplies the sequence number; only the
// first other group's fields are kept, and fields from later groups with other tags are skipped.
// The result is true only when a connection field appeared, whichever group held it; a malformed
// word ends the parse with false.
bool LoopbackCloud::ReadQuery(const std::string& packet, CloudRequest& out) {
  bool connection = false;
  std::size_t at = 0;
  while (at + 4 <= packet.size()) {
    const std::uint32_t groupWord = Get(packet, at, 4);
    if ((groupWord & 0x80000000u) == 0) return false;
    // Example: the word 0x800C0007 means group 7 with 12 bytes of content after the word.
    const std::size_t groupEnd = at + 4 + ((groupWord >> 16) & 0x7FFF);
    if (groupEnd > packet.size()) return false;
    const std::uint16_t group = groupWord & 0xFFFF;
    at += 4;
    while (at + 4 <= groupEnd) {
      const std::uint32_t word = Get(packet, at, 4);
      at += 4;
      if (word == 0) break;
      const std::size_t length = (word >> 16) & 0x7FFF;
      const std::uint16_t tag = word & 0xFFFF;
      if (at + length > groupEnd) return false;
      const std::string value = packet.substr(at, length);
      at += length;
      if (group == kHeaderGroup && tag == kSequenceField && length == 4) out.sequence = Get(value, 0, 4);
      if (group != kHeaderGroup && (out.group == 0 || out.group == group)) {
        out.group = group;
        out.fields.emplace_back(tag, value);
        // A URL query field begins with its text and NUL, after a 16-bit length of both.
        if (tag == kUrlQueryField && length >= 3 && Get(value, 0, 2) >= 1 && 2 + Get(value, 0, 2) <= length)
          out.urls.push_back(value.substr(2, Get(value, 0, 2) - 1));
      }
      // The IPv4 layout uses 13 of its 14 bytes: local and remote addresses (4 each), two ports (2
      // each) and the protocol byte; the IPv6 layout below uses 37 of 38 bytes in the same order.
      if (tag == kConnV4Field && length == 14) {
        out.address1 = AddressText(AF_INET, value.substr(0, 4));
        out.address2 = AddressText(AF_INET, value.substr(4, 4));
        out.port1 = static_cast<std::uint16_t>(Get(value, 8, 2));
        out.port2 = static_cast<std::uint16_t>(Get(value, 10, 2));
        out.protocol = static_cast<std::uint8_t>(value[12]);
        connection = true;
      } else if (tag == kConnV6Field && length == 38) {
        out.address1 = AddressText(AF_INET6, value.substr(0, 16));
        out.address2 = AddressText(AF_INET6, value.substr(16, 16));
        out.port1 = static_cast<std::uint16_t>(Get(value, 32, 2));
        out.port2 = static_cast<std::uint16_t>(Get(value, 34, 2));
        out.protocol = static_cast<std::uint8_t>(value[36]);
        connection = true;
      }
    }
    at = groupEnd;
  }
  return connection;
}

// The request is taken by value so that Serve's shifted sequence number is echoed back. A rating
// comes from table_, then options_.lookup (called while lock_ is held), then options_.unknown. URL
// queries are answered first, then the group answers for requests without an address; all others
// get group 7 holding both addresses' ratings.
std::string LoopbackCloud::Answer(CloudRequest request) const {
  std::lock_guard guard(lock_);
  auto rating = [&](const std::string& address) {
    if (const auto found = table_.find(address); found != table_.end()) return found->second;
    if (options_.lookup)
      if (auto looked = options_.lookup(address)) return *looked;
    return options_.unknown;
  };
  std::string sequence;
  Put(sequence, request.sequence, 4);
  const std::string header = Group(kHeaderGroup, Field(kSequenceField, sequence));
  if (!request.urls.empty()) {
    std::string fields;
    for (const std::string& url : request.urls) {
      const auto found = urlAnswers_.find(url);
      if (found == urlAnswers_.end()) {
        std::string unknown;
        // A URL with no set answer gets a field 12 of 8 bytes: 15 followed by six zero bytes.
        Put(unknown, 15, 2);  // reputation 15, no flags, no categories
        Put(unknown, 0, 6);
        fields += Field(kUrlResultField, unknown);
        continue;
      }
      for (const auto& [tag, value] : found->second) fields += Field(tag, value);
    }
    return header + Group(request.group, fields);
  }
  if (const auto scripted = groupAnswers_.find(request.group); request.address1.empty() && scripted != groupAnswers_.end()) {
    std::string fields;
    for (const auto& [tag, value] : scripted->second) fields += Field(tag, value);
    return header + Group(request.group, fields);
  }
  return header +
         Group(kAnswerGroup, RatingFields(kAddress1Field, rating(request.address1)) +
                                 RatingFields(kAddress2Field, rating(request.address2)));
}

// Connections are numbered from 1 before the tunnel and handshake, so refused connections still
// take a number and closeAfter keys match the order of accepts.
void LoopbackCloud::Serve(TlsSession& session) {
  int connection = 0;
  {
    std::lock_guard guard(lock_);
    connection = ++connections_;
  }
  if (options_.behindConnect && !AcceptTunnel(session)) return;
  if (options_.refuseHandshake || !session.Handshake()) return;
  const auto closeAfter = options_.closeAfter.find(connection);
  int answered = 0;
  std::string input;
  std::string held;  // answers kept back until the next one has left
  while (!session.Stopping()) {
    // Each step reads only the bytes still missing from the header, then from the payload; a
    // failed read ends the session.
    if (input.size() < kHeaderSize && !session.Read(input, kHeaderSize - input.size())) return;
    const std::uint32_t length = Get(input, 8, 4);
    if (length > kMaxQueryPayload) return;
    if (input.size() < kHeaderSize + length && !session.Read(input, kHeaderSize + length - input.size())) return;
    CloudRequest request;
    request.connection = connection;
    request.relayId = static_cast<std::uint16_t>(Get(input, 12, 2));
    request.payloadSize = length;
    // Frames without the magic are recorded with no fields and are never answered, since both the
    // connection and scripted flags require framing.
    const bool framed = Get(input, 0, 4) == kMagic;
    const bool connection = framed && ReadQuery(input.substr(kHeaderSize, length), request);
    input.erase(0, kHeaderSize + length);
    std::size_t index = 0;
    bool scripted = false;
    {
      std::lock_guard guard(lock_);
      // read_ is shared across connections, so the script indexes the global order of arrival
      // rather than the order within one connection.
      index = read_++;
      keptBytes_ += request.payloadSize;
      requests_.push_back(request);
      // The oldest requests are dropped until both the count limit and the byte limit hold.
      while (requests_.size() > kKeptRequests || keptBytes_ > kKeptBytes) {
        keptBytes_ -= requests_.front().payloadSize;
        requests_.pop_front();
      }
      scripted = framed && request.group != 0 && (groupAnswers_.count(request.group) != 0 || !request.urls.empty());
    }
    // Waiters are woken after the lock is released, and for every request, including those that
    // get no reply.
    arrived_.notify_all();
    if (!connection && !scripted) continue;
    const CloudScriptEntry entry = Scripted(index);
    if (entry.delay.count() > 0) std::this_thread::sleep_for(entry.delay);
    // The sequence is shifted past 16 bits, so sequence 5 is answered as 65541.
    if (entry.action == CloudAction::kWrongSequence) request.sequence += 0x10000;
    const std::string payload = Answer(request);
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
    switch (entry.action) {
      case CloudAction::kSilence:
        continue;
      case CloudAction::kClose:
        return;
      // A held frame is sent only after the next frame written by a later case, so the client
      // receives the two replies in reverse order; kSilence and kClose never release it.
      case CloudAction::kHoldForNext:
        held += Frame(payload, kMagic, 1, 2, request.relayId, size);
        continue;
      case CloudAction::kSplitHeader: {
        const std::string frame = Frame(payload, kMagic, 1, 2, request.relayId, size);
        // Ten bytes end inside the length field (bytes 8 to 11), so the client has to join a
        // header that is split across two reads.
        session.Write(frame.substr(0, 10));
        session.Flush();
        session.Write(frame.substr(10));
        break;
      }
      case CloudAction::kWrongMagic:
        session.Write(Frame(payload, kMagic + 1, 1, 2, request.relayId, size));
        break;
      case CloudAction::kWrongVersion:
        session.Write(Frame(payload, kMagic, 2, 2, request.relayId, size));
        break;
      case CloudAction::kWrongFlag:
        session.Write(Frame(payload, kMagic, 1, 1, request.relayId, size));
        break;
      case CloudAction::kOversize:
        // The announced length is one past the 65536-byte payload limit, and no payload follows.
        session.Write(Frame("", kMagic, 1, 2, request.relayId, 65537));
        break;
      case CloudAction::kAnswer:
      case CloudAction::kWrongSequence:
        session.Write(Frame(payload, kMagic, 1, 2, request.relayId, size));
        break;
    }
    if (!held.empty()) {
      session.Write(held);
      held.clear();
    }
    if (!session.Flush()) return;
    // Only replies that reached the write step count; silenced and held replies do not advance
    // answered.
    if (closeAfter != options_.closeAfter.end() && ++answered >= closeAfter->second) {
      session.Close();
      return;
    }
  }
}

}  // namespace ptxtest
