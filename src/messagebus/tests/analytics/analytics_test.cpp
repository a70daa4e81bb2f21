#include "analytics_fixture.h"
#include "messagebus/analytics/analytics_text.h"
#include "messagebus/analytics/events.h"
#include "messagebus/analytics/json_formatter.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using analytics_test::CollectorStandIn;
using analytics_test::ScopedRecordingTransport;
using Tavin::Analytics::CJSONFormatter;
using Tavin::Analytics::CSDKConnector;
using Tavin::Analytics::v1::CEvent;
using Tavin::Analytics::v1::CreateEvent;

// recorder_ is built before the test body and destroyed after it. Its destructor clears the
// override list, so no record from one test reaches the next.
class AnalyticsTest : public ptxtest::MachineTest {
 protected:
  ScopedRecordingTransport recorder_;
};

// Shows the caller-key rules. A key starting with "__" is dropped and one starting with a single
// "_" is kept. For a repeated key the last value wins. A null value becomes an empty string, and a
// null or empty key is dropped. Add accepts both narrow and UTF-16 text.
TEST_F(AnalyticsTest, CallerKeysAreCheckedAndTheLastValueOfAKeyWins) {
  std::optional<CEvent> storage;
  CreateEvent(storage, u"sample")
      .Add(u"__hidden", u"x")
      .Add(u"_one", u"kept")
      .Add(u"Key", u"first")
      .Add(u"Key", u"second")
      .Add("Plain", nullptr)
      .Add(nullptr, "ignored")
      .Add(u"", u"empty key");
  // 4294967295 is the largest 32-bit unsigned value; it must come out as that exact decimal text
  // in Event.Value.
  storage->setValue(4294967295u).send();

  // Sent() copies the records under the transport's lock, so this snapshot stays fixed even if
  // more records arrive later.
  const auto sent = recorder_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& record = sent[0];
  EXPECT_EQ(record.count(u"__hidden"), 0u);
  EXPECT_EQ(record.at(u"_one"), u"kept");
  EXPECT_EQ(record.at(u"Key"), u"second");
  EXPECT_EQ(record.at(u"Plain"), u"");
  EXPECT_EQ(record.count(u""), 0u);
  // The event name passed to CreateEvent is stored under UniqueIdentifier.
  EXPECT_EQ(record.at(u"UniqueIdentifier"), u"sample");
  EXPECT_EQ(record.at(u"Event.Value"), u"4294967295");
}

// Keys the library owns are overwritten by the library even when the caller set them. The send
// still succeeds although the caller's "__" keys were refused.
TEST_F(AnalyticsTest, TheLibrarysDimensionsReplaceTheCallersAndARecordOfRefusedKeysStillGoesOut) {
  CEvent event;
  event.Add(u"__track.api.version", u"9.9.9").Add(u"__record.created", u"never");
  event.setDimension(u"Tracker.Type", u"mine");
  EXPECT_TRUE(event.sendWithResult());

  const auto sent = recorder_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& record = sent[0];
  EXPECT_EQ(record.at(u"__track.api.version"), u"1.2.0");
  EXPECT_EQ(record.at(u"Tracker.Type"), u"event");
  // The fake clock: 2026-01-01 00:00:00 UTC, one hour since boot.
  EXPECT_EQ(record.at(u"__record.created"), u"2026-01-01 00:00:00Z");
  // Only the formatted time and the seconds since boot are kept; there is no raw field.
  EXPECT_EQ(record.count(u"__record.created.raw"), 0u);
  EXPECT_EQ(record.at(u"__record.created.seconds"), u"3600");
  // The transport name is the transport's name and version from its constructor, here "Recording"
  // and 7.
  EXPECT_EQ(record.at(u"__transport.name"), u"Recording v7");
  const std::u16string caller = record.at(u"__caller.name");
  // The caller's name must contain a doubled backslash and no unexpanded $(App.Path) macro. The
  // failure message narrows it one char16_t at a time, so only ASCII prints readably.
  EXPECT_NE(caller.find(u"\\\\"), std::u16string::npos) << std::string(caller.begin(), caller.end());
  EXPECT_EQ(caller.find(u"$(App.Path)"), std::u16string::npos);
}

// A screen differs from an event only in its Tracker.Type; its own dimensions pass through
// unchanged.
TEST_F(AnalyticsTest, AScreenIsTrackedAsAScreen) {
  Tavin::Analytics::v1::CScreen screen;
  screen.setDimension(u"Name", u"Main");
  screen.track();
  const auto sent = recorder_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"Tracker.Type"), u"screen");
  EXPECT_EQ(sent[0].at(u"Name"), u"Main");
}

// FormatUtcTime returns false for negative seconds and for output that does not fit the buffer.
// The text is only compared on success, because the buffer's contents are not checked after a
// failure.
TEST(AnalyticsText, FormatUtcTimeRefusesWhatCannotBeFormatted) {
  struct Case {
    std::int64_t seconds;
    const char16_t* format;
    bool ok;
    std::u16string text;
  } cases[] = {
      {0, u"%Y-%m-%d %TZ", true, u"1970-01-01 00:00:00Z"},
      {1556028309, u"%Y-%m-%d %TZ", true, u"2019-04-23 14:05:09Z"},
      {-1, u"%Y-%m-%d %TZ", false, u""},
      // 50 characters do not fit the 50-character buffer with its terminator.
      {0, u"%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", false, u""},
  };
  for (const auto& c : cases) {
    // The buffer is sized by the library's own constant, as callers of FormatUtcTime must size it.
    char16_t buffer[Tavin::Analytics::kUtcTimeBufferSize];
    EXPECT_EQ(Tavin::Analytics::FormatUtcTime(buffer, c.format, c.seconds), c.ok) << c.seconds;
    if (c.ok) {
      EXPECT_EQ(std::u16string(buffer), c.text);
    }
  }
}

// ReplaceAll edits the text in place. In the "aaa" case each "a" becomes "aa", giving six letters,
// because the search resumes after the inserted text; rescanning it would never end. An empty
// search text leaves the string unchanged. With ignoreCase, "Ab" and "aB" both match "ab".
TEST(AnalyticsText, ReplaceAllDoesNotRescanWhatItInserted) {
  struct Case {
    std::u16string text, from, to;
    bool ignoreCase;
    std::u16string expected;
  } cases[] = {
      {u"C:\\a\\b", u"\\", u"\\\\", false, u"C:\\\\a\\\\b"},
      {u"aaa", u"a", u"aa", false, u"aaaaaa"},
      {u"xAbxaB", u"ab", u"-", true, u"x-x-"},
      {u"xAbxaB", u"ab", u"-", false, u"xAbxaB"},
      {u"abc", u"", u"-", false, u"abc"},
  };
  // Each case is taken by value because ReplaceAll changes c.text.
  for (auto c : cases) {
    Tavin::Analytics::ReplaceAll(c.text, c.from, c.to, c.ignoreCase);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(AnalyticsJson, EscapesControlQuotesSolidusAndTheC1Range) {
  struct Case {
    std::u16string value;
    std::u16string escaped;
  } cases[] = {
      {u"say \"hi\"/bye", u"say \\\"hi\\\"\\/bye"},
      {u"a\\b", u"a\\\\b"},
      {u"\b\t\n\f\r", u"\\b\\t\\n\\f\\r"},
      {std::u16string(1, char16_t{11}), u"\\u000B"},
      {std::u16string(1, char16_t{0}), u"\\u0000"},
      {std::u16string(1, char16_t{127}), u"\\u007F"},
      {std::u16string(1, char16_t{159}), u"\\u009F"},
      {std::u16string(1, char16_t{160}) + u"\u00e9\u4e2d", std::u16string(1, char16_t{160}) + u"\u00e9\u4e2d"},
  };
  for (const auto& c : cases) EXPECT_EQ(CJSONFormatter::Escape(c.value), c.escaped);
}

// Formatting a record with no dimensions returns false and empties the output, so no stale "left
// over" text survives. With one dimension the result is a flat object whose key and value are both
// escaped.
TEST(AnalyticsJson, AnEmptyRecordIsNotFormatted) {
  Tavin::Analytics::internal::CTracker::_Impl record(u"event");
  std::u16string text = u"left over";
  EXPECT_FALSE(CJSONFormatter().format(record, text));
  EXPECT_EQ(text, u"");
  record.dimensions[u"k\"ey"] = u"va/lue";
  EXPECT_TRUE(CJSONFormatter().format(record, text));
  EXPECT_EQ(text, u"{\"k\\\"ey\":\"va\\/lue\"}");
}

class AnalyticsCollectorTest : public ptxtest::MachineTest {
 protected:
  CollectorStandIn collector_;
};

TEST_F(AnalyticsCollectorTest, ARegisteredCollectorGetsEachRecordAsFlatJson) {
  ASSERT_TRUE(collector_.Register());
  std::optional<CEvent> storage;
  CreateEvent(storage, u"firewall_probe").setCategory(u"FIREWALL").setLabel("a\"b");
  storage->send();
  storage->send();

  const auto records = collector_.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& json : records) {
    EXPECT_EQ(json.front(), u'{');
    EXPECT_EQ(json.back(), u'}');
    EXPECT_NE(json.find(u"\"UniqueIdentifier\":\"firewall_probe\""), std::u16string::npos);
    EXPECT_NE(json.find(u"\"Event.Label\":\"a\\\"b\""), std::u16string::npos);
    EXPECT_NE(json.find(u"\"__transport.name\":\"Legacy v1\""), std::u16string::npos);
  }
}

// Without a registered collector, connect still succeeds and a send through the null transport
// returns true while connected. After disconnect the send returns false, and a normal event is
// dropped without reaching the collector.
TEST_F(AnalyticsCollectorTest, WithoutARegisteredCollectorTheNullTransportTakesOver) {
  CSDKConnector connector;
  ASSERT_TRUE(connector.connect());
  Tavin::Analytics::internal::CTracker::_Impl record(u"event");
  record.dimensions[u"Key"] = u"value";
  EXPECT_TRUE(connector.send(record));
  connector.disconnect();
  // send writes the chosen transport's name into the record it was given, so the caller's record
  // shows which transport took it.
  EXPECT_EQ(record.dimensions.at(u"__transport.name"), u"NULL-Pattern v1");
  EXPECT_FALSE(connector.send(record));

  std::optional<CEvent> storage;
  CreateEvent(storage, u"dropped").send();
  EXPECT_TRUE(collector_.Records().empty());
}

}  // namespace
