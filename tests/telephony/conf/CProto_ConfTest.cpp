// The conference requests as they go out, the answers and pushes as they are read.
#include <gtest/gtest.h>

#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/conf/CProto_Conf.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"

namespace {

std::string CProto_ConfU(const CString& s) { return CStringToUtf8(s); }

// Keeps the last answer record of each kind.
struct Answers {
  // Counted over all kinds of answer together, so a test can see that a request was answered
  // exactly once.
  int calls = 0;
  ConfCodeResult code;
  ConfCreateResult create;
  ConfAttributesResult attributes;
  ConfListResult list;
  ConfCountResult count;
  ConfQueryResult query;
  ConfControlResult control;
  // The comma operator binds weaker than the assignment, so the count goes up first and then the
  // whole record is copied. As with the other handlers, the cast is unchecked: each must be passed
  // to a request that answers with its record type.
  void Code(AsyContext*, void* r) { ++calls, code = *static_cast<ConfCodeResult*>(r); }
  void Create(AsyContext*, void* r) { ++calls, create = *static_cast<ConfCreateResult*>(r); }
  void Attributes(AsyContext*, void* r) {
    ++calls, attributes = *static_cast<ConfAttributesResult*>(r);
  }
  void List(AsyContext*, void* r) { ++calls, list = *static_cast<ConfListResult*>(r); }
  void Count(AsyContext*, void* r) { ++calls, count = *static_cast<ConfCountResult*>(r); }
  void Query(AsyContext*, void* r) { ++calls, query = *static_cast<ConfQueryResult*>(r); }
  void Control(AsyContext*, void* r) { ++calls, control = *static_cast<ConfControlResult*>(r); }
};

// Events arrive by value and are stored as copies, so the tests can read them after the push has
// been handled.
struct Pushes {
  std::vector<ConfStateEvent> states;
  std::vector<ConfMemberStateEvent> members;
  std::vector<std::pair<std::string, std::string>> syncs;
  void State(ConfStateEvent e) { states.push_back(e); }
  void Member(ConfMemberStateEvent e) { members.push_back(e); }
  void Sync(CString id, CString from) { syncs.emplace_back(CProto_ConfU(id), CProto_ConfU(from)); }
};

// Each test drives the real protocol module through a fake client: a request goes out through
// proto and is read back from the client's list, an answer or push is fed in through the client
// and lands in answers or pushes.
class ProtoConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program runs: line ends inside texts are kept.
    TiXmlBase::SetCondenseWhiteSpace(false);
    // Registered modules outlive a test unless they are cleared, so the registry is emptied here
    // as well as in TearDown.
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_Conf, CProto_Conf>();
    InitAllModules();
    // The login data belongs to a module, so it can be filled only once the modules exist. The
    // domain leads to the service address "cti.example.org" that the tests expect, and the full
    // JID is the sender of the sync message.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    login.BareJid = u"alice@example.org";
    login.FullJid = u"alice@example.org/uc";
    // The pointers are fetched again for each test, since TearDown takes the modules down.
    client = FakeRuvClient::Instance();
    proto = CProto_Conf::Instance();
    // The delegates point at a fixture member, which still exists while TearDown stops the
    // modules.
    proto->OnConferenceState.Connect(MakeDelegate(&pushes, &Pushes::State));
    proto->OnConferenceMemberState.Connect(MakeDelegate(&pushes, &Pushes::Member));
    proto->OnCheckConfSync.Connect(MakeDelegate(&pushes, &Pushes::Sync));
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // All requests of a test share one Answers object. The handler chosen here decides which record
  // type the answer is cast to, so it has to match the request.
  ResultDelegate On(void (Answers::*handler)(AsyContext*, void*)) {
    return MakeDelegate(&answers, handler);
  }
  // The sender and the event are pasted in as they are. The sender stands between single quotes
  // and must not contain one, and the event must be well-formed XML with its own escaping done.
  void Push(const std::string& event, const std::string& from = "cti.example.org") {
    client->Deliver("<message type='normal' from='" + from +
                    "'><wyEvent xmlns='http://zalvo.invalid/ruv/cti'>" + event +
                    "</wyEvent></message>");
  }
  // At least one request must have been sent, because back() on an empty list is undefined. The
  // result refers to the latest entry, so read it before sending the next request.
  const std::string& LastIq() const { return client->iqs.back().xml; }

  FakeRuvClient* client = nullptr;
  CProto_Conf* proto = nullptr;
  Answers answers;
  Pushes pushes;
};

// SIP account and call number are given separately, so a payload shows which of the two went into
// which attribute. The email is left unset and is expected as an empty attribute.
ConfMember CProto_ConfMember(const char16_t* sip, const char16_t* number, const char16_t* name) {
  ConfMember m;
  m.SipAccount = sip;
  m.CallNumber = number;
  m.Name = name;
  return m;
}

TEST_F(ProtoConfTest, CreateConference_ChairmanFirstAndEveryTextEscaped) {
  ConfInfo info;
  // The subject holds an ampersand, an apostrophe and double quotes, and the name "Bo<b>" adds the
  // angle brackets. Together they cover the five characters that XML escapes.
  info.Subject = u"R&D's \"plan\"";
  info.Type = 1;
  info.ChairmanIn2Active = 1;
  // The chairman is named by number and is added last below, so appearing first in the payload
  // takes a deliberate reordering. The others follow in the order 100, 200.
  info.ChairmanNumber = u"300";
  info.AddMember(CProto_ConfMember(u"100", u"100", u"Ann"));
  info.AddMember(CProto_ConfMember(u"200", u"200", u"Bo<b>"));
  info.AddMember(CProto_ConfMember(u"300", u"300", u"Chair"));
  proto->CreateConference(info, On(&Answers::Create), new AsyContext());
  const std::string& xml = LastIq();
  EXPECT_NE(xml.find("<iq type='set' to='cti.example.org'>"), std::string::npos);
  EXPECT_NE(xml.find("xmlns='http://zalvo.invalid/ruv/cti'"), std::string::npos);
  EXPECT_NE(xml.find("<subject>R&amp;D&apos;s &quot;plan&quot;</subject>"), std::string::npos);
  EXPECT_NE(xml.find("<chairmanIn2Active>true</chairmanIn2Active>"), std::string::npos);
  EXPECT_NE(xml.find("<isRecord>false</isRecord>"), std::string::npos);
  // Neither the recording flag nor the duration was set, so false and 30 come from the defaults.
  EXPECT_NE(xml.find("<duration>30</duration>"), std::string::npos);
  // The white space is part of the check. It differs between the chairman's element and the ones
  // after it, so the two cannot be built from one shared format text without changing what is
  // sent.
  const std::string chair =
      "<participators><participator\t\t\t\t\tsipAccount='300' callNumber='300' name='Chair' "
      "email=''/><participator\t\t\t\t\t\t\t\t\t   sipAccount='100'";
  EXPECT_NE(xml.find(chair), std::string::npos) << xml;
  EXPECT_LT(xml.find("'100'"), xml.find("name='Bo&lt;b&gt;'"));

  // The request is found by a piece of its text, and the index returned tells the client which one
  // to answer.
  client->AnswerResult(client->Find("createConference"),
                       "<createConference><serialNumber>42</serialNumber><conferenceId>met42"
                       "</conferenceId><chatRoomId>r1</chatRoomId></createConference>");
  EXPECT_EQ(answers.create.Code, 0);
  EXPECT_EQ(answers.create.SerialNumber, 42);
  EXPECT_EQ(CProto_ConfU(answers.create.ConferenceId), "met42");
  EXPECT_EQ(CProto_ConfU(answers.create.ChatRoomId), "r1");
}

TEST_F(ProtoConfTest, RequestPayloads_AsTheServiceReadsThem) {
  // Each case pairs a request with the iq type and the exact payload, tabs included. The request
  // is held in a function, so it is sent inside the loop and LastIq() then belongs to that case.
  // These requests all go out as "get", even those that change a conference, while
  // createConference uses "set".
  const struct {
    std::function<void()> send;
    std::string type, payload;
  } cases[] = {
      {[&] { proto->QueryConferenceAttibutes(7, On(&Answers::Attributes), new AsyContext()); },
       "get",
       "<queryConferenceAttibutes>\t\t\t\t\t  <serialNumber>7</serialNumber>\t\t\t\t\t  "
       "</queryConferenceAttibutes>"},
      {[&] { proto->QueryConf(0, 20, On(&Answers::List), new AsyContext()); }, "get",
       "<queryConf>\t\t\t\t\t  <startIndex>0</startIndex>\t\t\t\t\t  <number>20</number>"
       "\t\t\t\t\t  </queryConf>"},
      {[&] {
         // MinLocalDateTime() means "not set". With both ends unset the element is written empty,
         // without time elements.
         proto->QueryConfCount(MinLocalDateTime(), MinLocalDateTime(), On(&Answers::Count),
                               new AsyContext());
       },
       "get", "<queryConfCount></queryConfCount>"},
      {[&] { proto->QueryConferenceBySipAccount(u"met'1", On(&Answers::Query), new AsyContext()); },
       "get",
       "<queryConference>\t\t\t\t\t\t<conferenceSipAccount>met&apos;1</conferenceSipAccount>"
       "\t\t\t\t\t  </queryConference>"},
      {[&] { proto->QueryConferenceBySerial(9, On(&Answers::Query), new AsyContext()); }, "get",
       "<queryConference>\t\t\t\t\t\t<serialNumber>9</serialNumber>\t\t\t\t\t\t"
       "<conferenceSipAccount/>\t\t\t\t\t</queryConference>"},
      {[&] { proto->QueryControlAttributes(3, On(&Answers::Control), new AsyContext()); }, "get",
       "<queryControlAttributes>\t\t\t\t\t  <serialNumber>3</serialNumber>\t\t\t\t\t  "
       "</queryControlAttributes>"},
      {[&] {
         // The pairs are given with ConfMute first but are written in key order, so ConfLock
         // leads. Each pair becomes a key=value line ended by a carriage return and a line feed,
         // and the value "0&" is escaped to "0&amp;".
         proto->ControlConference(3, {{u"ConfMute", u"1"}, {u"ConfLock", u"0&"}},
                                  On(&Answers::Code), new AsyContext());
       },
       "get",
       "<controlConference>\t\t\t<serialNumber>3</serialNumber>\t\t\t<attibutes>ConfLock=0&amp;"
       "\r\nConfMute=1\r\n</attibutes>\t\t</controlConference>"},
      {[&] { proto->DelConference(5, On(&Answers::Code), new AsyContext()); }, "get",
       "<delConference><serialNumber>5</serialNumber></delConference>"},
      {[&] {
         // The apostrophe matters here because the attributes are written in single quotes:
         // unescaped, it would end the name early and break the XML.
         proto->AddParticipator(5, CProto_ConfMember(u"s", u"n", u"a'b"), On(&Answers::Code),
                                new AsyContext());
       },
       "get",
       "<addParticipator>\t\t\t<serialNumber>5</serialNumber>\t\t\t<participator sipAccount='s' "
       "callNumber='n' name='a&apos;b' email=''/>\t\t</addParticipator>"},
      {[&] { proto->RemoveParticipator(5, 11, On(&Answers::Code), new AsyContext()); }, "get",
       "<removeParticipator>\t\t\t<serialNumber>5</serialNumber>\t\t\t<participator id='11'/>"
       "\t\t</removeParticipator>"},
      {[&] {
         // The member's fields are used in an unusual way. Its SipAccount, "old", is sent as the
         // old call number and its CallNumber, "new", as the new one. The real SIP account is the
         // separate argument "sip".
         proto->UpdateParticipator(5, u"sip", CProto_ConfMember(u"old", u"new", u"N"), On(&Answers::Code),
                                   new AsyContext());
       },
       "get",
       "<updateParticipator>\t\t\t<serialNumber>5</serialNumber>\t\t\t<participator "
       "sipAccount='sip' oldCallNumber='old' newCallNumber='new' name='N' email=''/>\t\t\t"
       "</updateParticipator>"},
      {[&] {
         // Each pair is the SIP account followed by the call number. One request carries the whole
         // list, with one participator element for each pair.
         proto->DelParticipator(5, {{u"a", u"1"}, {u"b", u"2"}}, On(&Answers::Code),
                                new AsyContext());
       },
       "get",
       "<delParticipator>\t\t\t<serialNumber>5</serialNumber>\t\t\t<participators>\t\t\t\t"
       "<participator sipAccount='a' callNumber='1'/><participator sipAccount='b' "
       "callNumber='2'/>\t\t\t</participators>\t\t</delParticipator>"},
      {[&] { proto->ModifyParticipator(5, 11, 0, u"Cy", On(&Answers::Code), new AsyContext()); },
       "get",
       "<modifyParticipator>\t\t\t<serialNumber>5</serialNumber>\t\t\t<participator id='11' "
       "role='0' name='Cy' />\t\t</modifyParticipator>"},
      {[&] { proto->Callback(5, u"200", u"Bo", u"b@x", On(&Answers::Code), new AsyContext()); },
       "get",
       "<callback>\t\t\t\t\t  <serialNumber>5</serialNumber>\t\t\t\t\t  <callbackPhone>200"
       "</callbackPhone>\t\t\t\t\t  <displayName>Bo</displayName>\t\t\t\t\t  <email>b@x</email>"
       "\t\t\t\t\t  </callback>"},
  };
  for (const auto& c : cases) {
    c.send();
    const std::string& xml = LastIq();
    // The address is built from the login domain, "example.org" with "cti." in front, and is the
    // same for every request.
    EXPECT_NE(xml.find("<iq type='" + c.type + "' to='cti.example.org'>"), std::string::npos);
    EXPECT_NE(xml.find(c.payload), std::string::npos) << c.payload << "\n in " << xml;
    // In milliseconds, so each request waits 40 seconds for its answer.
    EXPECT_EQ(client->iqs.back().timeoutMs, 40000);
  }
}

TEST_F(ProtoConfTest, QueryConfCount_WritesOnlyTheSetTimes) {
  // Only the start is set, so the end must leave no element behind. The expected text is made with
  // the same conversion routine, which keeps the check independent of the time zone of the
  // machine.
  const Poco::LocalDateTime start(2026, 3, 1, 8, 0, 0);
  proto->QueryConfCount(start, MinLocalDateTime(), On(&Answers::Count), new AsyContext());
  const std::string& xml = LastIq();
  EXPECT_NE(xml.find("<queryConfCount><startTime>" + CProto_ConfU(LocalDateTimeToIsoText(start)) +
                     "</startTime></queryConfCount>"),
            std::string::npos)
      << xml;
  client->AnswerResult(0, "<queryConfCount><count>12</count></queryConfCount>");
  EXPECT_EQ(answers.count.Code, 0);
  EXPECT_EQ(answers.count.Count, 12);
}

TEST_F(ProtoConfTest, EveryRequestAnswersOnceOnErrorTimeOutOrMissingElement) {
  // The indexes 0, 1 and 2 follow the sending order, since answered requests stay in the client's
  // list. The count must rise by exactly one each time: a missing answer would leave the caller
  // waiting, a second one would complete it twice.
  proto->DelConference(5, On(&Answers::Code), new AsyContext());
  client->AnswerError(0);
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.code.Code, -1);

  proto->QueryConf(0, 20, On(&Answers::List), new AsyContext());
  client->TimeOut(1);
  EXPECT_EQ(answers.calls, 2);
  EXPECT_EQ(answers.list.Code, -1);

  proto->QueryConferenceBySerial(1, On(&Answers::Query), new AsyContext());
  // The answer is a valid result, but it lacks the queryConference element. That counts as a
  // failure and not as an empty conference.
  client->AnswerResult(2, "<somethingElse/>");
  EXPECT_EQ(answers.calls, 3);
  EXPECT_EQ(answers.query.Code, -1);

  // Not sent at all: answered at once.
  client->refuseIqs = true;
  // The client refuses to send, so no answer can come later and the handler must run before this
  // call returns. The code was already -1 from the first request, so the count going from 3 to 4
  // is the real proof.
  proto->DelConference(5, On(&Answers::Code), new AsyContext());
  EXPECT_EQ(answers.calls, 4);
  EXPECT_EQ(answers.code.Code, -1);
}

TEST_F(ProtoConfTest, AttributesAnswer_FillsFieldsByNameAndMembersFromTheList) {
  // The answer is a list of named values whose names often differ from the fields they fill:
  // IsAutoCall goes to CallType, MasterAccessedEnable to ChairmanIn2Active and RUVGroupID to
  // ChatRoomId. The unknown name must be passed over without spoiling the rest.
  proto->QueryConferenceAttibutes(7, On(&Answers::Attributes), new AsyContext());
  client->AnswerResult(
      0,
      "<queryConferenceAttibutes><attibutes>"
      "<att name='ConfSeq'>7</att><att name='ConfID'>met7</att><att name='ConfType'>2</att>"
      "<att name='IsAutoCall'>1</att><att name='StartTime'>20260301</att>"
      "<att name='Duration'>45</att><att name='NotifyType'>3</att>"
      "<att name='PreNotifyTime'>15</att><att name='MasterAccessedEnable'>1</att>"
      "<att name='MasterPassword'>mp</att><att name='MemberPasswordEnable'>1</att>"
      "<att name='MemberPassword'>pp</att><att name='RUVGroupID'>room</att>"
      "<att name='Unknown'>x</att>"
      "<att name='MemberList'>s1,100,Ann,a@x;s2,200,Bo,;</att>"
      "</attibutes></queryConferenceAttibutes>");
  const ConfInfo& info = answers.attributes.Info;
  EXPECT_EQ(answers.attributes.Code, 0);
  EXPECT_EQ(info.SerialNumber, 7);
  EXPECT_EQ(CProto_ConfU(info.ConferenceId), "met7");
  EXPECT_EQ(info.Type, 2);
  EXPECT_EQ(CProto_ConfU(info.Subject), "未命名会议");  // no "Theme": the default stays
  EXPECT_EQ(info.CallType, 1);
  // The start time is kept as the text that was received.
  EXPECT_EQ(CProto_ConfU(info.StartTime), "20260301");
  EXPECT_EQ(info.Duration, 45);
  EXPECT_EQ(info.Notify, 3);
  EXPECT_EQ(info.PreNotifyTime, 15);
  EXPECT_EQ(info.ChairmanIn2Active, 1);
  EXPECT_EQ(CProto_ConfU(info.ChairmanPassword), "mp");
  EXPECT_EQ(info.MemberPasswordEnable, 1);
  EXPECT_EQ(CProto_ConfU(info.ParticipatorPassword), "pp");
  EXPECT_EQ(CProto_ConfU(info.ChatRoomId), "room");
  // Members are separated by semicolons and their fields by commas, in the order SIP account,
  // number, name, email. "s1,100,Ann,a@x" is therefore filed under "100" with the account "s1".
  // Bo's email is empty, and the semicolon at the end must not add a third, empty member.
  ASSERT_EQ(info.Members.size(), 2u);
  EXPECT_EQ(CProto_ConfU(info.Members.at(u"100").Email), "a@x");
  EXPECT_EQ(CProto_ConfU(info.Members.at(u"200").SipAccount), "s2");
}

TEST_F(ProtoConfTest, ListAnswer_StatusRolesAndChairman) {
  proto->QueryConf(0, 20, On(&Answers::List), new AsyContext());
  // The list uses its own numbers, which are translated: status 7 becomes state 4 while 2 stays 2,
  // role 1 becomes 2 for the chairman and role 0 becomes 1. Both call numbers appear twice, to
  // show which entry wins when the map key is the same.
  client->AnswerResult(
      0,
      "<queryConf>"
      "<conference><confId>a</confId><serialNumber>1</serialNumber><status>7</status>"
      "<theme>T</theme><duration>20</duration><startTime>2026-03-01T08:00:00.000Z</startTime>"
      "<participators><participator sipAccount='s1' callNumber='100' role='0'/>"
      "<participator sipAccount='s9' callNumber='100' role='1'/>"
      "<participator sipAccount='s2' callNumber='200' role='0'/>"
      "<participator sipAccount='s3' callNumber='200' role='0'/></participators></conference>"
      "<conference><confId>b</confId><status>2</status></conference>"
      "</queryConf>");
  ASSERT_EQ(answers.list.List.size(), 2u);
  const ConfInfo& a = answers.list.List[0];
  EXPECT_EQ(a.State, 4);
  // The second conference has only an id and a status. It is still listed, with the missing
  // elements left out of account.
  EXPECT_EQ(answers.list.List[1].State, 2);
  EXPECT_EQ(CProto_ConfU(a.Subject), "T");
  EXPECT_EQ(a.Duration, 20);
  // Seconds since 1970 for 08:00 UTC on 1 March 2026. The "Z" in the text has to be honoured: read
  // as local time, the value would shift with the machine's time zone.
  EXPECT_EQ(a.Begin, 1772352000);
  // No element names the chairman, so the number is taken from the participator with role 1.
  EXPECT_EQ(CProto_ConfU(a.ChairmanNumber), "100");
  EXPECT_EQ(CProto_ConfU(a.Members.at(u"100").SipAccount), "s9");  // the chairman replaces
  EXPECT_EQ(a.Members.at(u"100").Role, 2);
  EXPECT_EQ(CProto_ConfU(a.Members.at(u"200").SipAccount), "s2");  // others only when new
  EXPECT_EQ(a.Members.at(u"200").Role, 1);
}

TEST_F(ProtoConfTest, QueryAnswer_TakesRolesAsTheyAre) {
  // Unlike the list answer, this one already uses the stored numbering. Role 1 stays 1 here, where
  // the list would turn it into the chairman's 2, so the two readers must not share that
  // translation.
  proto->QueryConferenceBySipAccount(u"met1", On(&Answers::Query), new AsyContext());
  client->AnswerResult(
      0,
      "<queryConference><serialNumber>4</serialNumber><type>1</type><state>2</state>"
      "<conferenceId>met1</conferenceId><subject>S</subject><chairman>100</chairman>"
      "<chatRoomId>r</chatRoomId><participators>"
      "<participator id='1' role='2' state='3' sipAccount='s1' callNumber='100' name='A'/>"
      "<participator id='2' role='1' state='1' sipAccount='s2' callNumber='200' name='B'/>"
      "</participators></queryConference>");
  const ConfQueryResult& q = answers.query;
  EXPECT_EQ(q.Code, 0);
  EXPECT_EQ(q.SerialNumber, 4);
  EXPECT_EQ(q.Type, 1);
  EXPECT_EQ(q.State, 2);
  // Here the chairman comes as text in an element of its own.
  EXPECT_EQ(CProto_ConfU(q.Chairman), "100");
  EXPECT_EQ(q.Members.at(u"200").Role, 1);
  EXPECT_EQ(q.Members.at(u"100").State, 3);
  EXPECT_EQ(q.Members.at(u"200").Id, 2);
}

TEST_F(ProtoConfTest, ControlAnswer_ReadsKeyValueLinesInKeyOrder) {
  proto->QueryControlAttributes(3, On(&Answers::Control), new AsyContext());
  // Lines in the answer end in a line feed alone, whereas the control request writes a carriage
  // return as well. The white space setting in SetUp matters here: condensed, the line ends would
  // be lost and the pairs would run together. The last line end must not produce an empty pair.
  client->AnswerResult(0,
                       "<queryControlAttributes><attibutes>ConfMute=1\nConfLock=0\n"
                       "</attibutes></queryControlAttributes>");
  using V = std::vector<std::pair<CString, CString>>;
  // ConfMute was sent first, so the order shows the sorting by key. The extra parentheses keep the
  // commas inside the braces from being read as separate macro arguments.
  EXPECT_EQ(answers.control.Values, (V{{u"ConfLock", u"0"}, {u"ConfMute", u"1"}}));
}

TEST_F(ProtoConfTest, StatePush_ReadsAttributes) {
  // The event mixes two forms: id, serial number and state are elements, while theme and times are
  // key=value lines in one text. A key that is absent, as PreNotifyTime is, leaves its field
  // empty.
  Push(
      "<conferenceState><conferenceId>met1</conferenceId><serialNumber>4</serialNumber>"
      "<state>5</state><attibutes>Theme=Weekly\nStartTime=0900\n</attibutes>"
      "</conferenceState>");
  ASSERT_EQ(pushes.states.size(), 1u);
  EXPECT_EQ(pushes.states[0].SerialNumber, 4);
  EXPECT_EQ(pushes.states[0].State, 5);
  EXPECT_EQ(CProto_ConfU(pushes.states[0].Theme), "Weekly");
  EXPECT_EQ(CProto_ConfU(pushes.states[0].StartTime), "0900");
  EXPECT_EQ(CProto_ConfU(pushes.states[0].PreNotifyTime), "");
}

TEST_F(ProtoConfTest, MemberPush_AttributesFromTheParticipators) {
  // One member is described by two participator elements. The number comes from the first, and the
  // id, role, account and name from the second. The empty sipAccount in the first must not win
  // over "s2".
  Push(
      "<conferenceMemberState><serialNumber>4</serialNumber><conferenceId>met1</conferenceId>"
      "<onlineCount>2</onlineCount><participator sipAccount='' callNumber='200'/>"
      "<participator id='9' role='1' sipAccount='s2' name='Bo'/></conferenceMemberState>");
  // Leaves out the state, the role and the account, to show that a missing state is read as 0 and
  // the push is still delivered.
  Push(
      "<conferenceMemberState><serialNumber>4</serialNumber>"
      "<participator id='9' callNumber='200'/></conferenceMemberState>");
  ASSERT_EQ(pushes.members.size(), 2u);
  const ConfMember& m = pushes.members[0].Member;
  EXPECT_EQ(m.Id, 9);
  EXPECT_EQ(m.Role, 1);
  EXPECT_EQ(CProto_ConfU(m.SipAccount), "s2");
  EXPECT_EQ(CProto_ConfU(m.CallNumber), "200");
  EXPECT_EQ(CProto_ConfU(m.Name), "Bo");
  EXPECT_EQ(CProto_ConfU(pushes.members[0].OnlineCount), "2");
  EXPECT_EQ(pushes.members[1].Member.State, 0);  // no "state" attribute
}

TEST_F(ProtoConfTest, Pushes_OnlyFromTheConferenceService) {
  const std::string member =
      "<conferenceMemberState><serialNumber>4</serialNumber>"
      "<participator id='9' state='5' callNumber='200'/></conferenceMemberState>";
  // In turn: a user's address, the bare login domain, a host with the right first label in another
  // domain, a longer host that merely begins with the service address, and no sender. Only a
  // comparison of the whole address turns all of them down, a prefix test would not.
  for (const char* from :
       {"bob@example.org/uc", "example.org", "cti.evil.org", "cti.example.org.evil.org", ""}) {
    Push(member, from);
    Push("<conferenceState><serialNumber>4</serialNumber><state>1</state></conferenceState>", from);
  }
  // The sender is right this time, but the namespace of the event is another one.
  client->Deliver("<message from='cti.example.org'><wyEvent xmlns='http://zalvo.invalid/ruv/x'>" +
                  member + "</wyEvent></message>");
  // Right sender and right namespace, but an element that the protocol does not know.
  Push("<somethingElse/>");
  EXPECT_TRUE(pushes.members.empty());
  EXPECT_TRUE(pushes.states.empty());
  // A resource after the slash is allowed. The payload is the one ignored above, so the sender
  // alone made the difference.
  Push(member, "cti.example.org/any");
  EXPECT_EQ(pushes.members.size(), 1u);
}

TEST_F(ProtoConfTest, CheckConfSync_SentAsMessageAndReceivedWithTheSender) {
  // Goes out as a plain message and not as an iq, so it is found in sentXml, and there is no
  // answer to wait for.
  proto->CheckConfSync(u"s<1>");
  ASSERT_EQ(client->sentXml.size(), 1u);
  const std::string xml = CProto_ConfU(client->sentXml[0]);
  EXPECT_NE(xml.find("<message from='alice@example.org/uc' to='cti.example.org' type='normal'>"),
            std::string::npos);
  EXPECT_NE(xml.find("<checkConfSync>\t\t\t\t\t  <id>s&lt;1&gt;</id>"), std::string::npos);
  // The handler gets the sender without its resource: "cti.example.org/x" arrives as
  // "cti.example.org".
  Push("<checkConfSync><id>77</id></checkConfSync>", "cti.example.org/x");
  ASSERT_EQ(pushes.syncs.size(), 1u);
  EXPECT_EQ(pushes.syncs[0], (std::pair<std::string, std::string>{"77", "cti.example.org"}));
}

}  // namespace
