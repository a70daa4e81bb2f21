// A program of the user on the bus that speaks the broker's frames itself, as a hostile
// one would: it writes whatever header it likes and reads what the broker sends it, with
// no thread of its own, so that a test can fork many cheaply.
#pragma once

#include <messagebus/message_bus.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace msgbus {
class FramedConnection;
}

namespace ptxtest {

class RawBusPeer {
 public:
  using Header = std::array<std::uint8_t, msgbus::kHeaderSize>;
  struct Delivered {
    Header header{};
    std::u16string name;
    std::u16string payload;
  };

  // A connection to the machine root's running broker that has said hello and was
  // welcomed; null when there is no broker or it turned the connection away.
  static std::unique_ptr<RawBusPeer> Greeted();
  ~RawBusPeer();
  RawBusPeer(const RawBusPeer&) = delete;
  RawBusPeer& operator=(const RawBusPeer&) = delete;

  // Subscribes by name or pattern; whether the broker took it.
  bool Subscribe(std::uint32_t id, const std::u16string& text, bool pattern);
  // Publishes `name` with `header` as it is (a version-2 header by default).
  bool Publish(const std::u16string& name, const std::u16string& payload, const Header& header = NewHeader());
  // The next message delivered to this peer within `patience`; nothing else (an answer, a
  // reply) counts.
  std::optional<Delivered> Next(std::chrono::milliseconds patience);

  // A version-2 header as a client makes it.
  static Header NewHeader();

 private:
  explicit RawBusPeer(std::shared_ptr<msgbus::FramedConnection> connection);

  std::shared_ptr<msgbus::FramedConnection> connection_;
  std::uint64_t sequence_ = 0;
};

}  // namespace ptxtest
