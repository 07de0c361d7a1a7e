/*
 * Declares the controller that holds the list of top contacts and rooms and the requests still
 * open for it. Init fills the module pointers and connects the private handlers, which are the
 * only writers of entries_. The public add and delete calls just open an entry in requests_,
 * closed again when the protocol answers.
 */
#pragma once
// The common conversations (see ICtrl_CmnConversation). The list is loaded by a
// job of the login and reconnect graphs once the directory is up to date, and
// reports event 10 whatever the answer: a failed or timed-out query leaves the
// list as it was, so login never waits for its watchdog. UI thread.

#include <vector>

#include "core/module/IModule.h"
#include "core/module/RequestTable.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"

class ICtrl_Group;
class ICtrl_Org;
class ICtrl_UserSession;
class IProto_CmnConversation;
struct ChatRoomEvent;
struct ChatRoomUpdateEvent;
struct TopContactsResult;

class CCtrl_CmnConversation : public ICtrl_CmnConversation,
                              public ModuleBase<CCtrl_CmnConversation> {
 public:
  // Kept in requests_ while a request is open; the base holds the request id.
  class ConvContext : public AsyContext {
   public:
    ConvContext(int32_t id, const CString& jid) : AsyContext(id), Jid(jid) {}
    CString Jid;
  };
  // Carries the pushed ids across the room lookup, so that OnPushedRooms can fire them once the
  // names are known.
  class IdsContext : public AsyContext {
   public:
    IdsContext(std::vector<CString> contacts, std::vector<CString> chatRooms)
        : Contacts(std::move(contacts)), ChatRooms(std::move(chatRooms)) {}
    std::vector<CString> Contacts;
    std::vector<CString> ChatRooms;
  };

  void Init() override;

  void GetTopList(std::vector<TopItem>& out) override;
  void AddTopContact(const CString& jid, const ResultDelegate& completion) override;
  void AddTopChatRoom(const CString& roomJid, const ResultDelegate& completion) override;
  void DeleteTopContact(const CString& jid, const ResultDelegate& completion) override;
  void DeleteTopChatRoom(const CString& roomJid, const ResultDelegate& completion) override;

  // Refers to the live list: a load, push, rename or removal can invalidate iterators and
  // references to its entries.
  const std::vector<TopEntry>& Entries() const { return entries_; }

 private:
  void Request(const CString& jid, bool add, bool chatRoom, const ResultDelegate& completion);
  void OnRequestAnswer(AsyContext* context, void* answer);
  void OnLoadJob(int32_t, int32_t*);
  void OnQueryAnswer(AsyContext* context, const TopContactsResult* answer);
  void OnInitialRooms(AsyContext* context, void* answer);
  void OnPushedRooms(AsyContext* context, void* answer);
  void AddContacts(const std::vector<CString>& jids);
  // The pointer must be null or point to a GroupsResult; it is cast unchecked.
  void AddRooms(void* groupsResult);
  void Sort();
  TopEntry MakeEntry(const CString& id, const CString& name, int32_t kind) const;

  void OnTopAddedPush(std::vector<CString> contacts, std::vector<CString> chatRooms);
  void OnTopDeletedPush(std::vector<CString> contacts, std::vector<CString> chatRooms);
  void OnMemberUpdated(CString jid);
  void OnUpdateChatRoom(ChatRoomUpdateEvent* event);
  void OnExitChatRoom(const ChatRoomEvent* event);
  void OnRemoveChatRoom(CString jid, CString roomJid);
  void RemoveFirstRoom(const CString& roomJid);

  IProto_CmnConversation* proto_ = nullptr;
  ICtrl_Org* org_ = nullptr;
  ICtrl_Group* groups_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  // Sorted with rooms first, except between AddContacts and the AddRooms that completes it.
  std::vector<TopEntry> entries_;
  RequestTable requests_;
  // Goes up by one per request, so open requests have different keys.
  int32_t nextRequest_ = 0;
};
