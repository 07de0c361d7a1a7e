// The event bridge with a scripted user agent: events posted from a foreign thread
// reach the call module on this thread, and the dialog rules hold.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "telephony/agent/VmtCtiListenerImpl.h"
#include "tests/support/FakeSipUA.h"
#include "tests/support/WaitUntil.h"

namespace {

// Each event is copied on arrival, so a test can still read it after the callback has returned and
// the bridge has dropped its own.
struct RecordingCallModule : SipListener_Call {
  std::vector<SipCallEvent> events;
  std::vector<int> codes;
  void OnCallState(SipCallEvent& e) override { events.push_back(e); }
  void OnRegState(int code) override { codes.push_back(code); }
};

// The bridge is given the addresses of ua_ and module_. Members are destroyed in reverse order of
// declaration, so bridge_ stays declared last: it goes before the two objects it points to.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = std::make_unique<VmtCtiListenerImpl>(&ua_);
    ASSERT_TRUE(bridge_->CreateWindow());
    bridge_->SetCallListener(&module_);
    // The keys are dialog ids. The second URI carries a port and a transport parameter, so the
    // expected 13800000003 shows that what follows "@" is cut off, whatever its form.
    ua_.uris[1] = "sip:13800000001@127.0.0.1";
    ua_.uris[2] = "sip:13800000003@127.0.0.1:5060;transport=udp";
  }
  // Listener calls come from the user agent's own thread.
  template <class Fn>
  void FromUaThread(Fn fn) {
    // The join means the listener call has returned before the test goes on, so lambdas may
    // capture locals by reference. What the call posted may still be waiting, hence WaitEvents
    // after it.
    std::thread t(fn);
    t.join();
  }
  // Satisfied by n events or more, so a surplus event does not fail here; a test that needs an
  // exact number checks the size itself.
  bool WaitEvents(size_t n) {
    return WaitUntil([&] { return module_.events.size() >= n; }, 5000);
  }

  FakeSipUA ua_;
  RecordingCallModule module_;
  std::unique_ptr<VmtCtiListenerImpl> bridge_;
};

TEST_F(BridgeTest, SecondIncomingCall_IsEndedAtOnceButStillReported) {
  FromUaThread([&] {
    bridge_->OnIncomingCallEx(1, "INVITE sip:x SIP/2.0\r\n", 0);
    // No message text this time: the phone 13800000003 can come only from the URI registered for
    // dialog 2.
    bridge_->OnIncomingCallEx(2, nullptr, 0);
  });
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(module_.events[0].State, kSipCallIncoming);
  EXPECT_EQ(module_.events[0].Phone, u"13800000001");
  EXPECT_EQ(module_.events[1].State, kSipCallIncoming);
  EXPECT_EQ(module_.events[1].Phone, u"13800000003");
  EXPECT_EQ(ua_.Count("end 2"), 1);
  EXPECT_EQ(ua_.Count("end 1"), 0);
  // Plays the user agent's confirmation of the end asked for above; after it the list holds dialog
  // 1 alone.
  FromUaThread([&] { bridge_->OnCallEnded(2); });
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(module_.events[2].State, kSipCallEnded);
  ASSERT_EQ(bridge_->SipDlgs().size(), 1u);
  EXPECT_EQ(bridge_->SipDlgs().front().DlgId, 1);
}

// The dialogs are put straight into the list, which posts nothing, so the connected state is event
// 0. No OnCallEnded(2) follows the "end 2" request, so dialog 2 is still there to be put on hold
// when dialog 1 resumes.
TEST_F(BridgeTest, ConnectedCallEndsTheOthers_ResumedCallHoldsTheOthers) {
  SipCallEvent a, b;
  a.DlgId = 1;
  b.DlgId = 2;
  bridge_->AddSipDlg(a);
  bridge_->AddSipDlg(b);
  FromUaThread([&] { bridge_->OnCallConnected(1); });
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(module_.events[0].State, kSipCallConnected);
  EXPECT_EQ(ua_.Count("end 2"), 1);
  EXPECT_EQ(ua_.Count("end 1"), 0);
  // Neither flag is -1, so reaching 0 proves that the callback ran and passed on the resume flag.
  int held = -1;
  bridge_->onHolding = [&](int, int flag) { held = flag; };
  FromUaThread([&] { bridge_->OnHolding(1, 0); });
  ASSERT_TRUE(WaitUntil([&] { return held == 0; }, 5000));
  EXPECT_EQ(ua_.Count("hold 2"), 1);
  EXPECT_EQ(ua_.Count("hold 1"), 0);
}

// Flag 1 means held and flag 0 resumed. The dialog is added without a phone, so the number in both
// events comes from the user agent's URI for dialog 1.
TEST_F(BridgeTest, HoldAndResume_ReachTheCallModuleAsHeldAndResumedStates) {
  SipCallEvent a;
  a.DlgId = 1;
  bridge_->AddSipDlg(a);
  FromUaThread([&] { bridge_->OnHolding(1, 1); });
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(module_.events[0].State, kSipCallHeld);
  EXPECT_EQ(module_.events[0].DlgId, 1);
  EXPECT_EQ(module_.events[0].Phone, u"13800000001");
  FromUaThread([&] { bridge_->OnHolding(1, 0); });
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(module_.events[1].State, kSipCallResumed);
  EXPECT_EQ(module_.events[1].Phone, u"13800000001");
}

// The value after "meet=" ends at "\r\n", so the To header is not drawn in. It also wins over the
// URI of dialog 1, which would have given 13800000001.
TEST_F(BridgeTest, MeetNumber_IsTakenUpToTheLineEnd) {
  FromUaThread([&] {
    bridge_->OnIncomingCallEx(
        1, "INVITE sip:a SIP/2.0\r\nSubject: conf\r\nX-Info: meet=met8812\r\nTo: <sip:b>\r\n", 0);
  });
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(module_.events[0].Phone, u"met8812");
}

// A user part needs "sip:" with an "@" after it. "tel:8001" has neither, and in "user@sip:host"
// the "@" comes first, so both are returned whole. Dialog 99 has no URI and gives an empty text.
TEST_F(BridgeTest, RemotePhone_IsTheUserPartOrTheWholeUri) {
  ua_.uris[7] = "sip:8001@host";
  ua_.uris[8] = "tel:8001";
  ua_.uris[9] = "user@sip:host";
  EXPECT_EQ(bridge_->GetRemotePhone(7), u"8001");
  EXPECT_EQ(bridge_->GetRemotePhone(8), u"tel:8001");
  EXPECT_EQ(bridge_->GetRemotePhone(9), u"user@sip:host");
  EXPECT_EQ(bridge_->GetRemotePhone(99), u"");
}

TEST_F(BridgeTest, DialogList_AddReplacesDeleteAndFindByPhone) {
  SipCallEvent e;
  e.DlgId = 1;
  e.Phone = u"old";
  bridge_->AddSipDlg(e);
  e.Phone = u"new";
  bridge_->AddSipDlg(e);
  ASSERT_EQ(bridge_->SipDlgs().size(), 1u);
  EXPECT_EQ(bridge_->SipDlgs().front().Phone, u"new");
  EXPECT_TRUE(bridge_->FindDlg(e));
  // The search goes by the user agent's URI, not by the stored Phone: that is "new" here, yet
  // 13800000001 finds dialog 1. No match gives -1.
  EXPECT_EQ(bridge_->FindDlgIdByPhone(u"13800000001"), 1);
  EXPECT_EQ(bridge_->FindDlgIdByPhone(u"13800000009"), -1);
  bridge_->DeleteSipDlg(e);
  EXPECT_FALSE(bridge_->FindDlg(e));
  bridge_->DeleteSipDlg(e);  // absent: nothing
}

TEST_F(BridgeTest, RegisterAckAndRejection_ReachTheCallModule) {
  FromUaThread([&] {
    bridge_->OnRegisterAck(403);
    bridge_->OnCalleeRejected(1);
  });
  // Waits for the rejection alone. The registration code was posted before it from the same
  // thread, so it must have been delivered by now and is checked without a wait of its own.
  ASSERT_TRUE(WaitEvents(1));
  ASSERT_EQ(module_.codes.size(), 1u);
  EXPECT_EQ(module_.codes[0], 403);
  EXPECT_EQ(module_.events[0].State, kSipCallEnded);
}

// The two unknown indexes are posted first and the ended call serves as a marker behind them. Once
// the marker arrives they have been taken from the queue, so a total of one event shows that they
// produced none.
TEST_F(BridgeTest, UnknownIndex_IsDroppedWithoutHandling) {
  ASSERT_TRUE(bridge_->PostMessage(VmtCtiListenerImpl::kSipEventMessage, 12, 0));
  ASSERT_TRUE(bridge_->PostMessage(VmtCtiListenerImpl::kCtiEventMessage, 31, 0));
  FromUaThread([&] { bridge_->OnCallEnded(1); });
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(module_.events.size(), 1u);
}

}  // namespace
