/*
 * Declares the class that speaks to the public-account service: public request methods funnel into
 * one private Send, and two private handlers take the answers. The client's messages arrive
 * separately through OnStanza.
 */
#pragma once
// The public-account service's protocol layer. Pushes are believed only from the
// public-account service or the server itself. UI thread.

#include "core/module/IModule.h"
#include "org/publicaccount/IProto_PublicAccount.h"

class IData_UserSession;
class IRuvClient;
struct IqResult;
struct StanzaHeader;
class TiXmlElement;

class CProto_PublicAccount : public IProto_PublicAccount,
                             public ModuleBase<CProto_PublicAccount> {
 public:
  // In milliseconds, so 40 seconds.
  static constexpr int kRequestTimeoutMs = 40000;

  void Init() override;

  void getPublicAccounts(const CString& returnType, const ResultDelegate& callback,
                         AsyContext* context) override;
  void getPublicAccount(const std::vector<CString>& jids, const ResultDelegate& callback,
                        AsyContext* context) override;
  void searchSubscribers(const std::vector<CString>& jids, const CString& key, int maxNumber,
                         const ResultDelegate& callback, AsyContext* context) override;

  // Read when a request is sent, so a change affects later requests and not those already waiting.
  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }

 private:
  // Defined in the .cpp, which works only while every use of it is there too.
  template <typename Result>
  void Send(const CString& payload, const ResultDelegate& callback, AsyContext* context,
            void (CProto_PublicAccount::*handler)(AsyContext*, const IqResult*));
  void OnAccountsAnswer(AsyContext* context, const IqResult* answer);
  void OnSubscribersAnswer(AsyContext* context, const IqResult* answer);
  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);

  IRuvClient* client_ = nullptr;
  IData_UserSession* session_ = nullptr;
  // Holds each waiting request's callback and context under its id until the answer or a failed
  // send fires it.
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
};
