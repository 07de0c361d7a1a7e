// The organisation protocol layer: the requests it writes, the answers it reads
// (answers are real IQ texts parsed by the client's parser) and the tenant pushes.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "org/proto/CProto_Org.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/WaitUntil.h"

namespace {

// Counts its deletions, to prove that each caller's context is freed once.
struct CountedContext : AsyContext {
  // The count belongs to the test, and the pointer is written when the context dies. The int must
  // therefore outlive the request, which is why the tests declare it before they send.
  explicit CountedContext(int* deletions) : deletions(deletions) {}
  // Runs when the context is deleted through an AsyContext pointer, because the base destructor is
  // virtual. A count of 0 after the answer means a leak, and a count above 1 means a second
  // delete.
  ~CountedContext() override { ++*deletions; }
  int* deletions;
};

// One receiver for every request kind. Each handler copies the result into its own member, so a
// test can still check it after the handler has returned. A later answer of the same kind replaces
// the earlier one.
struct Answers {
  int calls = 0;
  AsyContext* lastContext = nullptr;
  OrgTenementResult tenement;
  OrgUrlResult url;
  OrgDepartmentUsersResult users;
  OrgVCardsResult cards;
  OrgHeadImgResult head;
  ChatAvailabilityResult chat;
  OrgSetVCardResult set;
  OrgDepartmentsResult departments;
  // Describes the latest answer only, since Take sets it anew on each call.
  bool onUiThread = false;
  // The comma operator runs Take before the copy. The void pointer carries no type, so a handler
  // must be paired with a request that answers with exactly the struct it casts to; nothing checks
  // this at compile time or at run time.
  void Tenement(AsyContext* c, void* r) { Take(c), tenement = *static_cast<OrgTenementResult*>(r); }
  void Url(AsyContext* c, void* r) { Take(c), url = *static_cast<OrgUrlResult*>(r); }
  void Users(AsyContext* c, void* r) {
    Take(c), users = *static_cast<OrgDepartmentUsersResult*>(r);
  }
  void Cards(AsyContext* c, void* r) { Take(c), cards = *static_cast<OrgVCardsResult*>(r); }
  void Head(AsyContext* c, void* r) { Take(c), head = *static_cast<OrgHeadImgResult*>(r); }
  void Chat(AsyContext* c, void* r) { Take(c), chat = *static_cast<ChatAvailabilityResult*>(r); }
  void Set(AsyContext* c, void* r) { Take(c), set = *static_cast<OrgSetVCardResult*>(r); }
  void Departments(AsyContext* c, void* r) {
    Take(c), departments = *static_cast<OrgDepartmentsResult*>(r);
  }
  // Compares the calling thread with the one the application object lives on. A QCoreApplication
  // must already exist when an answer arrives, or instance() is null here.
  void Take(AsyContext* c) {
    ++calls;
    lastContext = c;
    onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }
};

// All three signals write to one list, so a test checks their order as well as their values. A
// field the push left out shows as an empty part: a removal without an admin reads "remove t2|n|".
struct Pushes {
  std::vector<std::string> log;
  void Invite(CString id, CString name, CString admin) {
    log.push_back("invite " + CStringToUtf8(id) + "|" + CStringToUtf8(name) + "|" +
                  CStringToUtf8(admin));
  }
  void Remove(CString id, CString name, CString admin) {
    log.push_back("remove " + CStringToUtf8(id) + "|" + CStringToUtf8(name) + "|" +
                  CStringToUtf8(admin));
  }
  void Role(CString o, CString n) {
    log.push_back("role " + CStringToUtf8(o) + "|" + CStringToUtf8(n));
  }
};

class CProto_OrgTest : public ::testing::Test {
 protected:
  // The order matters. The reset drops modules left by an earlier test, the registrations must
  // come before InitAllModules, and the client is marked connected before the modules start. The
  // pushes are connected last, once the protocol object has been fetched.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_Org, CProto_Org>();
    FakeRuvClient::Instance()->connected = 1;
    InitAllModules();
    client = FakeRuvClient::Instance();
    proto = CProto_Org::Instance();
    // Set after the modules are initialised but before any request or push. The service addresses
    // the tests expect, such as wyorganization.example.org, are built from this domain.
    GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
    proto->OnInviteUser.Connect(MakeDelegate(&pushes, &Pushes::Invite));
    proto->OnRemoveUser.Connect(MakeDelegate(&pushes, &Pushes::Remove));
    proto->OnUserRoleChanged.Connect(MakeDelegate(&pushes, &Pushes::Role));
  }
  // The modules are shut down while they are still registered, and only then is the registry
  // emptied.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Needs at least one request to have been sent, because back() on an empty list is undefined.
  // The reference points into the client's list, so don't keep it across another send.
  const std::string& LastXml() const { return client->iqs.back().xml; }
  // Builds a whole message stanza, parses it and fires it through the client's signal, so sender
  // and namespace are judged on parsed XML. The arguments are pasted in without escaping: from and
  // ns must hold no apostrophe, and event must be well-formed XML.
  void Push(const std::string& from, const std::string& ns, const std::string& event) {
    const std::string xml = "<message type='normal' from='" + from +
                            "' to='alice@example.org/uc'><wyEvent xmlns='" + ns + "'>" + event +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    // The encoding is given outright, so names such as 新 are read as UTF-8 without any guessing by
    // the parser.
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    // Header, document and text are all locals of Push, so a handler may use these pointers only
    // while Fire runs.
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }

  FakeRuvClient* client = nullptr;
  CProto_Org* proto = nullptr;
  Answers answers;
  Pushes pushes;
};

// Shared by the request and the push tests. A push counts only inside this namespace, as the
// forged cases below check.
const std::string kOrgNs = "http://zalvo.invalid/ruv/organization";

// Each case sends one request and looks for fragments of its text, so the order of the attributes
// is left open. Several fragments keep the closing quote of an address, so that a longer address
// starting the same way does not match. For GetTenement only the argument 1 asks for departments;
// 0 and 2 both write 'false'.
TEST_F(CProto_OrgTest, Requests_WriteTheirEnvelopeAndPayload) {
  const ResultDelegate none;
  struct Case {
    std::function<void()> send;
    std::vector<std::string> expected;
  } cases[] = {
      {[&] { proto->GetTenement(1, none, nullptr); },
       {"type='get'", "to='wyorganization.example.org'", "xmlns='" + kOrgNs + "'",
        "<getTenement includeDeps='true' />"}},
      {[&] { proto->GetTenement(2, none, nullptr); }, {"<getTenement includeDeps='false' />"}},
      {[&] { proto->GetTenement(0, none, nullptr); }, {"<getTenement includeDeps='false' />"}},
      {[&] { proto->CreateTenement(u"A<&>'B", none, nullptr); },
       {"type='set'", "to='wyutils.example.org'", "http://zalvo.invalid/ruv/utils'",
        "<createTenement><name>A&lt;&amp;&gt;&apos;B</name></createTenement>"}},
      {[&] { proto->GetDepartments(none, nullptr); }, {"<getDepartments />"}},
      {[&] { proto->DownloadOrgDigestCsv(none, nullptr); },
       {"<downloadOrgDigestCsv type='default' />"}},
      {[&] { proto->GetUsersByDepartment({}, none, nullptr); },
       {"<getUsersByDepartment></getUsersByDepartment>"}},
      {[&] {
         // The ids are written inside single quotes, so a raw apostrophe would end the attribute
         // early. The id d'2 must go out as d&apos;2.
         proto->GetUsersByDepartment({u"d1", u"d'2"}, none, nullptr);
       },
       {"<getUsersByDepartment><department id='d1'/><department id='d&apos;2'/>"
        "</getUsersByDepartment>"}},
      {[&] {
         proto->GetVCard({u"a@x", u"b@x"}, none, nullptr);
       },
       {"<getVCard><user jid='a@x'/><user jid='b@x'/></getVCard>"}},
      {[&] { proto->GetHeadImg({u"a@x"}, none, nullptr); },
       {"<getHeadImg><user jid='a@x'/></getHeadImg>"}},
      {[&] { proto->GetAvatarUploadURL(none, nullptr); }, {"<getAvatarUploadURL />"}},
      {[&] { proto->IsChatAvailable({u"a@x"}, {u"r@riduzezezozo.x"}, none, nullptr); },
       {"to='wyprivacy.example.org'", "http://zalvo.invalid/ruv/privacy/privileges'",
        "<isChatAvailable><withUser jid='a@x'/><withChatRoom jid='r@riduzezezozo.x'/>"
        "</isChatAvailable>"}},
      {[&] { proto->ExternalLinkCMS(u"orgManage", none, nullptr); },
       {"to='wyutils.example.org'", "http://zalvo.invalid/ruv/simpleservice'",
        "<externalLinkCMS><actionKey>orgManage</actionKey></externalLinkCMS>"}},
  };
  // Every send adds a request at the end of the client's list, so the last entry belongs to the
  // case just sent.
  for (const Case& c : cases) {
    c.send();
    for (const std::string& fragment : c.expected)
      EXPECT_NE(LastXml().find(fragment), std::string::npos) << fragment << "\n in " << LastXml();
    EXPECT_EQ(client->iqs.back().timeoutMs, CProto_Org::kRequestTimeoutMs);
  }
}

TEST_F(CProto_OrgTest, SetVCard_SendsTheCardText) {
  OrgMember me;
  me.SetNickName(u"Al & Co");
  proto->SetVCard(me, ResultDelegate(), nullptr);
  EXPECT_NE(LastXml().find("type='set'"), std::string::npos);
  EXPECT_NE(LastXml().find("<setVCard><vCard xmlns='vcard-temp'>"), std::string::npos);
  EXPECT_NE(LastXml().find("<NICKNAME>Al &amp; Co</NICKNAME>"), std::string::npos);
  // The request was sent with an empty delegate and no context. Answering it checks that a caller
  // who wants no answer is allowed.
  client->AnswerResult(0, "<setVCard modificationDate='2024-06-01T00:00:00.000Z'/>");
}

TEST_F(CProto_OrgTest, TenementAnswer_ReadsEveryField) {
  int deleted = 0;
  proto->GetTenement(1, MakeDelegate(&answers, &Answers::Tenement), new CountedContext(&deleted));
  // The payload mixes good and odd values on purpose. The superAdmin elements stand on both sides
  // of an admin and must still be gathered into their own list, and the gateway element has to
  // keep the spelling used here to be found.
  client->AnswerResult(
      0,
      "<getTenement><id>t1</id><sipCode>8</sipCode><name>公司</name><shortName>C</shortName>"
      "<isVoiceGatawayEnabled>false</isVoiceGatawayEnabled><superAdmin>a@x</superAdmin>"
      "<admin>b@x</admin><superAdmin>c@x</superAdmin><departments>"
      "<department id='d1' name='研发' parentId='' orgVersion='3' memberCount='12abc' "
      "memberVisible='true'/><department id='d2' name='' parentId='d1' orgVersion='1' "
      "memberCount='x' memberVisible='TRUE'/></departments></getTenement>");
  // Stops the test at once if no answer came, since the checks below would otherwise read a
  // default result.
  ASSERT_EQ(answers.calls, 1);
  EXPECT_EQ(deleted, 1);
  const OrgTenementResult& r = answers.tenement;
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Tenement.Valid, 1);
  EXPECT_EQ(CStringToUtf8(r.Tenement.Id), "t1");
  EXPECT_EQ(CStringToUtf8(r.Tenement.Name), "公司");
  EXPECT_EQ(CStringToUtf8(r.Tenement.SipCode), "8");
  EXPECT_EQ(CStringToUtf8(r.Tenement.ShortName), "C");
  EXPECT_EQ(r.Tenement.IsVoiceGatewayEnabled, 0);
  ASSERT_EQ(r.Tenement.SuperAdmins.size(), 2u);
  EXPECT_EQ(CStringToUtf8(r.Tenement.SuperAdmins[1]), "c@x");
  ASSERT_EQ(r.Tenement.Admins.size(), 1u);
  ASSERT_EQ(r.Departments.size(), 2u);
  EXPECT_EQ(CStringToUtf8(r.Departments[0].Name), "研发");
  EXPECT_EQ(CStringToUtf8(r.Departments[0].Version), "3");
  // The count is read from the leading digits: '12abc' gives 12, while 'x' in the second
  // department has none and gives 0.
  EXPECT_EQ(r.Departments[0].MemberCount, 12);
  EXPECT_EQ(r.Departments[0].MemberVisible, 1);
  EXPECT_EQ(CStringToUtf8(r.Departments[1].ParentId), "d1");
  EXPECT_EQ(r.Departments[1].MemberCount, 0);
  // The comparison is case-sensitive: 'true' gave 1 for the first department, but 'TRUE' gives 0
  // here.
  EXPECT_EQ(r.Departments[1].MemberVisible, 0);
}

// Only the exact text "false", tested above, switches the gateway flag off; a missing element,
// "False" and "true" all leave it at 1. Without an id the tenement is not valid and its fields
// stay empty, yet Code is still 0, because the request itself succeeded.
TEST_F(CProto_OrgTest, TenementAnswer_GatewayFlagAndValidity) {
  struct Case {
    std::string payload;
    int valid;
    int gateway;
  } cases[] = {
      {"<getTenement><id>t</id></getTenement>", 1, 1},
      {"<getTenement><id>t</id><isVoiceGatawayEnabled>False</isVoiceGatawayEnabled></getTenement>",
       1, 1},
      {"<getTenement><id>t</id><isVoiceGatawayEnabled>true</isVoiceGatawayEnabled></getTenement>",
       1, 1},
      {"<getTenement><name>n</name></getTenement>", 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    proto->GetTenement(0, MakeDelegate(&answers, &Answers::Tenement), nullptr);
    // One request goes out per pass, so the case number is also the index of the request to
    // answer.
    client->AnswerResult(static_cast<int>(i), cases[i].payload);
    EXPECT_EQ(answers.tenement.Code, 0) << cases[i].payload;
    EXPECT_EQ(answers.tenement.Tenement.Valid, cases[i].valid) << cases[i].payload;
    EXPECT_EQ(answers.tenement.Tenement.IsVoiceGatewayEnabled, cases[i].gateway)
        << cases[i].payload;
    // The payload did carry the name "n", so an empty name shows that nothing is taken over from a
    // tenement without an id.
    if (!cases[i].valid) {
      EXPECT_TRUE(answers.tenement.Tenement.Name.IsEmpty());
    }
  }
}

// An error, a time-out and a result without the expected payload must look the same to the caller:
// one call, Code -1, an empty url and the context freed once.
TEST_F(CProto_OrgTest, FailedAnswers_GiveMinusOneOnceAndFreeTheContext) {
  struct Case {
    std::string name;
    std::function<void(int)> answer;
  } cases[] = {
      {"error", [&](int i) { client->AnswerError(i); }},
      {"time-out", [&](int i) { client->TimeOut(i); }},
      {"payload missing", [&](int i) { client->AnswerResult(i, "<other/>"); }},
  };
  // Counts on across the cases, because answered requests keep their place in the client's list.
  // The call count, in contrast, starts again at 0 for each case.
  int i = 0;
  for (const Case& c : cases) {
    int deleted = 0;
    answers.calls = 0;
    proto->DownloadOrgDigestCsv(MakeDelegate(&answers, &Answers::Url),
                                new CountedContext(&deleted));
    c.answer(i++);
    EXPECT_EQ(answers.calls, 1) << c.name;
    EXPECT_EQ(answers.url.Code, -1) << c.name;
    EXPECT_TRUE(answers.url.Url.IsEmpty()) << c.name;
    EXPECT_EQ(deleted, 1) << c.name;
  }
  // Each kind of failure must also remove its request from the pending ones, or this count would
  // grow with every failed answer.
  EXPECT_EQ(proto->PendingRequests(), 0u);
}

// No answer is played back here, so the failure arrives before GetTenement returns. A caller must
// be ready for its handler to run, and its context to be gone, inside the call itself.
TEST_F(CProto_OrgTest, RefusedSend_IsAnsweredWithMinusOne) {
  client->refuseIqs = true;
  int deleted = 0;
  proto->GetTenement(1, MakeDelegate(&answers, &Answers::Tenement), new CountedContext(&deleted));
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.tenement.Code, -1);
  EXPECT_EQ(deleted, 1);
}

// Three requests share one result type but read different children: the digest reads downloadURL,
// the other two read url. The &amp; in the first address must come back as a plain &.
TEST_F(CProto_OrgTest, UrlAnswers_ReadTheirChild) {
  proto->DownloadOrgDigestCsv(MakeDelegate(&answers, &Answers::Url), nullptr);
  client->AnswerResult(0,
                       "<downloadOrgDigestCsv><downloadURL>http://h/d.gz?a=1&amp;b=2"
                       "</downloadURL></downloadOrgDigestCsv>");
  EXPECT_EQ(CStringToUtf8(answers.url.Url), "http://h/d.gz?a=1&b=2");
  proto->ExternalLinkCMS(u"orgManage", MakeDelegate(&answers, &Answers::Url), nullptr);
  client->AnswerResult(1, "<externalLinkCMS><url>http://cms</url></externalLinkCMS>");
  EXPECT_EQ(CStringToUtf8(answers.url.Url), "http://cms");
  proto->GetAvatarUploadURL(MakeDelegate(&answers, &Answers::Url), nullptr);
  client->AnswerResult(2, "<getAvatarUploadURL><url>http://up</url></getAvatarUploadURL>");
  EXPECT_EQ(CStringToUtf8(answers.url.Url), "http://up");
}

// Departments and users keep the order of the answer. A department without users, such as d2,
// still gets an entry, with an empty list.
TEST_F(CProto_OrgTest, DepartmentUsers_InAnswerOrder) {
  proto->GetUsersByDepartment({u"d1"}, MakeDelegate(&answers, &Answers::Users), nullptr);
  client->AnswerResult(0,
                       "<getUsersByDepartment><department id='d1'><user jid='a@x' "
                       "modificationDate='m1'/><user jid='b@x'/></department><department "
                       "id='d2'/></getUsersByDepartment>");
  ASSERT_EQ(answers.users.Departments.size(), 2u);
  ASSERT_EQ(answers.users.Departments[0].Users.size(), 2u);
  EXPECT_EQ(CStringToUtf8(answers.users.Departments[0].Users[0].ModificationDate), "m1");
  EXPECT_EQ(CStringToUtf8(answers.users.Departments[0].Users[1].Jid), "b@x");
  EXPECT_TRUE(answers.users.Departments[1].Users.empty());

  proto->GetUsersByDepartment({}, MakeDelegate(&answers, &Answers::Users), nullptr);
  // An empty payload is a success with no departments, unlike a missing payload, which gives -1.
  // The result also replaces the two departments read before.
  client->AnswerResult(1, "<getUsersByDepartment/>");
  EXPECT_EQ(answers.users.Code, 0);
  EXPECT_TRUE(answers.users.Departments.empty());
}

// Unlike the answers above, this one is not there when AnswerResult returns, so the test has to
// wait for the call before it reads anything.
TEST_F(CProto_OrgTest, VCardAnswer_ParsedOffTheUiThreadAndDeliveredOnIt) {
  int deleted = 0;
  proto->GetVCard({u"a@x", u"b@x"}, MakeDelegate(&answers, &Answers::Cards),
                  new CountedContext(&deleted));
  client->AnswerResult(
      0,
      "<getVCard><user jid='a@x' modification='1'><vCard xmlns='vcard-temp'>"
      "<NICKNAME>阿</NICKNAME></vCard></user><user jid='b@x' modification='2024-01-01'>"
      "<vCard xmlns='vcard-temp'><NICKNAME>B</NICKNAME><TITLE>经理</TITLE><PHOTO>"
      "<EXTVAL>http://p/b.png</EXTVAL></PHOTO></vCard></user></getVCard>");
  ASSERT_TRUE(WaitUntil([&] { return answers.calls == 1; }));
  EXPECT_TRUE(answers.onUiThread);
  EXPECT_EQ(deleted, 1);
  const OrgVCardsResult& r = answers.cards;
  EXPECT_EQ(r.Code, 0);
  ASSERT_EQ(r.Members.size(), 2u);
  // The two cards differ in kind: a@x, with modification '1', gives 0 and b@x, with a date, gives
  // 1.
  EXPECT_EQ(r.Members[0].Kind, 0);
  EXPECT_EQ(CStringToUtf8(r.Members[0].Version()), "1");
  EXPECT_EQ(CStringToUtf8(r.Members[0].NickName()), "阿");
  EXPECT_EQ(r.Members[1].Kind, 1);
  // The id comes from the jid of the user element, since the card inside it names no address.
  EXPECT_EQ(CStringToUtf8(r.Members[1].Id()), "b@x");
  EXPECT_EQ(CStringToUtf8(r.Members[1].WorkInfo->Title), "经理");
  EXPECT_EQ(CStringToUtf8(r.Members[1].WorkInfo->PhotoExtVal), "http://p/b.png");
}

TEST_F(CProto_OrgTest, VCardAnswer_ErrorGivesNoMembers) {
  proto->GetVCard({u"a@x"}, MakeDelegate(&answers, &Answers::Cards), nullptr);
  client->AnswerError(0);
  // The error is waited for as well, so the test does not depend on whether a failure takes the
  // direct or the delayed way.
  ASSERT_TRUE(WaitUntil([&] { return answers.calls == 1; }));
  EXPECT_EQ(answers.cards.Code, -1);
  EXPECT_TRUE(answers.cards.Members.empty());
}

TEST_F(CProto_OrgTest, HeadImgAndChatAvailability) {
  proto->GetHeadImg({u"a@x", u"b@x"}, MakeDelegate(&answers, &Answers::Head), nullptr);
  client->AnswerResult(0,
                       "<getHeadImg><user jid='a@x'><PHOTO><TYPE>image/png</TYPE><BINVAL>AA"
                       "</BINVAL></PHOTO></user><user jid='b@x'><PHOTO><TYPE>image/jpeg</TYPE>"
                       "<EXTVAL>http://b</EXTVAL></PHOTO></user><user jid='c@x'/></getHeadImg>");
  // The result holds a single picture, and the last PHOTO wins. The BINVAL of a@x must not remain
  // beside the type and address of b@x, and c@x, which has no PHOTO, must not clear them.
  EXPECT_EQ(CStringToUtf8(answers.head.Type), "image/jpeg");
  EXPECT_TRUE(answers.head.BinVal.IsEmpty());
  EXPECT_EQ(CStringToUtf8(answers.head.ExtVal), "http://b");

  proto->IsChatAvailable({u"a@x", u"b@x"}, {u"r@x"}, MakeDelegate(&answers, &Answers::Chat),
                         nullptr);
  client->AnswerResult(1,
                       "<isChatAvailable><withUser jid='a@x' isAvailable='false'/>"
                       "<withChatRoom jid='r@x' isAvailable='False'/><withUser jid='b@x'/>"
                       "</isChatAvailable>");
  // Users and rooms are sorted into separate lists even when they alternate, so b@x, written after
  // the room, is Users[1]. Only the exact text 'false' means unavailable; 'False' and a missing
  // attribute both give 1.
  ASSERT_EQ(answers.chat.Users.size(), 2u);
  ASSERT_EQ(answers.chat.ChatRooms.size(), 1u);
  EXPECT_EQ(answers.chat.Users[0].IsAvailable, 0);
  EXPECT_EQ(answers.chat.Users[1].IsAvailable, 1);
  EXPECT_EQ(answers.chat.ChatRooms[0].IsAvailable, 1);

  proto->SetVCard(OrgMember(), MakeDelegate(&answers, &Answers::Set), nullptr);
  client->AnswerResult(2, "<setVCard modificationDate='2024-06-01'/>");
  EXPECT_EQ(answers.set.Code, 0);
  EXPECT_EQ(CStringToUtf8(answers.set.ModificationDate), "2024-06-01");

  proto->GetDepartments(MakeDelegate(&answers, &Answers::Departments), nullptr);
  client->AnswerResult(3,
                       "<getDepartments><department id='d1'/><department id='d2'/>"
                       "</getDepartments>");
  EXPECT_EQ(answers.departments.Departments.size(), 2u);
}

// The second sender is written in mixed case and must still be accepted, because the case of a
// domain carries no meaning.
TEST_F(CProto_OrgTest, Pushes_FromTheServiceFireTheirSignals) {
  Push("wyorganization.example.org", kOrgNs,
       "<inviteUser><tenementId>t2</tenementId><tenementName>新</tenementName><adminName>adm"
       "</adminName></inviteUser>");
  Push("WyOrganization.Example.org", kOrgNs,
       "<removeUser><tenementId>t2</tenementId><tenementName>n</tenementName></removeUser>");
  Push("wyorganization.example.org", kOrgNs,
       "<userRoleChanged><oldRole>user</oldRole><newRole>admin</newRole></userRoleChanged>");
  EXPECT_EQ(pushes.log,
            (std::vector<std::string>{"invite t2|新|adm", "remove t2|n|", "role user|admin"}));
}

TEST_F(CProto_OrgTest, Pushes_ForgedOrForeignFireNothing) {
  // The same event fires OnRemoveUser in the test above, so only the sender or the namespace can
  // be the reason for the silence here.
  const std::string remove =
      "<removeUser><tenementId>t2</tenementId><tenementName>n</tenementName></removeUser>";
  // The sender must equal the service address as a whole; a matching beginning or domain is not
  // enough. The last case has the right sender and namespace, but its event belongs to none of the
  // three signals.
  struct Case {
    std::string from, ns, event;
  } cases[] = {
      {"bob@example.org/uc", kOrgNs, remove},                   // a user
      {"example.org", kOrgNs, remove},                          // the server itself
      {"wyorganization.example.org.evil.com", kOrgNs, remove},  // look-alike
      {"wyorganization.other.org", kOrgNs, remove},             // another domain
      {"wyorganization.example.org", "http://zalvo.invalid/ruv/wyim", remove},
      {"wyorganization.example.org", kOrgNs,
       "<userStatusChanged><oldStatus>normal</oldStatus><newStatus>lock</newStatus>"
       "</userStatusChanged>"},
  };
  for (const Case& c : cases) Push(c.from, c.ns, c.event);
  EXPECT_TRUE(pushes.log.empty());
}

}  // namespace
