/*
 * Checks the texts CProto_UserSession sends and reads, without any network. Account look-ups are
 * JSON, parsed straight from the answer text. SIP answers are XML and take two steps:
 * ParseIqResult turns the text into an IqResult, and a query's own parser fills its result struct
 * from that. In these results Code is 0 on success and -1 on failure.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/usersession/CProto_UserSession.h"

namespace {

std::string U8(const CString& s) { return CStringToUtf8(s); }

TEST(AccountLookup, Request_IsCompactJsonWithSortedNames) {
  // The text is compared exactly, so the order of names, the absence of spaces and the final
  // newline all matter. The quote in the key must come out escaped, or it would end the JSON
  // string early.
  EXPECT_EQ(CProto_UserSession::BuildAccountRequest(u"138\"x"),
            "{\"id\":\"01\",\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\","
            "\"params\":{\"key\":\"138\\\"x\"}}\n");
}

TEST(AccountLookup, Answer_Table) {
  const struct {
    const char* answer;
    int code;
    const char* user;
    const char* status;
    const char* error;
  } cases[] = {
      {R"({"error":null,"result":{"username":"u1","status":"normal"}})", 0, "u1", "normal", ""},
      {R"({"result":{"username":"u2","status":"lock"}})", 0, "u2", "lock", ""},
      {R"({"error":[],"result":{"username":"u3"}})", 0, "u3", "", ""},
      {R"({"error":{"code":1,"message":"no user"},"result":{"username":"x"}})", -1, "", "",
       "no user"},
      {"<html>", -1, "", "", ""},
      {R"({"result":{"username":13800000001}})", 0, "13800000001", "", ""},
  };
  for (const auto& c : cases) {
    AccountResult r;
    CProto_UserSession::ParseAccountAnswer(c.answer, r);
    EXPECT_EQ(r.Code, c.code) << c.answer;
    EXPECT_EQ(U8(r.UserName), c.user) << c.answer;
    EXPECT_EQ(U8(r.Status), c.status) << c.answer;
    EXPECT_EQ(U8(r.ErrorMessage), c.error) << c.answer;
  }
}

TEST(AccountLookup, Answer_UnreadableOrTooDeep_IsRefusedWithoutThrowing) {
  std::string deep = "1";
  for (int i = 0; i < 2000; ++i) deep = "[" + deep + "]";
  // "[1]" is valid JSON but not an object, so it is refused just like text that cannot be parsed.
  // The third answer is an object whose result is nested 2000 deep.
  for (const std::string& answer :
       {std::string("<html>"), std::string("[1]"), R"({"result":)" + deep + "}"}) {
    AccountResult r;
    EXPECT_FALSE(CProto_UserSession::ParseAccountAnswer(answer, r)) << answer.substr(0, 20);
    EXPECT_EQ(r.Code, -1);
  }
  AccountResult r;
  EXPECT_TRUE(CProto_UserSession::ParseAccountAnswer(R"({"result":{"username":"u"}})", r));
}

// The XML tree belongs to doc, so the caller has to keep doc alive for as long as it uses the
// result.
IqResult Parse(const std::string& xml, TiXmlDocument& doc) {
  IqResult r;
  ParseIqResult(xml, doc, r);
  return r;
}

TEST(SipQueries, SipAccount_FromAccountItem) {
  TiXmlDocument doc;
  IqResult r = Parse(
      "<iq type='result' id='5'><querysipaccount><accountitem type='sip' username='8001' "
      "password='p&amp;w' server='10.0.0.1' port='5060'/></querysipaccount></iq>",
      doc);
  SipAccountResult out;
  CProto_UserSession::ParseSipAccount(r, out);
  EXPECT_EQ(out.Code, 0);
  EXPECT_EQ(U8(out.UserName), "8001");
  // The entity is decoded once, by the XML parser. The port stays a text.
  EXPECT_EQ(U8(out.Password), "p&w");
  EXPECT_EQ(U8(out.Port), "5060");
  IqResult timeout;
  // A default IqResult carries no answer. The same out is used again on purpose: the user name
  // from the first parse must be cleared, not left beside a failure code.
  CProto_UserSession::ParseSipAccount(timeout, out);
  EXPECT_EQ(out.Code, -1);
  EXPECT_TRUE(out.UserName.IsEmpty());
}

TEST(SipQueries, SipConfig_SbcSplitStateAndDtmfFlag) {
  const struct {
    const char* body;
    const char* sbc1;
    const char* sbc2;
    int state;
    bool dtmf;
  } cases[] = {
      {"<sbcServer>a;b</sbcServer><state>2</state><useDTMFInnerFlag>false</useDTMFInnerFlag>", "a",
       "b", 2, false},
      {"<sbcServer>a;b;c</sbcServer><state>x</state>", "a", "b;c", 0, true},
      {"<sbcServer>a</sbcServer><useDTMFInnerFlag>False</useDTMFInnerFlag>", "a", "", 0, true},
  };
  for (const auto& c : cases) {
    TiXmlDocument doc;
    IqResult r = Parse(std::string("<iq type='result'><wyExtension xmlns='x'><getPrivacySipConfig>"
                                   "<sipServer>s</sipServer>") +
                           c.body + "</getPrivacySipConfig></wyExtension></iq>",
                       doc);
    SipConfigResult out;
    CProto_UserSession::ParseSipConfig(r, out);
    EXPECT_EQ(out.Code, 0) << c.body;
    EXPECT_EQ(U8(out.SipServer), "s");
    EXPECT_EQ(U8(out.SbcServer1), c.sbc1) << c.body;
    EXPECT_EQ(U8(out.SbcServer2), c.sbc2) << c.body;
    EXPECT_EQ(out.State, c.state) << c.body;
    EXPECT_EQ(out.UseDtmfInnerFlag, c.dtmf) << c.body;
  }
  TiXmlDocument doc;
  // The expected element is present, so it is the type "error" that must make the parse fail.
  IqResult error = Parse(
      "<iq type='error'><wyExtension xmlns='x'><getPrivacySipConfig/></wyExtension></iq>", doc);
  SipConfigResult out;
  CProto_UserSession::ParseSipConfig(error, out);
  EXPECT_EQ(out.Code, -1);
}

}  // namespace
