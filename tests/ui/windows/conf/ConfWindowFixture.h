/*
 * Runs the conference windows against scripted peers in a single process. A test pushes service
 * events in as XML; requests sent in reply pile up in the client's iqs, where Unanswered finds
 * them so that they can be answered. Call states enter through FakeCall's signal and reach the
 * windows by way of the agent and its listener. Much of the window work is posted, so a test pumps
 * the event loop before it looks at the result. Hooks, singletons and the message box queues
 * outlive a test, which is why SetUp and TearDown put them back in a fixed order.
 */
#pragma once
// A signed-in user with a small directory, the real conference protocol layer, data and
// agent over a scripted XMPP client, the call module played by the test, and the agent
// layer joined to the conference windows as the windowed program joins them.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/search/CSearch.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/CData_Conf.h"
#include "telephony/conf/CProto_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfAdapters.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/windows/conf/ConfAddUserForm.h"
#include "ui/windows/conf/ConfChatForm.h"
#include "ui/windows/conf/ConfConfigForm.h"
#include "ui/windows/conf/ConfEditUserForm.h"
#include "ui/windows/conf/ConfPrepareForm.h"
#include "ui/windows/conf/ConfWindowWiring.h"

inline std::string U(const CString& s) { return CStringToUtf8(s); }

// The condition is tested before the clock, so one that already holds returns at once and one met
// during the last round still counts. Each round handles events for up to about 10 ms.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Several rounds, because handling one posted message may post another. It does not wait for
// timers; use PumpUntil for anything that takes time.
inline void ConfPump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Records which dialogs were accepted, ended or muted so that tests can check them. GetCallInfo
// reports 1 only for dialogs put in known and leaves the info structure as it was.
class FakeCall : public ICtrl_Call, public ModuleBase<FakeCall> {
 public:
  std::vector<int> accepted, ended;
  std::vector<std::pair<int, bool>> muted;
  std::set<int> known;
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  int MakeCall(const CString&, bool) override { return 2; }
  void CallAcceptByPhone(const CString&) override {}
  void CallAccept(const int& dlgId) override { accepted.push_back(dlgId); }
  void CallEnd(const int& dlgId) override { ended.push_back(dlgId); }
  void CallHold(const int&, const int&) override {}
  void SendDtmf(const int&, const CString&) override {}
  int Mute(const int& dlgId, bool on) override {
    muted.emplace_back(dlgId, on);
    return 0;
  }
  bool IsCalling() override { return false; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int dlgId, CallStateInfo&) override { return known.count(dlgId) ? 1 : 0; }
};

// What to do in each message box, in the order they open (none queued: cancel).
inline std::deque<std::function<void(CMessageBoxForm*)>>& BoxActions() {
  // The static lives as long as the process and is shared by whatever includes this header, so
  // SetUp empties it before each test.
  static std::deque<std::function<void(CMessageBoxForm*)>> actions;
  return actions;
}
// The texts of the boxes shown since SetUp, in order. Its size tells a test how many boxes came
// up.
inline std::vector<CString>& ConfBoxTexts() {
  static std::vector<CString> texts;
  return texts;
}

// An empty extension or mobile adds no number. The first character is read to find out, so the
// pointers must not be null.
inline OrgMember Person(const char16_t* jid, const char16_t* name, const char16_t* extension,
                        const char16_t* mobile) {
  OrgMember m;
  m.SetId(jid);
  m.Kind = 1;
  m.WorkInfo.Edit().FullName = name;
  if (*extension) m.AddTel({2050, extension});
  if (*mobile) m.AddTel({8194, mobile});
  return m;
}

class ConfWindowTest : public ::testing::Test {
 protected:
  static constexpr char16_t kAlice[] = u"alice@example.org";
  static constexpr char16_t kBob[] = u"bob@example.org";
  static constexpr char16_t kCarol[] = u"carol@example.org";

  void SetUp() override {
    // A process-wide TinyXML switch: runs of spaces in parsed text are kept and not folded into
    // one.
    TiXmlBase::SetCondenseWhiteSpace(false);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // The skin is opened once and reused by later tests. If that fails, the ASSERT ends SetUp and
    // the test body is skipped.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<ISearch, CSearch>();
    RegisterModule<IData_Conf, CData_Conf>();
    RegisterModule<IProto_Conf, CProto_Conf>();
    RegisterModule<ICtrl_Call, FakeCall>();
    // Registration comes first, then initialisation; the login, the directory and the pointers
    // below are taken from modules that already exist.
    InitAllModules();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    // Makes alice the signed-in user, which is why the picker starts with her as host.
    login.BareJid = kAlice;
    client = FakeRuvClient::Instance();
    call = FakeCall::Instance();
    data = GetModule<IData_Conf>();
    // One department inside another: alice is in rd, bob and carol are in qa below it. Departments
    // and members are added first and linked by id afterwards.
    Organization& tree = CCtrl_Org::Instance()->Tree();
    tree.AddDepartment(Department{u"rd", u"研发部", u"", u"1", 0, 1});
    tree.LinkDepartment(u"", u"rd");
    tree.AddDepartment(Department{u"qa", u"测试组", u"rd", u"1", 0, 1});
    tree.LinkDepartment(u"rd", u"qa");
    tree.AddMember(Person(kAlice, u"爱丽丝", u"8001", u"13800000001"));
    tree.AddMember(Person(kBob, u"鲍勃", u"8002", u"13800000002"));
    tree.AddMember(Person(kCarol, u"卡罗尔", u"8003", u"13800000003"));
    tree.LinkMember(u"rd", kAlice);
    tree.LinkMember(u"qa", kBob);
    tree.LinkMember(u"qa", kCarol);
    // The finder can only be set on the concrete class. It lets the conference data turn a number
    // into a directory account.
    if (auto* conf = dynamic_cast<CData_Conf*>(data))
      conf->SetMemberFinder([](const CString& number) { return FindAccountByNumber(number); });
    GetSessionGlobals() = SessionGlobals();

    agent = UCAgentImpl_Conf::Instance();
    agent->Init();
    // A dialog without an entry in remote gives an empty number. The lambda holds this fixture, so
    // the agent must be destroyed before the fixture goes, as TearDown does.
    agent->SetRemotePhoneLookup([this](int dlgId) {
      auto it = remote.find(dlgId);
      return it == remote.end() ? CString() : it->second;
    });
    AgentBundle* bundle = AgentBundle::Instance();
    // The bundle is filled before it is handed over, and the listener is set as the agent's sink
    // before the windows are connected, so the chain is complete when the first event arrives.
    bundle->confAgent = agent;
    bundle->call = call;
    UIAgentImpl::Instance()->SetAgentBundle(bundle);
    agent->SetSink(UCAgentListener::Instance());
    ConnectConferenceWindows();
    // The incoming-call notices are played by the test.
    UIWindowHooks& hooks = UIAgentImpl::Windows();
    // A notice is kept as one string: dialog 41 with text met7 and kind 1 becomes "41 met7 1".
    hooks.showCallNotify = [this](int dlgId, const CString& text, int kind) {
      notices.push_back(std::to_string(dlgId) + " " + U(text) + " " + std::to_string(kind));
    };
    hooks.closeCallNotify = [this](int dlgId) { closedNotices.push_back(dlgId); };

    BoxActions().clear();
    ConfBoxTexts().clear();
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      ConfBoxTexts().push_back(DuiGetText(box->Element(u"StaContent")));
      if (BoxActions().empty()) {
        DuiSimulateClick(box->Element(u"BtnCancel"));
        return;
      }
      auto action = std::move(BoxActions().front());
      // The action is taken off the queue before it runs, so a second box opened by it gets the
      // next action and not the same one.
      BoxActions().pop_front();
      action(box);
    });
  }

  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    CConfEditUserForm::SetShownHook(nullptr);
    CConfConfigForm::SetTimePicker(nullptr);
    // Windows that are not open give null and are skipped. The close is only posted, and the pump
    // after the loop carries it out.
    for (auto* window : {static_cast<CDialog*>(CConfPrepareForm::Existing()),
                         static_cast<CDialog*>(CConfAddUserForm::Existing()),
                         static_cast<CDialog*>(CConfConfigForm::Existing())})
      if (window) (void)window->PostMessage(WM_CLOSE);
    ConfPump();
    while (!CConfChatForm::Forms().empty()) {
      CConfChatForm* form = CConfChatForm::Forms().begin()->second;
      CConfChatForm::CloseForm(form);
      // If the first form is still there after CloseForm, the loop gives up; otherwise it would
      // never end.
      if (!CConfChatForm::Forms().empty() && CConfChatForm::Forms().begin()->second == form) break;
    }
    ConfPump();
    // The windows are cut off before the objects that feed them are destroyed, and the modules go
    // last. Assigning empty hook sets also drops the lambdas that hold this fixture.
    DisconnectConferenceWindows();
    GetConfWindowHooks() = ConfWindowHooks();
    UIAgentImpl::Windows() = UIWindowHooks();
    UCAgentListener::DestroyInstance();
    AgentBundle::DestroyInstance();
    UIAgentImpl::DestroyInstance();
    UCAgentImpl_Conf::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // Conference 7 ("met7") chaired by alice (8001) with bob connecting and carol not
  // connected, as the service announced it.
  void Announce(const char* chairman = "8001", const char* bobState = "2") {
    // Both values are stored before the push, because QueryAnswer builds its reply from them, here
    // and later in Joined. The state event makes the data layer ask for the whole conference, and
    // that query is answered here.
    chairman_ = chairman;
    bobState_ = bobState;
    Push(
        "<conferenceState><conferenceId>met7</conferenceId><serialNumber>7</serialNumber>"
        "<state>5</state></conferenceState>");
    const int i = Unanswered("<serialNumber>7</serialNumber>");
    ASSERT_GE(i, 0);
    client->AnswerResult(size_t(i), QueryAnswer());
  }
  // Role 2 goes to whichever of 8001 and 8002 is the chairman; with any other number nobody has
  // it. Carol stays at state 1 in each case.
  std::string QueryAnswer() const {
    const std::string chair = chairman_;
    return "<queryConference><serialNumber>7</serialNumber><type>1</type>"
           "<state>2</state><conferenceId>met7</conferenceId><subject>周会</subject>"
           "<chairman>" + chair + "</chairman><participators>"
           "<participator id='1' role='" + (chair == "8001" ? "2" : "1") +
           "' state='3' sipAccount='8001' callNumber='8001' name='爱丽丝'/>"
           "<participator id='2' role='" + (chair == "8002" ? "2" : "1") + "' state='" +
           bobState_ + "' sipAccount='8002' callNumber='8002' name='鲍勃'/>"
           "<participator id='3' role='1' state='1' sipAccount='8003' callNumber='8003' "
           "name='卡罗尔'/></participators></queryConference>";
  }
  // The newest request holding the text that has no answer yet; -1 when none.
  int Unanswered(const std::string& text) const {
    // The index is tested and then lowered, so an unsigned count of 3 visits 2, 1 and 0 without
    // wrapping, and an empty list goes straight to -1.
    for (size_t i = client->iqs.size(); i-- > 0;)
      if (!client->iqs[i].answered && client->iqs[i].xml.find(text) != std::string::npos)
        return int(i);
    return -1;
  }
  void Push(const std::string& event) {
    client->Deliver(
        "<message type='normal' from='cti.example.org'><wyEvent "
        "xmlns='http://zalvo.invalid/ruv/cti'>" +
        event + "</wyEvent></message>");
  }
  // The number serves as both account and call number. The default id 9 is not among the announced
  // ids 1 to 3; pass one of those to change an existing member.
  void MemberPush(const std::string& number, int state, int role = 1, int id = 9) {
    Push(
        "<conferenceMemberState><serialNumber>7</serialNumber><conferenceId>met7"
        "</conferenceId><participator id='" +
        std::to_string(id) + "' role='" + std::to_string(role) + "' state='" +
        std::to_string(state) + "' sipAccount='" + number + "' callNumber='" + number +
        "'/></conferenceMemberState>");
  }
  // The conference key the data holds for serial 7.
  CString Key7() {
    CString key;
    data->FindBySerial(7, key);
    return key;
  }
  // A conference call of the bridge, as the call module hands it on.
  void ConfCall(int dlgId, int state) {
    // The number and the known dialog are stored before the event fires, since handlers may ask
    // for them while it runs. The event lives on the stack and is valid only during Fire.
    remote[dlgId] = u"met7";
    call->known.insert(dlgId);
    SipCallEvent event;
    event.DlgId = dlgId;
    event.State = state;
    event.Phone = u"met7";
    call->OnConferenceCallState.Fire(&event);
  }
  // Goes straight to the router, past FakeCall's signal, and leaves remote and known untouched.
  void Route(int dlgId, int state, const char16_t* number) {
    SipCallEvent event;
    event.DlgId = dlgId;
    event.State = state;
    event.Phone = number;
    UIAgentImpl::Instance()->RouteCallState(&event);
  }
  // Opens the joined-conference window for conference 7 on dialog 41.
  CConfChatForm* Joined(int dlgId = 41) {
    ConfCall(dlgId, kSipCallConnected);
    // The connected call may lead to a query by conference account. It is answered if there is
    // one; if not, the window is simply looked up. Callers check the result for null.
    const int i = Unanswered("met7</conferenceSipAccount>");
    if (i >= 0) client->AnswerResult(size_t(i), QueryAnswer());
    ConfPump();
    return CConfChatForm::FindConfChatForm(dlgId);
  }
  static ISkinObjResBase* Row(CConfChatForm* form, const char16_t* number) {
    return DuiFindItem(form->Element(u"LisContact"), number);
  }
  static ISkinObjResBase* Child(ISkinObjResBase* row, const char16_t* name) {
    return DuiFindChild(row, name, true);
  }

  FakeRuvClient* client = nullptr;
  FakeCall* call = nullptr;
  IData_Conf* data = nullptr;
  UCAgentImpl_Conf* agent = nullptr;
  // Dialog id to remote number, filled by ConfCall and read by the agent's phone lookup.
  std::map<int, CString> remote;
  std::vector<std::string> notices;
  std::vector<int> closedNotices;
  std::string chairman_ = "8001";
  std::string bobState_ = "2";
};
