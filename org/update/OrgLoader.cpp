#include "org/update/OrgLoader.h"

#include <filesystem>

#include "core/log/Log.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "org/digest/OrgDigestFile.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/proto/IProto_Org.h"
#include "org/storage/IStorage_Org.h"
#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"
#include "session/usersession/IData_UserSession.h"

int OrgLoader::LoadFromDb() {
  cost_.Reset();
  duration_.Reset();
  cost_.Start();
  duration_.Start();
  const int loaded = LoadOrganizationFromStore(*with_.store, *with_.tree);
  cost_.Stop();
  duration_.Stop();
  OrgLoadResult result;
  result.Code = loaded ? 0 : -1;
  result.CostTime = cost_.Milliseconds();
  result.DurationTime = duration_.Milliseconds();
  result.IsReload = 0;
  lastResult_ = result;
  completion_(&result);
  return loaded;
}

void OrgLoader::StartReload() {
  ++generation_;
  reloading_ = true;
  departments_.clear();
  lastImport_ = OrgDigestImportResult();
  cost_.Reset();
  duration_.Reset();
  cost_.Start();
  duration_.Start();
  // The tree keeps the directory it holds until a whole digest has arrived.
  with_.proto->GetTenement(1, MakeDelegate(this, &OrgLoader::OnTenement),
                           new AsyContext(generation_));
  cost_.Stop();
}

void OrgLoader::Abandon() {
  ++generation_;
  reloading_ = false;
  departments_.clear();
}

bool OrgLoader::Current(const AsyContext* context) const {
  return reloading_ && context && context->value == generation_;
}

CString OrgLoader::UserFolder() const {
  return with_.session ? with_.session->GetLoginInfo().UserDir : CString();
}

void OrgLoader::OnTenement(AsyContext* context, void* answer) {
  if (!Current(context)) return;
  cost_.Start();
  const auto* result = static_cast<const OrgTenementResult*>(answer);
  if (result->Code != 0) {
    LogText(u"Reload Org: getTenement failed");
    EndReload(-1);
    return;
  }
  departments_ = result->Departments;
  with_.proto->DownloadOrgDigestCsv(MakeDelegate(this, &OrgLoader::OnDigestUrl),
                                    new AsyContext(generation_));
  cost_.Stop();
}

void OrgLoader::OnDigestUrl(AsyContext* context, void* answer) {
  if (!Current(context)) return;
  cost_.Start();
  const auto* result = static_cast<const OrgUrlResult*>(answer);
  const CString folder = UserFolder();
  if (result->Code != 0 || result->Url.IsEmpty() || folder.IsEmpty()) {
    LogText(u"Reload Org: downloadOrgDigestCsv failed");
    EndReload(-1);
    return;
  }
  const CString path = OrgFolderPath(folder, kOrgDigestGzName);
  // A digest of an earlier download must not pass for this one.
  std::error_code error;
  std::filesystem::remove(std::filesystem::path(CStringToUtf8(path)), error);
  with_.fileTransfer->DownloadFile(result->Url, path, MakeDelegate(this, &OrgLoader::OnDownloaded),
                                   new AsyContext(generation_));
  cost_.Stop();
}

void OrgLoader::OnDownloaded(AsyContext* context, void* answer) {
  if (!Current(context)) return;
  cost_.Start();
  const auto* result = static_cast<const TransferCodeResult*>(answer);
  if (result->Code != 0) {
    LogText(u"Reload Org: digest download failed");
    EndReload(-1);
    return;
  }
  lastImport_ = LoadOrgDigest(UserFolder(), departments_, *with_.store, *with_.tree);
  LogPrint(u"Reload Org: digest %s, %d members, %d links", OrgDigestStatusText(lastImport_.Status),
           lastImport_.Members, lastImport_.Links);
  EndReload(lastImport_.Code == 0 ? 0 : -1);
}

void OrgLoader::EndReload(int code) {
  cost_.Stop();
  duration_.Stop();
  reloading_ = false;
  ++generation_;
  departments_.clear();
  OrgLoadResult result;
  result.Code = code;
  result.CostTime = cost_.Milliseconds();
  result.DurationTime = duration_.Milliseconds();
  result.IsReload = 1;
  lastResult_ = result;
  completion_(&result);
}
