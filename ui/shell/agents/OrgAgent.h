#pragma once
// The directory and presence events as the windows see them: a member's card, a stored
// head picture, the end of a directory update and a presence change are fanned out to
// the windows that are open (the main window with its lists and message tip, the chat
// windows and their tabs, the contact card, the own profile, a call window). Also the
// windows' thin way to the organisation module. Created at start-up, lives until exit.
// UI thread.

#include <functional>
#include <vector>

#include "core/module/AsyContext.h"
#include "platform/base/CString.h"

class ICtrl_Org;
class ICtrl_Subscribe;
class IProto_Org;
struct OrgMember;
struct DepartmentNode;
struct DirectoryUpdate;
struct ChatAvailabilityResult;

// The windows this library cannot reach itself (they build on it): each part of the
// windowed program fills its own hooks when it is wired. An unset hook stands for a
// window that does not exist.
struct ContactWindowHooks {
  // The main window: a member's entries (directory, conversation line, own card), its
  // presence, the top contacts (rebuilt, one entry's head or presence), the search
  // panel's entry, the message tip's entries of the member, the own head picture.
  std::function<void(const CString& jid)> refreshMember;
  std::function<void(const CString& jid)> memberPresence;
  std::function<void()> refreshTopContacts;
  std::function<void(const CString& jid)> topContactHead;
  std::function<void(const CString& jid)> topContactPresence;
  std::function<void(const CString& jid)> searchHead;
  std::function<void(const CString& jid)> renameTipMember;
  std::function<void(const CString& jid)> tipHead;
  std::function<void()> ownHead;
  // The end of a directory update: the report (shown only when the user asked for it),
  // the directory tree, the conversation and department views, the own account display.
  std::function<void(bool succeeded)> reportOrgUpdate;
  std::function<void()> reloadOrgTree;
  std::function<void()> reloadTenantViews;
  std::function<void()> reloadOwnAccount;
  // The one-to-one chat window of the JID: contact data with head and tab; the head
  // picture; the tab's presence; its input.
  std::function<void(const CString& jid)> refreshSingleChat;
  std::function<void(const CString& jid)> singleChatHead;
  std::function<void(const CString& jid)> singleChatPresence;
  std::function<void(const CString& jid, int enabled)> enableSingleChatInput;
  // The chat-room (and consult) windows showing the member.
  std::function<void(const CString& jid)> roomsMember;
  std::function<void(const CString& jid)> roomsHead;
  std::function<void(const CString& jid)> roomsPresence;
  // The consultation windows whose visitor is the member: the card, the head picture,
  // the presence.
  std::function<void(const CString& jid)> consultMember;
  std::function<void(const CString& jid)> consultHead;
  std::function<void(const CString& jid)> consultPresence;
  // The public-account chat window of the JID.
  std::function<void(const CString& jid)> publicChatHead;
  // The user's own head picture in every chat view.
  std::function<void()> ownHeadInChats;
  // The member's name in every chat view's message headers.
  std::function<void(const CString& jid)> senderNameInChats;
  // The contact card of the JID: filled again; its head; its presence.
  std::function<void(const CString& jid)> refillContactCard;
  std::function<void(const CString& jid)> contactCardHead;
  std::function<void(const CString& jid)> contactCardPresence;
  // The own profile: the user's card changed (ends its wait for a save, or fills it
  // again); its head picture.
  std::function<void()> ownRecordChanged;
  std::function<void()> ownProfileHead;
  // The call window with the JID.
  std::function<void(const CString& jid)> callPresence;
};

ContactWindowHooks& GetContactWindowHooks();

class OrgAgent {
 public:
  static OrgAgent* Instance();
  static OrgAgent* Existing();
  static void DestroyInstance();
  ~OrgAgent();

  const OrgMember* GetMember(const CString& jid);
  const DepartmentNode* GetDepartment(const CString& id);
  CString GetMyJid();
  void SaveMemberCard(const OrgMember& member, const CString& picturePath);
  void RequestMember(const CString& jid);

  void OnMemberChanged(CString jid);
  void OnAvatarStored(CString jid);
  void OnOrgUpdated(const DirectoryUpdate* update);
  // The completion of a one-to-one window's member-state request.
  void OnMemberStates(AsyContext* context, const ChatAvailabilityResult* result);

 private:
  OrgAgent();
  ICtrl_Org* org_ = nullptr;
  IProto_Org* proto_ = nullptr;
};

class SubscribeAgent {
 public:
  static SubscribeAgent* Instance();
  static SubscribeAgent* Existing();
  static void DestroyInstance();
  ~SubscribeAgent();

  void SendPresence(const CString& show);
  void OnPresenceChanged(CString jid);

 private:
  SubscribeAgent();
  void OnPresence(CString jid, CString resource, CString show);
  ICtrl_Subscribe* subscribe_ = nullptr;
};
