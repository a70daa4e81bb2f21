// URL ratings on a handle with a scripted network manager and a database the test fills, traced
// in the URL-rating area, with readers of the states walked and of the queries sent.
#pragma once

#include <string>
#include <vector>

#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/packet/field_list.h"
#include "reputation/sdk/tests/rating/rate_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace sdktest {

// A URL result value: reputation, result flags, categories.
inline Bytes UrlResultValue(std::int16_t reputation, std::uint32_t flags, const std::vector<std::uint16_t>& categories) {
  // Big-endian: two bytes of reputation in two's complement, four bytes of flags, a two-byte
  // count, then two bytes per category. UrlResultValue(-1, 0, {7}) is FF FF 00 00 00 00 00 01 00
  // 07.
  Bytes value = {static_cast<unsigned char>(static_cast<std::uint16_t>(reputation) >> 8),
                 static_cast<unsigned char>(reputation & 0xFF),
                 static_cast<unsigned char>(flags >> 24),
                 static_cast<unsigned char>(flags >> 16),
                 static_cast<unsigned char>(flags >> 8),
                 static_cast<unsigned char>(flags),
                 static_cast<unsigned char>(categories.size() >> 8),
                 static_cast<unsigned char>(categories.size())};
  for (std::uint16_t category : categories) {
    value.push_back(static_cast<unsigned char>(category >> 8));
    value.push_back(static_cast<unsigned char>(category));
  }
  return value;
}
inline AnswerField UrlResult(std::int16_t reputation, std::uint32_t flags = 0,
                             const std::vector<std::uint16_t>& categories = {}) {
  return {12, UrlResultValue(reputation, flags, categories)};
}
// Answer field 14 is a big-endian length and then the text with no terminator, so "ab" gives 00 02
// 'a' 'b'.
inline AnswerField CacheableUrl(const std::string& text) {
  Bytes value = {static_cast<unsigned char>(text.size() >> 8), static_cast<unsigned char>(text.size())};
  value.insert(value.end(), text.begin(), text.end());
  return {14, value};
}

// One URL query field as sent: its text, Host, request flags and address count.
struct SentUrl {
  std::string text;
  std::uint32_t flags = 0;
  int addresses = 0;
};
// Decodes a sent field as: a two-byte URL length, then the URL with its last counted byte left out
// of text, then a two-byte Host length and the Host (skipped), then four flag bytes and one
// address-count byte. For 00 04 'a' 'b' 'c' 00 00 00, text is "abc" and the flags start at offset
// 8.
inline SentUrl ReadSentUrl(const Bytes& value) {
  SentUrl sent;
  std::size_t at = 0;
  const std::size_t urlLength = Be16At(value, at);
  sent.text.assign(value.begin() + 2, value.begin() + 2 + static_cast<std::ptrdiff_t>(urlLength) - 1);
  at = 2 + urlLength;
  const std::size_t hostLength = Be16At(value, at);
  at += 2 + hostLength;
  sent.flags = static_cast<std::uint32_t>(value[at] << 24 | value[at + 1] << 16 | value[at + 2] << 8 | value[at + 3]);
  sent.addresses = value[at + 4];
  return sent;
}

// Adds a categories record and URL-rating traces on top of the rating fixture. Load and Unload
// swap the database, RateUrl fills categories_ and attributes_, and TakeWalk and SentUrls read
// back what happened.
class UrlRatingTest : public RateConnectionTest {
 public:
  // Local methods only: no cloud, no DNS, no patterns.
  static constexpr std::uint32_t kLocalOnly = sqsdk::kUrlSkipCloud | sqsdk::kUrlSkipDns | sqsdk::kUrlSkipPatterns;

  void SetUp() override {
    RateConnectionTest::SetUp();
    // Function level is needed for the handlers' -ENTER records that TakeWalk matches.
    SQ_LogLevelSet(handle_, SQ_LOG_FUNCTION, sqsdk::kAreaUrlRating);
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &categories_), SQ_OK);
    RecordedLog::Take();
  }
  void TearDown() override {
    // Categories are destroyed while the handle still exists, before the base tears it down.
    SQ_CategoriesDestroy(handle_, &categories_);
    RateConnectionTest::TearDown();
  }

  // A database of the rows with the TLD list (both cases: base URLs keep theirs, embedded
  // URLs are upper-cased), valid for a day.
  void Load(const std::vector<UrlRow>& rows, const std::vector<std::string>& tlds = {"test", "TEST"},
            std::int64_t expiresIn = 86400) {
    // An old database is unloaded first. The expiry is the wall time now plus expiresIn seconds,
    // so a negative value installs an expiry in the past.
    Unload();
    Drel_TimeVal now{};
    Drel_GetTimeOfDay(&now, nullptr);
    DatabaseBuilder builder;
    builder.Header({.flags = kHeaderFlagTldList}).UrlRows(rows).Tlds(tlds).Expiry(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(now.seconds) + expiresIn));
    builder.Install(handle_);
  }

  void Unload() {
    // The database write lock is held across the unload, excluding readers while it runs.
    Drel_RWLockWriteLock(handle_->database->lock.get());
    sq_database_unload(handle_, nullptr);
    Drel_RWLockWriteUnlock(handle_->database->lock.get());
  }

  int RateUrl(const std::string& text, std::uint32_t flags, const sq_url_rating_input* input = nullptr) {
    // Reset first, so a rating that leaves the pattern result unset reads -1.
    patternMatched_ = -1;
    return SQ_RateUrl(handle_, text.c_str(), flags, input, categories_, attributes_, &patternMatched_);
  }

  std::vector<std::uint32_t> Categories() const {
    // A copy of the count entries of categories_, in their stored order.
    return {categories_->items.get(), categories_->items.get() + categories_->count};
  }
  // An empty string when the attribute has no text.
  std::string RepFrom() const { return attributes_->repFrom.text ? attributes_->repFrom.text.get() : ""; }
  std::string CatBy() const { return attributes_->catBy.text ? attributes_->catBy.text.get() : ""; }

  // The states the rating walked (from the handlers' entry records) and their threads.
  struct Walk {
    std::vector<std::string> states;
    std::vector<std::string> threads;
    std::vector<std::string> messages;  // every message at level 15 and below
  };
  // Drains the log. Records below function level are kept as bare messages. The rest are split on
  // their first three bars into time, thread and tag, and a tag equal to a listed handler plus
  // -ENTER records the state's name and thread. A lookup handler and its response handler share
  // one name, so a DNS or Solvique lookup lists that name twice.
  static Walk TakeWalk() {
    static const std::pair<const char*, const char*> kNames[] = {
        {"_state_catbase", "Categorize Base"},   {"_state_check_embed", "Do Embeddeds?"},
        {"_state_catembed", "Categorize Embeddeds"}, {"_state_check_dns", "Do DNS?"},
        {"_state_dns_lookup", "DNS Lookup"},     {"_state_dns_response", "DNS Lookup"},
        {"_state_check_sq", "Do Solvique?"},     {"_state_sq_lookup", "Solvique Lookup"},
        {"_state_sq_response", "Solvique Lookup"}, {"_state_check_rewrite", "Do Rewrite?"},
        {"_state_rewrite_ipv4", "Rewrite IPv4"}, {"_state_rewrite_ipv6", "Rewrite IPv6"},
        {"_state_pattern_match", "Pattern Match"}, {"_state_failure", "Error"},
        {"_state_finish", "Finish"},             {"_state_restore_domain", "Restore Domain"},
        {"_state_check_expired", "Expired?"},
    };
    Walk walk;
    for (const auto& record : RecordedLog::Take()) {
      if (record.level < SQ_LOG_FUNCTION) {
        walk.messages.push_back(BareMessage(record.text));
        continue;
      }
      // "time|thread|tag|file|line| message"
      std::vector<std::string> parts;
      std::size_t at = 0;
      for (int i = 0; i < 3; ++i) {
        const std::size_t bar = record.text.find('|', at);
        if (bar == std::string::npos) break;
        parts.push_back(record.text.substr(at, bar - at));
        at = bar + 1;
      }
      // A record with fewer than three bars holds no tag and is skipped.
      if (parts.size() < 3) continue;
      for (const auto& [function, name] : kNames)
        if (parts[2] == std::string(function) + "-ENTER") {
          walk.states.push_back(name);
          walk.threads.push_back(parts[1]);
        }
    }
    return walk;
  }

  // The URL fields of the n-th query sent, and all its query-group tags.
  std::vector<SentUrl> SentUrls(std::size_t n = 0) {
    std::vector<SentUrl> urls;
    for (const ListedField& field : QueryFields(n))
      if (field.tag == 24) urls.push_back(ReadSentUrl(field.value));
    return urls;
  }

  sq_categories* categories_ = nullptr;
  int patternMatched_ = -1;
};

// Only whole, exact matches count.
inline bool HoldsMessage(const std::vector<std::string>& messages, const std::string& text) {
  for (const std::string& message : messages)
    if (message == text) return true;
  return false;
}

}  // namespace sdktest
