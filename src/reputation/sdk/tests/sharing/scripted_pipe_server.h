// A sharing service as the client's tests play it: one pipe instance under a published name,
// driven by the test itself. It reads the client's request packets and writes whatever bytes
// a test wants (masked, as the service does); every wait is bounded by ptxtest::kPatience.
#pragma once

#include <windows.h>

#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_pipename.h"
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"
#include "reputation/sdk/tests/sharing/ipc_packet_fixture.h"
#include "reputation/sdk/tests/sharing/pipe_read.h"

namespace sharingtest {

// One request packet as the service read it.
struct ServedRequest {
  std::uint32_t id = 0;
  std::uint32_t timeoutMicros = 0;
  std::uint32_t attempts = 0;
  Bytes rpl;
};

// A response packet (type 7) with the result and RPL bytes.
inline Bytes ResponsePacket(std::uint32_t id, std::uint16_t result, const Bytes& rpl) {
  RawPacket raw;
  raw.packetId = id;
  raw.type = SQ_CONNSHARING_IPC_TYPE_RESPONSE;
  PutBe16(raw.body, result);
  PutBe32(raw.body, static_cast<std::uint32_t>(rpl.size()));
  raw.body.insert(raw.body.end(), rpl.begin(), rpl.end());
  return raw.Build();
}

// An error packet (type 1) with the code and no text.
inline Bytes ErrorPacket(std::uint32_t id, std::uint16_t code) {
  RawPacket raw;
  raw.packetId = id;
  raw.type = SQ_CONNSHARING_IPC_TYPE_ERROR;
  PutBe16(raw.body, code);
  PutBe16(raw.body, 0);
  return raw.Build();
}

class ScriptedPipeServer {
 public:
  // Serves a new pipe; publishes its name at the default location when `publish`.
  explicit ScriptedPipeServer(bool publish = true, DWORD bufferSize = 0) {
    static std::atomic<int> next{0};
    name_ = "csnetipctest" + std::to_string(++next);
    const std::string path = std::string(SQ_IPC_PIPE_PREFIX) + name_;
    pipe_.reset(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                 bufferSize, bufferSize, 0, nullptr));
    EXPECT_TRUE(pipe_) << GetLastError();
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    connectEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    connect_.hEvent = connectEvent_.get();
    const BOOL connected = ConnectNamedPipe(pipe_.get(), &connect_);
    connectedAtOnce_ = connected || GetLastError() == ERROR_PIPE_CONNECTED;
    if (publish) {
      EXPECT_EQ(sq_ipc_pipename_publish(nullptr, name_.c_str()), 1);
    }
  }
  ~ScriptedPipeServer() {
    if (pipe_) CancelIo(pipe_.get());
  }
  ScriptedPipeServer(const ScriptedPipeServer&) = delete;
  ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

  const std::string& name() const { return name_; }

  // Whether a client came within the patience.
  bool WaitForClient() {
    if (connectedAtOnce_) return true;
    DWORD ignored = 0;
    return ptxtest::Signalled(connectEvent_.get()) && GetOverlappedResult(pipe_.get(), &connect_, &ignored, FALSE);
  }

  // Writes the bytes masked; false when the pipe fails or the write does not end in time.
  bool Write(const Bytes& plain) {
    Bytes bytes = plain;
    sq_ipc_stream_mask(bytes.data(), bytes.size(), SQ_IPC_STREAM_MASK_APPLY);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    DWORD written = 0;
    if (!WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      if (!ptxtest::Signalled(event_.get())) {
        CancelIo(pipe_.get());
        return false;
      }
      if (!GetOverlappedResult(pipe_.get(), &overlapped, &written, FALSE)) return false;
    }
    return written == bytes.size();
  }

  // The next request packet the client wrote; nothing when none whole comes in time.
  std::optional<ServedRequest> NextRequest() {
    const Bytes prefix = Receive(8);
    if (prefix.size() < 8) return std::nullopt;
    const std::uint32_t length = static_cast<std::uint32_t>(prefix[4]) << 24 | prefix[5] << 16 | prefix[6] << 8 |
                                 prefix[7];
    if (length < 4 || length > 1024 * 1024) return std::nullopt;
    Bytes whole = prefix;
    const Bytes rest = Receive(length - 4);
    if (rest.size() < length - 4) return std::nullopt;
    whole.insert(whole.end(), rest.begin(), rest.end());
    Buffer wire(whole);
    Record record;
    if (sq_connsharing_ipc_rawpacket_parseandcreate(wire.get(), record.get()) != SQ_CONNSHARING_IPC_PARSE_OK ||
        record->type != SQ_CONNSHARING_IPC_TYPE_REQUEST)
      return std::nullopt;
    const auto& body = record.body<sq_connsharing_ipc_body_request>();
    return ServedRequest{record->packet_id, body.timeout_us, body.attempts, RplBytes(body.rpl)};
  }

  // Ends the connection: the client's reads and writes fail.
  void Disconnect() { DisconnectNamedPipe(pipe_.get()); }

 private:
  Bytes Receive(std::size_t size) { return ReadUnmasked(pipe_.get(), event_.get(), size); }

  std::string name_;
  ptxtest::UniqueHandle pipe_;
  ptxtest::UniqueHandle event_;
  ptxtest::UniqueHandle connectEvent_;
  OVERLAPPED connect_{};
  bool connectedAtOnce_ = false;
};

}  // namespace sharingtest
