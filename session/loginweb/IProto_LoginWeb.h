#pragma once
// Addresses of web pages the user may open without logging in again: the service's
// portal and a public account's news page. UI thread.

#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

struct LinkResult {
  int Code = -1;  // 0 when the answer carried an externalLinkCMS element
  CString Url;
};

class IProto_LoginWeb {
 public:
  virtual ~IProto_LoginWeb() = default;
  // The answer gets (context, LinkResult*), once in every case.
  virtual void GetLoginUrl(const ResultDelegate& answer, AsyContext* context) = 0;
  virtual void GetNewsPageUrl(const CString& publicAccountId, const ResultDelegate& answer,
                              AsyContext* context) = 0;
};
