// Every XPath expression the program evaluates, against fixture stanzas shaped
// like the service's answers and pushes.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "platform/xpath/XPathProcessor.h"

namespace {

// Parse trouble is recorded with EXPECT, so the calling test is marked failed but goes on with
// whatever tree was built. The returned pointer owns that tree: every TiXmlElement* a test takes
// from it dies with it, so callers keep the document in a local for as long as they use its
// elements.
std::unique_ptr<TiXmlDocument> XPathProgramParse(const std::string& xml) {
  auto doc = std::make_unique<TiXmlDocument>();
  // The encoding is given outright, so TinyXML does not have to detect it from a declaration,
  // which most of these fixtures lack.
  doc->Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  EXPECT_FALSE(doc->Error()) << doc->ErrorDesc() << "\n" << xml;
  return doc;
}

// The payload is pasted in as text, so it must be well-formed XML by itself. The xmlns on
// wyExtension does not get in the way of paths that name the element without a prefix: TinyXML
// knows no namespaces and keeps xmlns as an ordinary attribute.
std::string Answer(const std::string& payload, const std::string& type = "result") {
  return "<iq type='" + type +
         "' id='1001' from='wyorganization.example.org' to='13800000000@example.org/uc'>"
         "<wyExtension xmlns='http://zalvo.invalid/ruv/organization'>" +
         payload + "</wyExtension></iq>";
}

// Payload look-ups of answers: "/iq/wyExtension" followed by each answer path,
// evaluated on the answer's iq element.
struct AnswerCase {
  // Appended unchanged to "/iq/wyExtension", so it is either empty or starts with "/". An empty
  // path selects the extension element itself. The test name is derived from it too, so no two
  // rows may reduce to the same name.
  const char* path;     // as the protocol layer gives it
  // It must hold every element the path names, nested in the same order, since Answer adds nothing
  // below wyExtension.
  const char* payload;  // what the server puts under wyExtension
  // The name of the path's last step, for instance "archives" for "/queryArchive/archives", and
  // "wyExtension" for the empty path.
  const char* found;    // tag of the element the path must select
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase. Without it a failing case would be printed as the raw bytes of three pointers, which
// tell the reader nothing.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << "\"" << c.path << "\""; }

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// be unique within the suite. "/queryArchive/archives" becomes "queryArchive_archives": the
// leading slash is dropped and later ones turn into underscores. Other characters vanish, so two
// paths that differ only in those would collide.
std::string AnswerCaseName(const ::testing::TestParamInfo<AnswerCase>& info) {
  std::string name;
  for (const char* p = info.param.path; *p; ++p) {
    // The cast is needed because isalnum has undefined behaviour for a negative char value.
    if (std::isalnum(static_cast<unsigned char>(*p)))
      name += *p;
    else if (*p == '/' && p != info.param.path)
      name += '_';
  }
  // The empty path leaves no characters, and GoogleTest rejects an empty name.
  return name.empty() ? "ExtensionOnly" : name;
}

// Holds no state; it only ties the suite to its parameter type. Each case parses its own
// documents.
class AnswerPathTest : public ::testing::TestWithParam<AnswerCase> {};

// Each row is checked in both directions: the path must select the right element in its own answer
// and nothing in a foreign one. For "/queryArchive/archives" the evaluated expression is
// "/iq/wyExtension/queryArchive/archives", run on the iq element, so the first step names the
// context element itself.
TEST_P(AnswerPathTest, XPathElement_FindsPayloadUnderExtension) {
  const AnswerCase& c = GetParam();
  auto doc = XPathProgramParse(Answer(c.payload));
  TiXmlElement* iq = doc->RootElement();
  const std::string expression = std::string("/iq/wyExtension") + c.path;

  TiXmlElement* found = XPathElement(iq, expression);

  // Fatal, because the next check dereferences the pointer.
  ASSERT_NE(found, nullptr) << expression;
  // Comparing the tag catches a path that stops at an ancestor, which a null check alone would let
  // through.
  EXPECT_EQ(found->ValueStr(), c.found);
  // The same path finds nothing when the payload is some other answer.
  auto other = XPathProgramParse(Answer("<somethingElse><x/></somethingElse>"));
  // The empty path is left out since every answer built here has a wyExtension, the foreign one
  // included, so it would rightly match.
  if (*c.path) {
    EXPECT_EQ(XPathElement(other->RootElement(), expression), nullptr) << expression;
  }
}

// One row for each answer path; a new one belongs here as well. Payloads are cut down to what the
// path needs plus a typical child. Tags in path, payload and expected name have to agree letter
// for letter, as XML names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    EveryAnswerPath, AnswerPathTest,
    ::testing::Values(
        AnswerCase{"", "<addTopContact/>", "wyExtension"},
        AnswerCase{"/queryVersion", "<queryVersion><version>2.1</version></queryVersion>",
                   "queryVersion"},
        AnswerCase{"/getTime", "<getTime><UTC>2015-03-07T04:05:06.007Z</UTC></getTime>", "getTime"},
        AnswerCase{"/getPrivacySipConfig",
                   "<getPrivacySipConfig><sipServer>s</sipServer>"
                   "</getPrivacySipConfig>",
                   "getPrivacySipConfig"},
        AnswerCase{"/externalLinkCMS", "<externalLinkCMS><url>http://x/</url></externalLinkCMS>",
                   "externalLinkCMS"},
        AnswerCase{"/queryArchive/archives",
                   "<queryArchive><count>1</count><archives><message/></archives></queryArchive>",
                   "archives"},
        AnswerCase{"/queryArchivesById/archives",
                   "<queryArchivesById><archives/></queryArchivesById>", "archives"},
        AnswerCase{"/queryTopContact", "<queryTopContact><topContact jid='a@b'/></queryTopContact>",
                   "queryTopContact"},
        AnswerCase{"/createTenement", "<createTenement><id>7</id></createTenement>",
                   "createTenement"},
        AnswerCase{"/getTenement", "<getTenement><id>7</id></getTenement>", "getTenement"},
        AnswerCase{"/getDepartments", "<getDepartments><department/></getDepartments>",
                   "getDepartments"},
        AnswerCase{"/downloadOrgDigestCsv",
                   "<downloadOrgDigestCsv><downloadURL>u</downloadURL>"
                   "</downloadOrgDigestCsv>",
                   "downloadOrgDigestCsv"},
        AnswerCase{"/getUsersByDepartment",
                   "<getUsersByDepartment><department id='1'/>"
                   "</getUsersByDepartment>",
                   "getUsersByDepartment"},
        AnswerCase{"/getVCard", "<getVCard><user jid='a@b'><vCard/></user></getVCard>", "getVCard"},
        AnswerCase{"/setVCard", "<setVCard modificationDate='x'/>", "setVCard"},
        AnswerCase{"/getHeadImg", "<getHeadImg><user jid='a@b'/></getHeadImg>", "getHeadImg"},
        AnswerCase{"/getAvatarUploadURL", "<getAvatarUploadURL><url>u</url></getAvatarUploadURL>",
                   "getAvatarUploadURL"},
        AnswerCase{"/isChatAvailable", "<isChatAvailable><withUser jid='a@b'/></isChatAvailable>",
                   "isChatAvailable"},
        AnswerCase{"/getPublicAccounts",
                   "<getPublicAccounts><publicAccount jid='p@b'/>"
                   "</getPublicAccounts>",
                   "getPublicAccounts"},
        AnswerCase{"/searchSubscribers/subscribers",
                   "<searchSubscribers><subscribers><subscriber jid='s@b'/></subscribers>"
                   "</searchSubscribers>",
                   "subscribers"},
        AnswerCase{"/subscribe", "<subscribe><user jid='a@b/uc'/></subscribe>", "subscribe"},
        AnswerCase{"/getPresences", "<getPresences><user jid='a@b/uc'/></getPresences>",
                   "getPresences"},
        AnswerCase{"/getById", "<getById><chatRoom jid='r@riduzezezozo.b'/></getById>", "getById"},
        AnswerCase{"/applyDownloadToken",
                   "<applyDownloadToken><token>t</token>"
                   "</applyDownloadToken>",
                   "applyDownloadToken"},
        AnswerCase{"/applyUploadImg", "<applyUploadImg><file id='f'/></applyUploadImg>",
                   "applyUploadImg"},
        AnswerCase{"/applyUploadTempFile",
                   "<applyUploadTempFile><file id='f'/>"
                   "</applyUploadTempFile>",
                   "applyUploadTempFile"},
        AnswerCase{"/applySendOfflineFile",
                   "<applySendOfflineFile><file id='f'/>"
                   "</applySendOfflineFile>",
                   "applySendOfflineFile"},
        AnswerCase{"/transpondOfflineFile",
                   "<transpondOfflineFile><offlineFile newId='n'/>"
                   "</transpondOfflineFile>",
                   "transpondOfflineFile"},
        AnswerCase{"/getUnProcessedOfflineFiles",
                   "<getUnProcessedOfflineFiles><offlineFile/></getUnProcessedOfflineFiles>",
                   "getUnProcessedOfflineFiles"},
        AnswerCase{"/getChatRoomShared",
                   "<getChatRoomShared><chatRoom jid='r'/>"
                   "</getChatRoomShared>",
                   "getChatRoomShared"},
        AnswerCase{"/getOwnChatRoomShared",
                   "<getOwnChatRoomShared><chatRoom jid='r'/>"
                   "</getOwnChatRoomShared>",
                   "getOwnChatRoomShared"},
        AnswerCase{"/getOfflineFilesCount",
                   "<getOfflineFilesCount><count>3</count>"
                   "</getOfflineFilesCount>",
                   "getOfflineFilesCount"},
        AnswerCase{"/getOfflineFile", "<getOfflineFile><offlineFile/></getOfflineFile>",
                   "getOfflineFile"},
        AnswerCase{"/getOfflineFiles", "<getOfflineFiles><offlineFile/></getOfflineFiles>",
                   "getOfflineFiles"},
        AnswerCase{"/applySendChatRoomShared",
                   "<applySendChatRoomShared><file id='f'/></applySendChatRoomShared>",
                   "applySendChatRoomShared"},
        AnswerCase{"/downloadedChatRoomShared",
                   "<downloadedChatRoomShared><chatRoomShared id='f' downloadCount='4'/>"
                   "</downloadedChatRoomShared>",
                   "downloadedChatRoomShared"},
        AnswerCase{"/getChatRoomSharedCount",
                   "<getChatRoomSharedCount><count>2</count>"
                   "</getChatRoomSharedCount>",
                   "getChatRoomSharedCount"},
        AnswerCase{"/getSystemProperties",
                   "<getSystemProperties><maxSize>9</maxSize>"
                   "</getSystemProperties>",
                   "getSystemProperties"},
        AnswerCase{"/getPrivacyConfig", "<getPrivacyConfig><x/></getPrivacyConfig>",
                   "getPrivacyConfig"},
        AnswerCase{"/createConference",
                   "<createConference><serialNumber>5</serialNumber>"
                   "</createConference>",
                   "createConference"},
        AnswerCase{"/queryConferenceAttibutes/attibutes",
                   "<queryConferenceAttibutes><attibutes><att name='ConfID'>9</att></attibutes>"
                   "</queryConferenceAttibutes>",
                   "attibutes"},
        AnswerCase{"/queryConf", "<queryConf><conference/></queryConf>", "queryConf"},
        AnswerCase{"/queryConfCount", "<queryConfCount><count>1</count></queryConfCount>",
                   "queryConfCount"},
        AnswerCase{"/queryConference", "<queryConference><participators/></queryConference>",
                   "queryConference"},
        AnswerCase{"/queryControlAttributes",
                   "<queryControlAttributes><attibutes>a=b</attibutes></queryControlAttributes>",
                   "queryControlAttributes"}),
    AnswerCaseName);

TEST(XPathProgramExpressions, ExtensionPath_ErrorAnswerStillHasElement) {
  // The path itself does not look at the type; SelectIqExtensionChild does.
  auto doc = XPathProgramParse(Answer("<getTime/>", "error"));
  // The error answer keeps wyExtension with an empty getTime inside, so a match proves only that
  // the element exists. A reader that needs a successful answer has to test the type separately.
  EXPECT_NE(XPathElement(doc->RootElement(), "/iq/wyExtension/getTime"), nullptr);
}

// This answer carries its payload directly under iq and not under wyExtension, so it is outside
// the table above and its path is written out in full.
TEST(XPathProgramExpressions, SipAccountQuery_FromIqRoot) {
  auto doc = XPathProgramParse(
      "<iq type='result' id='1002'><querysipaccount xmlns='http://zalvo.invalid/ruv/"
      "groupanduser'><accountitem type='sip' username='8001' password='pw' server='a;b' "
      "port='5060;5061'/></querysipaccount></iq>");
  // Three steps: iq is the context element itself, querysipaccount its child and accountitem the
  // element whose attributes hold the account.
  TiXmlElement* item = XPathElement(doc->RootElement(), "/iq/querysipaccount/accountitem");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->Attribute("username"), "8001");

  // The parent is there but the account is not. The look-up must then give null and not the last
  // element that did match.
  auto empty = XPathProgramParse("<iq type='result' id='1002'><querysipaccount/></iq>");
  EXPECT_EQ(XPathElement(empty->RootElement(), "/iq/querysipaccount/accountitem"), nullptr);
}

// Push readers evaluate from the push element, which sits inside
// <message><wyEvent>: the leading "/" is the element's parent.
TEST(XPathProgramExpressions, RemoveChatRoomPush_FromPushElement) {
  // Shaped like a whole push, because the expressions depend on where the payload element sits in
  // its tree and not only on its own content.
  auto doc = XPathProgramParse(
      "<message from='riduzezezozo.example.org' to='u@example.org/uc' type='normal'>"
      "<wyEvent xmlns='http://zalvo.invalid/ruv/chatRoom'>"
      "<removeChatRoom><operator jid='admin@example.org/uc'/>"
      "<chatRoom jid='r1@riduzezezozo.example.org'/></removeChatRoom>"
      "</wyEvent></message>");
  // The chained calls are unchecked and rely on the literal above holding both elements; renaming
  // one there would make this dereference null.
  const TiXmlElement* push =
      doc->RootElement()->FirstChildElement("wyEvent")->FirstChildElement("removeChatRoom");

  // From the push, "/" is wyEvent, so the steps go to removeChatRoom, then operator, then its jid
  // attribute, whose value comes back as a string.
  EXPECT_EQ(XPathString(push, "/removeChatRoom/operator/@jid"), "admin@example.org/uc");
  EXPECT_EQ(XPathString(push, "/removeChatRoom/chatRoom/@jid"), "r1@riduzezezozo.example.org");
  // From the message element the same expression names nothing.
  EXPECT_EQ(XPathString(doc->RootElement(), "/removeChatRoom/operator/@jid"), "");
}

// The look-up has two stages. The payload is first found from the iq element, then its fields are
// read with expressions that begin at the payload's own tag, so the same field expressions work
// wherever the payload is nested.
TEST(XPathProgramExpressions, DownloadedChatRoomShared_IdAndCountFromPayload) {
  auto doc =
      XPathProgramParse(Answer("<downloadedChatRoomShared><chatRoomShared id='F-1' downloadCount='12'/>"
                   "</downloadedChatRoomShared>"));
  TiXmlElement* payload =
      XPathElement(doc->RootElement(), "/iq/wyExtension/downloadedChatRoomShared");
  ASSERT_NE(payload, nullptr);

  EXPECT_EQ(XPathString(payload, "/downloadedChatRoomShared/chatRoomShared/@id"), "F-1");
  // The same attribute is read through both numeric functions. XPathNumber gives a floating value,
  // but 12 is exactly representable, so plain equality is enough.
  EXPECT_EQ(XPathNumber(payload, "/downloadedChatRoomShared/chatRoomShared/@downloadCount"), 12);
  EXPECT_EQ(XPathInt(payload, "/downloadedChatRoomShared/chatRoomShared/@downloadCount"), 12);
}

// In XPath a path that matches nothing converts to the number NaN. XPathInt turns that into 0, so
// its callers cannot tell a missing count from a real zero; code that must know the difference has
// to use XPathNumber.
TEST(XPathProgramExpressions, DownloadedChatRoomShared_MissingCountIsNotANumber) {
  auto doc =
      XPathProgramParse(Answer("<downloadedChatRoomShared><chatRoomShared id='F-1'/>"
                   "</downloadedChatRoomShared>"));
  TiXmlElement* payload =
      XPathElement(doc->RootElement(), "/iq/wyExtension/downloadedChatRoomShared");
  const char* expr = "/downloadedChatRoomShared/chatRoomShared/@downloadCount";
  // NaN compares unequal even to itself, so an equality check could not express this.
  EXPECT_TRUE(std::isnan(XPathNumber(payload, expr)));
  EXPECT_EQ(XPathInt(payload, expr), 0);
}

// The call-history file: looked up from the document's first element.
TEST(XPathProgramExpressions, CallHistoryFile_RecordsByType) {
  // The wanted records element comes second, so a look-up that ignored the type and took the first
  // one would return count 1 and fail. The XML declaration is a node of the document too, but
  // RootElement skips it.
  auto doc = XPathProgramParse(
      "<?xml version='1.0' encoding='UTF-8'?><root>"
      "<records type='other' count='1'><record/></records>"
      "<records type='callRcdHis' count='2'><record n='1'/><record n='2'/></records>"
      "</root>");
  TiXmlElement* root = doc->RootElement();

  // The predicate keeps just the records element whose type attribute equals the quoted text. Here
  // that is the one with count 2.
  TiXmlElement* records = XPathElement(root, "/root/records[@type='callRcdHis']");
  ASSERT_NE(records, nullptr);
  EXPECT_STREQ(records->Attribute("count"), "2");
  // Compares pointers: the path must lead back to the very element it was evaluated on, not to a
  // copy.
  EXPECT_EQ(XPathElement(root, "/root"), root);
  EXPECT_EQ(XPathElement(root, "/root/records[@type='missing']"), nullptr);

  // A file with another root tag is turned down at the first step, even though it holds records of
  // the wanted type.
  auto other = XPathProgramParse("<history><records type='callRcdHis'/></history>");
  EXPECT_EQ(XPathElement(other->RootElement(), "/root"), nullptr);
}

}  // namespace
