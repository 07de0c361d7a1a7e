/*
 * Declares the class that carries conference requests to the service and reports its pushes as
 * events. The public methods share one private path: Send records the request in requests_, and a
 * Handler member function later completes it. Most take a callback and a context, and the callback
 * receives a pointer to the result type that belongs to the request.
 */
#pragma once
// The conference service's protocol layer: requests to "cti.<domain>" and the
// service's pushes, which are believed only from that service. UI thread.

#include "core/module/IModule.h"
#include "telephony/conf/IProto_Conf.h"

// Pointers and references are all this header needs of these types, so their headers are included
// in the source file alone.
class IData_UserSession;
class IRuvClient;
struct IqResult;
struct StanzaHeader;
class TiXmlElement;

class CProto_Conf : public IProto_Conf, public ModuleBase<CProto_Conf> {
 public:
  // 40 seconds; the value in force until SetRequestTimeout is called.
  static constexpr int kRequestTimeoutMs = 40000;

  void Init() override;

  void CreateConference(const ConfInfo& info, const ResultDelegate& callback,
                        AsyContext* context) override;
  void QueryConferenceAttibutes(int32_t serialNumber, const ResultDelegate& callback,
                                AsyContext* context) override;
  void QueryConf(int32_t startIndex, int32_t number, const ResultDelegate& callback,
                 AsyContext* context) override;
  void QueryConfCount(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end,
                      const ResultDelegate& callback, AsyContext* context) override;
  void QueryConferenceBySipAccount(const CString& conferenceSipAccount,
                                   const ResultDelegate& callback, AsyContext* context) override;
  void QueryConferenceBySerial(int32_t serialNumber, const ResultDelegate& callback,
                               AsyContext* context) override;
  void QueryControlAttributes(int32_t serialNumber, const ResultDelegate& callback,
                              AsyContext* context) override;
  void ControlConference(int32_t serialNumber,
                         const std::vector<std::pair<CString, CString>>& values,
                         const ResultDelegate& callback, AsyContext* context) override;
  void DelConference(int32_t serialNumber, const ResultDelegate& callback,
                     AsyContext* context) override;
  void AddParticipator(int32_t serialNumber, const ConfMember& member,
                       const ResultDelegate& callback, AsyContext* context) override;
  void RemoveParticipator(int32_t serialNumber, int32_t participatorId,
                          const ResultDelegate& callback, AsyContext* context) override;
  void UpdateParticipator(int32_t serialNumber, const CString& sipAccount, const ConfMember& member,
                          const ResultDelegate& callback, AsyContext* context) override;
  void DelParticipator(int32_t serialNumber, const std::vector<ConfParticipatorRef>& participators,
                       const ResultDelegate& callback, AsyContext* context) override;
  void ModifyParticipator(int32_t serialNumber, int32_t participatorId, int role,
                          const CString& name, const ResultDelegate& callback,
                          AsyContext* context) override;
  // The one request here without a callback.
  void CheckConfSync(const CString& syncId) override;
  void Callback(int32_t serialNumber, const CString& phone, const CString& displayName,
                const CString& email, const ResultDelegate& callback, AsyContext* context) override;

  // Applies to requests sent from now on; those already under way keep the limit they were sent
  // with.
  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }

 private:
  using Handler = void (CProto_Conf::*)(AsyContext*, const IqResult*);
  // Result is the type fired when the request cannot be sent, and handler is the function that
  // gets the answer.
  template <typename Result>
  void Send(const CString& type, const CString& payload, const ResultDelegate& callback,
            AsyContext* context, Handler handler);
  // Empty when there is no session module.
  CString Domain() const;

  // The context passed to these handlers is the one made in Send, not the caller's; its value is
  // the request id in requests_.
  void OnCodeAnswer(AsyContext* context, const IqResult* answer);
  void OnCreateAnswer(AsyContext* context, const IqResult* answer);
  void OnAttributesAnswer(AsyContext* context, const IqResult* answer);
  void OnListAnswer(AsyContext* context, const IqResult* answer);
  void OnCountAnswer(AsyContext* context, const IqResult* answer);
  void OnQueryAnswer(AsyContext* context, const IqResult* answer);
  void OnControlAnswer(AsyContext* context, const IqResult* answer);
  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);

  // Both are fetched in Init and not owned; they stay null when the module is not registered, so
  // uses must check.
  IRuvClient* client_ = nullptr;
  IData_UserSession* session_ = nullptr;
  // Holds the callers' callbacks and contexts by request id until Fire.
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
};
