// The running-conference window and the agent layer's conference forwarding: the
// conference agent's reports, the call states of conference calls and the adapters.
#include "ConfWindowFixture.h"

namespace {

class ConfChatTest : public ConfWindowTest {};

TEST_F(ConfChatTest, JoinedCall_OpensTheWindowWithChairmanAndMemberRows) {
  Announce();
  CConfChatForm* form = Joined(41);
  ASSERT_NE(form, nullptr);
  ASSERT_FALSE(closedNotices.empty());  // the answered call's notice went
  for (int dlg : closedNotices) EXPECT_EQ(dlg, 41);
  EXPECT_EQ(form->Conference().key, Key7());
  EXPECT_EQ(form->Conference().serialNumber, 7);
  EXPECT_TRUE(form->IsHost());
  EXPECT_EQ(DuiGetText(form->Element(u"StaName")), u"周会");
  EXPECT_EQ(form->GetWindowText(), u"周会");
  EXPECT_EQ(DuiGetText(form->Element(u"StaAdminName")), u"爱丽丝(主持人)");
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnFinish")));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnAdminHangUp")));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"CkbAdminMute")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnAdminCall")));
  // The chairman has no row; bob connecting, carol not connected.
  EXPECT_EQ(Row(form, u"8001"), nullptr);
  ISkinObjResBase* bob = Row(form, u"8002");
  ISkinObjResBase* carol = Row(form, u"8003");
  ASSERT_NE(bob, nullptr);
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(DuiGetText(Child(bob, u"StaState")), u"连接中...");
  EXPECT_TRUE(DuiIsVisible(Child(bob, u"BtnHangUp")));
  EXPECT_EQ(DuiGetText(Child(carol, u"StaState")), u"未连接");
  EXPECT_TRUE(DuiIsVisible(Child(carol, u"BtnCall")));
  EXPECT_FALSE(DuiIsVisible(Child(carol, u"BtnHangUp")));
  // The same call answered again brings the same window forward.
  EXPECT_EQ(CConfChatForm::ShowConfChatForm(u"met7", 41), form);
  EXPECT_EQ(CConfChatForm::Forms().size(), 1u);
}

TEST_F(ConfChatTest, MemberPushes_ChangeRowsAsTheServiceReports) {
  Announce();
  CConfChatForm* form = Joined();
  ASSERT_NE(form, nullptr);
  MemberPush("8002", 3, 1, 2);
  ISkinObjResBase* bob = Row(form, u"8002");
  EXPECT_EQ(DuiGetText(Child(bob, u"StaState")), u"已连接");
  EXPECT_TRUE(DuiIsVisible(Child(bob, u"CkbMute")));
  EXPECT_EQ(DuiGetCheckState(Child(bob, u"CkbMute")), 0);
  MemberPush("8002", 3, 0, 2);  // muted by the chairman
  EXPECT_EQ(DuiGetCheckState(Child(Row(form, u"8002"), u"CkbMute")), 1);
  MemberPush("8004", 2, 1, 4);  // a new member gets a row
  ASSERT_NE(Row(form, u"8004"), nullptr);
  EXPECT_EQ(DuiGetText(Child(Row(form, u"8004"), u"StaState")), u"连接中...");
  MemberPush("8003", 5, 1, 3);  // removed
  EXPECT_EQ(Row(form, u"8003"), nullptr);
  EXPECT_EQ(form->Members().count(u"8003"), 0u);
}

TEST_F(ConfChatTest, ChairmanActions_MuteRemoveAndEndGoToTheService) {
  Announce("8001", "3");
  CConfChatForm* form = Joined();
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* bob = Row(form, u"8002");
  DuiSimulateClick(Child(bob, u"CkbMute"));
  ConfPump();
  int i = Unanswered("modifyParticipator");
  ASSERT_GE(i, 0);
  EXPECT_NE(client->iqs[size_t(i)].xml.find("id='2' role='0'"), std::string::npos)
      << client->iqs[size_t(i)].xml;
  DuiSimulateClick(Child(bob, u"BtnHangUp"));
  ConfPump();
  i = Unanswered("removeParticipator");
  ASSERT_GE(i, 0);
  EXPECT_NE(client->iqs[size_t(i)].xml.find("<participator id='2'/>"),
            std::string::npos)
      << client->iqs[size_t(i)].xml;
  DuiSimulateClick(form->Element(u"BtnFinish"));
  ConfPump();
  i = Unanswered("delConference");
  ASSERT_GE(i, 0);
  // A refused end keeps the window; an accepted one closes it without hanging up.
  client->AnswerError(size_t(i));
  ConfPump();
  ASSERT_EQ(CConfChatForm::FindConfChatForm(41), form);
  DuiSimulateClick(form->Element(u"BtnFinish"));
  ConfPump();
  client->AnswerResult(size_t(Unanswered("delConference")), "<delConference/>");
  ConfPump();
  EXPECT_EQ(CConfChatForm::FindConfChatForm(41), nullptr);
  EXPECT_TRUE(call->ended.empty());
}

TEST_F(ConfChatTest, Member_SeesOnlyHisOwnLineButtonsAndLeavesAfterTheQuestion) {
  Announce("8002", "3");  // bob chairs; alice is a member
  CConfChatForm* form = Joined();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->IsHost());
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnFinish")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnAdd")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnAdminHangUp")));
  ISkinObjResBase* own = Row(form, u"8001");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(DuiIsVisible(Child(own, u"BtnHangUp")));
  EXPECT_TRUE(DuiIsVisible(Child(own, u"CkbMute")));
  ISkinObjResBase* carol = Row(form, u"8003");
  for (const char16_t* button : {u"BtnHangUp", u"CkbMute", u"BtnCall", u"BtnDel"})
    EXPECT_FALSE(DuiIsVisible(Child(carol, button))) << U(button);
  // His own mute box mutes his own line, nothing goes to the service.
  const size_t sent = client->iqs.size();
  DuiSimulateClick(Child(own, u"CkbMute"));
  ConfPump();
  ASSERT_EQ(call->muted.size(), 1u);
  EXPECT_EQ(call->muted[0], std::make_pair(41, true));
  EXPECT_EQ(client->iqs.size(), sent);
  // Closing asks first; Cancel keeps the window, OK hangs up and closes.
  DuiSimulateClick(form->Element(u"BtnClose"));
  ConfPump();
  ASSERT_EQ(ConfBoxTexts(), std::vector<CString>{u"是否退出会议?"});
  EXPECT_NE(CConfChatForm::FindConfChatForm(41), nullptr);
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  DuiSimulateClick(form->Element(u"BtnClose"));
  ConfPump();
  EXPECT_EQ(CConfChatForm::FindConfChatForm(41), nullptr);
  EXPECT_EQ(call->ended, std::vector<int>{41});
}

TEST_F(ConfChatTest, HoldAndResume_ToggleTheOwnMuteBoxWithoutSending) {
  Announce();
  CConfChatForm* form = Joined();
  ASSERT_NE(form, nullptr);
  const size_t sent = client->iqs.size();
  Route(41, 14, u"met7");
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbAdminMute")), 1);
  Route(41, 8, u"met7");
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbAdminMute")), 0);
  EXPECT_EQ(client->iqs.size(), sent);
  EXPECT_TRUE(call->muted.empty());
}

// A call that ends while a conference window of its dialog id is open closes the window
// only when the user is not connected to that conference on another number.
TEST_F(ConfChatTest, EndedCall_ClosesTheConferenceWindowUnlessConnectedElsewhere) {
  const struct {
    const char* name;
    int state;
    const char16_t* number;
    int callNotify;
    bool elsewhere;  // alice's mobile is a connected member too
    bool closes;
  } cases[] = {
      {"conference call ends", 3, u"met7", 1, false, true},
      {"conference call stopped", 6, u"met7", 1, false, true},
      {"connected on her mobile too", 3, u"met7", 1, true, false},
      {"plain call on that dialog ends", 3, u"8002", 1, false, true},
      {"notices off", 3, u"met7", 0, false, false},
      {"still ringing elsewhere: not ended", 1, u"met7", 1, false, false},
  };
  int dlgId = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++dlgId;
    Announce();
    CConfChatForm* form = Joined(dlgId);
    ASSERT_NE(form, nullptr);
    if (c.elsewhere) {
      ConfInfo* info = data->At(Key7());
      ASSERT_NE(info, nullptr);
      ConfMember mobile;
      mobile.SipAccount = u"8001";
      mobile.CallNumber = u"13800000001";
      mobile.State = 3;
      info->AddMember(mobile);
    }
    GetSessionGlobals().CallNotify = c.callNotify;
    call->ended.clear();
    Route(dlgId, c.state, c.number);
    ConfPump();
    EXPECT_EQ(CConfChatForm::FindConfChatForm(dlgId) == nullptr, c.closes);
    EXPECT_EQ(call->ended.size(), c.closes ? 1u : 0u);
    GetSessionGlobals().CallNotify = 1;
    if (CConfChatForm* left = CConfChatForm::FindConfChatForm(dlgId)) CConfChatForm::CloseForm(left);
    data->Remove(Key7());
  }
}

TEST_F(ConfChatTest, Forwarders_NoticeJoinedMembersAndTheConferenceList) {
  Announce();
  // An incoming conference call: the notice of kind 1 with the call's text.
  ConfCall(60, kSipCallIncoming);
  client->AnswerResult(size_t(Unanswered("met7</conferenceSipAccount>")), QueryAnswer());
  ASSERT_EQ(notices, std::vector<std::string>{"60 met7 1"});
  // The user reached on his mobile: a window without a call opens, and goes when that
  // line drops.
  auto mobilePush = [&](int state) {
    Push(
        "<conferenceMemberState><serialNumber>7</serialNumber><conferenceId>met7"
        "</conferenceId><participator id='8' role='1' state='" +
        std::to_string(state) +
        "' sipAccount='8001' callNumber='13800000001'/></conferenceMemberState>");
    ConfPump();
  };
  mobilePush(3);
  CConfChatForm* noCall = CConfChatForm::FindConfChatForm(-1);
  ASSERT_NE(noCall, nullptr);
  EXPECT_EQ(noCall->Conference().key, Key7());
  // Still on her desk line (8001 connected): the window stays; once that is gone too, it
  // closes.
  mobilePush(1);
  EXPECT_NE(CConfChatForm::FindConfChatForm(-1), nullptr);
  data->At(Key7())->Members.at(u"8001").State = 1;
  mobilePush(1);
  EXPECT_EQ(CConfChatForm::FindConfChatForm(-1), nullptr);
  EXPECT_TRUE(call->ended.empty());  // no call of its own to hang up
  // The conference list is not built: nothing asks for the records or fills anything.
  const size_t sent = client->iqs.size();
  UCAgentListener::Instance()->RefreshConferenceRecords(Key7(), 0);
  UIAgentImpl::Instance()->RefreshConferenceList();
  EXPECT_EQ(client->iqs.size(), sent);
  // With a list, creating and the record query fill it.
  std::vector<size_t> filled;
  GetConfWindowHooks().fillConferenceList = [&](const std::vector<ConfInfo>& list) {
    filled.push_back(list.size());
  };
  UIAgentImpl::Instance()->RefreshConferenceList();
  ASSERT_EQ(filled, std::vector<size_t>{1});
  UCAgentListener::Instance()->RefreshConferenceRecords(Key7(), 0);
  const int q = Unanswered("queryConf>");
  ASSERT_GE(q, 0) << client->iqs.back().xml;
  client->AnswerResult(size_t(q), "<queryConf/>");
  EXPECT_GE(filled.size(), 2u);
}

TEST_F(ConfChatTest, Adapters_WithoutAnAgentCompleteAtOnceWithMinusOne) {
  struct Sink {
    std::vector<int> codes;
    void Code(AsyContext*, void* r) { codes.push_back(static_cast<ConfCodeResult*>(r)->Code); }
  } sink;
  const ResultDelegate done = MakeDelegate(&sink, &Sink::Code);
  AgentBundle none;
  ConfAddParticipator(&none, u"7", ConfMember(), done);
  ConfDelConference(nullptr, u"7", done);
  ConfDelParticipators(&none, u"7", {}, done);
  ConfCallbackParticipator(&none, u"7", u"8001", done);
  EXPECT_EQ(sink.codes, (std::vector<int>{-1, -1, -1, -1}));
  // Through the bundle: an unknown conference is refused by the agent.
  ConfDelParticipators(AgentBundle::Existing(), u"nothing", {u"1"}, done);
  EXPECT_EQ(sink.codes.back(), -1);
  // ConfFormOf: the window of a map entry.
  EXPECT_EQ(ConfFormOf(nullptr), nullptr);
  Announce();
  CConfChatForm* form = Joined(70);
  const auto entry = *CConfChatForm::Forms().find(70);
  EXPECT_EQ(ConfFormOf(&entry), form);
}

}  // namespace
