#pragma once
// The request contexts of the organisation controller. Each is deleted by the
// request table or the transfer module after its callback.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/records/Contact.h"

class CCtrl_Org::PathContext : public AsyContext {
 public:
  CString First, Second, Third;
};

class CCtrl_Org::DownloadAvatarContext : public CCtrl_Org::PathContext {
 public:
  int32_t epoch = 0;
  ~DownloadAvatarContext() override { delete callerContext; }

  CString TempPath() const { return First; }
  CString Jid() const { return Second; }
  CString Address() const { return Third; }

  ResultDelegate callback;
  AsyContext* callerContext = nullptr;  // ours until handed to the callback
};

class CCtrl_Org::MemberContext : public AsyContext {
 public:
  OrgMember member;
};

class CCtrl_Org::UpdateMemberContext : public AsyContext {
 public:
  int32_t epoch = 0;
  uint64_t order = 0;  // CCtrl_Org::cardRequests_ when asked
  int notify = 0;
  std::vector<CString> jids;
  ResultDelegate callback;
  AsyContext* callerContext = nullptr;  // the caller keeps it
};

class CCtrl_Org::CreateTeneContext : public AsyContext {
 public:
  ~CreateTeneContext() override { delete callerContext; }

  ResultDelegate callback;
  AsyContext* callerContext = nullptr;
};
