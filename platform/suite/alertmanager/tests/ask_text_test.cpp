// The alert as a person at a terminal is shown it: a real alert of the alert program (its
// message context as the manager received it) against its text form, and the markup that
// alert does not hold.
#include "ask_text.h"

#include <ptxtest/build_file.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Contents(const char* file) {
  std::ifstream in(ptxtest::BuildFile(file), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AskText, AProgramAlertIsShownWithoutMarkupAndWithTheButtonsItOffers) {
  const std::string context = Contents(PTX_ALERT_GOLDEN_CONTEXT);
  ASSERT_FALSE(context.empty());
  auto alert = alertmanager::ReadShownAlert(plat::Utf8ToUtf16(context));
  ASSERT_TRUE(alert.has_value());
  alert->kind = u"3DFF80CB-CE48-4519-A57E-C05A8D79375D";
  alert->instance = u"3";
  EXPECT_EQ(alertmanager::AskText(*alert), Contents(PTX_ALERT_GOLDEN_TEXT));
}

TEST(AskText, MarkupBecomesPlainText) {
  const struct {
    const char16_t* markup;
    const char16_t* plain;
  } cases[] = {
      {u"a<BR/>b<br />c", u"a\nb\nc"},
      {u"<p>first</p><p>second</p>", u"first\n\nsecond"},
      {u"see <a href=\"https://x.test/?a=1&amp;b=2\">this</a>.", u"see this (https://x.test/?a=1&b=2)."},
      {u"<a name=top>no address</a>", u"no address"},
      {u"<b>Tom</b> &amp; Jerry &lt;3 &#x41;&#66;", u"Tom & Jerry <3 AB"},
      {u"1 < 2 and 3 > 2 &unknown; &", u"1 < 2 and 3 > 2 &unknown; &"},
      {u"  one  <br><br><br>  two <br>", u"one\n\ntwo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::Utf16ToUtf8(alertmanager::PlainText(c.markup)), plat::Utf16ToUtf8(c.plain))
        << plat::Utf16ToUtf8(c.markup);
}

}  // namespace
