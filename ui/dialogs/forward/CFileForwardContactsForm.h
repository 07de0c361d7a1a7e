#pragma once
// File forwarding: a file already in a conversation goes to up to 20 people, chat rooms
// or public accounts chosen from the recent conversations, the frequent contacts, the
// organisation or a search, with an optional text after it; a panel shows the sending
// and offers to close. Modal. UI thread.

#include <functional>
#include <memory>
#include <vector>

#include "platform/skin/Dialog.h"
#include "session/records/ImMsg.h"

class ICtrl_UserSession;

// What the dialog reaches beyond its own modules; set where the windows are wired.
struct FileForwardHooks {
  // The open chat of the message's session shows the message.
  std::function<void(const ImMsg& msg)> showInChat;
  // Opens the chat of a public account (kind 2) or of a consult session (kind 3).
  std::function<void(const CString& sessionId, int kind)> openOtherChat;
};
FileForwardHooks& GetFileForwardHooks();

class CFileForwardContactsForm : public CDialog {
 public:
  static constexpr UINT kTemplateId = 205;
  static constexpr char16_t kFormName[] = u"DuiFileforwardAddUser";
  static constexpr UINT_PTR kSearchTimer = 20001;
  static constexpr UINT_PTR kHoverTimer = 20002;
  static constexpr int kPageSize = 20;
  static constexpr int kLimit = 20;

  // 1 unless the dialog ended cancelled.
  static int ShowFileForwardContactsForm(HWND parent, const CString& localPath, const CString& sessionId,
                                         const CString& msgId);
  // The open dialog, null when none is.
  static CFileForwardContactsForm* Running();
  // Called once the dialog is shown (tests drive it from here).
  static void SetShownHook(std::function<void(CFileForwardContactsForm*)> hook);

  CFileForwardContactsForm(HWND parent, const CString& localPath, const CString& sessionId,
                           const CString& msgId);
  ~CFileForwardContactsForm() override;

  ISkinObjResBase* Element(const CString& name) const;
  const std::vector<CString>& Chosen() const { return chosen_; }
  bool Sending() const { return sending_; }
  // Kind of a recipient id: 0 member, 1 chat room, 2 public account, 3 consult session.
  static int RecipientKind(const CString& id);

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void LoadFileInfo();
  void BuildDepartmentTree();
  void AddDepartmentItem(const CString& id, ISkinObjResBase* parentItem, int depth);
  void ShowCurrentDepartment();
  void CollectDepartmentMembers(const CString& id, int depth = 0);
  void FillMembersPage();
  void FillRecipientItem(ISkinObjResBase* item, int kind);
  void FillTopContacts();
  void FillConversations();
  void AppendItem(ISkinObjResBase* list, const CString& id, int kind);
  int SelectMember(const CString& id);
  int DeselectMember(const CString& id);
  int SelectDepartment(const CString& id, int depth = 0);
  void DeselectDepartment(const CString& id, int depth = 0);
  int AllMembersSelected(const CString& id, int depth = 0) const;
  void AddSelected(const CString& id);
  void RemoveSelected(const CString& id);
  void SetMemberChecks(const CString& id, bool checked);
  void FillSelectedPage(int n);
  void UpdateCounters();
  void UpdateSelectAll();
  void UpdateSearch();
  void RunSearch(const CString& text);
  void CloseSearch();
  void SwitchTab();
  void SendToRecipients();
  void OpenRecipientChat();
  bool IsSelected(const CString& id) const;
  bool IsFull() const { return static_cast<int>(chosen_.size()) >= kLimit; }
  void ShowLimitMessage();
  void OnClick(ISkinObjResBase* element);
  void OnListNotify(const DUINotify* notify);
  void OnSelectAll();
  void HideDeleteButton();
  void OnLogout(int);

  const CString localPath_;
  const CString sessionId_;
  const CString msgId_;
  CString ownJid_;
  CString fileName_;
  CString digest_;
  std::vector<CString> chosen_;
  std::vector<CString> departmentMembers_;
  CString currentDepartment_;
  int itemCounter_ = 0;
  ISkinObjResBase* hovered_ = nullptr;
  bool sending_ = false;
  bool sent_ = false;
  // Cleared when the dialog goes, for the send loop that lets messages run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ICtrl_UserSession* session_ = nullptr;

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* search_ = nullptr;
  ISkinObjResBase* searchClose_ = nullptr;
  ISkinObjResBase* leftContent_ = nullptr;
  ISkinObjResBase* convTab_ = nullptr;
  ISkinObjResBase* topTab_ = nullptr;
  ISkinObjResBase* orgTab_ = nullptr;
  ISkinObjResBase* convPage_ = nullptr;
  ISkinObjResBase* convList_ = nullptr;
  ISkinObjResBase* topPage_ = nullptr;
  ISkinObjResBase* topList_ = nullptr;
  ISkinObjResBase* orgPage_ = nullptr;
  ISkinObjResBase* departments_ = nullptr;
  ISkinObjResBase* members_ = nullptr;
  ISkinObjResBase* selectAll_ = nullptr;
  ISkinObjResBase* searchPage_ = nullptr;
  ISkinObjResBase* searchList_ = nullptr;
  ISkinObjResBase* noMatch_ = nullptr;
  ISkinObjResBase* selectInfo_ = nullptr;
  ISkinObjResBase* contacts_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* bottom_ = nullptr;
  ISkinObjResBase* edtMsg_ = nullptr;
  ISkinObjResBase* fileInfo_ = nullptr;
  ISkinObjResBase* sendBackground_ = nullptr;
  ISkinObjResBase* sendPro_ = nullptr;
  ISkinObjResBase* sendConfirm_ = nullptr;
  ISkinObjResBase* sendClose_ = nullptr;
  ISkinObjResBase* progress_ = nullptr;
  ISkinObjResBase* sendInfo_ = nullptr;
  ISkinObjResBase* sendOk_ = nullptr;
};
