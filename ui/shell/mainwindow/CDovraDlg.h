#pragma once
// The main window: its form "DUIMain" and the program's message loop (its modal run).
// It runs the login dialog from its initialisation and shows itself only after a
// successful login; after a logout it hides and runs the login again. It holds the
// title area (own card, signature), the five tabs, the recent-conversation list, the
// organisation directory, the unread list with its notifications, the tray icon and
// the window placement. UI thread.

#include <Poco/LocalDateTime.h>

#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/skin/Dialog.h"
#include "im/ctrl/ICtrl_Im.h"
#include "session/records/ImMsg.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/unread/UnreadList.h"

class CMessageTipForm;
class CallsPage;
class ConferenceListPanel;
class SettingsPage;
class IStorage_LastConv;
class SchedulePanel;
class SessionNoticeAgent;
class TrayIcon;
struct NormalRecord;


class CDovraDlg : public CDialog, public FormRegister {
 public:
  static constexpr char16_t kClassName[] = u"ZALV_Main_Dialog";
  static constexpr char16_t kFormName[] = u"DUIMain";
  static constexpr UINT kTemplateId = 102;
  static constexpr UINT kTrayMessage = 4026;
  static constexpr UINT kTipMessage = 4027;
  static constexpr UINT kActivateMessage = 4029;
  static constexpr UINT kHotKeyMessage = 0x0312;  // WM_HOTKEY
  // Window timers.
  static constexpr UINT_PTR kTipAtTrayTimer = 20016;
  static constexpr UINT_PTR kEdgeLeaveTimer = 20006;
  static constexpr UINT_PTR kLoginDockTimer = 20019;
  static constexpr UINT_PTR kPlacementTimer = 20020;
  static constexpr UINT_PTR kSlideTimer = 20030;  // one step of sliding out at an edge
  static constexpr UINT_PTR kConversationTimer = 20023;
  static constexpr UINT_PTR kSearchTimer = 20012;
  static constexpr UINT_PTR kSearchLinesTimer = 20031;  // the search's lines made ahead
  static constexpr int kMemberBatch = 20;
  static constexpr int kSettingsPopupHeight = 256;
  static constexpr int kSettingsPopupButton = 28;
  static constexpr int kSettingsPopupChoiceRow = 22;  // the tray's choice of notification

  CDovraDlg();
  ~CDovraDlg() override;
  static CDovraDlg* Existing();

  CMessageTipForm* MessageTip() const {
    LoadForm();
    return tip_.get();
  }
  // The form is loaded when the login starts (or at its first use): the login dialog
  // shows without it.
  ISkinObjResBase* Root() const {
    LoadForm();
    return root_;
  }
  ISkinObjResBase* Element(const CString& name) const;
  bool FormLoaded() const { return formLoaded_; }
  UnreadList& Unread() { return unread_; }
  // The calls, conferences and settings pages.
  CallsPage* Calls() const { return calls_.get(); }
  ConferenceListPanel* Conferences() const { return confList_.get(); }
  SettingsPage* Settings() const { return settings_.get(); }
  void InitSettingsPage();
  // Asks the server for the conference list; the answer fills the conferences tab.
  void QueryConferenceRecords();
  // The notification mode changed: the tray or the corner tip takes the waiting senders.
  void ApplyNotifyType();

  // Ends the program's loop, closing a login dialog that still runs.
  void EndForExit(int result);
  void ShowMain();
  void AskExit();
  // After a successful login, first: a user without a team is offered the team
  // registration (its reminder), a team of one its invitation page.
  void PromptCreateTenement();
  // After a successful login: tabs, placement, own card, panels, unread state.
  void InitAfterLogin();
  void SwitchTab();
  void SwitchContactsTab();
  void ApplyTenantState();
  // The settings popup: which administrator buttons it shows, and its place.
  void LayoutSettingsPopup();
  void RefreshPersonalInfo();
  // "StaUnencrypted" shows while the connection runs without TLS (a server the user
  // allowed without it), at the login and at every reconnection; "StaConnectionLost"
  // while a logged-in session has no connection (an outage, or the user off-line).
  void ShowEncryptionState();
  // "StaStoreProblem" says what is wrong with the local stores (StoreProblemsText),
  // from the login on; hidden while nothing is.
  void ShowStoreProblems();
  void OnPresenceChanged(const CString& jid);
  void OpenSession(const CString& sessionId);

  // Recent conversations.
  void WireConversationList();
  void ReloadConversationList();
  void RefreshConversationItem(const CString& jid);
  void RefreshConversationPresence(const CString& jid);
  // Every line of the contact: its one-to-one line and the consult lines it visits.
  void RefreshConversationByContact(const CString& jid);
  // The "@" label of a conversation line.
  static void ShowAtReminder(ISkinObjResBase* item);
  static void HideAtReminder(ISkinObjResBase* item);
  void PinSelected(int action);  // 0 pin, 1 unpin, 2 remove

  // Organisation directory.
  void RebuildDepartmentTree();
  void SelectDepartment();
  void AppendMemberBatch();
  void AppendMemberLines(size_t end);
  void RefillMemberLines();
  void RefreshMember(const CString& jid);
  void OnOrganizationUpdatedWait();
  // A directory update the user asked for; its end is reported once in "StaSaveTip"
  // ("更新成功！" or "更新失败！").
  void RequestOrganizationUpdate();
  void OnOrganizationUpdated(bool succeeded);
  void RefreshOwnHead();
  const std::vector<CString>& MemberQueue() const { return memberQueue_; }
  const CString& CurrentDepartment() const { return currentDepartment_; }

  // Unread messages and notifications.
  void TakeUnreadMessages(const CString& sessionId, std::vector<ImMsg>& out, bool take);
  void ShowOfflineMessages();
  // Messages held back by a reconnection's synchronisation, each as if it arrived now.
  void DeliverHeldMessages();
  void RefreshNotifications();
  void RefreshBadge(const CString& sessionId);
  void RefreshAllBadges();
  int NotifyTypeOf(const CString& sessionId) const;
  void OnMessageReceived(const ImMsg& msg);
  void OnMessagesProcessed(const std::vector<SessionUnread>& list);
  void OnSendFailed(const ImMsg& msg);
  void OnSendConfirmed(const ImMsg& msg);
  // A line of the system's in the chat with the owner of the number (none without one).
  void AddCallNotice(const CString& number, const CString& text);
  void OnTipCommand(WPARAM command, LPARAM argument);
  void ShowTipAtTray();
  void ShowTipInCorner();

  // Search panel.
  void RunSearch(const CString& key);
  void OpenSearchLine(ISkinObjResBase* item);
  void MoveSearchSelection(int step);
  void SetSearchPending(bool pending) { searchPending_ = pending; }
  void RefreshSearchHead(const CString& jid);
  // Makes a few of the search's result lines ahead; true once all are made.
  bool MakeSearchLinesAhead();
  // Each time the search is entered, its lines are made ahead (kSearchLinesTimer).
  void StartSearchLines();
  void OnSearchFocus(bool focusIn);

  // Top contacts: the frequent list of the common-conversation module.
  void RefreshTopContacts();
  // Takes the entry of the key out (a room the user is no longer in).
  void RemoveTopContact(const CString& key);
  void RefreshTopRoomName(const CString& roomJid);
  // One member's entry: its head picture, its presence picture.
  void RefreshTopHead(const CString& jid);
  void RefreshTopPresence(const CString& jid);
  // A public account's line again, after the account changed.
  void RefreshTopPublicAccount(const CString& accountJid);

  // Popup menus of the lists (context 1 in the recent list, 0 elsewhere), the own
  // profile, and a member shown in the directory (its JID's user part).
  void ShowSessionMenu(const CString& key, int context);
  void ShowTopContactMenu(ISkinObjResBase* item);
  void ShowOwnProfile();
  // The tray menu's commands from the window itself, for desktops without a tray.
  void ShowStatusMenu();
  void LocateMember(const CString& userPart);

  // Placement: "MainWndPosAndSize" of the profile, and docking at the screen edges.
  void RestorePlacement();
  void SavePlacement();
  RECT LoginRect() const { return loginRect_; }
  void HideAtEdge();
  void ShowFromEdge();
  int DockSide() const { return dockSide_; }
  bool IsHiddenAtEdge() const { return hiddenAtEdge_ != 0; }
  bool IsStretched() const { return stretched_ != 0; }
  bool IsAutoHideArmed() const { return autoHideArmed_ != 0; }
  // The undocked place (left, top, height) the window returns to.
  POINT RestorePos() const { return POINT{restoreLeft_, restoreTop_}; }
  int RestoreHeight() const { return restoreHeight_; }
  // Shorter waits for tests: showing docked after login (1000 ms), saving after a move
  // (3000 ms), hiding after the pointer left (200 ms), one step of sliding out (10 ms).
  static void SetPlacementIntervalsForTests(UINT loginDockMs, UINT saveMs, UINT leaveMs, UINT slideStepMs);

  // System-wide hot keys: registered after login, a press of one (WM_HOTKEY).
  void RegisterHotKeysAfterLogin();
  void OnHotKey(int id);
  void ReleaseHotKeys();

  // The session ended (not at exit): panels emptied, the login dialog again.
  void OnLogout(int reason);
  void OnSessionDataPrepared(int graph, int result);
  void OnSessionConnect();
  void OnSessionLoss(int reason);

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnDestroy() override;

 private:
  using Handler = void (CDovraDlg::*)();
  void BindSkin();
  void BuildClickMap();
  void OnSkinClick(ISkinObjResBase* element);
  void OnListNotify(const DUINotify* notify);
  void OnMenuCommand(int command);
  // Logout (tray command 5); asks first during a call.
  void OnLogoutCommand();
  bool IsCalling() const;
  void OnTrayNotify(LPARAM mouse);
  void OnStatusDotClick();
  void OnTimer(UINT_PTR id);
  void OnMoving(RECT* proposed);
  void DockWhileMoving(RECT& proposed);
  void OnDeactivated();
  void OnPlacementMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnPlacementTimer(UINT_PTR id);
  bool SlideOutStep();
  void RememberRestoreRect();
  void OnCloseButton();
  void OnMinButton();
  // Hides the window to the tray, or minimises it where the desktop has no tray.
  void HideToTray();
  void ToggleSettingsPopup();
  void PlaceSettingsPopup();
  void DisableUnbuiltControls();
  void ConnectTabPages();
  void DisconnectTabPages();
  bool OfferToPages(UINT msg, WPARAM wParam, LPARAM lParam);
  void EditSignature();
  void CommitSignature();
  void ShowSearch();
  // The contact picker with the user chosen: a one-to-one chat or a new room.
  void NewConversation();
  void HideSearch();
  void RunLoginAgain();
  void ShowAtLogin();
  void ClearPanels();
  void IgnoreAllUnread();
  void FillConversationItem(ISkinObjResBase* item, const NormalRecord* record);
  void InsertDepartment(const CString& id, ISkinObjResBase* parent, int depth);
  void LoadDepartmentChildren(ISkinObjResBase* item);
  void CollectMembers(const CString& id);
  void ExtendMemberQueue(size_t size);
  void FillMemberItem(ISkinObjResBase* item);
  void UpdateDepartmentArrow(ISkinObjResBase* item);
  void OnDepartmentNotify(const DUINotify* notify);
  void OnMemberNotify(const DUINotify* notify);
  void PlayMessageSound();
  void StartConversationTimer();
  int NewestNotifiable();
  void SetTabDot();

  void LoadForm() const;
  ISkinObjResBase* root_ = nullptr;
  bool formLoaded_ = false;
  bool destroying_ = false;
  std::map<CString, ISkinObjResBase*> e_;  // bound elements by name
  std::map<ISkinObjResBase*, Handler> clickMap_;
  std::unique_ptr<CMessageTipForm> tip_;
  std::unique_ptr<SessionNoticeAgent> sessionNotice_;
  std::unique_ptr<CallsPage> calls_;
  std::unique_ptr<ConferenceListPanel> confList_;
  std::unique_ptr<SettingsPage> settings_;
  std::unique_ptr<SchedulePanel> schedulePanel_;
  TrayIcon* tray_ = nullptr;
  UnreadList unread_;
  std::set<CString> failureNoticed_;  // sent messages whose failure the chat was told
  IStorage_LastConv* lastConv_ = nullptr;
  bool loggedIn_ = false;
  bool outage_ = false;  // the connection was lost (or given up) and is not back yet
  bool reloginPosted_ = false;
  bool trayDoubleClick_ = false;

  // Directory.
  CString currentDepartment_;
  std::vector<CString> memberQueue_;
  // The selected subtree's departments, depth first, and where taking their members
  // into the queue goes on.
  std::vector<CString> memberDepartments_;
  size_t memberDepartment_ = 0;
  size_t memberPosition_ = 0;
  std::unordered_set<CString> memberSeen_;
  int departmentNumber_ = 0;
  // Departments whose children are in the tree (the rest load when expanded).
  std::map<CString, bool> childrenLoaded_;
  int hiddenAdminButtons_ = 0;

  // Search.
  bool searchPending_ = false;
  bool searchEntered_ = false;  // the search box was entered since the window was made
  bool conversationTimerSet_ = false;
  std::map<CString, std::pair<Poco::LocalDateTime, CString>> messageTimes_;  // time, message id

  // Placement.
  RECT loginRect_{};
  int restoreLeft_ = 0;
  int restoreTop_ = 0;
  int restoreHeight_ = 0;
  int dockSide_ = 0;  // 0 none, 1 top, 2 bottom, 3 left, 4 right
  int savedDockSide_ = 0;
  int stretched_ = 0;
  int hiddenAtEdge_ = 0;
  int autoHideArmed_ = 1;
  int edgeMargin_ = 2;
  RECT workArea_{};
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  int templateWidth_ = 0;
  int templateHeight_ = 0;
};
