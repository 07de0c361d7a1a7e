// The conference list: keys, look-ups of live conferences, merges and order.
#include <gtest/gtest.h>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/conf/CCtrl_Conf.h"
#include "telephony/conf/CData_Conf.h"
#include "telephony/conf/CProto_Conf.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"

namespace {

// Texts are compared as UTF-8 std::string, so the expected side can be a plain literal and a
// failed check prints readable text.
std::string U(const CString& s) { return CStringToUtf8(s); }

// Fields not set here keep ConfInfo's own defaults. Only the ordering test passes a begin time.
ConfInfo Conf(const char16_t* key, int serial, const char16_t* id, int state, int64_t begin = 0) {
  ConfInfo info;
  info.Key = key;
  info.SerialNumber = serial;
  info.ConferenceId = id;
  info.State = state;
  info.Begin = begin;
  return info;
}

// The one number serves as both SIP account and call number, and the tests find the member in
// Members under it. State and role are narrowed to uint8_t, so pass values from 0 to 255.
ConfMember Member(const char16_t* number, int state, int role = 1) {
  ConfMember m;
  m.SipAccount = number;
  m.CallNumber = number;
  m.State = uint8_t(state);
  m.Role = uint8_t(role);
  return m;
}

TEST(CData_Conf, Add_GuidForAnEmptyKeyAndTheFirstRecordKept) {
  CData_Conf data;
  // The generated key differs from run to run, so only its length is checked: 32 hex digits and 4
  // hyphens make 36.
  data.Add(Conf(u"", 1, u"a", 1));
  std::vector<ConfInfo> all;
  data.GetAll(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Key.GetLength(), 36);
  data.Add(Conf(u"k", 2, u"first", 1));
  // A second record under "k" must not overwrite the first, even though its serial number and
  // conference id differ.
  data.Add(Conf(u"k", 3, u"second", 1));
  ConfInfo got;
  ASSERT_EQ(data.Get(u"k", got), 1);
  EXPECT_EQ(U(got.ConferenceId), "first");
  EXPECT_EQ(data.Get(u"none", got), 0);
}

TEST(CData_Conf, LookUps_SkipConferencesThatAreOver) {
  CData_Conf data;
  // Neither record brings a key, so each is filed under its conference id. Serial 5 is in state 3
  // and counts as over, serial 6 is in state 2.
  data.ReplaceAll({Conf(u"", 5, u"met5", 3), Conf(u"", 6, u"met6", 2)});
  std::vector<ConfInfo> all;
  data.GetAll(all);
  EXPECT_EQ(all.size(), 2u);  // the ended one stays
  CString key;
  // The record for serial 5 is still in the list, so the skipping is done by the look-ups and not
  // by removing it from the data.
  EXPECT_EQ(data.FindBySerial(5, key), 0);
  EXPECT_EQ(data.FindBySipAccount(u"met5", key), 0);
  EXPECT_EQ(data.FindBySerial(6, key), 1);
  EXPECT_EQ(U(key), "met6");
  EXPECT_EQ(data.FindBySipAccount(u"met6", key), 1);
}

TEST(CData_Conf, GetAll_RunningFirstThenStateThenLaterBegin) {
  CData_Conf data;
  // Added as a, b, c, d but expected as d, b, c, a, so neither insertion order nor key order
  // passes. The two in state 2 lead, d before b because 20 is later than 10, then state 1, then
  // state 4.
  data.Add(Conf(u"a", 1, u"", 4));
  data.Add(Conf(u"b", 2, u"", 2, 10));
  data.Add(Conf(u"c", 3, u"", 1));
  data.Add(Conf(u"d", 4, u"", 2, 20));
  std::vector<ConfInfo> all;
  data.GetAll(all);
  std::vector<std::string> keys;
  for (const ConfInfo& c : all) keys.push_back(U(c.Key));
  EXPECT_EQ(keys, (std::vector<std::string>{"d", "b", "c", "a"}));
}

TEST(CData_Conf, MergeAttributes_NewSerialAddedUnderItsNumber) {
  CData_Conf data;
  ConfInfo info = Conf(u"", 77, u"met77", 1);
  // No stored record has serial 77, so the merge adds one. Its key is the serial number as text,
  // "77", and not the conference id as with ReplaceAll.
  data.MergeAttributes(info);
  ConfInfo got;
  ASSERT_EQ(data.Get(u"77", got), 1);
  EXPECT_EQ(U(got.ConferenceId), "met77");
  data.MergeAttributes(Conf(u"", 78, u"met78", 4));
  std::vector<ConfInfo> all;
  data.GetAll(all);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(data.Get(u"78", got), 0);  // an ended one gets a GUID key
}

TEST(CData_Conf, PushedMemberStateSurvivesRefreshedListsAndAttributes) {
  CData_Conf data;
  // The stored record stands for what pushes have already reported: member 200 in state 3 with
  // role 1.
  ConfInfo live = Conf(u"met1", 1, u"met1", 2);
  live.AddMember(Member(u"200", 3));
  live.Subject = u"old";
  data.Add(live);

  // The key is empty, so the record must be matched by what it shares with the stored one, the
  // serial number and the conference id. Member 200 arrives with older values, state 1 and role 0,
  // which must lose. Member 300 is new and must be added.
  ConfInfo attrs = Conf(u"", 1, u"met1", 0);
  attrs.Subject = u"new";
  attrs.AddMember(Member(u"200", 1, 0));
  attrs.AddMember(Member(u"300", 1));
  data.MergeAttributes(attrs);
  ConfInfo got;
  ASSERT_EQ(data.Get(u"met1", got), 1);
  EXPECT_EQ(U(got.Subject), "new");
  EXPECT_EQ(got.State, 2);  // the stored state stays
  EXPECT_EQ(got.Members.at(u"200").State, 3);
  EXPECT_EQ(got.Members.at(u"200").Role, 1);
  EXPECT_EQ(got.Members.size(), 2u);

  // ReplaceAll takes a whole new list, yet a member of a conference already held keeps its stored
  // state: 3 stays although the list says 1.
  ConfInfo listed = Conf(u"", 1, u"met1", 2);
  listed.AddMember(Member(u"200", 1));
  data.ReplaceAll({listed});
  ASSERT_EQ(data.Get(u"met1", got), 1);
  EXPECT_EQ(got.Members.at(u"200").State, 3);
}

TEST(CData_Conf, MergeQueryResult_RunningRecordUnderTheSerialWithChairmanAndContacts) {
  CData_Conf data;
  // The finder knows the SIP account "s1" only. The chairman's call number is "100", so finding
  // "u1" shows that the account is what gets looked up. An unknown account gives an empty contact
  // id.
  data.SetMemberFinder([](const CString& n) { return n == u"s1" ? CString(u"u1") : CString(); });
  // Stored under the conference id first, so that the merge has to move the record to the key "9"
  // and leave nothing under "met9".
  data.Add(Conf(u"met9", 9, u"met9", 1));
  ConfQueryResult q;
  q.Code = 0;
  q.SerialNumber = 9;
  q.ConferenceId = u"met9";
  q.Subject = u"S";
  // The server's 7 is kept apart in ServerState, while the record's own State becomes 2.
  q.State = 7;
  // Role 2 marks the chairman. The expected ChairmanNumber "100" appears nowhere in the result but
  // in this member.
  ConfMember chair = Member(u"100", 3, 2);
  chair.SipAccount = u"s1";
  q.Members[u"100"] = chair;
  q.Members[u"200"] = Member(u"200", 1);
  data.MergeQueryResult(q);
  ConfInfo got;
  EXPECT_EQ(data.Get(u"met9", got), 0);
  ASSERT_EQ(data.Get(u"9", got), 1);
  EXPECT_EQ(U(got.Key), "9");
  EXPECT_EQ(got.State, 2);
  EXPECT_EQ(got.ServerState, 7);
  EXPECT_EQ(U(got.ChairmanNumber), "100");
  EXPECT_EQ(U(got.Members.at(u"100").ContactId), "u1");
  EXPECT_EQ(U(got.Members.at(u"200").ContactId), "");

  // With no earlier record for serial 10, the same call adds one instead of re-keying.
  q.ConferenceId = u"met10";
  q.SerialNumber = 10;
  data.MergeQueryResult(q);
  EXPECT_EQ(data.Get(u"10", got), 1);
}

// The controller records a created conference and always answers its caller.
struct Created {
  std::vector<int> codes;
  // The record comes as a void pointer, so this handler fits only requests answered with a
  // ConfCreateResult. The code is copied out and the pointer is not kept.
  void On(AsyContext*, void* r) { codes.push_back(static_cast<ConfCreateResult*>(r)->Code); }
};

TEST(CCtrl_Conf, CreateConference_RecordsTheAnswerAndAnswersTheCaller) {
  // The registry is shared by the whole process, so it is emptied before and after the test to
  // keep modules from leaking between tests.
  ModuleRegistry::ResetForTests();
  RegisterModule<IRuvClient, FakeRuvClient>();
  RegisterModule<ICtrl_UserSession, FakeUserSession>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<ICtrl_Conf, CCtrl_Conf>();
  RegisterModule<IData_Conf, CData_Conf>();
  RegisterModule<IProto_Conf, CProto_Conf>();
  InitAllModules();
  GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
  int refreshed = 0;
  // The lambda holds a reference to the local counter, which lives past UninitAllModules at the
  // end of the test.
  CCtrl_Conf::Instance()->SetListRefresher([&] { ++refreshed; });
  Created created;
  ConfInfo info;
  info.Type = 1;
  // Both requests are out before either is answered, so the controller must keep their callers
  // apart. The indexes 0 and 1 given to the client below pick them in sending order.
  GetModule<ICtrl_Conf>()->CreateConference(info, MakeDelegate(&created, &Created::On),
                                            new AsyContext());
  GetModule<ICtrl_Conf>()->CreateConference(info, MakeDelegate(&created, &Created::On),
                                            new AsyContext());
  FakeRuvClient* client = FakeRuvClient::Instance();
  client->AnswerResult(0,
                       "<createConference><serialNumber>3</serialNumber><conferenceId>met3"
                       "</conferenceId></createConference>");
  client->AnswerError(1);
  // The refused request still reaches its caller, with -1, but only the successful one refreshes
  // the list.
  EXPECT_EQ(created.codes, (std::vector<int>{0, -1}));
  EXPECT_EQ(refreshed, 1);
  ConfInfo got;
  ASSERT_EQ(GetModule<IData_Conf>()->Get(u"met3", got), 1);
  EXPECT_EQ(got.SerialNumber, 3);
  EXPECT_EQ(got.State, 1);
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

}  // namespace

namespace {

// A running conference re-keyed by its query (serial number) keeps that key when the
// server's list is read again, so that its open window still finds it by the key.
TEST(CData_Conf, ReplaceAll_AConferenceAlreadyHeldKeepsItsKeyAndMemberStates) {
  CData_Conf data;
  ConfQueryResult q;
  q.Code = 0;
  q.SerialNumber = 41;
  q.ConferenceId = u"met41";
  q.Subject = u"S";
  q.Members[u"200"] = Member(u"200", 3);
  // With no record held yet, the query result creates one under the serial number, "41".
  data.MergeQueryResult(q);
  ConfInfo got;
  ASSERT_EQ(data.Get(u"41", got), 1);
  ConfInfo listed = Conf(u"", 41, u"met41", 2);
  listed.AddMember(Member(u"200", 1));
  // Serial 41 is matched to the held record and stays under "41", serial 42 is new and goes under
  // "met42". The final count of 2 shows that 41 was not stored a second time under "met41".
  data.ReplaceAll({listed, Conf(u"", 42, u"met42", 1)});
  ASSERT_EQ(data.Get(u"41", got), 1);
  EXPECT_EQ(got.Members.at(u"200").State, 3);
  EXPECT_EQ(data.Get(u"met42", got), 1) << "a new one is keyed by its conference id";
  std::vector<ConfInfo> all;
  data.GetAll(all);
  EXPECT_EQ(all.size(), 2u);
}

}  // namespace
