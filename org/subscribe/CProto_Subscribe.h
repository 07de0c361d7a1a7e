/*
 * Sends requests through the client and matches each answer to its caller by request id, using the
 * request table as the link between the two. Init has to run first, because it looks up the client
 * and the session and connects the incoming signals; until then requests fail at once with Code
 * -1.
 */
#pragma once
// Own presence, subscription IQs to the subscription service, presence callbacks
// and the new-client-version push. UI thread.

#include "core/module/IModule.h"
#include "org/subscribe/IProto_Subscribe.h"

class IData_UserSession;
class IRuvClient;
struct IqResult;
struct StanzaHeader;
class TiXmlElement;

// The own presence stanza: "unavailable" gives the bare unavailable presence,
// anything else the presence with the client-information extension.
CString OwnPresenceXml(const CString& show, const CString& version, const CString& status);

class CProto_Subscribe : public IProto_Subscribe, public ModuleBase<CProto_Subscribe> {
 public:
  // 40000 ms is 40 seconds, handed to the client with each IQ.
  static constexpr int kRequestTimeoutMs = 40000;

  void Init() override;

  void SendPresence(const CString& show, const CString& status) override;
  void subscribeChatRooms(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                          AsyContext* context) override;
  void subscribeUsers(const std::vector<CString>& jids, const ResultDelegate& callback,
                      AsyContext* context) override;
  void subscribeTopContacts(const ResultDelegate& callback, AsyContext* context) override;
  void getChatRoomPresences(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                            AsyContext* context) override;
  void getUserPresences(const std::vector<CString>& jids, const ResultDelegate& callback,
                        AsyContext* context) override;
  void getTopContactPresences(const ResultDelegate& callback, AsyContext* context) override;

  // Applies to requests sent afterwards; those already under way keep the time-out they were sent
  // with.
  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }

 private:
  // Takes over the context in every case, so callers must not touch or delete it after the call.
  void Send(const CString& payload, bool subscribe, const ResultDelegate& callback,
            AsyContext* context);
  void OnSubscribeResult(AsyContext* context, const IqResult* answer);
  void OnPresencesResult(AsyContext* context, const IqResult* answer);
  void Answer(AsyContext* context, const IqResult* answer, const char* path);
  void OnClientPresence(const CString* jid, const CString* resource, uint8_t show,
                        const CString* status);
  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);

  // Both pointers stay null if the module is not found, and the code tests them before use.
  IRuvClient* client_ = nullptr;
  IData_UserSession* session_ = nullptr;
  // Holds the caller's callback and context from Send until the answer or the failed send fires
  // the entry.
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
};
