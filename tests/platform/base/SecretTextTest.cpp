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

// Each family of secret-carrying text, by its rule: escaped forms are unescaped first,
// headers are known by name, SASL payloads go whole. The secret never shows, and the
// text around it stays.
struct FamilyCase {
  const char* name;
  std::string in;
  std::string secret;
  std::string kept;  // a part of the text that must stay as it is
};

TEST(MaskSecretText, EveryFamily_HidesTheSecretAndKeepsTheRest) {
  const FamilyCase cases[] = {
      // Escaped as XML text: a password inside a message body, an attribute of JSON.
      {"BodyJsonQuot", "<body>{&quot;password&quot;:&quot;S3cr&quot;,&quot;n&quot;:1}</body>",
       "S3cr", "&quot;n&quot;:1}</body>"},
      {"BodyAttributeQuot", "<body>&lt;a password=&quot;S3cr&quot;/&gt; ok</body>", "S3cr",
       " ok</body>"},
      {"BodyAttributeApos", "<body>&lt;a token=&apos;S3cr&apos; n=&apos;1&apos;/&gt;</body>",
       "S3cr", "n=&apos;1&apos;"},
      {"AttributeHoldingJson", "<x data='{&quot;accessToken&quot;:&quot;S3cr&quot;}' id='7'/>",
       "S3cr", "id='7'"},
      {"NumericReferences", "<body>{&#34;pwd&#34;:&#34;S3cr&#34;}</body>", "S3cr", "<body>"},
      {"DoubleEscaped", "<body>{&amp;quot;password&amp;quot;:&amp;quot;S3cr&amp;quot;}</body>",
       "S3cr", "<body>"},
      // JSON nested in a JSON string, once and twice.
      {"JsonInJsonString", R"({"params":"{\"password\":\"S3cr\"}","id":2})", "S3cr", R"("id":2})"},
      {"JsonInJsonInJson", R"({"a":"{\"b\":\"{\\\"token\\\":\\\"S3cr\\\"}\"}"})", "S3cr",
       R"({"a":)"},
      {"JsonUnicodeQuotes", R"({"params":"{\u0022password\u0022:\u0022S3cr\u0022}"})", "S3cr",
       R"({"params":)"},
      {"JsonInJsonInXml",
       "<body>{&quot;p&quot;:&quot;{\\&quot;pwd\\&quot;:\\&quot;S3cr\\&quot;}&quot;}</body>",
       "S3cr", "<body>"},
      // JSON as written loosely, and URL-encoded.
      {"SingleQuotedKeyAndValue", "params {'password': 'S3cr', 'n': 1}", "S3cr", "'n': 1}"},
      {"UnquotedJsonValue", R"({"password":S3cr,"n":1})", "S3cr", R"("n":1})"},
      {"UrlEncodedJson", "q=%7B%22password%22%3A%22S3cr%22%7D&n=1", "S3cr", "&n=1"},
      {"UrlEncodedPair", "data=password%3DS3cr&n=1", "S3cr", "&n=1"},
      // Query parameters and request lines without a scheme.
      {"RelativeRequestLine", "GET /f?token=S3cr HTTP/1.1", "S3cr", "GET /f HTTP/1.1"},
      {"RelativeRequestLineOtherName", "POST /login?sid=S3cr HTTP/1.1", "S3cr", "HTTP/1.1"},
      {"RequestLineAfterText", "request: GET /a/b?x=1&token=S3cr HTTP/1.0", "S3cr", "GET /a/b"},
      {"BareQueryValue", "path /f?a=1&token=S3cr&b=2 done", "S3cr", "&b=2 done"},
      {"FormBody", "user=8001&password=S3cr&remember=1", "S3cr", "&remember=1"},
      {"UrlUserinfo", "proxy http://u:S3cr@h:8080/p up", "S3cr", "@h:8080/p up"},
      // HTTP and SIP credential headers, by name, in any letter case.
      {"HttpAuthorization", "GET / HTTP/1.1\r\nAuthorization: Basic UzNjcg==\r\nHost: h\r\n",
       "UzNjcg==", "Host: h"},
      {"HttpProxyAuthorization", "Proxy-Authorization: Bearer S3cr\r\nAccept: */*", "S3cr",
       "Accept: */*"},
      {"Cookie", "cookie: sid=S3cr; theme=dark\nnext", "S3cr", "\nnext"},
      {"SetCookie", "Set-Cookie: JSESSIONID=S3cr; Path=/; HttpOnly\r\nX: y", "S3cr", "X: y"},
      {"SipAuthorization",
       "REGISTER sip:h SIP/2.0\r\nAuthorization: Digest username=\"8001\", realm=\"h\", "
       "nonce=\"n\", uri=\"sip:h\", response=\"S3cr\"\r\nCSeq: 2 REGISTER\r\n",
       "S3cr", "CSeq: 2 REGISTER"},
      {"SipProxyAuthorizationFolded",
       "Proxy-Authorization: Digest username=\"8001\",\r\n response=\"S3cr\"\r\nTo: <sip:a@h>",
       "S3cr", "To: <sip:a@h>"},
      {"SecretNamedHeader", "X-Auth-Token: S3cr\nok", "S3cr", "\nok"},
      {"HeadersInJsonString", R"({"raw":"GET / HTTP/1.1\r\nCookie: a=S3cr\r\nHost: h"})", "S3cr",
       R"({"raw":"GET / HTTP/1.1)"},
      {"JsonHeaderMap", R"({"headers":{"Authorization":"Bearer S3cr","Accept":"*/*"}})", "S3cr",
       R"("Accept":"*/*")"},
      {"CookieAttribute", "<h cookie='sid=S3cr' n='1'/>", "S3cr", "n='1'"},
      // SASL: the exchange's payloads whole.
      {"SaslAuth",
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AHUAUzNjcg==</auth>",
       "AHUAUzNjcg==", "mechanism='PLAIN'>"},
      {"SaslResponse", "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>UzNjcg==</response>",
       "UzNjcg==", "</response>"},
      {"SaslChallenge", "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>UzNjcg==</challenge>",
       "UzNjcg==", "</challenge>"},
      {"SaslSuccess", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>UzNjcg==</success>",
       "UzNjcg==", "</success>"},
  };
  for (const FamilyCase& c : cases) {
    const std::string out = MaskSecretText(c.in);
    EXPECT_EQ(out.find(c.secret), std::string::npos) << c.name << ": " << c.in << " -> " << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.name << ": " << c.in << " -> " << out;
  }
  // Nothing to take out: the text stays whole.
  for (const char* plain :
       {"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", "GET /index.html HTTP/1.1",
        "a response came", "cookie jar", "<body>&quot;hello&quot; \\\"x\\\"</body>"})
    EXPECT_EQ(MaskSecretText(plain), plain);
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
