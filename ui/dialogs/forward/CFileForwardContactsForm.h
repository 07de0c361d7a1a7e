#pragma once
// File forwarding: a file already in a conversation goes to up to 20 people, chat rooms
// or public accounts chosen from the recent conversations, the frequent contacts, the
// organisation or a search, with an optional text after it; a panel shows the sending
// and offers to close. Modal. UI thread.

#include <functional>
#include <memory>
#include <vector>

#include "ui/dialogs/picker/ContactPickerBase.h"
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

class CFileForwardContactsForm : public CContactPickerBase {
 public:
  static constexpr UINT kTemplateId = 205;
  static constexpr char16_t kFormName[] = u"DuiFileforwardAddUser";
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

  bool Sending() const { return sending_; }
  // Kind of a recipient id: 0 member, 1 chat room, 2 public account, 3 consult session.
  static int RecipientKind(const CString& id);

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnEnterKey() override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;

 private:
  bool IsListed(const CString& id) const override { return id != ownJid_; }
  bool IsFull() const override { return static_cast<int>(chosen_.size()) >= kLimit; }
  void AppendMember(ISkinObjResBase* list, const CString& id) override { AppendItem(list, id, 0); }
  void FillSelectedItem(ISkinObjResBase* item, const CString& id) override;
  void RunSearch(const CString& text) override;
  void OnChoiceChanged() override;
  std::vector<ISkinObjResBase*> CheckLists() const override {
    return {convList_, topList_, members_, searchList_};
  }

  void LoadFileInfo();
  void FillRecipientItem(ISkinObjResBase* item, int kind);
  void FillTopContacts();
  void FillConversations();
  void AppendItem(ISkinObjResBase* list, const CString& id, int kind);
  void UpdateCounters();
  void SwitchTab();
  void SendToRecipients();
  void OpenRecipientChat();
  void OnLogout(int);

  const CString localPath_;
  const CString sessionId_;
  const CString msgId_;
  CString ownJid_;
  CString fileName_;
  CString digest_;
  bool sending_ = false;
  bool sent_ = false;
  // Cleared when the dialog goes, for the send loop that lets messages run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ICtrl_UserSession* session_ = nullptr;

  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* convTab_ = nullptr;
  ISkinObjResBase* convPage_ = nullptr;
  ISkinObjResBase* convList_ = nullptr;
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
