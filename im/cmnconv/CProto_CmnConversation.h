#pragma once
// The top-contact service's protocol layer. Pushes are believed only from the
// service or the server itself. UI thread.

#include "core/module/IModule.h"
#include "im/cmnconv/IProto_CmnConversation.h"

class IData_UserSession;
class IRuvClient;
struct StanzaHeader;
class TiXmlElement;

class CProto_CmnConversation : public IProto_CmnConversation,
                               public ModuleBase<CProto_CmnConversation> {
 public:
  static constexpr int kRequestTimeoutMs = 40000;

  void Init() override;

  void AddTopContacts(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms,
                      const ResultDelegate& answer, AsyContext* context) override;
  void DeleteTopContacts(const std::vector<CString>& contacts,
                         const std::vector<CString>& chatRooms, const ResultDelegate& answer,
                         AsyContext* context) override;
  void QueryTopContact(const ResultDelegate& answer, AsyContext* context) override;

  // Tests shorten the IQ time-out.
  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }

 private:
  void Send(const CString& payload, const ResultDelegate& answer, AsyContext* context,
            void (CProto_CmnConversation::*handler)(AsyContext*, void*), void* failed);
  void OnCodeAnswer(AsyContext* context, void* answer);
  void OnQueryAnswer(AsyContext* context, void* answer);
  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);

  IRuvClient* client_ = nullptr;
  IData_UserSession* session_ = nullptr;
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
};

// "<tag>" + a topContact element per contact + " " + a topChatRoom element per
// room + "</tag>".
CString TopContactsPayload(const char16_t* tag, const std::vector<CString>& contacts,
                           const std::vector<CString>& chatRooms);
// The jid attributes of the element's topContact and topChatRoom children, in
// document order (a missing attribute gives an empty text).
void ReadTopContacts(const TiXmlElement* element, std::vector<CString>& contacts,
                     std::vector<CString>& chatRooms);
