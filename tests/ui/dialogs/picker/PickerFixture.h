/*
 * Sets up a module registry that mixes the real search, pinyin and session data with fakes, fills
 * a small organisation tree, and offers helpers that find, click and read rows of the picker. Run
 * puts the test's callback into a static, installs a shown hook and blocks in the modal call, so
 * the callback executes inside Run and the code after it sees the final outcome. Message boxes
 * opened meanwhile are recorded and answered by a second hook. These statics and hooks outlive a
 * single test, so SetUp clears the box lists and TearDown removes the hooks.
 */
#pragma once
// The contact picker over a small directory held in memory: the real search, a
// frequent-contacts list, a recording chat-room controller and a session whose
// logout the test fires. Each run opens the modal picker and drives it from the
// moment it is shown.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/group/ICtrl_Group.h"
#include "org/records/Department.h"
#include "org/search/CSearch.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/shell/common/MessageBoxForm.h"

inline std::string U(const CString& s) { return CStringToUtf8(s); }

// Hands out a copy of items and records only the chat-room calls; the contact calls do nothing. No
// result delegate is ever called, so code waiting for such an answer will not get one from this
// fake.
class FakeTopList : public ICtrl_CmnConversation, public ModuleBase<FakeTopList> {
 public:
  std::vector<TopItem> items;
  void GetTopList(std::vector<TopItem>& out) override { out = items; }
  void AddTopContact(const CString&, const ResultDelegate&) override {}
  void AddTopChatRoom(const CString& room, const ResultDelegate&) override { added.push_back(room); }
  void DeleteTopContact(const CString&, const ResultDelegate&) override {}
  void DeleteTopChatRoom(const CString& room, const ResultDelegate&) override {
    deleted.push_back(room);
  }
  std::vector<CString> added, deleted;
};

// What the dialogs asked of the chat-room controller.
class RecordingGroup : public ICtrl_Group, public ModuleBase<RecordingGroup> {
 public:
  // The second argument of CreateChatRoom is not recorded, so a test cannot check it here.
  struct Created {
    CString subject;
    std::vector<CString> members;
    bool applyAdmin;
  };
  std::vector<Created> created;
  std::vector<ChatRoomUpdate> updates;
  std::vector<std::string> actions;  // "exit room", "del room", ...
  // Filled by the test. Both GetGroup and RefreshGroup answer from it.
  std::map<CString, GroupInfo> rooms;
  // Counts RefreshGroup calls only; GetGroup does not change it.
  int fetches = 0;

  void CreateChatRoom(const CString& subject, const CString&, const std::vector<CString>& invite,
                      bool applyAdmin) override {
    created.push_back({subject, invite, applyAdmin});
  }
  void UpdateChatRoom(const ChatRoomUpdate& u) override { updates.push_back(u); }
  void ExitChatRoom(const CString& r) override { actions.push_back("exit " + U(r)); }
  void DelChatRoom(const CString& r) override { actions.push_back("del " + U(r)); }
  void ApplyAdmin(const CString& r) override { actions.push_back("apply " + U(r)); }
  void GiveUpAdmin(const CString& r) override { actions.push_back("giveup " + U(r)); }
  // Answers at once through the return value: 1 with a copy in out, or 0 with out left as it was.
  // The delegate is not called, so the context is deleted here, as this method takes ownership of
  // it.
  int GetGroup(const CString& r, GroupInfo& out, const ResultDelegate&, AsyContext* c) override {
    delete c;
    auto it = rooms.find(r);
    if (it == rooms.end()) return 0;
    out = it->second;
    return 1;
  }
  void GetGroups(const std::vector<CString>&, const ResultDelegate&, AsyContext* c) override {
    delete c;
  }
  // Calls the delegate before returning, and for an unknown room too, then with a default Room.
  // The context is deleted only after the callback has used it. The answer lives on the stack, so
  // a callback must not keep its address. The count test keeps operator[] from adding an empty
  // room.
  void RefreshGroup(const CString& r, const ResultDelegate& cb, AsyContext* c) override {
    ++fetches;
    GroupResult answer;
    if (rooms.count(r)) answer.Room = rooms[r];
    cb(c, &answer);
    delete c;
  }
};

// Message boxes as they open: their texts, answered OK (1) or cancel (0) in order
// (cancel when nothing is queued).
inline std::vector<CString>& PickerBoxTexts() {
  // An inline function with a local static gives one list for the whole program, even when several
  // test sources include this header.
  static std::vector<CString> texts;
  return texts;
}
inline std::deque<int>& BoxAnswers() {
  static std::deque<int> answers;
  return answers;
}

class PickerFixture : public ::testing::Test {
 protected:
  static constexpr char16_t kMe[] = u"me@example.org";

  void SetUp() override {
    // A failed ASSERT in SetUp ends it and skips the test body, while TearDown still runs.
    ASSERT_TRUE(home.isValid());
    // Set before the modules start, so that whatever they look up under HOME lands in the
    // temporary folder.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Opened once per process and shared by later tests. If the first attempt gives null, the
    // static stays null and the following tests stop at the same assertion.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<IHz2Py, CHz2Py>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IStorage_Group, FakeRoomStore>();
    RegisterModule<ICtrl_Org, FakeOrg>();
    RegisterModule<ISearch, CSearch>();
    RegisterModule<ICtrl_PublicAccount, FakePublicAccounts>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<ICtrl_CmnConversation, FakeTopList>();
    RegisterModule<ICtrl_Group, RecordingGroup>();
    // Comes after the registrations and before Directory, which needs the pinyin module and the
    // org pointer.
    InitAllModules();
    org = FakeOrg::Instance();
    Directory();
    PickerBoxTexts().clear();
    BoxAnswers().clear();
    // Takes one queued answer for each box. With answers {1, 0} the first box gets OK, the second
    // cancel, and a third finds the queue empty and is cancelled too. The click is what closes the
    // box; without it the modal call would block the test.
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      PickerBoxTexts().push_back(DuiGetText(box->Element(u"StaContent")));
      const int answer = BoxAnswers().empty() ? 0 : BoxAnswers().front();
      if (!BoxAnswers().empty()) BoxAnswers().pop_front();
      DuiSimulateClick(box->Element(answer ? u"BtnOK" : u"BtnCancel"));
    });
  }
  // Hooks are removed first, so that no dialog callback fires while the modules are being shut
  // down.
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    CSelectContactsForm::SetShownHook(nullptr);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // Stores the record first and then links it by id, so the link finds an existing department.
  // Directory adds parents before their children.
  void AddDepartment(const char16_t* id, const char16_t* name, const char16_t* parent) {
    ::Department d;
    d.Id = id;
    d.Name = name;
    org->tree.AddDepartment(d);
    org->tree.LinkDepartment(parent, id);
  }
  // Fills the full and initial pinyin forms as well, since the tests run the real search over
  // these records. A null department adds the member without linking it to one.
  void Member(const char16_t* id, const char16_t* name, const char16_t* department,
              const char16_t* title = u"") {
    OrgMember m;
    m.SetId(id);
    m.Kind = 1;
    m.SetNickName(name);
    m.WorkInfo.Edit().FullName = name;
    m.WorkInfo.Edit().Title = title;
    std::vector<CString> full, head;
    GetModule<IHz2Py>()->TextToPinyin(m.NickName().GetString(), full, head, kHz2PyKeepAll);
    m.SetPyFull(full);
    m.SetPyHead(head);
    org->tree.AddMember(m);
    if (department) org->tree.LinkMember(department, id);
  }
  // 研发部 (me, ann, bob, cai) with 前端组 (dan, eve); 市场部 (fay); 空部门 without anyone.
  void Directory() {
    AddDepartment(u"d1", u"研发部", u"");
    AddDepartment(u"d11", u"前端组", u"d1");
    AddDepartment(u"d2", u"市场部", u"");
    AddDepartment(u"d3", u"空部门", u"");
    Member(kMe, u"Me Myself", u"d1", u"经理");
    Member(u"ann@example.org", u"Ann Lee", u"d1", u"工程师");
    Member(u"bob@example.org", u"Bob Zhang", u"d1", u"工程师");
    Member(u"cai@example.org", u"Cai Wen", u"d1", u"测试");
    Member(u"dan@example.org", u"Dan Wu", u"d11", u"前端");
    Member(u"eve@example.org", u"Eve Sun", u"d11", u"前端");
    Member(u"fay@example.org", u"Fay Ma", u"d2", u"销售");
    // One entry of each kind the picker has to tell apart: a room, a member of the tree, and a
    // contact whose id is not in the tree. Only the second is expected in the frequent list.
    FakeTopList::Instance()->items = {{u"room@rooms", u"A room", kTopChatRoom},
                                      {u"fay@example.org", u"Fay Ma", kTopContact},
                                      {u"gone@example.org", u"Gone", kTopContact}};
  }

  // Opens the picker; `drive` runs once it is shown and must end it.
  static int Run(SelectContactsParam& param, std::function<void(CSelectContactsForm*)> drive) {
    // The shown hook captures nothing, so the callback travels through this static. It has to be
    // stored before the dialog opens.
    Drive() = std::move(drive);
    CSelectContactsForm::SetShownHook([](CSelectContactsForm* form) {
      // A copy, so replacing the static during the run cannot destroy the function being executed.
      auto d = Drive();
      if (d) d(form);
      // Clicks arrive posted: let them end the picker before ending it here.
      WaitUntil([form] { return !form->IsWindowVisible(); }, 2000);
      // Fallback for a callback that did not close the picker, for example after a failed ASSERT:
      // once the two seconds are over, the run is cancelled instead of blocking for good.
      if (form->IsWindowVisible()) form->EndDialog(IDCANCEL);
    });
    const int result = CSelectContactsForm::ShowSelectContactsForm(nullptr, param);
    CSelectContactsForm::SetShownHook(nullptr);
    return result;
  }
  static std::function<void(CSelectContactsForm*)>& Drive() {
    static std::function<void(CSelectContactsForm*)> drive;
    return drive;
  }

  // Until what the last click or key queued has run.
  static void Pump() {
    // EXPECT only records the failure, so the drive goes on and can still close the picker.
    EXPECT_TRUE(FlushPosted()) << "a marker posted after the step was not handled";
  }
  static ISkinObjResBase* Item(CSelectContactsForm* f, const char16_t* list, const CString& key) {
    return DuiFindItem(f->Element(list), key);
  }
  static ISkinObjResBase* Check(CSelectContactsForm* f, const char16_t* list, const CString& key) {
    return DuiFindChild(Item(f, list, key), u"CkbSelect", false);
  }
  // Clicks the row's check box and waits for the handler. The click is a request: the picker may
  // undo it, as it does beyond the limit, so tests read the state afterwards.
  static void Toggle(CSelectContactsForm* f, const char16_t* list, const CString& key) {
    DuiSimulateClick(Check(f, list, key));
    Pump();
  }
  static std::vector<std::string> Keys(ISkinObjResBase* list) {
    std::vector<std::string> keys;
    for (int i = 0; i < DuiGetCount(list); ++i) keys.push_back(U(DuiGetItemName(DuiGetItem(list, i))));
    return keys;
  }
  // Builds the list notification by hand, for events such as hovering that have no click helper.
  // The object is passed on as a raw pointer and not freed here. SendMessage returns after the
  // handler, so the effect can be checked at once.
  static void Notify(CSelectContactsForm* f, const char16_t* list, ISkinObjResBase* item, int code,
                     const CString& child = CString()) {
    auto* n = new DUINotify;
    n->eDuiMsgId = code;
    n->pList = f->Element(list);
    n->pItem = item;
    n->iItem = DuiGetItemIndex(item);
    n->childName = child;
    f->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
  }

  // Removed with the fixture object, which is after TearDown has shut the modules down.
  QTemporaryDir home;
  FakeOrg* org = nullptr;
};
