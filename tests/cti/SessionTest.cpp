// The CTI session against a raw loopback peer: login and keep-alive bytes, every
// request's route, codes and body, the dispatch of every acknowledgement and
// notification to its listener operation, entry counts checked against the body,
// and the three-party agent.
#include <Poco/MD5Engine.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "cti/VmtCti.h"
#include "cti/VmtCtiAgent.h"
#include "cti/VmtCtiW.h"
#include "cti/VmtFrame.h"
#include "tests/cti/RawPeer.h"
#include "tests/cti/RecordingListener.h"
#include "tests/support/CaseName.h"
#include "tests/support/WaitUntil.h"

namespace {

// An MD5 digest is 32 hex digits; the first 15 are kept so that, with a closing NUL, they fill the
// 16-byte digest field of a login body. Callers pass the user and password joined by an
// underscore, as in "8001_secret".
std::string Digest15(const std::string& text) {
  Poco::MD5Engine md5;
  md5.update(text);
  return Poco::DigestEngine::digestToHex(md5.digest()).substr(0, 15);
}

// Builds the bytes of a fixed-width text field as they stand on the wire. At most width - 1
// characters are taken, so the field ends in a NUL even for long text: "8001" at width 48 gives 4
// characters and 44 NULs.
std::string Field(const std::string& text, size_t width) {
  std::string f = text.substr(0, width - 1);
  f.resize(width, '\0');
  return f;
}

// One packet taken apart. The two route names keep their full 32 bytes with the NUL padding, so
// compare them through CStr.
struct Sent {
  std::string source, destination;
  int kind, seq, mainCode, subCode;
  std::string body;
};

// Undoes the stuffing and cuts the payload at fixed offsets: source at 0, destination at 36, kind
// at 72, sequence at 73, main code at 75, sub code at 76, body from 77 on. The 4 bytes after each
// route name are skipped. The frame must unstuff to at least 77 bytes, because nothing here checks
// its length.
Sent Parse(const std::string& frame) {
  const std::string p = RawPeer::Unstuff(frame);
  Sent s;
  s.source = p.substr(0, 32);
  s.destination = p.substr(36, 32);
  s.kind = static_cast<unsigned char>(p[72]);
  // The sequence is little-endian: bytes 08 07 give 0x0708. The casts to unsigned char matter
  // where char is signed, since a byte such as 0x83 would otherwise widen to a negative number.
  s.seq = static_cast<unsigned char>(p[73]) | (static_cast<unsigned char>(p[74]) << 8);
  s.mainCode = static_cast<unsigned char>(p[75]);
  s.subCode = static_cast<unsigned char>(p[76]);
  s.body = p.substr(77);
  return s;
}

// Without a NUL in the field, find returns npos and the whole field comes back, so a field filled
// to its last byte is still compared in full.
std::string CStr(const std::string& field) { return field.substr(0, field.find('\0')); }

// The members are destroyed in reverse order, so the session goes first, while the listener it was
// given and the peer it is connected to still exist. Keep cti last.
class SessionTest : public ::testing::Test {
 protected:
  // Brings the session to the state most tests start from: connected, with the login request read
  // and thrown away, and not yet answered. Login comes back before the peer accepts and before any
  // answer, so a test that needs an accepted login sends that answer itself. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void LogIn(const char* user = "8001", const char* password = "secret") {
    cti.RegisterListener(&listener);
    cti.SetRemoteAddr("127.0.0.1", peer.Port());
    ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, user, password, 5));
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
    peer.ClearWire();
  }
  // Takes the next single request off the wire. The wire is cleared after reading so that the
  // following call cannot return the same frame again. ASSERT cannot be used in a function that
  // returns a value, so a missing frame is recorded as a failure and an empty Sent with zero codes
  // is returned.
  Sent Next() {
    const auto frames = peer.ReadFrames(1);
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty()) return {};
    peer.ClearWire();
    return Parse(frames[0]);
  }
  // Plays the server's part: kind 1 is an acknowledgement, which repeats the sequence of its
  // request, and kind 2 is a notification.
  void Answer(int kind, int seq, int mainCode, int subCode, const std::string& body) {
    peer.Write(RawPeer::Stuff(RawPeer::Payload(kind, seq, mainCode, subCode, body)));
  }
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCti cti;
};

// Fills a record with a byte pattern in which a shifted, swapped or missing field shows up. The
// bytes run 1, 8, 15 and so on, and since 7 and 128 share no factor no value repeats within 128
// bytes. The record is written as raw memory, so T must be a plain data type.
template <class T>
T Pattern() {
  T rec;
  auto* p = reinterpret_cast<unsigned char*>(&rec);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>((i * 7 + 1) & 0x7F);
  return rec;
}

// The first n bytes of a record as they lie in memory. n may be less than the size of the record
// when its tail is not sent, but must not be more.
template <class T>
std::string Bytes(const T& rec, size_t n = sizeof(T)) {
  return std::string(reinterpret_cast<const char*>(&rec), n);
}

}  // namespace

// The name and address can be read before any login; the user then has a placeholder name while
// the address is empty.
TEST(VmtCti_Fresh, AnonymousAndNoAddress) {
  WY::VmtCti cti;
  EXPECT_EQ(cti.User(), "anonymous");
  EXPECT_EQ(cti.RemoteIp(), "");
}

// Does the steps of LogIn by hand, because that helper discards the very frame examined here.
TEST_F(SessionTest, Login_SendsTypeUserAndDigest) {
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 5));
  ASSERT_TRUE(peer.Accept());
  const Sent s = Next();
  EXPECT_EQ(CStr(s.source), "8001");
  EXPECT_EQ(CStr(s.destination), "AppRouter");
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.seq, 0);
  EXPECT_EQ(s.mainCode, 0);
  EXPECT_EQ(s.subCode, 1);
  // 65 bytes are 1 for the login type, 48 for the user and 16 for the digest.
  ASSERT_EQ(s.body.size(), 65u);
  EXPECT_EQ(s.body[0], 0);
  EXPECT_EQ(s.body.substr(1, 48), Field("8001", 48));
  EXPECT_EQ(s.body.substr(49, 16), Digest15("8001_secret") + std::string(1, '\0'));
  EXPECT_EQ(cti.User(), "8001");
  EXPECT_EQ(cti.RemoteIp(), "127.0.0.1");
}

// The same 40-character name meets two field widths. The 32-byte route field keeps 31 characters
// and a NUL, while the 48-byte field in the body has room for all 40.
TEST_F(SessionTest, Login_LongUserIsCutInRouteHeadOnly) {
  const std::string user(40, 'u');
  LogIn(user.c_str());
  WY::GetDbPwdReq req{};
  cti.GetDbPwd(9, req);
  const Sent s = Next();
  EXPECT_EQ(CStr(s.source), std::string(31, 'u'));
  EXPECT_EQ(s.seq, 9);
  cti.KeepAlive();
  const Sent k = Next();
  // A keep-alive has the layout of a login body; its first byte is 1 where a normal login has 0.
  EXPECT_EQ(k.body[0], 1);
  EXPECT_EQ(CStr(k.body.substr(1, 48)), user);
}

TEST(VmtCti_LoginFailure, ConnectRefusedReportsLinkLost) {
  int port;
  {
    // The peer lives only inside this block. Its port was free a moment ago and has no listener
    // afterwards, so the connection is refused.
    RawPeer gone;
    port = gone.Port();
  }
  RecordingListener listener;
  WY::VmtCti cti;
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr("127.0.0.1", port);
  EXPECT_FALSE(cti.Login(WY::VmtLoginNormal, "8001", "pw", 1));
  // The count is read without waiting, so the loss must have been reported before Login returned.
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  EXPECT_EQ(listener.Last("OnLinkLost").user, "8001");
}

// The first byte of the login answer decides: 2 refuses and 0 accepts. Both answers go to the same
// session, so the test also shows that a refusal does not stop a later acceptance from starting
// the keep-alive.
TEST_F(SessionTest, LoginAck_RefusedStartsNoKeepAlive_AcceptedDoes) {
  cti.SetKeepAliveInterval(100);
  LogIn();
  std::string ack(175, '\0');
  ack[0] = 2;
  Answer(1, 0, 0, 1, ack);
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  EXPECT_EQ(listener.Last("OnLoginAck").user, "8001");
  // The wait of 400 is well over the interval of 100 set above, so a keep-alive started by mistake
  // would be caught.
  EXPECT_TRUE(peer.ReadFrames(1, 400).empty());  // no keep-alive
  ack[0] = 0;
  std::memcpy(&ack[3], "0:9", 3);
  Answer(1, 0, 0, 1, ack);
  // Waits for the second acknowledgement. Waiting for one would return at once with the refused
  // answer still the last one recorded.
  ASSERT_TRUE(listener.WaitFor("OnLoginAck", 2));
  const auto& rec = listener.Last("OnLoginAck").record;
  EXPECT_EQ(CStr(rec.substr(3)), "0:9");
  const Sent k = Next();
  EXPECT_EQ(k.body.size(), 65u);
  EXPECT_EQ(k.body[0], 1);
  EXPECT_EQ(k.body.substr(49, 15), Digest15("8001_secret"));
  EXPECT_EQ(Next().body[0], 1);  // and again
}

TEST_F(SessionTest, Logout_StopsKeepAliveAndReportsLinkLostOnce) {
  cti.SetKeepAliveInterval(50);
  LogIn();
  Answer(1, 0, 0, 1, std::string(175, '\0'));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  Next();  // a keep-alive
  cti.Logout("8001");
  // Read straight after Logout, so the loss has to be reported before that call returns, and only
  // once.
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  // Asks for more frames than are expected and lets the wait run out, to collect all that was
  // sent. Keep-alives may still come before the logout request, but one sent after it would be the
  // last frame and fail the checks below.
  const auto frames = peer.ReadFrames(10, 300);
  // The logout request is the last thing sent: 48 bytes, main 0 sub 2.
  ASSERT_FALSE(frames.empty());
  const Sent last = Parse(frames.back());
  EXPECT_EQ(last.subCode, 2);
  EXPECT_EQ(last.body, Field("8001", 48));
  // The name outlives the logout; it does not fall back to "anonymous".
  EXPECT_EQ(cti.User(), "8001");
}

// One row of the request table: how to send the request with a given sequence, and the route,
// codes and body it must produce.
struct RequestCase {
  const char* name;
  std::function<void(WY::VmtCti&, unsigned short)> send;
  const char* destination;
  int mainCode, subCode;
  std::string body;  // expected body bytes
};

// A row for a request of fixed length. The operation's name serves both as the label and as the
// member called. The pattern is built twice, once to send and once to expect, which works because
// it is the same for a given type. N is the body length on the wire and is written out in the
// table, so a change in a record's layout or size cannot silently change the expectation.
#define FIXED(Op, Rec, Dest, M, S, N)                                                                   \
  RequestCase {                                                                                         \
    #Op, [](WY::VmtCti& c, unsigned short q) { c.Op(q, Pattern<WY::Rec>()); }, Dest, M, S,              \
        Bytes(Pattern<WY::Rec>(), N)                                                                    \
  }

TEST_F(SessionTest, Requests_EachRouteCodesAndBody) {
  LogIn();
  const std::vector<RequestCase> cases = {
      FIXED(GetDbPwd, GetDbPwdReq, "AppRouter", 0, 3, 48),
      FIXED(BindPhone, BindPhoneReq, "CallServer", 1, 1, 113),
      FIXED(MakeCall, MakeCallReq, "CallServer", 1, 2, 96),
      FIXED(EndCall, EndCallReq, "CallServer", 1, 3, 52),
      FIXED(ReferCall1, ReferCall1Req, "CallServer", 1, 4, 104),
      FIXED(ReferCall2, ReferCall2Req, "CallServer", 1, 5, 56),
      FIXED(GetCurrentCallStatus, CurrentCallStatusReq, "CallServer", 1, 6, 48),
      FIXED(CallExtFunc, CallExtFuncReq, "CallServer", 1, 7, 97),
      FIXED(HoldCall, HoldCallReq, "CallServer", 1, 8, 56),
      FIXED(SendDtmf, SendDtmfReq, "CallServer", 1, 9, 56),
      FIXED(ChangeUserStatus, ChangeUserStatusReq, "CallServer", 1, 10, 49),
      FIXED(ModifyUserProperty, ModifyUserPropertyReq, "CallServer", 1, 11, 84),
      FIXED(RecordCall, RecordCallReq, "CallServer", 1, 12, 56),
      FIXED(ModifyPassword, ModifyPasswordReq, "CallServer", 1, 14, 80),
      FIXED(SendPhoneMessage, SendMessageReq, "CallServer", 1, 15, 608),
      FIXED(UpdateCallserver, UpdateCallserverReq, "CallServer", 1, 16, 52),
      FIXED(SubscribeCdr, SubscribeCdrReq, "CallServer", 1, 19, 51),
      FIXED(GetUserProperty, GetUserPropertyReq, "CallServer", 1, 20, 48),
      FIXED(GetUserProperty2, GetUserProperty2Req, "CallServer", 1, 22, 52),
      FIXED(GetConferenceList, ConferenceListReq, "ConfServer", 2, 2, 48),
      FIXED(GetConferenceProperty, ConferencePropertyReq, "ConfServer", 2, 3, 52),
      FIXED(ModifyConference, ModifyConferenceReq, "ConfServer", 2, 4, 5390),
      FIXED(DeleteConference, DeleteConferenceReq, "ConfServer", 2, 5, 52),
      FIXED(GetConferenceMembers, ConferenceMembersReq, "ConfServer", 2, 6, 100),
      FIXED(AddConferenceMember, AddConfMemberReq, "ConfServer", 2, 7, 212),
      FIXED(DeleteConferenceMember, DeleteConfMemberReq, "ConfServer", 2, 8, 56),
      FIXED(ModifyConferenceMember, ModifyConfMemberReq, "ConfServer", 2, 9, 89),
      FIXED(LoginConference, LoginConferenceReq, "ConfServer", 2, 10, 112),
      FIXED(RaiseHand, RaiseHandReq, "ConfServer", 2, 12, 57),
      FIXED(ConfCallBack, ConfCallBackReq, "ConfServer", 2, 13, 164),
      FIXED(GetConfProperty, GetConfPropertyReq, "ConfServer", 2, 16, 4),
      FIXED(GetConfControlProperty, GetConfControlPropertyReq, "ConfServer", 2, 18, 4),
      FIXED(ConfMemberBack, ConfMemberBackReq, "ConfServer", 2, 20, 48),
      FIXED(SetConfMember, SetConfMemberReq, "ConfServer", 2, 21, 260),
      FIXED(SetMailTag, SetMailTagReq, "MailServer", 3, 2, 56),
      FIXED(DeleteMail, DeleteMailReq, "MailServer", 3, 3, 56),
      FIXED(SubscribeMailInfo, SubscribeMailInfoReq, "MailServer", 3, 8, 49),
      FIXED(GetMailList, GetMailListReq, "MailServer", 3, 14, 52),
      FIXED(UpdateAAConfig, UpdateAAConfigReq, "AA", 5, 3, 1),
      FIXED(LoginAcd, LoginAcdReq, "ACD", 10, 1, 97),
      FIXED(GetAcdCall, GetAcdCallReq, "ACD", 10, 2, 160),
      FIXED(ModifyAcdProperty, ModifyAcdPropertyReq, "ACD", 10, 3, 132),
      FIXED(GetAcdProperty, GetAcdPropertyReq, "ACD", 10, 4, 100),
      FIXED(AcdCallCtrl, AcdCallCtrlReq, "ACD", 10, 5, 113),
      FIXED(SubHeartBeat, SubHeartBeatReq, "UserStateServer", 15, 2, 48),
      FIXED(GetCfgFile, GetCfgFileReq, "FtpPathServer", 16, 1, 49),
      FIXED(GetCfgFileVer, GetCfgFileVerReq, "FtpPathServer", 16, 2, 49),
  };
  // Each step changes the sequence in both bytes: 7, then 278 (0x0116), then 1091 (0x0443),
  // wrapping at 65536. A request that dropped or swapped a byte would be noticed.
  unsigned short seq = 7;
  for (const RequestCase& c : cases) {
    c.send(cti, seq);
    const Sent s = Next();
    EXPECT_EQ(CStr(s.source), "8001") << c.name;
    EXPECT_EQ(CStr(s.destination), c.destination) << c.name;
    EXPECT_EQ(s.kind, 0) << c.name;
    EXPECT_EQ(s.seq, seq) << c.name;
    EXPECT_EQ(s.mainCode, c.mainCode) << c.name;
    EXPECT_EQ(s.subCode, c.subCode) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    seq = static_cast<unsigned short>(seq * 3 + 0x101);
  }
}

// Bodies whose length depends on a count or length inside the record: a fixed head followed by as
// many bytes as are in use. The refused requests are not checked where they are made; had one gone
// out, it would be read in place of the next expected frame or turn up in the last check.
TEST_F(SessionTest, Requests_VariableLengthBodies) {
  LogIn();
  auto mc = std::make_unique<WY::MakeConferenceReq>(Pattern<WY::MakeConferenceReq>());
  mc->memberCount = 1;
  cti.MakeConference(1, *mc);
  // The head is 218 bytes and each member adds 80, so one member gives 298 and none gives 218.
  EXPECT_EQ(Next().body, Bytes(*mc, 298));
  mc->memberCount = 0;
  cti.MakeConference(2, *mc);
  EXPECT_EQ(Next().body.size(), 218u);
  mc->memberCount = 65;  // more than the record holds: not sent
  cti.MakeConference(3, *mc);

  auto sp = std::make_unique<WY::SetConfPropertyReq>(Pattern<WY::SetConfPropertyReq>());
  sp->length = 10;
  cti.SetConfProperty(4, *sp);
  Sent s = Next();
  // 3 bytes of head and 10 of data.
  EXPECT_EQ(s.body, Bytes(*sp, 13));
  EXPECT_EQ(s.subCode, 15);
  sp->length = 0xFFFF;  // beyond the body limit: not sent
  cti.SetConfProperty(5, *sp);

  auto sc = std::make_unique<WY::SetConfControlPropertyReq>(Pattern<WY::SetConfControlPropertyReq>());
  sc->length = 3;
  cti.SetConfControlProperty(6, *sc);
  // Here the head is 6 bytes, and 3 of data make 9.
  EXPECT_EQ(Next().body, Bytes(*sc, 9));

  auto rm = std::make_unique<WY::RemoveConfMembersReq>(Pattern<WY::RemoveConfMembersReq>());
  rm->count = 2;
  cti.RemoveConfMembers(7, *rm);
  EXPECT_EQ(Next().body, Bytes(*rm, 21 + 64));
  // 253 is the first count that goes over the limit: 21 + 32 x 253 is 8117, while 252 entries
  // would need 8085.
  rm->count = 253;  // 21 + 32 x 253 > 8115: not sent
  cti.RemoveConfMembers(8, *rm);

  auto aq = std::make_unique<WY::ModifyAcdQueueReq>(Pattern<WY::ModifyAcdQueueReq>());
  aq->length = 5;
  cti.ModifyAcdQueue(9, *aq);
  s = Next();
  // 99 bytes of head and 5 of data.
  EXPECT_EQ(s.body, Bytes(*aq, 104));
  EXPECT_EQ(CStr(s.destination), "ACD");

  // The pattern also overwrites the data pointer with meaningless bytes, so data must be set
  // before the record is sent.
  WY::SubscribeUserStatusReq su = Pattern<WY::SubscribeUserStatusReq>();
  su.length = 3;
  su.data = "xyz";
  cti.SubscribeUserStatus(10, su);
  s = Next();
  // 55 bytes of head, the 3 characters that data points to and a closing NUL. The pointer itself
  // is not part of the body.
  ASSERT_EQ(s.body.size(), 59u);
  EXPECT_EQ(s.body.substr(0, 55), Bytes(su, 55));
  EXPECT_EQ(s.body.substr(55), std::string("xyz\0", 4));
  EXPECT_EQ(CStr(s.destination), "UserStateServer");
  su.data = nullptr;  // a length without data: not sent
  cti.SubscribeUserStatus(11, su);

  // Unlike the requests above, this is a notification: it is routed to the user named in the
  // record instead of to a server, has kind 2, and carries sequence 0 because the call takes none.
  WY::ChangeV480PwdNty nty{};
  WY::BoundedCopy(nty.peer, "8002");
  WY::BoundedCopy(nty.password, "newpw");
  cti.ChangeV480Pwd(nty);
  s = Next();
  EXPECT_EQ(CStr(s.destination), "8002");
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.seq, 0);
  EXPECT_EQ(s.subCode, 0x83);
  EXPECT_EQ(s.body, Bytes(nty));

  // None of the refused requests went out.
  EXPECT_TRUE(peer.ReadFrames(1, 200).empty());
}

// One packet to send to the session and the listener operation it must reach.
struct DispatchCase {
  int kind, mainCode, subCode;
  const char* slot;  // nullptr: nothing is called
};

TEST_F(SessionTest, Dispatch_EveryCodeReachesItsOperation) {
  LogIn();
  // The rows with no operation cover unknown codes and also known codes under the wrong kind: main
  // 1 sub 8 reaches OnHoldCallAck as kind 1 but nothing as kind 0, 2 or 3. The login
  // acknowledgement (main 0, sub 1) has a test of its own.
  const std::vector<DispatchCase> cases = {
      {1, 0, 2, nullptr}, {1, 0, 3, "OnGetDbPwdAck"}, {1, 1, 1, "OnBindPhoneAck"}, {1, 1, 2, "OnMakeCallAck"},
      {1, 1, 3, "OnEndCallAck"}, {1, 1, 4, "OnReferCall1Ack"}, {1, 1, 5, "OnReferCall2Ack"},
      {1, 1, 6, "OnGetCurrentCallStatusAck"}, {1, 1, 7, "OnCallExtFuncAck"}, {1, 1, 8, "OnHoldCallAck"},
      {1, 1, 9, "OnSendDtmfAck"}, {1, 1, 10, "OnChangeUserStatusAck"}, {1, 1, 11, "OnModifyUserPropertyAck"},
      {1, 1, 12, "OnRecordCallAck"}, {1, 1, 13, nullptr}, {1, 1, 14, "OnModifyPasswordAck"},
      {1, 1, 15, "OnSendMessageAck"}, {1, 1, 16, "OnUpdateCallserverAck"}, {1, 1, 19, "OnSubscribeCdrAck"},
      {1, 1, 20, "OnGetUserPropertyAck"}, {1, 1, 22, "OnGetUserProperty2Ack"},
      {1, 2, 1, "OnMakeConferenceAck"}, {1, 2, 2, "OnConferenceListAck"}, {1, 2, 3, "OnConferencePropertyAck"},
      {1, 2, 4, "OnModifyConferenceAck"}, {1, 2, 5, "OnDeleteConferenceAck"}, {1, 2, 6, "OnConferenceMembersAck"},
      {1, 2, 7, "OnAddConfMemberAck"}, {1, 2, 8, "OnDeleteConfMemberAck"}, {1, 2, 9, "OnModifyConfMemberAck"},
      {1, 2, 10, "OnLoginConferenceAck"}, {1, 2, 12, "OnRaiseHandAck"}, {1, 2, 13, "OnConfCallBackAck"},
      {1, 2, 15, "OnSetConfPropertyAck"}, {1, 2, 16, "OnGetConfPropertyAck"},
      {1, 2, 17, "OnSetConfControlPropertyAck"}, {1, 2, 18, "OnGetConfControlPropertyAck"},
      {1, 2, 19, "OnRemoveConfMembersAck"}, {1, 2, 20, "OnConfMemberBackAck"}, {1, 2, 21, "OnSetConfMemberAck"},
      {1, 3, 2, "OnSetMailTagAck"}, {1, 3, 3, "OnDeleteMailAck"}, {1, 3, 8, "OnSubscribeMailInfoAck"},
      {1, 3, 14, "OnGetMailListAck"}, {1, 5, 3, "OnUpdateAAConfigAck"}, {1, 10, 1, "OnLoginAcdAck"},
      {1, 10, 2, "OnGetAcdCallAck"}, {1, 10, 3, "OnModifyAcdPropertyAck"}, {1, 10, 4, "OnGetAcdPropertyAck"},
      {1, 10, 5, "OnAcdCallCtrlAck"}, {1, 10, 6, "OnModifyAcdQueueAck"}, {1, 15, 1, "OnSubUserStatusAck"},
      {1, 15, 2, "OnSubHeartBeatAck"}, {1, 16, 1, "OnGetCfgFileAck"}, {1, 16, 2, "OnGetCfgFileVerAck"},
      {1, 25, 1, nullptr}, {1, 1, 23, nullptr}, {1, 19, 0, nullptr},
      {2, 0, 0x80, "OnCtiOfflineNty"}, {2, 1, 0x80, "OnCallEventNty"}, {2, 1, 0x81, "OnBindPhoneNty"},
      {2, 1, 0x82, nullptr}, {2, 1, 0x83, "OnCdrNty"}, {2, 1, 0x86, "OnRealtimeCdrNty"},
      {2, 1, 0x89, "OnPhoneMessageNty"}, {2, 2, 0x80, "OnConfMemberStatusNty"},
      {2, 2, 0x83, "OnConfEventToEMSNty"}, {2, 3, 0x81, "OnMailInfoNty"}, {2, 9, 0x83, "OnCfgWarningToEMSNty"},
      {2, 10, 0x80, "OnAcdStatusNty"}, {2, 10, 0x82, "OnAcdMissedCallNty"},
      {2, 10, 0x83, "OnAcdPropertyChangedNty"}, {2, 15, 0x80, "OnUserStatusNty"},
      {2, 17, 0x80, "OnPhoneHookStatusNty"}, {2, 17, 0x81, "OnPhoneCallStatusNty"},
      {2, 17, 0x82, "OnPhoneXferStatusNty"}, {2, 1, 0x08, nullptr}, {2, 20, 0x80, nullptr},
      {2, 1, 0xFF, nullptr}, {0, 1, 8, nullptr}, {3, 1, 8, nullptr},
  };
  // Starts at 100 and only grows, so no case shares sequence 1 with the marker. This matters for
  // the OnEndCallAck row, whose event would otherwise look like the marker.
  unsigned short seq = 100;
  for (const DispatchCase& c : cases) {
    listener.Clear();
    Answer(c.kind, seq, c.mainCode, c.subCode, std::string("\x03\x01\x02", 3));
    // A marker packet after each case (its own sequence), so "nothing called" is observable.
    Answer(1, 1, 1, 3, std::string(1, '\0'));
    std::vector<ListenerEvent> events;
    // Polls for up to about 2.5 seconds until the marker is the last event. Packets on one
    // connection arrive in order, so by then the case before it has been handled.
    for (int i = 0; i < 500; ++i) {
      events = listener.Events();
      if (!events.empty() && events.back().name == "OnEndCallAck" && events.back().seq == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().seq, 1) << c.mainCode << "/" << c.subCode;
    // Two events are the operation and the marker; one is the marker alone. A packet delivered
    // twice would fail here as well.
    ASSERT_EQ(events.size(), c.slot ? 2u : 1u) << c.kind << " " << c.mainCode << "/" << c.subCode;
    if (c.slot) {
      EXPECT_EQ(events[0].name, c.slot);
      // The sequence is compared for acknowledgements only; it is what ties them to a request.
      if (c.kind == 1) {
        EXPECT_EQ(events[0].seq, seq) << c.slot;
      }
    }
    ++seq;
  }
}

TEST_F(SessionTest, Dispatch_SimpleAckCarriesResultAndSequence) {
  LogIn();
  // The two sequence bytes differ, so reading them in the wrong order would give 0x0807.
  Answer(1, 0x0708, 1, 8, std::string("\x05", 1));
  ASSERT_TRUE(listener.WaitFor("OnHoldCallAck"));
  const auto e = listener.Last("OnHoldCallAck");
  EXPECT_EQ(e.seq, 0x0708);
  EXPECT_EQ(e.record, std::string("\x05", 1));
}

TEST_F(SessionTest, Dispatch_EntriesFollowTheHead) {
  LogIn();
  std::string body(2, '\0');
  // The second byte of the 2-byte head is the entry count. Each entry is filled with its own
  // letter, so a wrong start or order would show.
  body[1] = 3;
  for (int i = 0; i < 3; ++i) body += std::string(240, static_cast<char>('a' + i));
  Answer(1, 1, 2, 2, body);
  ASSERT_TRUE(listener.WaitFor("OnConferenceListAck"));
  const auto e = listener.Last("OnConferenceListAck");
  EXPECT_EQ(e.count, 3u);
  EXPECT_EQ(e.entries, body.substr(2));
}

// Where a packet keeps its entries: the size of the head, the offset and width in bytes of the
// count inside it, and the size of one entry.
struct EntryCase {
  int kind, mainCode, subCode;
  const char* slot;
  unsigned head, countAt, countWidth, entrySize;
};

// The count in a packet is only a claim; the number of entries handed over is limited by the whole
// entries the body really holds.
TEST_F(SessionTest, Dispatch_CountsBeyondTheBodyAreCut) {
  LogIn();
  const std::vector<EntryCase> cases = {
      {1, 1, 6, "OnGetCurrentCallStatusAck", 68, 67, 1, 64}, {1, 2, 2, "OnConferenceListAck", 2, 1, 1, 240},
      {1, 2, 3, "OnConferencePropertyAck", 223, 222, 1, 80}, {1, 2, 6, "OnConferenceMembersAck", 216, 215, 1, 54},
      {1, 3, 14, "OnGetMailListAck", 7, 6, 1, 80},          {2, 10, 0x80, "OnAcdStatusNty", 50, 48, 2, 52},
      {2, 15, 0x80, "OnUserStatusNty", 54, 52, 2, 52},
  };
  for (const EntryCase& c : cases) {
    for (const unsigned present : {0u, 1u, 2u}) {
      // Head and entries have different fill bytes, so entries taken from the wrong offset would
      // contain 0x11.
      std::string body(c.head, '\x11');
      body[c.countAt] = '\xFF';  // claims 255 (or 65535) entries
      if (c.countWidth == 2) body[c.countAt + 1] = '\xFF';
      // For the conference list with two entries present, the body is 2 + 480 + 120 = 602 bytes.
      // The claim is 255, but only two entries of 240 fit after the head, and the last 120 bytes
      // are dropped.
      body += std::string(present * c.entrySize + c.entrySize / 2, '\x22');  // a half entry at the end
      listener.Clear();
      Answer(c.kind, 1, c.mainCode, c.subCode, body);
      ASSERT_TRUE(listener.WaitFor(c.slot)) << c.slot;
      const auto e = listener.Last(c.slot);
      EXPECT_EQ(e.count, present) << c.slot;
      EXPECT_EQ(e.entries, std::string(present * c.entrySize, '\x22')) << c.slot;
    }
  }
  // A body shorter than the head: the head reads zeros, no entries.
  listener.Clear();
  Answer(1, 1, 2, 3, std::string("\x01", 1));
  ASSERT_TRUE(listener.WaitFor("OnConferencePropertyAck"));
  const auto e = listener.Last("OnConferencePropertyAck");
  EXPECT_EQ(e.count, 0u);
  // The head of this record is 223 bytes: the one byte that came, then 222 zeros.
  EXPECT_EQ(e.record, std::string(1, '\x01') + std::string(222, '\0'));
}

TEST_F(SessionTest, Dispatch_ShortBodyReadsZeros) {
  LogIn();
  // Bytes left over from this longer packet would appear in the next record if the missing part
  // were not zeroed.
  Answer(1, 1, 1, 2, std::string(60, '\x7E'));  // a long body first
  ASSERT_TRUE(listener.WaitFor("OnMakeCallAck"));
  Answer(1, 2, 1, 2, std::string("\x00\x01", 2));
  ASSERT_TRUE(listener.WaitFor("OnMakeCallAck", 2));
  // The record is 5 bytes long: 2 came in the body and 3 are filled with zeros.
  EXPECT_EQ(listener.Last("OnMakeCallAck").record, std::string("\x00\x01\x00\x00\x00", 5));
}

namespace {
// Counts the packets it is offered and reports itself finished at the first one with sub code 3.
class FinishingAgent : public WY::VmtCtiAgent {
 public:
  WY::VmtCtiAgentState Process(const WY::VmtDecodeBuffer& packet) override {
    ++seen;
    return packet.SubCode() == 3 ? WY::VmtCtiAgentFinished : WY::VmtCtiAgentContinue;
  }
  int seen = 0;
};
}  // namespace

// The first packet has sub code 8 and the agent goes on; the second has 3 and it finishes; the
// third must pass it by, which leaves seen at 2. The listener still gets both packets with sub
// code 3.
TEST_F(SessionTest, Agent_FinishedIsNotOfferedTheNextPacket) {
  LogIn();
  FinishingAgent agent;
  cti.AddAgent(&agent);
  Answer(1, 1, 1, 8, std::string(1, '\0'));
  Answer(1, 2, 1, 3, std::string(1, '\0'));
  Answer(1, 3, 1, 3, std::string(1, '\0'));
  ASSERT_TRUE(listener.WaitFor("OnEndCallAck", 2));
  EXPECT_EQ(agent.seen, 2);
  // The agent is a local and the session belongs to the fixture, so the agent is detached before
  // it goes out of scope.
  cti.RemoveAgent(&agent, false);
}

// Walks the whole exchange: create a room, log in to it, transfer the first call, transfer the
// second, then call the conference. Each request goes out only after the answer to the one before,
// with sequences 1 to 5, and passes on what earlier answers brought.
TEST(VmtCtiW_Tripartite, RunsAllStepsThenCallsTheConference) {
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCtiW w;
  EXPECT_EQ(w.ConfId(), 0u);
  EXPECT_STREQ(w.ConfSipAcc(), "");
  // Releasing with no conference made is allowed.
  w.ReleaseTripartiteConf();
  w.RegisterListener(&listener);
  w.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(w.Login(WY::VmtLoginNormal, "8001", "pw", 5));
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  peer.ClearWire();
  auto next = [&] {
    const auto f = peer.ReadFrames(1);
    EXPECT_EQ(f.size(), 1u);
    peer.ClearWire();
    return f.empty() ? Sent{} : Parse(f[0]);
  };
  auto answer = [&](int seq, int m, int s, const std::string& body) {
    peer.Write(RawPeer::Stuff(RawPeer::Payload(1, seq, m, s, body)));
  };

  w.CreateTripartiteConf(11, 12);
  Sent s = next();
  EXPECT_EQ(s.subCode, 1);
  EXPECT_EQ(s.seq, 1);
  // The 218-byte head and one 80-byte member entry. The entry starts at byte 218 and holds the
  // logged-in user in its first two 16-byte fields.
  ASSERT_EQ(s.body.size(), 298u);
  EXPECT_EQ(s.body[48], 5);
  EXPECT_EQ(s.body[217], 1);
  EXPECT_EQ(CStr(s.body.substr(218, 16)), "8001");
  EXPECT_EQ(CStr(s.body.substr(234, 16)), "8001");

  // The room answer: the result in byte 0, where zero is success, the conference id from byte 1
  // and the reference text from byte 5. The reference comes back in the login request that
  // follows.
  std::string room(101, '\0');
  room[1] = 0x2A;  // conference id 42
  std::memcpy(&room[5], "ref-42", 6);
  answer(9, 2, 1, room);  // another sequence: ignored by the agent
  answer(1, 2, 1, room);
  s = next();
  EXPECT_EQ(s.subCode, 10);
  EXPECT_EQ(s.seq, 2);
  EXPECT_EQ(CStr(s.body.substr(48, 48)), "ref-42");

  // The login answer has its result in byte 0 and the conference's account from byte 1. That text
  // becomes the target of both transfers and of the final call.
  std::string login(50, '\0');
  std::memcpy(&login[1], "sip-conf", 8);
  answer(2, 2, 10, login);
  s = next();
  EXPECT_EQ(s.subCode, 4);
  EXPECT_EQ(s.seq, 3);
  // The transfer names the call at byte 48 and the target at byte 52. 11 is the first number given
  // to CreateTripartiteConf; 12 follows after this transfer is answered.
  EXPECT_EQ(s.body[48], 11);
  EXPECT_EQ(CStr(s.body.substr(52, 48)), "sip-conf");

  answer(3, 1, 4, std::string(1, '\0'));
  s = next();
  EXPECT_EQ(s.seq, 4);
  EXPECT_EQ(s.body[48], 12);

  answer(4, 1, 4, std::string(1, '\0'));
  s = next();
  EXPECT_EQ(s.mainCode, 1);
  EXPECT_EQ(s.subCode, 2);
  EXPECT_EQ(s.seq, 5);
  EXPECT_EQ(CStr(s.body.substr(48, 48)), "sip-conf");
  EXPECT_EQ(w.ConfId(), 42u);
  EXPECT_STREQ(w.ConfSipAcc(), "sip-conf");
  // The listener saw every acknowledgement too.
  ASSERT_TRUE(listener.WaitFor("OnReferCall1Ack", 2));
  // Two, because the answer with sequence 9 that the agent passed over was still delivered to the
  // listener.
  EXPECT_EQ(listener.Count("OnMakeConferenceAck"), 2u);

  // Detached: a further acknowledgement with its sequence sends nothing.
  answer(4, 1, 4, std::string(1, '\0'));
  EXPECT_TRUE(peer.ReadFrames(1, 200).empty());
  w.ReleaseTripartiteConf();
  EXPECT_EQ(w.ConfId(), 0u);
}

TEST(VmtCtiW_Tripartite, FailedRoomEndsTheAgent) {
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCtiW w;
  w.RegisterListener(&listener);
  w.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(w.Login(WY::VmtLoginNormal, "8001", "pw", 5));
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  peer.ClearWire();
  w.CreateTripartiteConf(1, 2);
  ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  peer.ClearWire();
  std::string room(101, '\0');
  // A non-zero result means the room was not made, so no login request may follow.
  room[0] = 1;
  peer.Write(RawPeer::Stuff(RawPeer::Payload(1, 1, 2, 1, room)));
  ASSERT_TRUE(listener.WaitFor("OnMakeConferenceAck"));
  EXPECT_TRUE(peer.ReadFrames(1, 200).empty());
}

// An answer carries its request's main and sub code; one to another request that
// happens to use the agent's sequence (the user's own bind, status or conference
// change) is not a step of the conference.
TEST(VmtCtiW_Tripartite, AnswersToOtherRequestsWithItsSequenceAreNotSteps) {
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCtiW w;
  w.RegisterListener(&listener);
  w.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(w.Login(WY::VmtLoginNormal, "8001", "pw", 5));
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  peer.ClearWire();
  auto next = [&] {
    const auto f = peer.ReadFrames(1);
    EXPECT_EQ(f.size(), 1u);
    peer.ClearWire();
    return f.empty() ? Sent{} : Parse(f[0]);
  };
  auto answer = [&](int seq, int m, int s, const std::string& body) {
    peer.Write(RawPeer::Stuff(RawPeer::Payload(1, seq, m, s, body)));
  };

  w.CreateTripartiteConf(11, 12);
  ASSERT_EQ(next().seq, 1);
  // The bind answer (main 1, sub 1) with the room request's sequence, then the room.
  std::string bind(66, '\0');
  // The text lies where a room answer has its id and reference. Taken for one, this packet would
  // give a reference starting at the fourth character of the text, and the login request below
  // would not carry "ref-42".
  std::memcpy(&bind[2], "WY_RZ_PC 8001 and more", 22);
  answer(1, 1, 1, bind);
  std::string room(101, '\0');
  room[1] = 0x2A;
  std::memcpy(&room[5], "ref-42", 6);
  answer(1, 2, 1, room);
  Sent s = next();
  EXPECT_EQ(s.mainCode, 2);
  EXPECT_EQ(s.subCode, 10);
  EXPECT_EQ(s.seq, 2);
  EXPECT_EQ(CStr(s.body.substr(48, 48)), "ref-42");

  // A status-change answer (main 1, sub 10) with the login's sequence, then the login.
  std::string status(50, '\0');
  // Placed at byte 1, where a login answer has the account, and sent with the same sub code 10.
  // Only the main code tells the two apart; a mix-up would make "not-the-room" the target of the
  // transfer.
  std::memcpy(&status[1], "not-the-room", 12);
  answer(2, 1, 10, status);
  std::string login(50, '\0');
  std::memcpy(&login[1], "sip-conf", 8);
  answer(2, 2, 10, login);
  s = next();
  EXPECT_EQ(s.mainCode, 1);
  EXPECT_EQ(s.subCode, 4);
  EXPECT_EQ(s.seq, 3);
  EXPECT_EQ(s.body[48], 11);
  EXPECT_EQ(CStr(s.body.substr(52, 48)), "sip-conf");

  // A failed conference-change answer (main 2, sub 4) with the first transfer's sequence.
  answer(3, 2, 4, std::string(1, '\1'));
  // The real answer to the transfer has the same sequence and sub code as the packet before it and
  // differs in main code. The request for call 12 shows that the agent was still waiting for it.
  answer(3, 1, 4, std::string(1, '\0'));
  s = next();
  EXPECT_EQ(s.seq, 4);
  EXPECT_EQ(s.body[48], 12);
  EXPECT_STREQ(w.ConfSipAcc(), "sip-conf");
  EXPECT_EQ(w.ConfId(), 42u);
  w.ReleaseTripartiteConf();
}

// A server that accepts and then reads nothing: once the socket's buffers are full a
// request must not block its caller (the UI thread) for good; the link is given up
// and reported lost, and later requests are dropped at once.
TEST(VmtCti_SilentPeer, RequestsToAPeerThatReadsNothingEndTheLinkInsteadOfBlocking) {
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCti cti;
  cti.RegisterListener(&listener);
  // A small receive buffer, set before the connection is made, fills after few requests and keeps
  // the test short.
  peer.SetReceiveBufferSize(4096);
  cti.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "pw", 1));
  ASSERT_TRUE(peer.Accept());
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  // The requests run on a thread of their own so that a blocked call can be timed and reported
  // instead of hanging the test. The counters are atomic because both threads use them.
  std::thread caller([&] {
    WY::MakeConferenceReq req{};
    WY::BoundedCopy(req.user, "8001");
    // Stops as soon as the loss is reported. The cap is far above what is needed: a request is at
    // least 77 + 218 = 295 bytes, so 100000 of them come to over 29 million bytes.
    for (int i = 0; i < 100000 && listener.Count("OnLinkLost") == 0; ++i, ++sent)
      cti.MakeConference(static_cast<unsigned short>(i), req);
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); }, 30000);
  if (!returned) peer.Close();  // lets the blocked write fail so the thread can end
  // Joined before the assertion, because leaving the test with the thread still joinable would end
  // the whole program.
  caller.join();
  ASSERT_TRUE(returned) << "requests to a peer that reads nothing blocked their caller after "
                        << sent.load() << " requests";
  ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
}

// A login asked with no time-out (0 or less) still links on loopback, and still holds
// its requests to a limit: a peer that reads nothing must not block the caller for
// good, nor the receive thread that reports the unanswered login.
class VmtCti_NoTimeOut : public ::testing::TestWithParam<int> {};

TEST_P(VmtCti_NoTimeOut, LinksAndRequestsToAPeerThatReadsNothingDoNotBlock) {
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCti cti;
  cti.RegisterListener(&listener);
  peer.SetReceiveBufferSize(4096);
  cti.SetRemoteAddr("127.0.0.1", peer.Port());
  // The parameter is the time-out, 0 or -1. Login must still succeed instead of treating it as
  // already expired.
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "pw", GetParam()));
  ASSERT_TRUE(peer.Accept());
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread caller([&] {
    WY::MakeConferenceReq req{};
    WY::BoundedCopy(req.user, "8001");
    // sent goes up only after a call has returned, so it counts finished requests and stays 0 if
    // the link was already lost before the first.
    for (int i = 0; i < 100000 && listener.Count("OnLinkLost") == 0; ++i, ++sent)
      cti.MakeConference(static_cast<unsigned short>(i), req);
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); }, 30000);
  if (!returned) peer.Close();  // lets the blocked write fail so the thread can end
  // As above, the thread must be joined before an assertion can leave the test.
  caller.join();
  ASSERT_TRUE(returned) << "requests blocked their caller after " << sent.load() << " requests";
  ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  // Given up for the peer that took nothing, not for a link that never worked.
  EXPECT_GT(sent.load(), 0) << listener.Last("OnLinkLost").reason;
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, VmtCti_NoTimeOut, ::testing::Values(0, -1), CaseName());
