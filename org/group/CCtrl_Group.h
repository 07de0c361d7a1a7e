/*
 * Stands between the room protocol and the room store. Commands and queries come in through the
 * ICtrl_Group overrides, query answers come back to OnGroupResult and OnGroupsResult, and pushes
 * come back to the handlers named after them. The caller's callback and context travel inside a
 * GroupContext or GroupsContext while a query is under way.
 */
#pragma once
// The chat-room controller (see ICtrl_Group). Keeps the set of rooms already asked
// for since the last disconnection or tenant change. UI thread.

#include <set>

#include "core/module/IModule.h"
#include "org/group/ICtrl_Group.h"

class ICtrl_Org;
class ICtrl_UserSession;
class IHz2Py;
class IProto_Group;
class IStorage_Group;
struct ChatRoomQueryResult;

class CCtrl_Group : public ICtrl_Group, public ModuleBase<CCtrl_Group> {
 public:
  void Init() override;

  void CreateChatRoom(const CString& subject, const CString& description,
                      const std::vector<CString>& invite, bool applyAdmin) override;
  void UpdateChatRoom(const ChatRoomUpdate& update) override;
  void ExitChatRoom(const CString& roomJid) override;
  void DelChatRoom(const CString& roomJid) override;
  void ApplyAdmin(const CString& roomJid) override;
  void GiveUpAdmin(const CString& roomJid) override;
  int GetGroup(const CString& roomJid, GroupInfo& out, const ResultDelegate& callback,
               AsyContext* context) override;
  void GetGroups(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                 AsyContext* context) override;
  void RefreshGroup(const CString& roomJid, const ResultDelegate& callback,
                    AsyContext* context) override;

  bool IsRequested(const CString& roomJid) const { return requested_.count(roomJid) != 0; }

  // Owns Caller, because the destructor deletes it. Code that hands Caller to another owner must
  // first set the field to null, or the object is deleted twice.
  class GroupContext : public AsyContext {
   public:
    GroupContext(CString jid, const ResultDelegate& cb, AsyContext* caller)
        : RoomJid(std::move(jid)), Callback(cb), Caller(caller) {}
    ~GroupContext() override { delete Caller; }
    CString RoomJid;
    ResultDelegate Callback;
    AsyContext* Caller;
  };

  // The counterpart for a query of several rooms, with the same ownership of Caller. Records put
  // in Rooms before the query is sent are still at hand when this context returns with the answer.
  class GroupsContext : public AsyContext {
   public:
    GroupsContext(const ResultDelegate& cb, AsyContext* caller) : Callback(cb), Caller(caller) {}
    ~GroupsContext() override { delete Caller; }
    ResultDelegate Callback;
    AsyContext* Caller;
    std::vector<GroupInfo> Rooms;
  };

 private:
  CString MyJid() const;
  void ClearRequested();
  // The new value is ignored: any change drops the whole set, as a disconnection does.
  void OnTenementChanged(int32_t) { ClearRequested(); }
  void OnDisConnect(int) { ClearRequested(); }
  void OnGroupResult(GroupContext* context, const ChatRoomQueryResult* result);
  void OnGroupsResult(GroupsContext* context, const ChatRoomQueryResult* result);

  void OnCreatePush(CString op, const GroupInfo* room);
  // Passed on unchanged from the protocol layer: 0 is success, 1 a refusal with its condition, -1
  // a request not sent or left without a usable answer.
  void OnCreateAnswer(int code, CString condition) { OnCreateChatRoomAnswer.Fire(code, condition); }
  void OnUpdatePush(ChatRoomUpdateEvent* event);
  void OnRemovePush(CString op, CString roomJid);
  void OnExitPush(const ChatRoomEvent* event);
  void OnDelPush(const ChatRoomEvent* event);
  void OnApplyAdminPush(const ChatRoomAdminEvent* event);
  void OnGiveUpAdminPush(const ChatRoomAdminEvent* event);

  IProto_Group* proto_ = nullptr;
  IStorage_Group* store_ = nullptr;
  ICtrl_Org* org_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IHz2Py* pinyin_ = nullptr;
  std::set<CString> requested_;
};
