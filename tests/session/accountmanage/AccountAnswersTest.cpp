// Answer records of account management, the update check and web links, from the
// answers a server can give.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "core/jsonrpc/IJsonRpc.h"
#include "platform/base/TextConv.h"
#include "session/accountmanage/CProto_AccountManage.h"
#include "session/loginweb/CProto_LoginWeb.h"
#include "session/proto/IqResult.h"
#include "session/update/CCtrl_Update.h"
#include "session/update/CProto_Update.h"
#include "telephony/agent/SessionGlobals.h"

namespace {

// Builds the outcome of a JSON-RPC call by hand. Members are the name and value pairs of a
// successful result; value and text stand for the error number and message of a failed one, as in
// Rpc(-1, {}, 602, u"too many").
JsonRpcResult Rpc(int code, std::vector<std::pair<CString, CString>> members, int value = 0,
                  CString text = CString()) {
  JsonRpcResult r;
  r.Code = code;
  r.Members = std::move(members);
  r.Value = value;
  r.Text = std::move(text);
  return r;
}

// Both "true" and "1" count as registered. A successful call that lacks the isRegistered member is
// reported as a failure with code -1, not as "not registered".
TEST(AccountAnswerTest, IsRegistered_Table) {
  const struct {
    JsonRpcResult rpc;
    int code, value;
  } cases[] = {
      {Rpc(0, {{u"isRegistered", u"true"}}), 0, 1},
      {Rpc(0, {{u"isRegistered", u"false"}}), 0, 0},
      {Rpc(0, {{u"isRegistered", u"1"}}), 0, 1},
      {Rpc(0, {}), -1, 0},
      {Rpc(-1, {}, 500, u"boom"), -1, 0},  // slot 0 hands no error code on
  };
  for (const auto& c : cases) {
    // A new record for each row, so a value left by the row before cannot satisfy the checks.
    AccountAnswer out;
    CProto_AccountManage::FillAccountAnswer(0, c.rpc, out);
    EXPECT_EQ(out.Code, c.code);
    EXPECT_EQ(out.Value, c.value);
    EXPECT_TRUE(out.Message.IsEmpty());
  }
}

// Slots 1 and 2 treat Value differently from slot 0. On success it is the number in the "result"
// member, and on failure the error number and its text are passed to the caller, here 602 and "too
// many". A success without "result" counts as a failure.
TEST(AccountAnswerTest, CodeSlots_ResultOrErrorHandedOn) {
  AccountAnswer out;
  CProto_AccountManage::FillAccountAnswer(1, Rpc(0, {{u"result", u"1"}}), out);
  EXPECT_EQ(out.Code, 0);
  EXPECT_EQ(out.Value, 1);
  CProto_AccountManage::FillAccountAnswer(2, Rpc(-1, {}, 602, u"too many"), out);
  EXPECT_EQ(out.Code, -1);
  EXPECT_EQ(out.Value, 602);
  EXPECT_EQ(out.Message, CString(u"too many"));
  CProto_AccountManage::FillAccountAnswer(2, Rpc(0, {{u"other", u"1"}}), out);
  EXPECT_EQ(out.Code, -1);
}

// The transport code alone does not decide: with code 0 but an empty userId the registration has
// failed. The same record is then filled from a complete answer, which must bring its code back to
// 0.
TEST(AccountAnswerTest, Register_EmptyUserIdIsAFailure) {
  RegisterAnswer out;
  CProto_AccountManage::FillRegisterAnswer(
      Rpc(0, {{u"userId", u""}, {u"phone", u"139"}, {u"name", u"Dave"}}), out);
  EXPECT_EQ(out.Code, -1);
  CProto_AccountManage::FillRegisterAnswer(
      Rpc(0, {{u"userId", u"u139"}, {u"phone", u"139"}, {u"name", u"Dave"}}), out);
  EXPECT_EQ(out.Code, 0);
  EXPECT_EQ(out.UserId, CString(u"u139"));
  EXPECT_EQ(out.Name, CString(u"Dave"));
  ModifyPwdAnswer pwd;
  // A password change answered without any members is a failure as well, even though the call
  // returned 0.
  CProto_AccountManage::FillModifyPwdAnswer(Rpc(0, {}), pwd);
  EXPECT_EQ(pwd.Code, -1);
}

TEST(AccountAnswerTest, GeneralConfig_ParamsAndProperties) {
  EXPECT_EQ(CStringToUtf8(CProto_AccountManage::BuildGeneralConfigParams({u"web.serviceLicense.url"})),
            "{\"propNames\":[\"web.serviceLicense.url\"]}");
  EXPECT_EQ(CStringToUtf8(CProto_AccountManage::BuildGeneralConfigParams({u"a", u"b"})),
            "{\"propNames\":[\"a\",\"b\"]}");
  // No names gives an empty text, not an object with an empty array, so a caller can recognise
  // that there is nothing to ask for.
  EXPECT_TRUE(CProto_AccountManage::BuildGeneralConfigParams({}).IsEmpty());
  // The quote inside the name has to be escaped. Left as it is, it would end the string early and
  // the following ]} would close the array and the object.
  EXPECT_EQ(CStringToUtf8(CProto_AccountManage::BuildGeneralConfigParams({u"x\"]}"})),
            "{\"propNames\":[\"x\\\"]}\"]}");

  // Missing or null properties mean a successful answer with nothing in it. A value of the wrong
  // type, or text that is not complete JSON such as the run of unclosed brackets, is a failure
  // with no properties.
  const struct {
    const char16_t* text;
    int code;
    size_t count;
  } cases[] = {
      {u"{\"properties\":[{\"name\":\"a\",\"value\":\"1\"},{\"name\":\"b\",\"value\":\"2\"}]}", 0, 2},
      {u"{\"properties\":null}", 0, 0},
      {u"{}", 0, 0},
      {u"{\"properties\":\"x\"}", -1, 0},
      {u"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", -1, 0},
  };
  for (const auto& c : cases) {
    JsonRpcRawResult raw;
    // The call itself counts as successful, so the expected code depends on the text alone.
    raw.Code = 0;
    raw.Text = c.text;
    GeneralConfigAnswer out;
    CProto_AccountManage::FillGeneralConfigAnswer(raw, out);
    EXPECT_EQ(out.Code, c.code) << CStringToUtf8(CString(c.text));
    EXPECT_EQ(out.Properties.size(), c.count);
  }
}

// An update is forced only if extControl is exactly "force" and the offered version is non-empty
// and differs from the running "1.0.0". The flag is case-sensitive, so "Force" does nothing, while
// the version comparison ignores case, as the check after the loop shows.
TEST(AccountAnswerTest, Installation_ForcedOnlyForAnotherVersion) {
  const struct {
    const char16_t* ext;
    const char16_t* version;
    bool forced;
  } cases[] = {
      {u"force", u"2.0.0", true},   {u"force", u"1.0.0", false}, {u"force", u"1.0.0A", true},
      {u"force", u"", false},       {u"", u"2.0.0", false},      {u"Force", u"2.0.0", false},
  };
  for (const auto& c : cases) {
    // The separator #@! ends a line. The log text holds three of them, giving "one", "two" and an
    // empty line, with no fourth entry after the last.
    const bool forced = CProto_AccountManage::ApplyInstallationAnswer(
        Rpc(0, {{u"version", c.version}, {u"extControl", c.ext}, {u"downloadURL", u"http://d/x"},
                {u"versionLog", u"one#@!two#@!#@!"}}),
        u"1.0.0");
    EXPECT_EQ(forced, c.forced) << CStringToUtf8(CString(c.ext)) << CStringToUtf8(CString(c.version));
    // The offered version is stored whether or not the update is forced, even when it is empty.
    EXPECT_EQ(GetUpdateInformation().LatestVersion, CString(c.version));
    EXPECT_EQ(GetUpdateInformation().VersionLogLines,
              (std::vector<CString>{u"one", u"two", u""}));
  }
  // Case only: the same version.
  EXPECT_FALSE(CProto_AccountManage::ApplyInstallationAnswer(
      Rpc(0, {{u"version", u"1.0.0-RC"}, {u"extControl", u"force"}}), u"1.0.0-rc"));
  // A failed call forces nothing and leaves the offered version as it was.
  EXPECT_FALSE(CProto_AccountManage::ApplyInstallationAnswer(Rpc(-1, {}), u"1.0.0"));
  // The update information is shared state that outlives each call, so these checks depend on the
  // order above. The version is the one from the call before the failed one.
  EXPECT_EQ(GetUpdateInformation().LatestVersion, CString(u"1.0.0-RC"));
  EXPECT_TRUE(GetUpdateInformation().VersionLogLines.empty());
}

// The document belongs to the caller, so the parsed tree outlives this function. The tests pass a
// separate document for each answer.
IqResult ParseAnswer(const std::string& xml, TiXmlDocument& doc) {
  IqResult r;
  ParseIqResult(xml, doc, r);
  return r;
}

// An empty item keeps its place in the log as an empty string, so three items give three entries.
TEST(UpdateCheckTest, ParseVersion_ChildrenAndLog) {
  TiXmlDocument doc;
  const IqResult r = ParseAnswer(
      "<iq type='result' id='1'><wyExtension xmlns='x'><queryVersion><version>2.0</version>"
      "<downloadURL>http://d/z</downloadURL><extControl>force</extControl><sha256>ab12</sha256><versionLog>"
      "<item>a</item><item/><item>c</item></versionLog></queryVersion></wyExtension></iq>",
      doc);
  VersionInfo info;
  CProto_Update::ParseVersion(r, info);
  EXPECT_EQ(info.Code, 0);
  EXPECT_EQ(info.Version, CString(u"2.0"));
  EXPECT_EQ(info.ExtControl, CString(u"force"));
  EXPECT_EQ(info.Sha256, CString(u"ab12"));
  EXPECT_EQ(info.VersionLog, (std::vector<CString>{u"a", u"", u"c"}));

  TiXmlDocument doc2;
  // Reuses the filled record on purpose: an error answer must replace the earlier code 0.
  CProto_Update::ParseVersion(ParseAnswer("<iq type='error' id='1'/>", doc2), info);
  EXPECT_EQ(info.Code, -1);
}

TEST(UpdateCheckTest, Publish_FlagTable) {
  GetSessionGlobals().RunningVersion = u"1.0.0";
  const struct {
    const char16_t* version;
    bool available;
  } cases[] = {{u"1.0.0", false}, {u"1.0.0A", true}, {u"1.0.0a", true}, {u"2.0", true}, {u"", false},
               // an older version is never offered
               {u"0.9.9", false}, {u"0.9", false}, {u"0.10.0", false}, {u"1.0.1", true}, {u"1.0.0.1", true}};
  // Each pass publishes into the same session globals, so a row expecting false also proves that
  // the flag set by an earlier row is cleared.
  for (const auto& c : cases) {
    VersionInfo info;
    info.Code = 0;
    info.Version = c.version;
    info.DownloadUrl = u"http://d";
    ASSERT_TRUE(CCtrl_Update::Publish(info));
    EXPECT_EQ(GetSessionGlobals().UpdateAvailable, c.available) << CStringToUtf8(CString(c.version));
    EXPECT_EQ(GetSessionGlobals().ServerVersion, CString(c.version));
  }
  // A failed check leaves the published state alone.
  VersionInfo failed;
  // A record that nobody filled in counts as a failed check, so Publish refuses it and the address
  // from the last row stays.
  EXPECT_FALSE(CCtrl_Update::Publish(failed));
  EXPECT_EQ(GetSessionGlobals().DownloadUrl, CString(u"http://d"));
}

// The id contains a closing tag and a further element. After parsing the payload again, the id
// must come back as one piece of text and no x element may have appeared.
TEST(LoginWebTest, NewsPagePayload_EscapesTheAccountId) {
  const std::string payload =
      CStringToUtf8(CProto_LoginWeb::NewsPagePayload(u"pa</publicAccountId><x a='1'>"));
  TiXmlDocument doc;
  doc.Parse(payload.c_str());
  ASSERT_FALSE(doc.Error());
  const TiXmlElement* id = doc.RootElement()->FirstChildElement("publicAccountId");
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id->GetText(), "pa</publicAccountId><x a='1'>");
  EXPECT_EQ(doc.RootElement()->FirstChildElement("x"), nullptr);
  // The four tabs are part of the expectation, so changing the payload's indentation fails here.
  EXPECT_NE(payload.find("\t\t\t\t<actionKey>publicAccountPushNewsPage</actionKey>"),
            std::string::npos);
}

TEST(LoginWebTest, ParseLink_UrlOrFailure) {
  TiXmlDocument doc;
  LinkResult link;
  CProto_LoginWeb::ParseLink(
      ParseAnswer("<iq type='result'><wyExtension xmlns='x'><externalLinkCMS><url>http://p/l</url>"
                  "</externalLinkCMS></wyExtension></iq>",
                  doc),
      link);
  EXPECT_EQ(link.Code, 0);
  EXPECT_EQ(link.Url, CString(u"http://p/l"));
  TiXmlDocument doc2;
  // The earlier link is reused: an answer without the element must set the code to -1 and also
  // empty the address left from the first parse.
  CProto_LoginWeb::ParseLink(ParseAnswer("<iq type='result'/>", doc2), link);
  EXPECT_EQ(link.Code, -1);
  EXPECT_TRUE(link.Url.IsEmpty());
}

}  // namespace
