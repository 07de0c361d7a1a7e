#pragma once
// The organisation directory's requests to the service and the tenant pushes.
//
// Every request takes, after its own arguments, the caller's callback (called once as
// callback(context, pointer to the answer record)) and the caller's context (may be
// null; deleted after the callback). Requests, callbacks and signals run on the UI
// thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/proto/OrgProtoRecords.h"
#include "org/records/Contact.h"
#include "platform/base/CString.h"

class IProto_Org {
 public:
  virtual ~IProto_Org() = default;

  // Result: OrgTenementResult.
  virtual void CreateTenement(const CString& name, const ResultDelegate& callback,
                              AsyContext* context) = 0;
  // includeDeps 1 asks for the department list too. Result: OrgTenementResult.
  virtual void GetTenement(int includeDeps, const ResultDelegate& callback,
                           AsyContext* context) = 0;
  // Result: OrgDepartmentsResult.
  virtual void GetDepartments(const ResultDelegate& callback, AsyContext* context) = 0;
  // The address of the directory digest. Result: OrgUrlResult.
  virtual void DownloadOrgDigestCsv(const ResultDelegate& callback, AsyContext* context) = 0;
  // Result: OrgDepartmentUsersResult.
  virtual void GetUsersByDepartment(const std::vector<CString>& departmentIds,
                                    const ResultDelegate& callback, AsyContext* context) = 0;
  // The answer is parsed off the UI thread. Result: OrgVCardsResult.
  virtual void GetVCard(const std::vector<CString>& jids, const ResultDelegate& callback,
                        AsyContext* context) = 0;
  // Result: OrgSetVCardResult.
  virtual void SetVCard(const OrgMember& member, const ResultDelegate& callback,
                        AsyContext* context) = 0;
  // Result: OrgHeadImgResult.
  virtual void GetHeadImg(const std::vector<CString>& jids, const ResultDelegate& callback,
                          AsyContext* context) = 0;
  // Result: OrgUrlResult.
  virtual void GetAvatarUploadURL(const ResultDelegate& callback, AsyContext* context) = 0;
  // Result: ChatAvailabilityResult.
  virtual void IsChatAvailable(const std::vector<CString>& userJids,
                               const std::vector<CString>& chatRoomJids,
                               const ResultDelegate& callback, AsyContext* context) = 0;
  // Result: OrgUrlResult.
  virtual void ExternalLinkCMS(const CString& actionKey, const ResultDelegate& callback,
                               AsyContext* context) = 0;

  // Tenant pushes, fired only for pushes sent by the organisation service.
  Signal<CString, CString, CString> OnInviteUser;  // tenant id, tenant name, admin name
  Signal<CString, CString, CString> OnRemoveUser;  // tenant id, tenant name, admin name
  Signal<CString, CString> OnUserRoleChanged;      // old role, new role
};
