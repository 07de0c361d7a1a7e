#pragma once
// The organisation directory's protocol layer: sends the organisation requests as
// IQs, parses their answers (the getVCard answer on a task thread) and turns the
// tenant pushes into signals.
//
// Thread: the UI thread; only the getVCard parse runs elsewhere, on its own copy of
// the answer text.

#include <memory>
#include <string>

#include "core/module/IModule.h"
#include "org/proto/IProto_Org.h"

class IData_UserSession;
class IRuvClient;
class ITrdDispatch;
struct IqResult;
struct StanzaHeader;
class TiXmlElement;

class CProto_Org : public IProto_Org, public ModuleBase<CProto_Org> {
 public:
  static constexpr int kRequestTimeoutMs = 40000;

  CProto_Org();
  ~CProto_Org() override;

  void Init() override;

  void CreateTenement(const CString& name, const ResultDelegate& callback,
                      AsyContext* context) override;
  void GetTenement(int includeDeps, const ResultDelegate& callback, AsyContext* context) override;
  void GetDepartments(const ResultDelegate& callback, AsyContext* context) override;
  void DownloadOrgDigestCsv(const ResultDelegate& callback, AsyContext* context) override;
  void GetUsersByDepartment(const std::vector<CString>& departmentIds,
                            const ResultDelegate& callback, AsyContext* context) override;
  void GetVCard(const std::vector<CString>& jids, const ResultDelegate& callback,
                AsyContext* context) override;
  void SetVCard(const OrgMember& member, const ResultDelegate& callback,
                AsyContext* context) override;
  void GetHeadImg(const std::vector<CString>& jids, const ResultDelegate& callback,
                  AsyContext* context) override;
  void GetAvatarUploadURL(const ResultDelegate& callback, AsyContext* context) override;
  void IsChatAvailable(const std::vector<CString>& userJids,
                       const std::vector<CString>& chatRoomJids, const ResultDelegate& callback,
                       AsyContext* context) override;
  void ExternalLinkCMS(const CString& actionKey, const ResultDelegate& callback,
                       AsyContext* context) override;

  // Tests shorten the request time-out.
  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }
  size_t PendingRequests() const { return requests_.Size(); }
  // getVCard answers handed to their callers so far.
  size_t VCardAnswersDelivered() const { return vcardAnswers_; }

  // A getVCard answer on its way to a task thread and back.
  struct VCardWork;

 private:
  using Handler = void (CProto_Org::*)(AsyContext*, const IqResult*);

  // Registers the caller, sends the request and returns nothing; a request the
  // XMPP client refuses is answered at once with the failed record.
  template <typename Result>
  void Send(const char16_t* type, const char16_t* service, const char16_t* ns,
            const CString& payload, const ResultDelegate& callback, AsyContext* context,
            Handler handler);

  void OnTenementAnswer(AsyContext* context, const IqResult* answer);
  void OnCreateTenementAnswer(AsyContext* context, const IqResult* answer);
  void OnDepartmentsAnswer(AsyContext* context, const IqResult* answer);
  void OnDigestUrlAnswer(AsyContext* context, const IqResult* answer);
  void OnDepartmentUsersAnswer(AsyContext* context, const IqResult* answer);
  void OnVCardAnswer(AsyContext* context, const IqResult* answer);
  void OnSetVCardAnswer(AsyContext* context, const IqResult* answer);
  void OnHeadImgAnswer(AsyContext* context, const IqResult* answer);
  void OnAvatarUrlAnswer(AsyContext* context, const IqResult* answer);
  void OnChatAvailableAnswer(AsyContext* context, const IqResult* answer);
  void OnExternalLinkAnswer(AsyContext* context, const IqResult* answer);
  void TenementAnswer(AsyContext* context, const IqResult* answer, const char* path);
  void UrlAnswer(AsyContext* context, const IqResult* answer, const char* path, const char* child);

  void ParseVCards(void* work);
  void OnVCardsParsed(void* work);

  void OnMsg(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);
  bool FromOrganizationService(const CString& from) const;

  IRuvClient* client_ = nullptr;
  ITrdDispatch* dispatch_ = nullptr;
  IData_UserSession* session_ = nullptr;
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
  size_t vcardAnswers_ = 0;
};
