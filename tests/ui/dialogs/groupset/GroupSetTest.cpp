// Group settings over a recording chat-room controller: what the creator and a member
// may change, the member grid's pages and remove buttons, the name checks, and what a
// save sends (or does not send).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tests/support/SettledPicture.h"
#include "tests/ui/dialogs/picker/PickerFixture.h"
#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/settings/StringResource.h"

namespace {

constexpr char16_t kRoom[] = u"r1@riduzezezozo.example.org";

// Room stores a room in the recording controller and Open shows its window; a test then works the
// controls and reads group->updates or group->actions for what was sent. Pushes are imitated by
// firing the controller's events.
class GroupSetTest : public PickerFixture {
 protected:
  // The agent is brought up before the form class connects to it, and both come after the base
  // fixture has set up the modules.
  void SetUp() override {
    PickerFixture::SetUp();
    group = RecordingGroup::Instance();
    // The room pushes reach the window through the chat-room agent, as in the program.
    GroupAgent::Instance();
    CGroupSetForm::ConnectGroupAgent();
  }
  // The reverse of SetUp: the windows close first, then the connection is dropped, and only then
  // is the agent it leads to destroyed.
  void TearDown() override {
    CGroupSetForm::CloseAll();
    CGroupSetForm::DisconnectGroupAgent();
    GroupAgent::DestroyInstance();
    PickerFixture::TearDown();
  }
  // Stores under kRoom, so a second call replaces the room for the next Open. The returned value
  // is a copy: changing it does not reach the controller, so tests that alter the room later write
  // to group->rooms[kRoom].
  GroupInfo Room(const CString& admin, std::vector<CString> members, int canInvite = 1,
                 int canExit = 1) {
    GroupInfo room;
    room.Id = kRoom;
    room.Subject = u"项目群";
    room.Desc = u"说明";
    room.AdminId = admin;
    room.CanInvite = canInvite;
    room.CanExit = canExit;
    room.Members = std::move(members);
    group->rooms[kRoom] = room;
    return room;
  }
  // Pumps so that work queued while opening is done before the test reads a control. Once the form
  // has closed the pointer must not be used; tests ask FindGroupSetForm instead.
  CGroupSetForm* Open() {
    CGroupSetForm* form = CGroupSetForm::ShowGroupSetForm(kRoom);
    Pump();
    return form;
  }
  static bool Shown(CGroupSetForm* f, const char16_t* name) { return DuiIsVisible(f->Element(name)); }
  // A hidden button counts as not enabled, so one false covers both ways of withholding an action.
  static bool Enabled(CGroupSetForm* f, const char16_t* name) {
    return DuiIsVisible(f->Element(name)) && DuiIsEnabled(f->Element(name));
  }
  // The add item has no member behind it and shows up as an empty string at the end of the result.
  static std::vector<std::string> Keys(CGroupSetForm* f) {
    return PickerFixture::Keys(f->Element(u"LisUser"));
  }
  RecordingGroup* group = nullptr;
};

// Each row opens a window for one role and compares it with the flags. The two member rows differ
// only in canInvite, and only addItem changes with it; with no administrator, a member may edit
// and also take the right.
TEST_F(GroupSetTest, Rights_FollowTheUsersRole) {
  struct Case {
    const char* name;
    const char16_t* admin;
    bool member;
    int canInvite;
    bool editable, addItem, getRight, giveUp, remove, exit, rights;
  };
  const Case cases[] = {
      {"administrator", kMe, true, 0, true, true, false, true, true, false, true},
      {"member", u"ann@example.org", true, 0, false, false, false, false, false, true, false},
      {"member, invites allowed", u"ann@example.org", true, 1, false, true, false, false, false, true, false},
      {"no administrator", u"", true, 1, true, true, true, false, false, true, false},
      {"not a member", u"ann@example.org", false, 1, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Two members are fixed and the user is a third when c.member is set, hence 3 or 2 in the
    // title.
    std::vector<CString> members{u"ann@example.org", u"bob@example.org"};
    if (c.member) members.push_back(kMe);
    Room(c.admin, members, c.canInvite);
    CGroupSetForm* f = Open();
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(U(f->GetWindowText()), c.member ? "会话设置 (3人)" : "会话设置 (2人)") << c.name;
    EXPECT_EQ(Shown(f, u"EdtName"), c.editable) << c.name;
    EXPECT_EQ(Shown(f, u"StaGroupName"), !c.editable) << c.name;
    const int items = DuiGetCount(f->Element(u"LisUser"));
    // The add item is recognised by tag 1 on the last entry. The count is tested first so that an
    // empty list does not ask for item -1.
    const bool addItem = items > 0 && DuiGetItemTag(DuiGetItem(f->Element(u"LisUser"), items - 1)) == 1;
    EXPECT_EQ(addItem, c.addItem) << c.name;
    EXPECT_EQ(Enabled(f, u"BtnGetRight"), c.getRight) << c.name;
    EXPECT_EQ(Enabled(f, u"BtnGiveUpRight"), c.giveUp) << c.name;
    EXPECT_EQ(Enabled(f, u"BtnRemove"), c.remove) << c.name;
    EXPECT_EQ(Enabled(f, u"BtnExit"), c.exit) << c.name;
    // Plain DuiIsEnabled, unlike the buttons above: here only the enabled state is compared, not
    // whether the box is visible.
    EXPECT_EQ(DuiIsEnabled(f->Element(u"CkbAddUser")), c.rights) << c.name;
    EXPECT_TRUE(Enabled(f, u"BtnClearRecord")) << c.name;
    // Closed before the next row, because opening a room whose window is still there returns that
    // same window.
    f->CloseForm();
  }
}

// 40 members in pages of 18: the grid holds 18, then 36, then the last 4 plus the add item, 41 in
// all.
TEST_F(GroupSetTest, Grid_AdministratorFirst_PagesOf18_AddItemLast) {
  std::vector<CString> members;
  // Gives u00 to u38. The user is pushed after them, so finding the user at index 0 shows that the
  // window reorders the list.
  for (int i = 0; i < 39; ++i) members.push_back(CString::Formatted(u"u%02d@example.org", i));
  members.push_back(kMe);
  Room(kMe, members);
  CGroupSetForm* f = Open();
  ISkinObjResBase* list = f->Element(u"LisUser");
  EXPECT_EQ(DuiGetCount(list), 18);
  EXPECT_EQ(Keys(f)[0], "me@example.org");
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(DuiGetItem(list, 0), u"LgoAdmin", true)));
  // Moves the bar to its end and sends the scroll notice by hand, as no mouse is involved; each
  // call is expected to bring in the next page.
  auto scrollToEnd = [&] {
    ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
    DuiSetIntValue(bar, DuiGetRangeMax(bar));
    auto* n = new DUINotify;
    n->eDuiMsgId = DUILIST_SCROLL;
    n->pList = list;
    f->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
  };
  scrollToEnd();
  EXPECT_EQ(DuiGetCount(list), 36);
  scrollToEnd();
  EXPECT_EQ(DuiGetCount(list), 41);  // the last 4 and the add item
  EXPECT_EQ(DuiGetItemTag(DuiGetItem(list, 40)), 1);
  f->CloseForm();
}

// As administrator the user gets the button on ann but not on the user's own entry; as plain
// member not even on bob, who is neither the user nor the administrator.
TEST_F(GroupSetTest, RemoveButton_OnlyForOthersWhileAdministrator) {
  Room(kMe, {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  ISkinObjResBase* list = f->Element(u"LisUser");
  // Sends the notice a mouse move over the item would cause. pItem and iItem must name the same
  // entry.
  auto hover = [&](ISkinObjResBase* item) {
    auto* n = new DUINotify;
    n->eDuiMsgId = DUILIST_HOVER;
    n->pList = list;
    n->pItem = item;
    n->iItem = DuiGetItemIndex(item);
    f->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
  };
  ISkinObjResBase* mine = DuiFindItem(list, kMe);
  ISkinObjResBase* ann = DuiFindItem(list, u"ann@example.org");
  hover(mine);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(mine, u"BtnDel", true)));
  hover(ann);
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(ann, u"BtnDel", true)));
  f->CloseForm();
  // A plain member never sees it.
  Room(u"ann@example.org", {kMe, u"ann@example.org", u"bob@example.org"});
  f = Open();
  // The first window is closed, so its list and items are gone and have to be looked up again.
  list = f->Element(u"LisUser");
  ISkinObjResBase* bob = DuiFindItem(list, u"bob@example.org");
  hover(bob);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(bob, u"BtnDel", true)));
  f->CloseForm();
}

// One window goes through two tries at saving: the first is cancelled at the question, the second
// is confirmed and sends a single update.
TEST_F(GroupSetTest, Save_AsksOnceForRemovals_CancelKeepsWindowAndSendsNothing) {
  Room(kMe, {kMe, u"ann@example.org", u"bob@example.org", u"cai@example.org"});
  CGroupSetForm* f = Open();
  ISkinObjResBase* list = f->Element(u"LisUser");
  // The button appears on hover, so each removal hovers first and then clicks. The item is looked
  // up anew in each round because removals shift the rest: cai starts at index 3 and is at 2 once
  // ann is gone.
  for (const char16_t* id : {u"ann@example.org", u"cai@example.org"}) {
    ISkinObjResBase* item = DuiFindItem(list, id);
    auto* n = new DUINotify;
    n->eDuiMsgId = DUILIST_HOVER;
    n->pList = list;
    n->pItem = item;
    n->iItem = DuiGetItemIndex(item);
    f->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
    DuiSimulateClick(DuiFindChild(item, u"BtnDel", true));
    Pump();
  }
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"me@example.org", "bob@example.org", ""}));
  // 0 answers the question with cancel and 1 with confirm.
  BoxAnswers() = {0};
  DuiSimulateClick(f->Element(u"BtnConfirm"));
  Pump();
  // Two people are removed but one box asks, with both display names joined in its text.
  ASSERT_EQ(PickerBoxTexts().size(), 1u);
  EXPECT_EQ(U(PickerBoxTexts()[0]), "您是否要将Ann Lee、Cai Wen请出群组？");
  EXPECT_TRUE(group->updates.empty());
  // Stops the test here if the window has closed, since f is used again below.
  ASSERT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), f);
  BoxAnswers() = {1};
  // Changed between the two tries; the room was stored with CanExit 1, so the 0 in the update must
  // come from the check box as it stands at the second confirm.
  DuiSetCheckState(f->Element(u"CkbExit"), 0);
  DuiSimulateClick(f->Element(u"BtnConfirm"));
  Pump();
  ASSERT_EQ(group->updates.size(), 1u);
  const ChatRoomUpdate& u = group->updates[0];
  EXPECT_TRUE(u.InviteUsers.empty());
  ASSERT_EQ(u.RemoveUsers.size(), 2u);
  EXPECT_EQ(U(u.RemoveUsers[0]), "ann@example.org");
  EXPECT_EQ(U(u.Subject), "项目群");
  EXPECT_EQ(u.CanExit, 0);
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);
}

// All three names are tried in the same window, which also shows that a refusal leaves it open and
// usable.
TEST_F(GroupSetTest, Save_RefusesBadNames) {
  struct Case {
    const char16_t* name;
    const char* message;
  };
  // The expected messages come from this file, so it is loaded before a confirm can ask for one.
  LoadStringResourceFrom(CString(ZALVO_SOURCE_DIR "/res/language/stringResource.ini"));
  const Case cases[] = {{u"", "群组名称不能为空"},
                        {u"a<b", "群组名称不符合规范"},
                        {u"   ", "群名称不能纯空格，请重新修改"}};
  Room(kMe, {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  for (const Case& c : cases) {
    // Emptied for each case, so that the count of 1 below speaks of this confirm alone.
    PickerBoxTexts().clear();
    DuiSetCaption(f->Element(u"EdtName"), c.name);
    DuiSimulateClick(f->Element(u"BtnConfirm"));
    Pump();
    ASSERT_EQ(PickerBoxTexts().size(), 1u) << c.message;
    EXPECT_EQ(U(PickerBoxTexts()[0]), c.message);
  }
  EXPECT_TRUE(group->updates.empty());
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), f);
  f->CloseForm();
}

// Return is pressed first with an empty name, which is refused with the same message as the button
// gives, then with a good one, which saves and closes the window.
TEST_F(GroupSetTest, Return_InTheNameBox_IsConfirm_WithItsChecks) {
  LoadStringResourceFrom(CString(ZALVO_SOURCE_DIR "/res/language/stringResource.ini"));
  Room(kMe, {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  ISkinObjResBase* name = f->Element(u"EdtName");
  DuiSetFocus(name);
  PickerBoxTexts().clear();
  DuiSetCaption(name, u"");
  // The key goes to the window, not to the edit box, so it counts as typed in the name box only
  // because that has the focus.
  DuiSimulateKey(f->GetSafeHwnd(), VK_RETURN);
  Pump();
  ASSERT_EQ(PickerBoxTexts().size(), 1u);
  EXPECT_EQ(U(PickerBoxTexts()[0]), "群组名称不能为空");
  EXPECT_TRUE(group->updates.empty());
  ASSERT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), f);
  DuiSetCaption(name, u"新名字");
  // Focus is set again, as the message box in between may have taken it.
  DuiSetFocus(name);
  DuiSimulateKey(f->GetSafeHwnd(), VK_RETURN);
  Pump();
  ASSERT_EQ(group->updates.size(), 1u);
  EXPECT_EQ(U(group->updates[0].Subject), "新名字");
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);
}

TEST_F(GroupSetTest, Describe_DropsMarkupCharactersAsTyped) {
  Room(kMe, {kMe});
  CGroupSetForm* f = Open();
  // Room gives the description a text; it is emptied so that the caption holds only what is typed.
  // Of a, & and b the middle one is dropped, leaving "ab".
  DuiSetCaption(f->Element(u"EdtDescribe"), CString());
  DuiSimulateTyping(f->Element(u"EdtDescribe"), u"a&b");
  Pump();
  EXPECT_EQ(U(DuiGetCaption(f->Element(u"EdtDescribe"))), "ab");
  f->CloseForm();
}

// Three steps, each needed for the next: a cancelled question records nothing, a confirmed one
// records the request but leaves the window open, and the push for this room closes it.
TEST_F(GroupSetTest, Actions_AskFirst_AndCloseOnlyOnThePush) {
  Room(kMe, {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  BoxAnswers() = {0};
  DuiSimulateClick(f->Element(u"BtnRemove"));
  Pump();
  EXPECT_TRUE(group->actions.empty());
  BoxAnswers() = {1};
  DuiSimulateClick(f->Element(u"BtnRemove"));
  Pump();
  EXPECT_EQ(group->actions, (std::vector<std::string>{"del r1@riduzezezozo.example.org"}));
  EXPECT_EQ(U(PickerBoxTexts().back()), "您确认需要解散\"项目群\"会话群组吗?");
  ASSERT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), f);
  ChatRoomEvent deleted;
  deleted.RoomJid = kRoom;
  // There is no Pump after this, so the window has to be unregistered by the time Fire returns.
  group->OnDelChatRoom.Fire(&deleted);
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);
}

TEST_F(GroupSetTest, AdminChange_FlipsTheWindow_LogoutClosesIt) {
  Room(u"", {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  EXPECT_FALSE(f->IsAdmin());
  // The event below is given only the room's jid, so the stored room is changed first to agree
  // with it.
  group->rooms[kRoom].AdminId = kMe;
  ChatRoomAdminEvent taken;
  taken.RoomJid = kRoom;
  group->OnApplyAdmin.Fire(&taken);
  EXPECT_TRUE(f->IsAdmin());
  EXPECT_TRUE(Enabled(f, u"BtnGiveUpRight"));
  // Logout closes the window by itself, without a CloseForm from the test.
  FakeUserSession::Instance()->OnLogout.Fire(0);
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);
}

TEST_F(GroupSetTest, AddMembers_ThroughThePicker_AreInvitedOnSave) {
  Room(kMe, {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  ASSERT_EQ(CGroupSetForm::ShowGroupSetForm(kRoom), f);  // a second open brings it forward
  // Runs when the picker is shown: it checks the starting state, ticks bob and confirms.
  Drive() = [](CSelectContactsForm* picker) {
    // The members are fixed: no check box, and confirm waits for a new one.
    EXPECT_FALSE(DuiIsVisible(Check(picker, u"LisMembers", u"ann@example.org")));
    EXPECT_FALSE(DuiIsEnabled(picker->Element(u"BtnConfirm")));
    EXPECT_FALSE(DuiIsVisible(picker->Element(u"UifGroupInfo")));
    Toggle(picker, u"LisMembers", u"bob@example.org");
    DuiSimulateClick(picker->Element(u"BtnConfirm"));
  };
  CSelectContactsForm::SetShownHook([](CSelectContactsForm* picker) { Drive()(picker); });
  ISkinObjResBase* list = f->Element(u"LisUser");
  ISkinObjResBase* add = DuiGetItem(list, DuiGetCount(list) - 1);
  // The add item is the last entry of the grid, and its button opens the picker.
  DuiSimulateClick(DuiFindChild(add, u"BtnAdd", true));
  // The picker's result arrives through the event loop, so the test waits up to 3000 ms for bob to
  // appear. He is only in the grid at this point; the invitation is sent by the save.
  WaitUntil([&] { return DuiFindItem(list, u"bob@example.org") != nullptr; }, 3000);
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"me@example.org", "ann@example.org", "bob@example.org", ""}));
  DuiSimulateClick(f->Element(u"BtnConfirm"));
  Pump();
  ASSERT_EQ(group->updates.size(), 1u);
  // Only the newcomer is invited; ann and the user were in the room already and must not be sent
  // again.
  ASSERT_EQ(group->updates[0].InviteUsers.size(), 1u);
  EXPECT_EQ(U(group->updates[0].InviteUsers[0]), "bob@example.org");
  EXPECT_TRUE(group->updates[0].RemoveUsers.empty());
}

}  // namespace

namespace {

// Takes one picture as administrator and one as plain member. The members are the same both times,
// so the pictures differ only through the role and the invite and exit rights.
TEST_F(GroupSetTest, Screenshot_AdministratorsView) {
  std::vector<CString> members{kMe, u"ann@example.org", u"bob@example.org", u"cai@example.org",
                               u"dan@example.org", u"eve@example.org", u"fay@example.org"};
  Room(kMe, members);
  CGroupSetForm* f = Open();
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(SaveSettledPicture(f->GetSafeHwnd(),
                                 CString(ZALVO_SCREENSHOT_DIR "/group_settings_admin.png")))
      << "group_settings_admin did not settle";
  f->CloseForm();
  Room(u"ann@example.org", members, 0, 0);
  f = Open();
  EXPECT_TRUE(SaveSettledPicture(f->GetSafeHwnd(),
                                 CString(ZALVO_SCREENSHOT_DIR "/group_settings_member.png")))
      << "group_settings_member did not settle";
  f->CloseForm();
}

}  // namespace

namespace {

// The add and delete buttons take turns: a click only sends the request, and the swap waits for
// the list's push.
TEST_F(GroupSetTest, FrequentButtons_AskTheListAndSwapOnItsPushes) {
  Room(u"ann@example.org", {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  EXPECT_TRUE(Enabled(f, u"BtnAddTopContacts"));
  EXPECT_FALSE(Shown(f, u"BtnDelTopContacts"));
  DuiSimulateClick(f->Element(u"BtnAddTopContacts"));
  Pump();
  EXPECT_EQ(FakeTopList::Instance()->added.size(), 1u);
  EXPECT_TRUE(Shown(f, u"BtnAddTopContacts"));  // nothing changes before the push
  // Contacts go in the first list and rooms in the second, so the room's jid has to be in the
  // second to count.
  FakeTopList::Instance()->OnTopAdded.Fire({}, {kRoom});
  EXPECT_FALSE(Shown(f, u"BtnAddTopContacts"));
  EXPECT_TRUE(Enabled(f, u"BtnDelTopContacts"));
  // A push about another room must leave the buttons as they are.
  FakeTopList::Instance()->OnTopDeleted.Fire({}, {u"other@riduzezezozo.example.org"});
  EXPECT_TRUE(Shown(f, u"BtnDelTopContacts"));
  FakeTopList::Instance()->OnTopDeleted.Fire({}, {kRoom});
  EXPECT_TRUE(Shown(f, u"BtnAddTopContacts"));
  f->CloseForm();
}

}  // namespace

namespace {

// Begins with three pushes that must not close the window: bob removed, bob leaving, and a removal
// from another room. Then three that must, with a new window opened after each close.
TEST_F(GroupSetTest, Pushes_CloseTheWindowOnlyWhenTheUserIsOut) {
  Room(u"ann@example.org", {kMe, u"ann@example.org", u"bob@example.org"});
  CGroupSetForm* f = Open();
  ChatRoomUpdateEvent other;
  other.Operator = u"ann@example.org";
  other.RoomJid = kRoom;
  other.RemoveUsers = {u"bob@example.org"};
  group->OnUpdateChatRoom.Fire(&other);
  ChatRoomEvent bobLeft{u"bob@example.org", kRoom, 0};
  group->OnExitChatRoom.Fire(&bobLeft);
  group->OnRemoveChatRoom.Fire(u"ann@example.org", u"other@riduzezezozo.example.org");
  ASSERT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), f);

  // Copied from the push that was harmless above; only the removed person differs, so that alone
  // decides the closing.
  ChatRoomUpdateEvent mine = other;
  mine.RemoveUsers = {u"me@example.org"};
  group->OnUpdateChatRoom.Fire(&mine);
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);

  f = Open();
  ChatRoomEvent userLeft{u"me@example.org", kRoom, 0};
  group->OnExitChatRoom.Fire(&userLeft);
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);

  f = Open();
  // The first jid carries a resource, /pc, and the room is now this one, so the window has to
  // close.
  group->OnRemoveChatRoom.Fire(u"ann@example.org/pc", kRoom);
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(kRoom), nullptr);
}

// Opening makes one fetch. The refresh makes a second whose room names the user as administrator,
// yet IsAdmin stays false because no push was fired, unlike in the administrator change test.
TEST_F(GroupSetTest, ServersFirstAnswer_ReloadsTheWindowOnce) {
  Room(u"ann@example.org", {kMe, u"ann@example.org"});
  CGroupSetForm* f = Open();
  EXPECT_EQ(group->fetches, 1);
  EXPECT_FALSE(f->IsAdmin());
  // The first answer came while opening; a later answer leaves the window as it is
  // (changes come as pushes).
  group->rooms[kRoom].AdminId = kMe;
  GroupAgent::Existing()->RefreshGroup(kRoom);
  EXPECT_EQ(group->fetches, 2);
  EXPECT_FALSE(f->IsAdmin());
  f->CloseForm();
}

}  // namespace

namespace {

// A room the server lists with any number of members: saving its settings (here its
// name only) takes time about proportional to their number, not growing with its
// square, and sends no invitation or removal.
TEST_F(GroupSetTest, Save_RoomOfThousands_TakesTimeProportionalToItsMembers) {
  // Returns the seconds taken by the save alone: building the room and opening the window come
  // before the clock starts. The save closes the window, so the next call opens a new one on its
  // own room.
  auto saved = [&](int n) {
    std::vector<CString> members{kMe};
    for (int i = 0; i < n; ++i) members.push_back(Utf8ToCString("m" + std::to_string(i) + "@example.org"));
    Room(kMe, std::move(members));
    CGroupSetForm* f = Open();
    DuiSetCaption(f->Element(u"EdtName"), u"新名字");
    const auto start = std::chrono::steady_clock::now();
    DuiSimulateClick(f->Element(u"BtnConfirm"));
    Pump();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  constexpr int kFew = 2000, kMany = 32000;
  double few = 1e9;
  // The best of three drops runs slowed by other load; 1e9 only has to be larger than the first
  // result.
  for (int round = 0; round < 3; ++round) few = std::min(few, saved(kFew));
  const double many = saved(kMany);
  // Three small saves and one large one make four updates, one per save.
  ASSERT_EQ(group->updates.size(), 4u);
  for (const ChatRoomUpdate& u : group->updates) {
    EXPECT_EQ(U(u.Subject), "新名字");
    EXPECT_TRUE(u.InviteUsers.empty());
    EXPECT_TRUE(u.RemoveUsers.empty());
  }
  std::printf("room settings saved: %d members %.4f s, %d members %.4f s\n", kFew, few, kMany, many);
  // 32000 / 2000 is 16 times the members, and the limit allows 3 * 16 = 48 times the time. With
  // 0.01 s for the small room the large one must stay under 0.48 s; growth with the square would
  // take 256 times as long, about 2.56 s, and fail.
  EXPECT_LT(many, 3 * (kMany / kFew) * few);
}

}  // namespace
