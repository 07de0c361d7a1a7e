// The chat-room protocol layer: the IQ texts it writes (byte for byte), the answers
// and pushes it reads, and that pushes count only from the room service.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/module/ModuleRegistry.h"
#include "core/text/IsoTime.h"
#include "org/group/CProto_Group.h"
#include "org/group/ChatRoomXml.h"
#include "platform/base/TextConv.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }

// Keeps one log line per push in order of arrival, plus a copy of the last room, update and admin
// event. Query answers are counted instead, because a test must tell one callback from two.
struct Received {
  std::vector<std::string> log;
  ChatRoomQueryResult query;
  int answers = 0;
  GroupInfo created;
  ChatRoomUpdateEvent update;
  ChatRoomAdminEvent admin;
  void Query(AsyContext*, void* r) {
    ++answers;
    query = *static_cast<ChatRoomQueryResult*>(r);
  }
  // The operator is logged just as it was handed over; for a created room that includes the
  // resource.
  void Create(CString op, const GroupInfo* room) {
    created = *room;
    log.push_back("create " + U(op));
  }
  void Update(ChatRoomUpdateEvent* e) {
    update = *e;
    log.push_back("update " + U(e->RoomJid));
  }
  void Remove(CString op, CString room) { log.push_back("remove " + U(op) + " " + U(room)); }
  void Exit(const ChatRoomEvent* e) { log.push_back("exit " + U(e->Operator)); }
  void Del(const ChatRoomEvent* e) { log.push_back("del " + U(e->RoomJid)); }
  void Apply(const ChatRoomAdminEvent* e) {
    admin = *e;
    log.push_back("apply " + U(e->Operator));
  }
  void GiveUp(const ChatRoomAdminEvent* e) { log.push_back("giveup " + U(e->Operator)); }
};

// The namespace is compared with its case, as the last test shows with an upper-case variant.
const std::string kChatRoomProtoNs = "http://zalvo.invalid/ruv/chatRoom";
const std::string kChatRoomProtoService = "riduzezezozo.example.org";

// Runs the protocol layer without controller or store. Commands are read back from the fake
// client's list of IQs, and pushes go in through its OnMsg event.
class ChatRoomProtoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->connected = 1;
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_Group, CProto_Group>();
    InitAllModules();
    client = FakeRuvClient::Instance();
    proto = CProto_Group::Instance();
    // The room service's address depends on this domain. It is used both as the target of commands
    // and to judge who sent a push.
    GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
    proto->OnCreateChatRoom.Connect(MakeDelegate(&got, &Received::Create));
    proto->OnUpdateChatRoom.Connect(MakeDelegate(&got, &Received::Update));
    proto->OnRemoveChatRoom.Connect(MakeDelegate(&got, &Received::Remove));
    proto->OnExitChatRoom.Connect(MakeDelegate(&got, &Received::Exit));
    proto->OnDelChatRoom.Connect(MakeDelegate(&got, &Received::Del));
    proto->OnApplyAdmin.Connect(MakeDelegate(&got, &Received::Apply));
    proto->OnGiveUpAdmin.Connect(MakeDelegate(&got, &Received::GiveUp));
  }
  void TearDown() override {
    // The modules are shut down while got, which their events point to, is still alive.
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Sender and namespace can be replaced one at a time, so a test can show that each is checked
  // separately.
  void Push(const std::string& event, const std::string& from = kChatRoomProtoService,
            const std::string& ns = kChatRoomProtoNs) {
    const std::string xml = "<message type='normal' from='" + from +
                            "' to='alice@example.org/uc'><wyEvent xmlns='" + ns + "'>" + event +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }
  // The payload between the envelope's wyExtension tags.
  std::string Payload() const {
    // Looks at the newest IQ only, so call it right after the command under test.
    const std::string& xml = client->iqs.back().xml;
    // The envelope puts seven tabs after the opening tag and six before the closing one. These are
    // cut off, and further tabs belong to the command's own text and stay in the result.
    const std::string open = "<wyExtension xmlns='" + kChatRoomProtoNs + "'>\t\t\t\t\t\t\t";
    const size_t start = xml.find(open);
    const size_t end = xml.find("\t\t\t\t\t\t</wyExtension>");
    // An envelope that does not match gives an empty string, so the comparison in the test fails
    // instead of substr throwing.
    if (start == std::string::npos || end == std::string::npos) return "";
    return xml.substr(start + open.size(), end - start - open.size());
  }

  FakeRuvClient* client = nullptr;
  CProto_Group* proto = nullptr;
  Received got;
};

TEST_F(ChatRoomProtoTest, Commands_WriteTheTemplatesByteForByte) {
  // The subject holds four characters that XML reserves, and each must come out as an entity. The
  // quote in c'@x matters most, since attributes are written in single quotes and a raw one would
  // end the value early.
  proto->createChatRoom(u"A<&>'B", u"d", {u"b@x", u"c'@x"}, true);
  EXPECT_EQ(Payload(),
            "\t\t\t<createChatRoom>\t\t\t\t<subject>A&lt;&amp;&gt;&apos;B</subject>\t\t\t\t"
            "<description>d</description>\t\t\t\t<inviteUsers><user jid='b@x'/>"
            "<user jid='c&apos;@x'/></inviteUsers>\t\t\t\t<applyAdmin>true</applyAdmin>\t\t\t"
            "</createChatRoom>");
  EXPECT_NE(client->iqs.back().xml.find("type='set' to='" + kChatRoomProtoService + "'"), std::string::npos);
  // Creating a room is sent with a limit of 40000 milliseconds.
  EXPECT_EQ(client->iqs.back().timeoutMs, 40000);

  ChatRoomUpdate u;
  u.RoomJid = u"r@" + Utf8ToCString(kChatRoomProtoService);
  u.Subject = u"s";
  // An empty description is still written, as an empty element, and not left out.
  u.Description = u"";
  u.InviteUsers = {u"n@x"};
  u.RemoveUsers = {u"o@x"};
  // The two rights get different values, so swapped fields would show up: 0 must be written as
  // false and 1 as true.
  u.CanInvite = 0;
  u.CanExit = 1;
  proto->updateChatRoom(u);
  EXPECT_EQ(Payload(),
            "\t\t\t\t<updateChatRoom>\t\t\t\t\t<chatRoom jid='r@" + kChatRoomProtoService +
                "'>\t\t\t\t\t\t<subject>s</subject>\t\t\t\t\t\t<description></description>"
                "\t\t\t\t\t\t<inviteUsers><user jid='n@x'/></inviteUsers>\t\t\t\t\t\t"
                "<removeUsers><user jid='o@x'/></removeUsers>\t\t\t\t\t\t<privileges>\t\t\t\t\t\t\t"
                "<isMemberInviteEnabled>false</isMemberInviteEnabled>\t\t\t\t\t\t\t"
                "<isMemberExitEnabled>true</isMemberExitEnabled>\t\t\t\t\t\t</privileges>"
                "\t\t\t\t\t</chatRoom>\t\t\t\t</updateChatRoom>");

  // These four commands take just a room JID, so one table of member pointers covers them. Their
  // spacing differs from command to command and is part of the expected text.
  struct Case {
    void (CProto_Group::*op)(const CString&);
    std::string expected;
  } cases[] = {
      {&CProto_Group::exitChatRoom,
       "<exitChatRoom>\t\t\xE3\x80\x80\xE3\x80\x80\t\t\t\t<chatRoom jid='r&amp;1' />\t\t\t\t\t\t"
       "</exitChatRoom>"},
      {&CProto_Group::delChatRoom,
       "<delChatRoom>\t\t\t\t\t  <chatRoom jid='r&amp;1' />\t\t\t\t\t  </delChatRoom>"},
      {&CProto_Group::applyAdmin,
       "<applyAdmin>\t\t\t\t\t  <chatRoom jid='r&amp;1' />\t\t\t\t\t  </applyAdmin>"},
      {&CProto_Group::giveUpAdmin,
       "<giveUpAdmin>\t\t\t\t\t\t\t<chatRoom jid='r&amp;1' />\t\t\t\t\t</giveUpAdmin>"},
  };
  // The '&' in the JID must become &amp; in the attribute of each command.
  for (const Case& c : cases) {
    (proto->*c.op)(u"r&1");
    EXPECT_EQ(Payload(), c.expected);
  }
}

TEST_F(ChatRoomProtoTest, GetById_SortsFullBareAndMissingRooms) {
  auto* seen = new AsyContext(7);
  // The times cover two cases: 0 for a room without a local copy, and 1700000000, which is
  // 2023-11-14T22:13:20Z, for a known one. The text always ends in .999 milliseconds here.
  proto->getById({{u"a@r", 0}, {u"b@r", 1700000000}, {u"c@r", 0}},
                 MakeDelegate(&got, &Received::Query), seen);
  const std::string earliest = U(CTimeToIsoText(0, 999));  // asks for the full record
  EXPECT_EQ(Payload(),
            "<getById><chatRoom jid='a@r'><localTimestamp>" + earliest +
                "</localTimestamp></chatRoom><chatRoom jid='b@r'><localTimestamp>"
                "2023-11-14T22:13:20.999Z</localTimestamp></chatRoom><chatRoom jid='c@r'>"
                "<localTimestamp>" + earliest + "</localTimestamp></chatRoom></getById>");
  // The answer sorts the three rooms: a@r has content and goes to Rooms, b@r is named but bare and
  // goes to Unchanged, and c@r is not named at all and goes to Missing.
  client->AnswerResult(0,
                       "<getById><chatRoom jid='a@r'><subject>S</subject><users><user "
                       "jid='x@d' role='admin'/><user jid='y@d' role='admin'/></users>"
                       "</chatRoom><chatRoom jid='b@r'/></getById>");
  ASSERT_EQ(got.answers, 1);
  EXPECT_EQ(got.query.Code, 0);
  ASSERT_EQ(got.query.Rooms.size(), 1u);
  EXPECT_EQ(got.query.Rooms[0].Id, u"a@r");
  EXPECT_EQ(got.query.Rooms[0].AdminId, u"y@d");  // the last admin wins
  EXPECT_EQ(got.query.Rooms[0].CanExit, 1);       // no privileges element
  EXPECT_EQ(got.query.Unchanged, std::vector<CString>{u"b@r"});
  EXPECT_EQ(got.query.Missing, std::vector<CString>{u"c@r"});
}

TEST_F(ChatRoomProtoTest, GetById_TimeOutAndErrorGiveCodeMinusOneAndEmptyLists) {
  // The first pass lets the request time out and the second answers it with an error. The size
  // minus one picks the request just sent.
  for (int i = 0; i < 2; ++i) {
    proto->getById({{u"a@r", 0}}, MakeDelegate(&got, &Received::Query), nullptr);
    if (i == 0) client->TimeOut(static_cast<int>(client->iqs.size()) - 1);
    if (i == 1) client->AnswerError(static_cast<int>(client->iqs.size()) - 1);
    EXPECT_EQ(got.query.Code, -1);
    EXPECT_TRUE(got.query.Rooms.empty() && got.query.Missing.empty() &&
                got.query.Unchanged.empty());
  }
  // got.query still holds the -1 of the first pass, so only this count proves that the second pass
  // called back as well.
  EXPECT_EQ(got.answers, 2);
  // Both ways of failing must also drop the waiting request, or it would stay in the list for
  // good.
  EXPECT_EQ(proto->PendingRequests(), 0u);
}

TEST_F(ChatRoomProtoTest, Pushes_ReadEveryKind) {
  // The rights hold "maybe" and "false" on purpose: in a created room an unknown word leaves the
  // right on, and "false" turns it off.
  Push("<createChatRoom><operator jid='a@example.org/uc'/><chatRoom jid='r@" + kChatRoomProtoService +
       "'><subject>S</subject><description>D</description><creationDate>2024-01-01T00:00:00.000Z"
       "</creationDate><modificationDate>2024-01-02T00:00:00.000Z</modificationDate><privileges>"
       "<isMemberInviteEnabled>maybe</isMemberInviteEnabled><isMemberExitEnabled>false"
       "</isMemberExitEnabled></privileges><users><user jid='a@example.org' role='admin'/>"
       "<user jid='b@example.org'/></users></chatRoom></createChatRoom>");
  EXPECT_EQ(got.created.Subject, u"S");
  EXPECT_EQ(got.created.CanInvite, 1);
  EXPECT_EQ(got.created.CanExit, 0);
  // 2024-01-01T00:00:00Z. The modification date is a day later, so mixing up the two elements
  // would fail here.
  EXPECT_EQ(got.created.CreateDate, 1704067200);
  EXPECT_EQ(got.created.Members.size(), 2u);
  Push("<updateChatRoom><operator jid='a@example.org/uc'/><chatRoom jid='r'><subject>N</subject>"
       "<privileges><isMemberExitEnabled>odd</isMemberExitEnabled></privileges><inviteUsers>"
       "<user jid='c@x'/></inviteUsers><removeUsers><user jid='b@x'/></removeUsers></chatRoom>"
       "</updateChatRoom>");
  // The resource "/uc" has been cut off, unlike the operator of the create push.
  EXPECT_EQ(got.update.Operator, u"a@example.org");
  // "odd" counts as on here, the same reading as for a created room.
  EXPECT_EQ(got.update.CanExit, 1);
  EXPECT_EQ(got.update.InviteUsers, std::vector<CString>{u"c@x"});
  EXPECT_EQ(got.update.RemoveUsers, std::vector<CString>{u"b@x"});
  Push("<removeChatRoom><operator jid='a@example.org/uc'/><chatRoom jid='r'/></removeChatRoom>");
  Push("<exitChatRoom><operator jid='b@example.org/uc'/><chatRoom jid='r'/></exitChatRoom>");
  Push("<delChatRoom><operator jid='a@example.org'/><chatRoom jid='r'/></delChatRoom>");
  // The same word "odd" is used again to show that this push reads the rights more strictly than
  // create and update do.
  Push("<applyAdmin><operator jid='b@example.org/uc'/><chatRoom jid='r'><privileges>"
       "<isMemberInviteEnabled>true</isMemberInviteEnabled><isMemberExitEnabled>odd"
       "</isMemberExitEnabled></privileges></chatRoom></applyAdmin>");
  EXPECT_EQ(got.admin.CanInvite, 1);
  EXPECT_EQ(got.admin.CanExit, 0);  // only "true" counts here
  Push("<giveUpAdmin><operator jid='b@example.org/uc'/><chatRoom jid='r'/></giveUpAdmin>");
  // One line per push, in sending order, proves that each kind reached its own event and no other.
  // Only the create line keeps the "/uc" of the operator.
  EXPECT_EQ(got.log, (std::vector<std::string>{"create a@example.org/uc", "update r",
                                               "remove a@example.org r", "exit b@example.org",
                                               "del r", "apply b@example.org",
                                               "giveup b@example.org"}));
}

TEST_F(ChatRoomProtoTest, Pushes_FromAnyoneButTheServiceOrOfAnotherNamespaceChangeNothing) {
  const std::string remove =
      "<removeChatRoom><operator jid='a@example.org'/><chatRoom jid='r'/></removeChatRoom>";
  // The log is checked once for the five pushes that must be ignored, so a single one getting
  // through fails the test.
  Push(remove, "bob@example.org/uc");                  // a plain user
  // The part after '@' is the service's own address, so comparing the domain alone would let a
  // room member's message through. A name before the '@' must rule the sender out.
  Push(remove, "r@" + kChatRoomProtoService + "/bob");              // a room member's message
  // The first label is right but the rest is not the login domain, so the whole address has to be
  // compared.
  Push(remove, "riduzezezozo.evil.org");               // another server's service
  Push(remove, kChatRoomProtoService, "http://zalvo.invalid/ruv/CHATROOM");  // case differs
  // Sender and namespace are right here; only the element name is unknown, and it is passed over
  // without an event.
  Push("<unknownPush/>");
  EXPECT_TRUE(got.log.empty());
  // The login domain itself and the service with a resource are both accepted, which makes the two
  // log lines expected below.
  Push(remove, "example.org");  // the server itself
  Push(remove, kChatRoomProtoService + "/x");
  EXPECT_EQ(got.log.size(), 2u);
}

}  // namespace
