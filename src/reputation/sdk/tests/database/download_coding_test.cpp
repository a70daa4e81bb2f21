/*
 * Tests how the download request and reply are coded: values XORed with the key, content fields
 * appended plain, in base64 or key-coded, the clinfo cookie found in a reply header and decoded,
 * and the message tokens it carries written into a download info record. DownloadCookieTest keeps
 * one handle and one record across calls. Process and Parse clear the recorded log first, so each
 * call's traces stand alone. The cookies come from the coder in clinfo_cookie.h, which the field
 * test checks against the SDK's.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/database/sq_download_coding.h"
#include "reputation/sdk/database/sq_download_cookie.h"
#include "reputation/sdk/tests/database/clinfo_cookie.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

// Builds a string of exactly n bytes, so embedded zero bytes are compared too.
std::string Text(const std::unique_ptr<unsigned char[]>& bytes, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes.get()), n);
}

TEST(DownloadCoding, ValuesAreXoredWithTheKeyAndZerosPastItsEnd) {
  // Only as many key bytes are used as the value has: 'A' ^ 's', 'B' ^ 'e'.
  EXPECT_EQ(Text(sq_xor_string("AB", "serial"), 2), std::string({'A' ^ 's', 'B' ^ 'e'}));
  // Past the two-byte key the value passes unchanged, so "ab" XOR "ab" gives two zeros, followed
  // by c and d.
  EXPECT_EQ(Text(sq_xor_string("abcd", "ab"), 4), std::string({0, 0, 'c', 'd'}));
  // The byte form returns one byte more than its input, a zero terminator.
  const auto bytes = sq_xor_bytes(reinterpret_cast<const unsigned char*>("xyz"), "x", 3);
  EXPECT_EQ(Text(bytes, 4), std::string({0, 'y', 'z', 0})) << "terminated";
  // A key field of 80 bytes without a terminator: value bytes from position 80 on pass as
  // they are, and nothing past the field is read.
  char key[sqsdk::kDownloadKeySize];
  std::memset(key, 'k', sizeof key);
  const std::string value(85, 'k');
  EXPECT_EQ(Text(sq_xor_string(value.c_str(), key), 85), std::string(80, '\0') + "kkkkk");
}

TEST(DownloadCoding, FieldsAreAppendedPlainInBase64OrKeyCoded) {
  const struct {
    const char* value;
    int flags;
    const char* key;
    const char* appended;  // null: the append fails
  } cases[] = {
      {"1.1", 0, "serial-1", "&f=1.1"},
      {"1.1", 1, "serial-1", "&f=1.1"},             // 1 alone is plain
      {"serial-1", 2, "serial-1", "&f=c2VyaWFsLTE="},  // base64
      {"4.0", 3, "serial-1", "&f=R0tC"},              // "4.0" ^ "ser"
      {"abcd", 3, "ab", "&f=AABjZA=="},              // past the key: unchanged
      {nullptr, 3, "ab", "&f="},                      // the label alone
      {"", 0, "ab", "&f="},                           // an empty plain value
      {"", 3, "ab", nullptr},                         // an empty value cannot be key coded
      {"", 2, "ab", nullptr},
  };
  // On failure the result is 0 and the text is unchanged; on success the result is 1 and the label
  // and coded value are appended. Flags 0 and 1 append plain, 2 appends base64, and 3 key-codes
  // and then applies base64.
  for (const auto& c : cases) {
    std::string text = "start";
    const int result = _add_content_field(&text, "&f=", c.value, c.flags, c.key);
    if (c.appended == nullptr) {
      EXPECT_EQ(result, 0) << c.flags;
      EXPECT_EQ(text, "start") << "left as it was";
    } else {
      EXPECT_EQ(result, 1) << c.flags;
      EXPECT_EQ(text, std::string("start") + c.appended) << c.flags;
    }
  }
  // Gives the same key-coded base64 as the flag-3 field; an empty value gives null.
  EXPECT_EQ(sq_xor_base64_string("4.0", "serial-1").get(), std::string("R0tC"));
  EXPECT_EQ(sq_xor_base64_string("", "serial-1"), nullptr);
  EXPECT_EQ(sdktest::KeyCoded("4.0", "serial-1"), "R0tC") << "the tests' server agrees";
}

class DownloadCookieTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    CreateLoggedHandle();
    // Info level with the 0x8 mask is the setting under which the parsing traces these tests
    // search for are recorded.
    ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x8), SQ_OK);
    info_.handle = handle_;
    // The record's key must equal kKey, because the cookies below are coded with it.
    std::strcpy(info_.key, kKey);
  }

  void Process(const std::string& header) {
    sdktest::RecordedLog::Take();
    _process_clinfo_cookie(handle_, header.c_str(), &info_);
  }
  void Parse(const std::string& message) {
    sdktest::RecordedLog::Take();
    _parse_message(handle_, message.c_str(), &info_);
  }

  static constexpr char kKey[] = "serial-1";
  sq_download_info info_;
};

TEST_F(DownloadCookieTest, MessageTokensFillTheRecord) {
  std::strcpy(info_.serverMessage, "old");
  std::strcpy(info_.expiration, "old");
  info_.messageCode = 9;
  info_.messageLevel = 3;
  // Each parse first resets the message, expiration, code and level (to empty, empty, 0 and 5);
  // the serial changes only when its token is present.
  Parse("pSerialNumber=ABC|usercount=5");
  EXPECT_STREQ(info_.serverSerial, "ABC");
  EXPECT_EQ(info_.userCount, 5u);
  EXPECT_STREQ(info_.serverMessage, "");
  EXPECT_STREQ(info_.expiration, "");
  EXPECT_EQ(info_.messageCode, 0u);
  EXPECT_EQ(info_.messageLevel, 5u);

  // Tokens are split at '|'; junk and x=y leave the checked fields alone, and disableTime goes to
  // the handle's download state rather than the record.
  Parse("msg=Update ready|msgLevel=Warning|msgCode=370|expiration=2027-01-01|disableTime=3600|junk|x=y");
  EXPECT_STREQ(info_.serverSerial, "ABC") << "kept without a token";
  EXPECT_STREQ(info_.serverMessage, "Update ready");
  EXPECT_EQ(info_.messageLevel, 4u);
  EXPECT_EQ(info_.messageCode, 370u);
  EXPECT_STREQ(info_.expiration, "2027-01-01");
  EXPECT_EQ(handle_->download.disableTimeSeconds, 3600u);
}

TEST_F(DownloadCookieTest, NamesAndValuesAreReadAsTheServerWritesThem) {
  const struct {
    const char* message;
    std::uint32_t sq_download_info::*field;
    std::uint32_t expected;
  } numbers[] = {
      {"msgLevel=Warning", &sq_download_info::messageLevel, 4},
      {"msgLevel=information", &sq_download_info::messageLevel, 5},
      {"MSGLEVEL=ERROR 12", &sq_download_info::messageLevel, 3},
      {"msgCode= 42x", &sq_download_info::messageCode, 42},
      {"msgCode=", &sq_download_info::messageCode, 0},
      {"usercount=99999999999999", &sq_download_info::userCount, 2147483647},
      {"usercount=-99999999999999", &sq_download_info::userCount, 0x80000000u},
      {"msgc=7", &sq_download_info::messageCode, 7},  // a shortening of a name
  };
  // Names and level words match regardless of case, and a name may be shortened. Numbers skip
  // leading spaces, stop at the first non-digit, read as 0 when empty, and clamp to the 32-bit
  // signed range, so a large negative count is stored as 0x80000000.
  for (const auto& c : numbers) {
    Parse(c.message);
    EXPECT_EQ(info_.*(c.field), c.expected) << c.message;
  }
  Parse("m=hello");
  EXPECT_STREQ(info_.serverMessage, "hello") << "m begins msg first";
  // disableTime clamps the same way, to 2147483647.
  Parse("disableTime=99999999999");
  EXPECT_EQ(handle_->download.disableTimeSeconds, 2147483647u);
}

TEST_F(DownloadCookieTest, LongServerSerialIsSkipped) {
  // The serial field holds 79 characters and a terminator; 80 characters need 81 bytes, so that
  // token is skipped and the old serial kept.
  const std::string serial79(79, 'S');
  Parse("pSerialNumber=" + serial79);
  EXPECT_EQ(std::string(info_.serverSerial), serial79);
  Parse("pSerialNumber=" + std::string(80, 'T'));
  EXPECT_EQ(std::string(info_.serverSerial), serial79);
  const auto traces = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Serial number too long (81 bytes)...skipping"), traces.end());
  // An over-long expiration is cut to 79 characters rather than skipped.
  Parse("expiration=" + std::string(100, 'E'));
  EXPECT_EQ(std::string(info_.expiration), std::string(79, 'E')) << "cut to the field";
}

TEST_F(DownloadCookieTest, FirstClinfoCookieThatDecodesIsApplied) {
  // The reply holds a foreign cookie, then a lowercase header with an unquoted clinfo value, then
  // the two good cookies coded with the handle's key.
  const std::string good = sdktest::ClinfoCookie("pSerialNumber=FIRST", kKey);
  const std::string second = sdktest::ClinfoCookie("pSerialNumber=SECOND", kKey);
  Process("HTTP/1.0 200 OK\r\nSet-Cookie: other=1\r\nset-cookie:clinfo=no quotes\r\n" + good + second + "\r\n");
  // SECOND would overwrite FIRST if the search went on after the first cookie that decodes.
  EXPECT_STREQ(info_.serverSerial, "FIRST");
  const auto traces = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Not the clinfo cookie"), traces.end());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Message: ''"), traces.end());
}

TEST_F(DownloadCookieTest, CookieNameIsComparedOverItsOwnLength) {
  // The name is compared over the cookie's own name length: clinfoX is longer and is refused,
  // while clin is a prefix and is accepted.
  Process(sdktest::ClinfoCookie("pSerialNumber=X1", kKey, "clinfoX") + "\r\n");
  EXPECT_STREQ(info_.serverSerial, "");
  Process(sdktest::ClinfoCookie("pSerialNumber=X2", kKey, "clin") + "\r\n");
  EXPECT_STREQ(info_.serverSerial, "X2");
  Process(sdktest::ClinfoCookie("pSerialNumber=X3", kKey, "CLINFO") + "\r\n");
  EXPECT_STREQ(info_.serverSerial, "X2") << "the name's case counts";
}

TEST_F(DownloadCookieTest, DefectiveCookiesAreSkippedOrEndTheSearch) {
  const struct {
    std::string header;
    const char* trace;  // at level 15, or 3 for the decoding failure
  } cases[] = {
      {"Set-Cookie: clinfo=\"abc\"", "No end of line marker in cookie 'Set-Cookie: clinfo=\"abc\"'...skipping"},
      {"Set-Cookie: noequals\r\n\r\n", "Unable to find '=' in cookie"},
      {"Set-Cookie: clinfo=abc\r\n\r\n", "Unable to find first '\"' character in cookie"},
      {"Set-Cookie: clinfo=\"abc\r\n\r\n", "Unable to find second '\"' character in cookie"},
      {"Set-Cookie: clinfo=\"@@@@\"\r\n\r\n", "Failed to decode encoded cookie: '@@@@'"},
  };
  // Each header fails at a different step. The serial must stay empty after each one, which also
  // shows that no earlier case applied a value.
  for (const auto& c : cases) {
    Process(c.header);
    std::vector<std::string> traces;
    for (const auto& record : sdktest::RecordedLog::Take()) traces.push_back(sdktest::BareMessage(record.text));
    EXPECT_NE(std::find(traces.begin(), traces.end(), c.trace), traces.end()) << c.trace;
    EXPECT_STREQ(info_.serverSerial, "");
  }
}

TEST(DownloadCookie, NumbersSaturateInsteadOfOverflowing) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"  12", 12},          {"-7", -7},       {"+8", 8},     {"", 0},  {"abc", 0},
               {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-2147483648", -2147483647 - 1},
               {"-99999999999999999999", -2147483647 - 1}, {"12|34", 12}};
  for (const auto& c : cases) {
    const std::string text = c.text;
    // The reader takes begin and end pointers. It accepts a sign, gives 0 for empty or non-numeric
    // text, clamps beyond the int32 range, and stops at '|', so 12|34 reads as 12.
    EXPECT_EQ(sqsdk::SaturatedDecimal(text.c_str(), text.c_str() + text.size()), c.value) << c.text;
  }
}

}  // namespace
