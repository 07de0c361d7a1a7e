// What a log line or the XML trace may show: no password, secret or token, and no
// URL's query.
#include <gtest/gtest.h>

#include "platform/base/SecretText.h"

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
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretText(c.in), c.out) << c.in;
}

}  // namespace
