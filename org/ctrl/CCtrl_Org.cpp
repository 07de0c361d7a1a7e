/*
 * Ties the directory tree to the session's login and reconnect graphs. A connection asks for the
 * tenant; its answer reports kDataTenement, the item the load job is registered with. The end of
 * the load reports kDataDirectoryLoaded, the update job's item at login, and the end of that
 * update reports kDataDirectoryUpdated. Look-ups go straight to the tree, which the loader and the
 * updater share through the collaborators bound in Init. Logout and removal from a tenant empty
 * the tree and drop the work still under way for it.
 */
#include "org/ctrl/CCtrl_Org.h"

#include "core/config/IConfig.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "org/ctrl/CCtrl_OrgContexts.h"
#include "org/ctrl/MemberCardHook.h"
#include "org/ctrl/XFieldCatalogue.h"
#include "org/proto/IProto_Org.h"
#include "org/storage/CStorage_Org.h"
#include "org/storage/IStorage_Org.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// The per-user configuration key of the tenant seen at the last connection.
constexpr char16_t kOldTenementKey[] = u"OldTenement";

}  // namespace

CCtrl_Org::CCtrl_Org() {
  loader_.SetCompletion(MakeDelegate(this, &CCtrl_Org::OnLoaded));
  updater_.SetCompletion(MakeDelegate(this, &CCtrl_Org::OnUpdated));
}

// The hook holds a raw pointer to this object, so it is cleared before the object goes.
CCtrl_Org::~CCtrl_Org() { SetMemberCardHook(nullptr, nullptr); }

// The protocol, session and user data modules may be absent: their pointers then stay null and are
// tested before each use below.
void CCtrl_Org::Init() {
  proto_ = GetModule<IProto_Org>();
  if (proto_) {
    proto_->OnInviteUser.Connect(MakeDelegate(this, &CCtrl_Org::OnInviteUser));
    proto_->OnRemoveUser.Connect(MakeDelegate(this, &CCtrl_Org::OnRemoveUser));
    proto_->OnUserRoleChanged.Connect(MakeDelegate(this, &CCtrl_Org::OnUserRoleChanged));
  }
  store_ = GetModule<IStorage_Org>();
  fileTransfer_ = GetModule<ICtrl_FileTransfer>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) {
    session_->OnLogin.Connect(MakeDelegate(this, &CCtrl_Org::OnLogin));
    session_->OnLogout.Connect(MakeDelegate(this, &CCtrl_Org::OnLogout));
    session_->OnConnect.Connect(MakeDelegate(this, &CCtrl_Org::OnConnect));
    session_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_Org::OnDisConnect));
    session_->AddJob(kLoginGraph, {kDataTenement}, MakeDelegate(this, &CCtrl_Org::OnDirectoryJob),
                     0);
    // The same job serves both graphs. On a reconnect it is registered with no item to wait for,
    // since the tree is kept; at login it is registered with kDataDirectoryLoaded.
    session_->AddJob(kReconnectGraph, {}, MakeDelegate(this, &CCtrl_Org::OnUpdateJob), 0);
    session_->AddJob(kLoginGraph, {kDataDirectoryLoaded},
                     MakeDelegate(this, &CCtrl_Org::OnUpdateJob), 0);
  }
  data_ = GetModule<IData_UserSession>();
  SetMemberCardHook(this, &CCtrl_Org::RequestCardHook, &CCtrl_Org::FlushCardHook);
  // The bundle takes the pointers as they are now, so the modules must be fetched before this
  // point.
  OrgLoader::Collaborators with;
  with.store = store_;
  with.fileTransfer = fileTransfer_;
  with.proto = proto_;
  with.session = data_;
  with.tree = &tree_;
  // A large directory is read from a second connection to "Org.db" on a task thread.
  with.dispatch = GetModule<ITrdDispatch>();
  with.openReader = [](const CString& folder) -> std::unique_ptr<IStorage_Org> {
    auto reader = std::make_unique<CStorage_Org>();
    // Only 1 counts as opened; for any other answer the caller gets null and the unique_ptr frees
    // the reader.
    if (reader->OpenAnother(folder) != 1) return nullptr;
    return reader;
  };
  // A large digest is imported through one more, on the import's task thread.
  with.openWriter = with.openReader;
  loader_.Bind(with);
  updater_.Bind({with, this});
}

// Look-ups.

const OrgMember* CCtrl_Org::GetMember(const CString& jid) { return tree_.GetMember(jid); }

int CCtrl_Org::LookupMember(const CString& jid, const OrgMember*& out) {
  return tree_.LookupMember(jid, out);
}

int CCtrl_Org::FindMember(const CString& jid, Organization::MemberMap::const_iterator& out) {
  return tree_.FindMember(jid, out);
}

int CCtrl_Org::CopyMember(const CString& jid, OrgMember& out) { return tree_.CopyMember(jid, out); }

const DepartmentNode* CCtrl_Org::GetDepartment(const CString& id) {
  return tree_.GetDepartment(id);
}

int CCtrl_Org::LookupDepartment(const CString& id, const DepartmentNode*& out) {
  return tree_.LookupDepartment(id, out);
}

int CCtrl_Org::FindDepartment(const CString& id, Organization::DepartmentMap::const_iterator& out) {
  return tree_.FindDepartment(id, out);
}

int CCtrl_Org::CopyDepartment(const CString& id, DepartmentNode& out) {
  return tree_.CopyDepartment(id, out);
}

// Empty without the user data module, which GetMyMember and UpdateMyMember treat as having no
// member.
CString CCtrl_Org::GetMyJid() { return data_ ? data_->GetLoginInfo().BareJid : CString(); }

const OrgMember* CCtrl_Org::GetMyMember() {
  const CString jid = GetMyJid();
  return jid.IsEmpty() ? nullptr : tree_.GetMember(jid);
}

void CCtrl_Org::UpdateMyMember(const OrgMember& member) {
  OrgMember* mine = tree_.GetMember(GetMyJid());
  if (!mine || GetMyJid().IsEmpty()) return;
  tree_.Touch(*mine);
  // The assignment replaces the whole Contact part, id included, so the tree's id is saved first
  // and put back: the entry keeps it whatever the given member carries.
  const CString id = mine->Id();
  static_cast<Contact&>(*mine) = member;
  mine->SetId(id);
  mine->DepartmentIds = member.DepartmentIds;
}

// Being in the tree is not enough: a member without departments counts as outside the directory
// and gives 0.
int CCtrl_Org::IsInDirectory(const CString& jid) {
  const OrgMember* member = tree_.GetMember(jid);
  return member && !member->DepartmentIds.empty() ? 1 : 0;
}

void CCtrl_Org::TryUpdateOrg() {
  // Offline the call is dropped, not queued; the job in the reconnect graph tries an update later.
  if (session_ && session_->IsConnected()) updater_.TryUpdate(GetMyJid(), 0);
}

void CCtrl_Org::CopyRootDepartment(DepartmentNode& out) { out = tree_.Root(); }

const DepartmentNode& CCtrl_Org::GetRootDepartment() { return tree_.Root(); }

Organization::MemberMap::const_iterator CCtrl_Org::MembersBegin() { return tree_.MembersBegin(); }

Organization::MemberMap::const_iterator CCtrl_Org::MembersEnd() { return tree_.MembersEnd(); }

uint64_t CCtrl_Org::MembersRevision() { return tree_.Revision(); }

// Gives 1 and the value of the first attribute with that name; an unknown key or name gives 0 and
// leaves out as it was.
int CCtrl_Org::GetXFieldAttribute(const CString& key, const CString& name, CString& out) {
  const auto& catalogue = XFieldCatalogue();
  auto it = catalogue.find(key);
  if (it == catalogue.end()) return 0;
  for (const auto& [attribute, value] : it->second) {
    if (attribute == name) {
      out = value;
      return 1;
    }
  }
  return 0;
}

int CCtrl_Org::GetXFieldAttributes(const CString& key, XFieldAttributes& out) {
  const auto& catalogue = XFieldCatalogue();
  auto it = catalogue.find(key);
  if (it == catalogue.end()) return 0;
  out = it->second;
  return 1;
}

// Login and connection.

void CCtrl_Org::ReportEvent(int32_t event) {
  if (session_) session_->DataPrePared(event);
}

void CCtrl_Org::OnLogin() {
  // OnUpdated reports this item, when the result has Notify set.
  if (session_) session_->RegLoadData(kLoginGraph, kDataDirectoryUpdated);
}

// Whatever could bring the old directory back goes with the tree: unanswered and batched card
// requests, a load under way and the prefetched departments. The raised epoch_ marks answers still
// on their way as belonging to the old tree.
void CCtrl_Org::ForgetDirectory() {
  ++epoch_;
  pending_.clear();
  cardShown_.clear();
  batch_.clear();
  unannounced_.clear();
  loader_.Abandon();
  updater_.DropPrefetch();
  tree_.Clear();
}

void CCtrl_Org::OnLogout(int) { ForgetDirectory(); }

void CCtrl_Org::OnConnect() {
  if (session_) {
    // Both graphs register the item before the request goes out, because the answer to it reports
    // the item.
    session_->RegLoadData(kLoginGraph, kDataTenement);
    session_->RegLoadData(kReconnectGraph, kDataTenement);
  }
  RequestTenement();
}

void CCtrl_Org::OnDisConnect(int) {
  // A card whose answer was lost is asked for again on the next need.
  pending_.clear();
  // Unlike in ForgetDirectory, the tree, cardShown_ and epoch_ stay: a lost connection does not
  // change the directory.
  batch_.clear();
  updater_.Fail();
}

void CCtrl_Org::RequestTenement() {
  if (proto_) proto_->GetTenement(0, ResultDelegate(this, &CCtrl_Org::OnTenementCheck), nullptr);
}

void CCtrl_Org::OnTenementCheck(AsyContext*, const OrgTenementResult* result) {
  if (result->Code != 0) {
    // Nothing is known about the tenant: keep the session's and the stores.
    LogText(u"Tenement check: getTenement failed, tenant left as it was");
    // Reported after a failure too: the load job is registered with this item, and the stored
    // directory can be loaded without the tenant's answer.
    ReportEvent(kDataTenement);
    return;
  }
  if (data_) data_->GetTenementInfo() = result->Tenement;
  const CString& id = result->Tenement.Id;
  IConfig* config = GetModule<IConfig>();
  IniFile* userConfig = config ? config->GetUserConfig() : nullptr;
  // Only a known tenant id tells a change of tenant; an empty one tells nothing.
  if (result->Tenement.Valid && !id.IsEmpty() && userConfig) {
    // With nothing stored, a first id A is only written down. A later B differs from A, so
    // OnTenementChanged fires and B is stored; B once more does nothing.
    const CString old = userConfig->GetString(kOldTenementKey, u"");
    if (old.IsEmpty()) {
      userConfig->SetString(kOldTenementKey, id);
    } else if (old != id) {
      LogPrint(u"Tenement changed: %s => %s", old, id);
      // Listeners run while the configuration still holds the old id.
      OnTenementChanged.Fire(1);
      userConfig->SetString(kOldTenementKey, id);
    }
  }
  ReportEvent(kDataTenement);
}

void CCtrl_Org::OnDirectoryJob(int32_t, int32_t*) {
  // This second request has its own handler, which reports no item, so the load below does not
  // depend on its answer.
  if (proto_) proto_->GetTenement(0, ResultDelegate(this, &CCtrl_Org::OnLoginTenement), nullptr);
  loader_.LoadFromDb();
  // A stored directory loads on a task thread: the update that follows it asks for
  // the tenant's departments meanwhile.
  if (loader_.IsLoading()) updater_.Prefetch();
}

void CCtrl_Org::OnLoginTenement(AsyContext*, const OrgTenementResult* result) {
  if (result->Code != 0) {
    LogText(u"Login tenement: getTenement failed");
    return;
  }
  if (data_) data_->GetTenementInfo() = result->Tenement;
  for (const auto& [id, node] : tree_.Departments()) {
    if (node.Name.IsEmpty()) {
      // The loop sees const nodes, so an unnamed department is fetched again by id to take the
      // tenant's name.
      if (DepartmentNode* d = tree_.GetDepartment(id)) d->Name = result->Tenement.Name;
    }
  }
  if (!result->Tenement.Valid) RequestVCard(GetMyJid(), 1, ResultDelegate(), nullptr);
}

void CCtrl_Org::OnLoaded(const OrgLoadResult* result) {
  // A failed first load starts a reload, which comes back here with IsReload set. That second
  // result reports the directory as loaded even if it failed too, so there is no third try and the
  // login goes on.
  if (!result->IsReload && result->Code != 0) {
    loader_.StartReload();
  } else {
    ReportEvent(kDataDirectoryLoaded);
    LogPrint(result->IsReload ? u"Reload Org Info : Cost Time %d,  Duration Time %d "
                              : u"Load Org Info : Cost Time %d,  Duration Time %d ",
             result->CostTime, result->DurationTime);
  }
  // The own card is asked for with notify 0 here and with 1 once the update has ended.
  RequestVCard(GetMyJid(), 0, ResultDelegate(), nullptr);
}

void CCtrl_Org::OnUpdateJob(int32_t, int32_t*) { updater_.TryUpdate(GetMyJid(), 1); }

void CCtrl_Org::OnUpdated(const OrgUpdateResult* result) {
  // A result with Notify set completes the session's item; any other goes to the listeners of
  // OnDirectoryUpdated instead. They get a pointer to a local object, so they must copy what they
  // keep.
  if (result->Notify) {
    LogPrint(u"Update Org Info : Cost Time %d,  Duration Time %d, Reload time %d ",
             result->CostTime, result->DurationTime, result->ApplyTime);
    ReportEvent(kDataDirectoryUpdated);
  } else {
    DirectoryUpdate update;
    update.Succeeded = result->Succeeded;
    update.DepartmentsChanged = result->DepartmentsChanged;
    update.TenementChanged = result->TenementChanged;
    update.VoiceGatewayChanged = result->VoiceGatewayChanged;
    update.UpdatedMembers = result->UpdatedMembers;
    update.RemovedMembers = result->RemovedMembers;
    OnDirectoryUpdated.Fire(&update);
  }
  RequestVCard(GetMyJid(), 1, ResultDelegate(), nullptr);
}

// Tenant pushes (the protocol layer passes only the organisation service's own).

void CCtrl_Org::OnInviteUser(CString id, CString name, CString admin) {
  if (data_) {
    // Written before OnTenementChanged fires, so that its listeners already read the new tenant.
    TenementInfo& tenement = data_->GetTenementInfo();
    tenement.Id = id;
    tenement.Name = name;
    tenement.AdminName = admin;
  }
  if (session_) session_->RegLoadData(kLoginGraph, kDataDirectoryUpdated);
  if (proto_) proto_->GetTenement(0, ResultDelegate(this, &CCtrl_Org::OnLoginTenement), nullptr);
  loader_.LoadFromDb();
  OnTenementChanged.Fire(0);
  // Each tenant push ends by closing the connection with a code of its own: 8 here, 9 for a
  // removal, 10 for a changed role.
  if (session_) session_->Disconnect(8);
}

void CCtrl_Org::OnRemoveUser(CString id, CString name, CString admin) {
  if (data_) {
    TenementInfo& tenement = data_->GetTenementInfo();
    tenement.Id = id;
    tenement.Name = name;
    tenement.AdminName = admin;
  }
  // Cleared before the event, so that listeners no longer find the old tenant's members.
  ForgetDirectory();
  OnTenementChanged.Fire(1);
  if (session_) session_->Disconnect(9);
}

void CCtrl_Org::OnUserRoleChanged(CString oldRole, CString newRole) {
  if (data_) {
    // Only the roles are recorded; the directory and the tenant's id stay.
    TenementInfo& tenement = data_->GetTenementInfo();
    tenement.OldRole = oldRole;
    tenement.NewRole = newRole;
  }
  if (session_) session_->Disconnect(10);
}

void CCtrl_Org::CreateTenement(const CString& name, const ResultDelegate& callback,
                               AsyContext* context) {
  // Carries the caller's callback and context to the answer. Without the protocol module the
  // handler runs at once with a null answer, which the caller sees as code -1, and own is deleted
  // here because the handler does not delete it.
  auto* own = new CreateTeneContext;
  own->callback = callback;
  own->callerContext = context;
  if (!proto_) {
    OnTenementCreated(own, nullptr);
    delete own;
    return;
  }
  proto_->CreateTenement(name, ResultDelegate(this, &CCtrl_Org::OnTenementCreated), own);
}

void CCtrl_Org::OnTenementCreated(CreateTeneContext* own, const OrgTenementResult* answer) {
  updater_.TryUpdate(GetMyJid(), 0);
  CreateTenementResult result;
  result.Code = answer ? answer->Code : -1;
  if (!own->callback.IsEmpty()) own->callback(own->callerContext, &result);
  // The caller's context belongs to this request and is freed once the callback has returned, so
  // the callback must not keep it. The pointer is then cleared, as own still exists at this point.
  delete own->callerContext;
  own->callerContext = nullptr;
}
