// What a log line or the XML trace may show: no password, secret or token, and no
// URL's query.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/SecretText.h"
#include "tests/support/CaseName.h"

namespace {

TEST(MaskSecretText, MasksPasswordsTokensAndUrlQueries_KeepsEverythingElse) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // XML attributes and elements.
      {"<q><token>abc.def</token><url>https://h/x</url></q>",
       "<q><token>***</token><url>https://h/x</url></q>"},
      {"<item loginToken='t0k' id='1'/>", "<item loginToken='***' id='1'/>"},
      {"<a secret=\"s\" pwd='p'/>", "<a secret=\"***\" pwd='***'/>"},
      {"<accountitem username='8001' password='s3cret' port='1'/>",
       "<accountitem username='8001' password='***' port='1'/>"},
      {"<conf><confPassword>1234</confPassword><name>n</name></conf>",
       "<conf><confPassword>***</confPassword><name>n</name></conf>"},
      // JSON keys.
      {R"({"user":"8001","password":"s3\"cret","n":1})",
       R"({"user":"8001","password":"***","n":1})"},
      {R"({"accessToken" : "abc"})", R"({"accessToken" : "***"})"},
      // URLs lose their query wherever they stand.
      {"Url : http://127.0.0.1:8080/files/a.txt?token=abc&x=1",
       "Url : http://127.0.0.1:8080/files/a.txt"},
      {"<url>https://h/f?token=t&amp;n=2</url> <b/>", "<url>https://h/f</url> <b/>"},
      {"open 'https://h/p?sid=1' and http://g/q?k=v now", "open 'https://h/p' and http://g/q now"},
      {R"({"url":"http:\/\/h\/f?token=abc"})", R"({"url":"http:\/\/h\/f"})"},
      {"ftp://h/a?b", "ftp://h/a"},
      // Nothing secret: left as it is.
      {"<body>my password is long</body>", "<body>my password is long</body>"},
      {"<iq type='get'><q/></iq>", "<iq type='get'><q/></iq>"},
      {"Is this a question? http://h/p yes?", "Is this a question? http://h/p yes?"},
      {"", ""},
      // A value holding the other quote is masked whole.
      {"<a password=\"ab'cd\" n='1'/>", "<a password=\"***\" n='1'/>"},
      {"<a pwd='ab\"cd' n='1'/>", "<a pwd='***' n='1'/>"},
      // A value or element text that never closes is masked to the end.
      {"<a token='abc", "<a token='***"},
      {"<iq><error><text>x</text></error><token>abc", "<iq><error><text>x</text></error><token>***"},
      {R"({"password":"abc)", R"({"password":"***)"},
      // An element with attributes; a self-closing one has no text.
      {"<token xmlns='t' pwd='p'>abc</token>", "<token xmlns='t' pwd='***'>***</token>"},
      {"<token/>free text", "<token/>free text"},
      {"<ns:secretKey>k</ns:secretKey>", "<ns:secretKey>***</ns:secretKey>"},
      // URLs within URLs, and a scheme next to a name.
      {"a http://h/x://y?q b", "a http://h/x://y b"},
      {"<u>https://h/a?token=1</u><pwd>x</pwd>", "<u>https://h/a</u><pwd>***</pwd>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretText(c.in), c.out) << c.in;
}

// Text from outside may be as long as a stanza: the result is cut to a bound and no
// secret of the cut text shows.
TEST(MaskSecretText, CutsLongTextAndStillMasksIt) {
  const std::string tail(100000, 'a');
  const std::string masked = MaskSecretText("<text>token " + tail + "</text> <b password='" + tail);
  EXPECT_LT(masked.size(), 40000u);
  EXPECT_NE(masked.find("bytes cut)"), std::string::npos);
  const std::string value = MaskSecretText("x password='" + tail + "'");
  EXPECT_EQ(value.rfind("x password='***", 0), 0u) << value.substr(0, 40);
  EXPECT_EQ(value.find("aaa"), std::string::npos);
  EXPECT_EQ(MaskSecretText(std::string(40000, 'b')).rfind(std::string(1000, 'b'), 0), 0u);
}

// Hostile shapes around a secret: the value never shows in clear, whatever comes
// around or inside it.
struct HiddenCase {
  const char* name;
  const char* in;
  const char* secret;
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class MaskSecretTextHidden : public testing::TestWithParam<HiddenCase> {};

TEST_P(MaskSecretTextHidden, SecretValue_NeverShows) {
  const std::string out = MaskSecretText(GetParam().in);
  EXPECT_EQ(out.find(GetParam().secret), std::string::npos) << GetParam().in << " -> " << out;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MaskSecretTextHidden,
    testing::Values(
        HiddenCase{"CdataInSecretElement", "<password><![CDATA[hunter2]]></password>", "hunter2"},
        HiddenCase{"CommentBeforeSecretText", "<password><!-- c -->hunter2</password>", "hunter2"},
        HiddenCase{"NestedSecretElements", "<password><password>hunter2</password></password>",
                   "hunter2"},
        HiddenCase{"JsonTextEndingInKeyEquals",
                   R"({"note":"x token=", "password":"hunter2"})", "hunter2"},
        HiddenCase{"JsonEscapedQuotes", R"({"token":"a\"hunter2\"b"})", "hunter2"},
        HiddenCase{"MixedQuotesAttribute", R"(<a password="a'hunter2" token='x"hunter2'/>)",
                   "hunter2"}),
    CaseName());

}  // namespace
