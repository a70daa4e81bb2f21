// The frames between handles and the broker: every kind encodes and decodes to itself,
// and what is cut short, too long or followed by more does not decode.
#include "wire.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using msgbus::DecodeFrame;
using msgbus::EncodeFrame;
using msgbus::Frame;
using msgbus::FrameKind;
using msgbus::FrameReader;

// The header bytes are i*7 truncated to a byte (i=37 gives 259, stored as 3), so neighbouring
// bytes differ and a shifted or dropped byte changes the result. The payload's é takes the text
// past ASCII.
msgbus::BusMessage SomeMessage() {
  msgbus::BusMessage message{{}, u"Core.Firewall.Event", u"PTX", u"{\"x\":\"\u00e9\"}"};
  for (std::size_t i = 0; i < message.header.size(); ++i) message.header[i] = static_cast<std::uint8_t>(i * 7);
  return message;
}

// One frame for each of the ten kinds listed, each with values that differ from the defaults in
// the fields that kind carries.
std::vector<Frame> EveryKind() {
  std::vector<Frame> frames;
  // `fill` sets only the fields of its kind, so every other field stays default and the equality
  // check also covers those.
  const auto add = [&](FrameKind kind, auto fill) {
    Frame frame;
    frame.kind = kind;
    fill(frame);
    frames.push_back(frame);
  };
  add(FrameKind::kHello, [](Frame& f) { f.protocol = 1, f.session = 5, f.processId = 4242; });
  add(FrameKind::kPublish, [](Frame& f) { f.alternate = true, f.message = SomeMessage(); });
  // An index of 2^40 only survives if more than 32 bits of it are kept.
  add(FrameKind::kRequest, [](Frame& f) { f.sequence = 9, f.index = 1ULL << 40, f.message = SomeMessage(); });
  add(FrameKind::kSubscribe, [](Frame& f) { f.sequence = 3, f.subscription = 77, f.pattern = true, f.text = u"Core\\..*"; });
  // The largest 32-bit subscription number.
  add(FrameKind::kUnsubscribe, [](Frame& f) { f.subscription = 0xFFFFFFFF; });
  add(FrameKind::kCancel, [](Frame& f) { f.index = 12; });
  add(FrameKind::kWelcome, [](Frame& f) { f.handle = 0x0102030405060708ULL; });
  add(FrameKind::kAck, [](Frame& f) { f.sequence = 3, f.status = 0x8000000E; });
  add(FrameKind::kDeliver, [](Frame& f) { f.subscriptions = {1, 4, 9}, f.message = SomeMessage(); });
  add(FrameKind::kReply, [](Frame& f) { f.index = 7, f.message = SomeMessage(); });
  return frames;
}

// Drops the four-byte length prefix that EncodeFrame writes; DecodeFrame takes only the body.
std::span<const std::uint8_t> Body(const std::vector<std::uint8_t>& encoded) {
  return std::span<const std::uint8_t>(encoded).subspan(4);
}

TEST(BusFrames, EveryKindDecodesToWhatWasEncoded) {
  for (const Frame& frame : EveryKind()) {
    SCOPED_TRACE(static_cast<int>(frame.kind));
    const auto encoded = EncodeFrame(frame);
    // The prefix is little-endian: byte 0 is the lowest.
    const std::uint32_t length = encoded[0] | (encoded[1] << 8) | (encoded[2] << 16) | (encoded[3] << 24);
    EXPECT_EQ(length, encoded.size() - 4);
    EXPECT_EQ(DecodeFrame(Body(encoded)), frame);
  }
}

TEST(BusFrames, AFrameCutShortOrFollowedByMoreDoesNotDecode) {
  for (const Frame& frame : EveryKind()) {
    SCOPED_TRACE(static_cast<int>(frame.kind));
    auto encoded = EncodeFrame(frame);
    const auto body = Body(encoded);
    // Every strict prefix, the empty one included, must fail; `size` never reaches the full body.
    for (std::size_t size = 0; size < body.size(); ++size) EXPECT_FALSE(DecodeFrame(body.first(size))) << size;
    // A single trailing zero must also fail, so decoding has to use up exactly the body.
    encoded.push_back(0);
    EXPECT_FALSE(DecodeFrame(Body(encoded)));
  }
}

TEST(BusFrames, UnknownKindsFlagsOtherThanZeroOrOneAndTextsLongerThanTheFrameDoNotDecode) {
  Frame publish;
  publish.kind = FrameKind::kPublish;
  auto encoded = EncodeFrame(publish);
  // Byte 4 is the body's first byte, the kind; byte 5 is the publish flag that follows it.
  encoded[5] = 2;  // the alternate flag
  EXPECT_FALSE(DecodeFrame(Body(encoded)));
  encoded[5] = 0;
  encoded[4] = 99;  // the kind
  EXPECT_FALSE(DecodeFrame(Body(encoded)));
  encoded[4] = static_cast<std::uint8_t>(FrameKind::kPublish);
  // The byte after the kind, the flag, the header and three more bytes lies in the name's length;
  // 0x7F there makes the name claim far more bytes than the frame holds.
  encoded[6 + msgbus::kHeaderSize + 3] = 0x7F;  // the name's length
  EXPECT_FALSE(DecodeFrame(Body(encoded)));
}

TEST(BusFrames, TheReaderCutsAStreamIntoFramesHoweverItArrives) {
  std::vector<std::uint8_t> stream;
  const auto frames = EveryKind();
  for (const Frame& frame : frames) {
    const auto encoded = EncodeFrame(frame);
    stream.insert(stream.end(), encoded.begin(), encoded.end());
  }
  // Pieces of 1, 7 and 100 bytes split frames across arrivals, and the whole stream puts all ten
  // frames in one arrival.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<Frame> read;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t count = std::min(piece, stream.size() - at);
      // The reader hands out room for `count` bytes; Received then counts what was written into
      // it.
      const auto space = reader.Space(count);
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), count, space.begin());
      reader.Received(count);
      bool bad = false;
      while (auto bytes = reader.Next(bad)) read.push_back(DecodeFrame(*bytes).value());
      ASSERT_FALSE(bad);
    }
    EXPECT_EQ(read, frames);
  }
}

TEST(BusFrames, ALengthOverTheLimitOrOfNothingIsBad) {
  // Zero, one over the limit and the largest value must each set `bad` from the prefix alone,
  // before any body arrives.
  for (const std::uint32_t length : {std::uint32_t{0}, static_cast<std::uint32_t>(msgbus::kFrameLimit + 1), 0xFFFFFFFFu}) {
    FrameReader reader;
    const auto space = reader.Space(8);
    for (int i = 0; i < 4; ++i) space[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    reader.Received(4);
    bool bad = false;
    EXPECT_FALSE(reader.Next(bad));
    EXPECT_TRUE(bad) << length;
  }
  // The limit also holds in DecodeFrame itself: a body of kFrameLimit + 1 zero bytes does not
  // decode.
  std::vector<std::uint8_t> atLimit(msgbus::kFrameLimit + 1, 0);
  EXPECT_FALSE(DecodeFrame(atLimit)) << "a frame over the limit";
}

}  // namespace
