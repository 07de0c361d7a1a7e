#pragma once
// Group settings: one chat room's name and description, its members as a grid, the
// members' rights, the notification choice, frequent-contact membership and the room
// actions. One window per room. Every change but the notification choice goes to the
// server through the chat-room controller; the window refreshes or closes on the
// controller's answers and pushes, never by itself. UI thread.

#include <functional>
#include <map>
#include <vector>

#include "core/module/AsyContext.h"
#include "org/group/ChatRoomRecords.h"
#include "platform/skin/SkinForm.h"

class ICtrl_CmnConversation;
class ICtrl_Group;
class ICtrl_UserSession;

class CGroupSetForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 141;
  static constexpr char16_t kFormName[] = u"DuiGroupSet";
  static constexpr UINT_PTR kHoverTimer = 20001;
  static constexpr int kPageSize = 18;
  static constexpr int kGridColumns = 6;

  static CGroupSetForm* ShowGroupSetForm(const CString& roomJid);
  static CGroupSetForm* FindGroupSetForm(const CString& roomJid);
  // Closes every open window (program exit).
  static void CloseAll();
  // Empties an open chat view of the room after its history was deleted; the chat
  // windows live above this library, the program sets it.
  // The chat-room agent closes and refreshes the open windows (room pushes, the
  // server's answer).
  static void ConnectGroupAgent();
  static void DisconnectGroupAgent();
  static void SetChatViewClearer(std::function<void(const CString& roomJid)> clearer);

  CGroupSetForm(HWND parent, const CString& roomJid);
  ~CGroupSetForm() override;

  void RefreshGroup(const CString&);
  void RefreshAll();
  void CloseForm();

  const std::vector<CString>& WorkingMembers() const { return working_; }
  bool IsAdmin() const { return isAdmin_; }
  bool IsMember() const { return isMember_; }

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  void OnEditChange(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ApplyRecord(const GroupInfo& room);
  void AddMemberItems(int n);
  void AddMembers();
  void Save();
  void ClearRecord();
  void ClearHover();
  void OnHoverTimer();
  bool Ask(const CString& text);
  CString MyJid() const;

  void OnLogout(int);
  void OnTopAdded(std::vector<CString> contacts, std::vector<CString> rooms);
  void OnTopDeleted(std::vector<CString> contacts, std::vector<CString> rooms);
  void ShowFrequent(bool frequent);

  CString room_;
  CString adminId_;
  CString subject_;
  CString desc_;
  int canInvite_ = 0;
  int canExit_ = 0;
  std::vector<CString> loaded_;
  std::vector<CString> working_;
  bool isAdmin_ = false;
  bool isMember_ = false;
  bool waiting_ = true;  // for the server's first answer about the room
  bool closing_ = false;
  ISkinObjResBase* hovered_ = nullptr;
  CString lastName_;
  CString lastDescribe_;
  ICtrl_Group* group_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  ICtrl_CmnConversation* top_ = nullptr;

  std::map<CString, ISkinObjResBase*> elements_;
  ISkinObjResBase* E(const char16_t* name) const;
};
