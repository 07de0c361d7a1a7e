#pragma once
// The chat-room service's protocol layer: sends the room commands and getById as
// IQs to the room service and turns the service's room pushes into signals. Pushes
// are believed only when they come from the room service or the server itself.
// UI thread.

#include "core/module/IModule.h"
#include "org/group/IProto_Group.h"

class IData_UserSession;
class IHz2Py;
class IRuvClient;
struct IqResult;
struct StanzaHeader;
class TiXmlElement;

class CProto_Group : public IProto_Group, public ModuleBase<CProto_Group> {
 public:
  static constexpr int kRequestTimeoutMs = 40000;

  void Init() override;

  void createChatRoom(const CString& subject, const CString& description,
                      const std::vector<CString>& invite, bool applyAdmin) override;
  void updateChatRoom(const ChatRoomUpdate& update) override;
  void exitChatRoom(const CString& roomJid) override;
  void delChatRoom(const CString& roomJid) override;
  void applyAdmin(const CString& roomJid) override;
  void giveUpAdmin(const CString& roomJid) override;
  void getById(const std::vector<RoomTimestamp>& rooms, const ResultDelegate& callback,
               AsyContext* context) override;

  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }
  size_t PendingRequests() const { return requests_.Size(); }

  // The request id and the rooms asked for by one getById.
  class GroupInfosContext : public AsyContext {
   public:
    GroupInfosContext(int32_t id, std::vector<CString> jids)
        : AsyContext(id), Jids(std::move(jids)) {}
    std::vector<CString> Jids;
  };

 private:
  CString Domain() const;
  void SendCommand(const CString& payload);
  void OnCommandAnswer(AsyContext*, const IqResult*) {}
  void OnCreateAnswer(AsyContext*, const IqResult* answer);
  void OnGetByIdResult(GroupInfosContext* context, const IqResult* answer);
  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);

  IRuvClient* client_ = nullptr;
  IData_UserSession* session_ = nullptr;
  IHz2Py* pinyin_ = nullptr;
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
};
