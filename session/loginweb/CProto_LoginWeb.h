/*
 * Declares the module that matches link answers to their callers through a table keyed by request
 * id.
 */
#pragma once
// Web link requests to the utility service. UI thread.

#include "core/module/IModule.h"
#include "session/loginweb/IProto_LoginWeb.h"

class IRuvClient;
struct IqResult;

class CProto_LoginWeb : public IProto_LoginWeb, public ModuleBase<CProto_LoginWeb> {
 public:
  void Init() override;
  void GetLoginUrl(const ResultDelegate& answer, AsyContext* context) override;
  void GetNewsPageUrl(const CString& publicAccountId, const ResultDelegate& answer,
                      AsyContext* context) override;

  // The payload builder and the answer parser are static because they need no module state.
  static CString NewsPagePayload(const CString& publicAccountId);
  static void ParseLink(const IqResult& result, LinkResult& out);

 private:
  void Request(const CString& payload, const ResultDelegate& answer, AsyContext* context);
  void OnAnswer(AsyContext* context, void* result);

  IRuvClient* client_ = nullptr;
  // Holds the caller's context and delegate by request id until OnAnswer fires the entry.
  RequestTable requests_;
};
