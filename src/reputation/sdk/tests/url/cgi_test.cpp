/*
 * Tests the CGI helpers: walking parameter names in a query string, taking and decoding a value
 * under the option flags, the trace messages each step logs, walking a NUL-separated list of
 * search parameter names, and the two modes of escape decoding. The fixture makes a handle with
 * logging before each test, and traced messages are read back through TakeMessages. Mode 0 turns
 * '+' into a space but leaves reserved escapes such as %3A. SQ_CGI_DECODE_RESERVED decodes those
 * escapes and keeps '+'.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/url/sq_cgi.h"

namespace {

using sdktest::TakeMessages;
using Strings = std::vector<std::string>;

class CgiTest : public sdktest::SdkTest {
 protected:
  void SetUp() override { CreateLoggedHandle(); }
};

// The text decoded in a heap block of exactly its size, so that a read past its terminator
// is caught.
std::string Decoded(const std::string& text, std::uint32_t mode) {
  // Decoding works in place on this buffer, and the result is then read back from it.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  sq_cgi_decode(copy.get(), mode);
  return copy.get();
}

}  // namespace

TEST_F(CgiTest, WalksParameterNames) {
  const char* text = "a=1&b=2";
  const char* cursor = text;
  char name[16];
  sq_get_cgi_parm(handle_, &cursor, name, sizeof name, 0);
  EXPECT_STREQ(name, "a");
  // sq_get_cgi_parm moves the cursor to the '=' that ends the name. strchr then moves it to the
  // next '&', and after the last pair strchr gives null.
  EXPECT_EQ(cursor, text + 1) << "left on the '='";
  cursor = std::strchr(cursor, '&');
  sq_get_cgi_parm(handle_, &cursor, name, sizeof name, 0);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(cursor, text + 5);
  cursor = std::strchr(cursor, '&');
  sq_get_cgi_parm(handle_, &cursor, name, sizeof name, 0);
  EXPECT_STREQ(name, "") << "no cursor, no name";
}

TEST_F(CgiTest, ANameWithoutEqualsSignDependsOnTheOptions) {
  // The name buffer holds "unchanged" beforehand, so the size-0 case shows nothing is written;
  // that case checks only the cursor.
  const struct {
    const char* text;
    std::uint32_t options;
    std::size_t size;
    const char* name;
    std::ptrdiff_t cursor;
  } cases[] = {
      {"flag&x=1", SQ_CGI_REQUIRE_EQUALS, 16, "flag&x", 6},  // the search for '=' runs past the '&'
      {"flag&x", SQ_CGI_REQUIRE_EQUALS, 16, "", 0},
      {"flag&x", 0, 16, "flag", 0},
      {"&flag", 0, 16, "flag", 1},
      {"longname=1", 0, 5, "long", 8},
      {"a=1", 0, 0, "", 1},
  };
  // With SQ_CGI_REQUIRE_EQUALS, a text with no '=' yields an empty name and an unmoved cursor. A
  // size of 5 keeps 4 characters, "long", while the cursor still reaches the '=' at offset 8.
  for (const auto& c : cases) {
    const char* cursor = c.text;
    char name[16] = "unchanged";
    sq_get_cgi_parm(handle_, &cursor, name, c.size, c.options);
    if (c.size != 0) {
      EXPECT_STREQ(name, c.name) << c.text;
    }
    EXPECT_EQ(cursor - c.text, c.cursor) << c.text;
  }
}

TEST_F(CgiTest, TakesValuesDecodedInTheModeOfTheOptions) {
  const struct {
    const char* text;
    std::uint32_t options;
    const char* value;
  } cases[] = {
      {"q=", SQ_CGI_REQUIRE_EQUALS, ""},
      {"q=&r=1", SQ_CGI_REQUIRE_EQUALS, ""},
      {"q=", 0, "q="},
      {"q=&r=1", 0, "q="},
      {"flag&x=1", 0, "1"},
      {"=v", 0, "v"},
      {"a=b+c%41&d=1", 0, "b cA"},
      {"u=http%3A%2F%2Fx.test%2F", 0, "http%3A%2F%2Fx.test%2F"},
      {"u=http%3A%2F%2Fx.test%2F", SQ_CGI_DECODE_RESERVED, "http://x.test/"},
      {"a=b+c", SQ_CGI_DECODE_RESERVED, "b+c"},
  };
  // With SQ_CGI_REQUIRE_EQUALS an empty value gives an empty string; without it, the whole
  // parameter "q=" becomes the value.
  for (const auto& c : cases) {
    char value[32] = "unchanged";
    sq_get_cgi_value(handle_, c.text, value, sizeof value, c.options);
    EXPECT_STREQ(value, c.value) << c.text;
  }
  // A 4-byte buffer keeps 3 characters and the terminator.
  char value[4];
  sq_get_cgi_value(handle_, "a=abcdef", value, sizeof value, 0);
  EXPECT_STREQ(value, "abc");
}

TEST_F(CgiTest, TracesWhatItFinds) {
  SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  const char* cursor = "k=%41";
  char text[16];
  sq_get_cgi_parm(handle_, &cursor, text, sizeof text, 0);
  sq_get_cgi_value(handle_, cursor, text, sizeof text, 0);
  sq_get_cgi_value(handle_, "q=", text, sizeof text, 0);
  cursor = nullptr;
  sq_get_cgi_parm(handle_, &cursor, text, sizeof text, 0);
  // The order shows that each value is traced before and after decoding, and that a null cursor
  // ends the walk with its own message.
  EXPECT_EQ(TakeMessages(SQ_LOG_INFO),
            (Strings{"CGI parm: 'k'", "CGI value: '%41'", "Decoded CGI value: 'A'",
                     "CGI parameter does not have an '=' character or value after the '=' is empty.",
                     "Using entire CGI parameter at value: q=", "CGI value: 'q='", "Decoded CGI value: 'q='",
                     "NULL loc, no more CGI keywords to find"}));
  // Without a handle nothing is traced and the walk works the same.
  cursor = "k=v";
  sq_get_cgi_parm(nullptr, &cursor, text, sizeof text, 0);
  EXPECT_STREQ(text, "k");
}

TEST_F(CgiTest, WalksAListOfSearchParameterNames) {
  // The array ends in a terminator of its own, so end points at the last NUL after "three". The
  // doubled NUL between "two" and "three" yields an empty name.
  const char list[] = "one\0two\0\0three";
  const char* end = list + sizeof list - 1;
  const char* cursor = list;
  Strings names;
  char name[8];
  for (int i = 0; i < 5; ++i) {
    _get_search_parm(handle_, &cursor, end, name, sizeof name);
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (Strings{"one", "two", "", "three", ""}));
  // Once past end, the walk returns an empty name and leaves the cursor one past end.
  EXPECT_EQ(cursor, end + 1);
  cursor = list;
  _get_search_parm(handle_, &cursor, list + 2, name, sizeof name);
  EXPECT_STREQ(name, "on") << "the list's end cuts the name";
}

TEST_F(CgiTest, DecodesEscapesModeByMode) {
  const struct {
    const char* text;
    const char* mode0;
    const char* mode1;
  } cases[] = {
      {"big+cats", "big cats", "big+cats"},
      {"%2B", " ", "+"},
      {"a%26b", "a%26b", "a&b"},
      {"%3D%3f%2f%40%24%2C%3A%3B", "%3D%3f%2f%40%24%2C%3A%3B", "=?/@$,:;"},
      {"%41%61x", "AAx", "AAx"},
      {"~%7e%20", "   ", "   "},
      {"%0A%7F%FF%00", "%0A%7F%FF%00", "%0A%7F%FF%00"},
      {"%u0041%u0026%u2603", "A%u0026%u2603", "A&%u2603"},
      // Full-width forms, as %uFFxx, as UTF-8 escapes, and behind an escaped '%'.
      {"%EF%BC%A1", "A", "A"},
      {"%uFF41", "A", "A"},
      {"%25uFF41", "A", "A"},
      {"%EF%BD%81", "A", "A"},
      {"%uFF06", "%uFF06", "&"},
      {"%25", "%", "%"},
      {"%2541", "%41", "%41"},
      // Escapes cut by the end of the text stay as they are.
      {"%", "%", "%"},
      {"a%4", "a%4", "a%4"},
      {"%u004", "%u004", "%u004"},
      {"%uFF4", "%uFF4", "%uFF4"},
      {"%EF%BC%A", "%EF%BC%A", "%EF%BC%A"},
      {"%25uFF4", "%uFF4", "%uFF4"},
      {"%EF%BE%A1", "%EF%BE%A1", "%EF%BE%A1"},
  };
  // Each text is decoded in both modes, each time from a fresh copy, since decoding changes the
  // buffer.
  for (const auto& c : cases) {
    EXPECT_EQ(Decoded(c.text, 0), c.mode0) << c.text;
    EXPECT_EQ(Decoded(c.text, SQ_CGI_DECODE_RESERVED), c.mode1) << c.text;
  }
  // Checks that a null text is accepted without a crash.
  sq_cgi_decode(nullptr, 0);
}
