/*
 * Plays the feedback service on a loopback TLS server and parses what clients send. For each
 * accepted session the TLS server calls Serve. Serve counts the connection, acts out the chosen
 * ServerBehaviour and parses the bytes it received with ReadBatches and ReadRecord. It then files
 * a ReceivedConnection under lock_ and notifies changed_, so the Wait methods wake. Batches and
 * Records work on a copy of the ended connections and flatten it, keeping the order in which the
 * connections ended.
 */
#include "reputation/libfeedback/tests/feedback_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "reputation/libfeedback/tests/feedback_pki.h"

namespace feedbacktest {
namespace {

// The batch header as read below: a fixed word at 0, a 32-bit 1 at 4, the payload length at 8, the
// port at 12 and a 16-bit 1 at 14.
constexpr std::size_t kBatchHeader = 16;
// The record header: a fixed 4-byte magic, the whole record's length at 4, the type at 8.
constexpr std::size_t kRecordHeader = 9;
// Header included, so a payload can be at most 16384 - 16 = 16368 bytes.
constexpr std::size_t kLargestBatch = 16384;
constexpr int kSmallReceiveBuffer = 4096;
constexpr std::chrono::milliseconds kPause{300};

// Big-endian; every caller first checks that four bytes are there.
std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::uint16_t Be16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 | static_cast<std::uint8_t>(bytes[at + 1]));
}

// `record` is exactly one record, already cut to its header's length; after the 9-byte header,
// fields follow as tag (1 byte), big-endian length (4 bytes) and value, so tag 1 with a 12-byte
// value takes 17 bytes.
bool ReadRecord(const std::string& record, ReceivedRecord& into, std::string& failure) {
  if (record.compare(0, 4, "\xC0\xCA\xC0\x1A") != 0) {
    failure = "a record without its magic";
    return false;
  }
  into.bytes = record;
  into.type = static_cast<std::uint8_t>(record[8]);
  for (std::size_t at = kRecordHeader; at < record.size();) {
    // The field length is checked by subtraction, so a huge length cannot wrap a sum; at least 5
    // bytes must remain for the field's own header.
    if (record.size() - at < 5 || Be32(record, at + 1) > record.size() - at - 5) {
      failure = "a field that runs past its record";
      return false;
    }
    const std::uint32_t length = Be32(record, at + 1);
    // Repeated tags are all kept, in order; Field returns the first.
    into.fields.emplace_back(static_cast<std::uint8_t>(record[at]), record.substr(at + 5, length));
    at += 5 + length;
  }
  return true;
}

}  // namespace

const std::string* ReceivedRecord::Field(std::uint8_t tag) const {
  for (const auto& [fieldTag, value] : fields)
    if (fieldTag == tag) return &value;
  return nullptr;
}

std::vector<std::uint8_t> ReceivedRecord::Tags() const {
  std::vector<std::uint8_t> tags;
  for (const auto& field : fields) tags.push_back(field.first);
  return tags;
}

bool ReadBatches(const std::string& stream, std::size_t& offset, std::vector<ReceivedBatch>& batches, std::string& failure) {
  while (stream.size() - offset >= kBatchHeader) {
    // Any other header means the stream is out of step, and nothing after it can be trusted to be
    // aligned.
    if (Be32(stream, offset) != 0xDEADF00D || Be32(stream, offset + 4) != 1 || Be16(stream, offset + 14) != 1) {
      failure = "a batch header that is not one";
      return false;
    }
    const std::uint32_t payload = Be32(stream, offset + 8);
    // A zero payload or one above 16368 bytes is refused before any bytes are waited for.
    if (payload == 0 || payload > kLargestBatch - kBatchHeader) {
      failure = "a batch of " + std::to_string(payload) + " bytes of records";
      return false;
    }
    // A batch that is not yet whole stays for the next call: `offset` remains on its header and
    // true is returned, which lets Serve call this after every byte.
    if (stream.size() - offset - kBatchHeader < payload) return true;
    ReceivedBatch batch;
    batch.bytes = stream.substr(offset, kBatchHeader + payload);
    batch.port = Be16(stream, offset + 12);
    for (std::size_t at = kBatchHeader; at < batch.bytes.size();) {
      const std::size_t left = batch.bytes.size() - at;
      // With fewer than 9 bytes left, the length is taken as 0, which the check refuses; a record
      // must cover its own header and fit what remains.
      const std::uint32_t length = left >= kRecordHeader ? Be32(batch.bytes, at + 4) : 0;
      if (length < kRecordHeader || length > left) {
        failure = "a record that does not fit its batch";
        return false;
      }
      ReceivedRecord record;
      if (!ReadRecord(batch.bytes.substr(at, length), record, failure)) return false;
      batch.records.push_back(std::move(record));
      at += length;
    }
    batches.push_back(std::move(batch));
    // `offset` moves only past a batch whose records all parsed.
    offset += kBatchHeader + payload;
  }
  return true;
}

FeedbackServer::FeedbackServer(ServerBehaviour behaviour, const ptxtest::TlsIdentity* identity, int sessionTickets)
    : behaviour_(behaviour) {
  const FeedbackPki& pki = FeedbackPki::Get();
  ptxtest::LoopbackTlsServerOptions options;
  options.identity = identity != nullptr ? identity : &pki.Server();
  // The client must present a certificate, and only one issued by Ca() is accepted.
  options.clientCertificate = ptxtest::ClientCertificateDemand::kRequire;
  options.acceptedIssuers = {&pki.Ca()};
  options.sessionTickets = sessionTickets;
  // Declared last, tls_ is destroyed first, so no session is still in Serve when the members it
  // uses go away.
  tls_ = std::make_unique<ptxtest::LoopbackTlsServer>([this](ptxtest::TlsSession& session) { Serve(session); }, options);
}

void FeedbackServer::Serve(ptxtest::TlsSession& session) {
  {
    std::lock_guard guard(lock_);
    // Counted before the behaviour runs, so a stalled connection shows in Connections while it
    // still lingers.
    ++connections_;
    changed_.notify_all();
  }
  ReceivedConnection connection;
  std::string stream;
  std::size_t offset = 0;
  switch (behaviour_) {
    case ServerBehaviour::kStallBeforeHandshake:
      session.Linger();
      break;
    case ServerBehaviour::kStallAfterHandshake:
      if (session.Handshake()) session.Linger();
      break;
    case ServerBehaviour::kCutMidBatch:
      // Through a small receive buffer the client soon has to wait for the reader; what it
      // sends after the cut finds the connection gone.
      setsockopt(session.socket(), SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBuffer, sizeof kSmallReceiveBuffer);
      // One read of at most 16384 bytes, then the session ends with whatever the client sends next
      // left unread.
      if (session.Handshake()) session.Read(stream, kLargestBatch);
      // The result is not needed: a failure is recorded in `connection.failure`, and any part of a
      // batch shows in bytesAfterLastBatch.
      ReadBatches(stream, offset, connection.batches, connection.failure);
      break;
    case ServerBehaviour::kReceiveAfterAPause:
    case ServerBehaviour::kReceive:
      if (!session.Handshake()) break;
      if (behaviour_ == ServerBehaviour::kReceiveAfterAPause) std::this_thread::sleep_for(kPause);
      // Reading one byte at a time lets each batch be parsed as soon as it is whole; a malformed
      // stream stops the reading, with the reason kept.
      while (session.Read(stream, 1))
        if (!ReadBatches(stream, offset, connection.batches, connection.failure)) break;
      // A last pass over any bytes not parsed yet.
      ReadBatches(stream, offset, connection.batches, connection.failure);
      break;
  }
  // Whatever follows the last whole batch: e.g. 16 header bytes of a cut batch give 16.
  connection.bytesAfterLastBatch = stream.size() - offset;
  std::lock_guard guard(lock_);
  ended_.push_back(std::move(connection));
  changed_.notify_all();
}

int FeedbackServer::Connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

bool FeedbackServer::WaitForConnections(int count) const {
  std::unique_lock guard(lock_);
  // Bounded by kPatience; false when the count is not reached in time.
  return changed_.wait_for(guard, ptxtest::kPatience, [&] { return connections_ >= count; });
}

bool FeedbackServer::WaitForEnded(std::size_t count) const {
  std::unique_lock guard(lock_);
  // Both waits must succeed, so that TlsSessions() also holds the TLS records of the ended
  // connections.
  return changed_.wait_for(guard, ptxtest::kPatience, [&] { return ended_.size() >= count; }) &&
         tls_->WaitForSessions(count, ptxtest::kPatience);
}

std::vector<ReceivedConnection> FeedbackServer::Ended() const {
  std::lock_guard guard(lock_);
  return ended_;
}

std::vector<ReceivedBatch> FeedbackServer::Batches() const {
  std::vector<ReceivedBatch> batches;
  // Ended() returns a copy, so moving out of it leaves ended_ untouched.
  for (auto& connection : Ended()) std::move(connection.batches.begin(), connection.batches.end(), std::back_inserter(batches));
  return batches;
}

std::vector<ReceivedRecord> FeedbackServer::Records() const {
  std::vector<ReceivedRecord> records;
  for (auto& batch : Batches()) std::move(batch.records.begin(), batch.records.end(), std::back_inserter(records));
  return records;
}

}  // namespace feedbacktest
