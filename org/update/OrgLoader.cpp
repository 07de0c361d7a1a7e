#include "org/update/OrgLoader.h"

#include <cassert>
#include <filesystem>

#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "org/digest/OrgDigestFile.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/proto/IProto_Org.h"
#include "org/storage/IStorage_Org.h"
#include "org/tree/OrgTreeCompanion.h"
#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"
#include "session/usersession/IData_UserSession.h"

struct OrgLoader::BackgroundLoad {
  std::weak_ptr<OrgLoader*> loader;
  int32_t generation = 0;
  CString folder;
  std::function<std::unique_ptr<IStorage_Org>(const CString&)> openReader;
  std::unique_ptr<Organization> tree;  // built on the task thread
  int loaded = 0;
};

namespace {

bool RunCompanionWork(const std::function<void(const Organization&)>& work, const Organization& tree) {
  if (!work) return false;
  tree.SealMembers();
  work(tree);
  return true;
}

}  // namespace

struct OrgLoader::BackgroundImport {
  std::weak_ptr<OrgLoader*> loader;
  int32_t generation = 0;
  CString folder;
  std::vector<Department> departments;
  std::function<std::unique_ptr<IStorage_Org>(const CString&)> openWriter;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::unique_ptr<Organization> tree;  // built on the task thread
  std::function<void(const Organization&)> companionWork;  // run there on the finished tree
  bool companionDone = false;
  OrgDigestImportResult result;
  ITrdDispatch* dispatch = nullptr;
  // The connection of an import that committed: the journal's pages go into the file
  // once the directory is shown, off the UI thread.
  std::unique_ptr<IStorage_Org> writer;

  // A whole directory takes tens of milliseconds to free: not on the UI thread.
  ~BackgroundImport() {
    if (writer) {
      IStorage_Org* done = writer.release();
      if (!dispatch || !dispatch->Post(TaskDelegate(nullptr, &CheckpointAndClose), NewThread, done,
                                       TaskDelegate(), UiThread)) {
        CheckpointAndClose(nullptr, done);
      }
    }
    if (!tree || !dispatch || tree->Members().size() < 1000) return;
    Organization* doomed = tree.release();
    if (!dispatch->Post(TaskDelegate(nullptr, &DeleteTree), NewThread, doomed, TaskDelegate(),
                        UiThread)) {
      delete doomed;
    }
  }
  static void DeleteTree(void*, void* tree) { delete static_cast<Organization*>(tree); }
  static void CheckpointAndClose(void*, void* store) {
    std::unique_ptr<IStorage_Org> writer(static_cast<IStorage_Org*>(store));
    writer->Checkpoint();
  }
};

int OrgLoader::LoadFromDb() {
  ++generation_;  // a load still running on a task thread is superseded
  loading_ = false;
  cost_.Reset();
  duration_.Reset();
  cost_.Start();
  duration_.Start();
  if (StartBackgroundLoad()) {
    cost_.Stop();
    return 1;
  }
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

bool OrgLoader::StartBackgroundLoad() {
  if (!with_.dispatch || !with_.openReader || !with_.store) return false;
  const int rows = with_.store->EstimateMemberRows();
  const CString folder = UserFolder();
  if (rows < backgroundRows_ || rows < 0 || folder.IsEmpty()) return false;
  // No departments: nothing to load, which the caller learns at once as before.
  std::vector<Department> departments;
  if (with_.store->GetDepartments(departments) <= 0) return false;
  auto* load = new BackgroundLoad;
  load->loader = self_;
  load->generation = generation_;
  load->folder = folder;
  load->openReader = with_.openReader;
  load->tree = std::make_unique<Organization>();
  // The task thread must not read the session: unnamed departments are named when
  // the tree is taken over.
  load->tree->SetTenementNameSource([] { return CString(); });
  if (!with_.dispatch->Post(TaskDelegate(nullptr, &OrgLoader::BackgroundLoadTask), NewThread, load,
                            TaskDelegate(nullptr, &OrgLoader::BackgroundLoadDone), UiThread)) {
    delete load;
    return false;
  }
  // As a load on this thread would: the old directory is gone from the start.
  with_.tree->Clear();
  loading_ = true;
  return true;
}

void OrgLoader::BackgroundLoadTask(void*, void* argument) {
  auto* load = static_cast<BackgroundLoad*>(argument);
  std::unique_ptr<IStorage_Org> reader = load->openReader(load->folder);
  if (reader) load->loaded = LoadOrganizationFromStore(*reader, *load->tree);
}

void OrgLoader::BackgroundLoadDone(void*, void* argument) {
  std::unique_ptr<BackgroundLoad> load(static_cast<BackgroundLoad*>(argument));
  std::shared_ptr<OrgLoader*> loader = load->loader.lock();
  if (!loader || !(*loader)->loading_ || load->generation != (*loader)->generation_) return;
  (*loader)->AdoptLoaded(*load);
}

void OrgLoader::AdoptLoaded(BackgroundLoad& load) {
  loading_ = false;
  cost_.Start();
  Organization& tree = *with_.tree;
  if (!load.loaded) {
    // The second connection failed or found nothing: load here after all.
    LogText(u"Load Org: background load failed, loading on the UI thread");
    load.loaded = LoadOrganizationFromStore(*with_.store, tree);
  } else {
    // Cards that were merged while the store was read are merged again.
    std::vector<OrgMember> arrived;
    for (const auto& [id, member] : tree.Members()) arrived.push_back(member);
    tree.Swap(*load.tree);
    tree.NameUnnamedDepartments();
    for (const OrgMember& member : arrived) tree.UpdateMember(member);
  }
  cost_.Stop();
  duration_.Stop();
  OrgLoadResult result;
  result.Code = load.loaded ? 0 : -1;
  result.CostTime = cost_.Milliseconds();
  result.DurationTime = duration_.Milliseconds();
  result.IsReload = 0;
  lastResult_ = result;
  completion_(&result);
}

void OrgLoader::StartReload() {
  ++generation_;
  reloading_ = true;
  departments_ = std::vector<Department>();
  lastImport_ = OrgDigestImportResult();
  cost_.Reset();
  duration_.Reset();
  cost_.Start();
  duration_.Start();
  // The tree keeps the directory it holds until a whole digest has arrived.
  with_.proto->GetTenement(1, ResultDelegate(this, &OrgLoader::OnTenement),
                           new AsyContext(generation_));
  cost_.Stop();
}

void OrgLoader::Abandon() {
  ++generation_;
  reloading_ = false;
  loading_ = false;
  if (cancelImport_) cancelImport_->store(true);
  cancelImport_.reset();
  importing_ = false;
  afterImport_.clear();
  departments_ = std::vector<Department>();
}

void OrgLoader::AfterImport(std::function<void()> write) {
  if (importing_) {
    afterImport_.push_back(std::move(write));
  } else {
    write();
  }
}

bool OrgLoader::Current(const AsyContext* context) const {
  return reloading_ && context && context->value == generation_;
}

CString OrgLoader::UserFolder() const {
  return with_.session ? with_.session->GetLoginInfo().UserDir : CString();
}

void OrgLoader::OnTenement(AsyContext* context, const OrgTenementResult* result) {
  if (!Current(context)) return;
  assert(result);  // every request is answered with a result, failed ones too
  cost_.Start();
  if (result->Code != 0) {
    LogText(u"Reload Org: getTenement failed");
    EndReload(-1);
    return;
  }
  departments_ = result->Departments;
  with_.proto->DownloadOrgDigestCsv(ResultDelegate(this, &OrgLoader::OnDigestUrl),
                                    new AsyContext(generation_));
  cost_.Stop();
}

void OrgLoader::OnDigestUrl(AsyContext* context, const OrgUrlResult* result) {
  if (!Current(context)) return;
  assert(result);  // every request is answered with a result, failed ones too
  cost_.Start();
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
  // A digest longer than it may inflate to is never read: it is not fetched either.
  with_.fileTransfer->DownloadFileAtMost(result->Url, path,
                                         static_cast<int64_t>(kOrgDigestMaxBytes),
                                         ResultDelegate(this, &OrgLoader::OnDownloaded),
                                         new AsyContext(generation_));
  cost_.Stop();
}

void OrgLoader::OnDownloaded(AsyContext* context, const TransferCodeResult* result) {
  if (!Current(context)) return;
  assert(result);  // every request is answered with a result, failed ones too
  cost_.Start();
  if (result->Code != 0) {
    LogText(u"Reload Org: digest download failed");
    EndReload(-1);
    return;
  }
  if (StartBackgroundImport()) {
    cost_.Stop();
    return;
  }
  lastImport_ = LoadOrgDigest(UserFolder(), departments_, *with_.store, *with_.tree);
  with_.store->Checkpoint();
  LogPrint(u"Reload Org: digest %s, %d members, %d links", OrgDigestStatusText(lastImport_.Status),
           lastImport_.Members, lastImport_.Links);
  EndReload(lastImport_.Code == 0 ? 0 : -1);
}

void OrgLoader::EndReload(int code) {
  cost_.Stop();
  duration_.Stop();
  reloading_ = false;
  ++generation_;
  departments_ = std::vector<Department>();
  OrgLoadResult result;
  result.Code = code;
  result.CostTime = cost_.Milliseconds();
  result.DurationTime = duration_.Milliseconds();
  result.IsReload = 1;
  lastResult_ = result;
  completion_(&result);
}

bool OrgLoader::StartBackgroundImport() {
  if (!with_.dispatch || !with_.openWriter) return false;
  const CString folder = UserFolder();
  if (folder.IsEmpty()) return false;
  std::error_code error;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(CStringToUtf8(OrgFolderPath(folder, kOrgDigestGzName))), error);
  if (error || size < static_cast<uintmax_t>(backgroundImportBytes_)) return false;
  auto* import = new BackgroundImport;
  import->loader = self_;
  import->generation = generation_;
  import->folder = folder;
  import->departments = departments_;
  import->openWriter = with_.openWriter;
  import->dispatch = with_.dispatch;
  import->cancel = std::make_shared<std::atomic<bool>>(false);
  import->tree = std::make_unique<Organization>();
  // The task thread must not read the session: unnamed departments are named when
  // the tree is taken over.
  import->tree->SetTenementNameSource([] { return CString(); });
  if (companion_) import->companionWork = companion_->ForTaskThread();
  const std::shared_ptr<std::atomic<bool>> cancel = import->cancel;
  if (!with_.dispatch->Post(TaskDelegate(nullptr, &OrgLoader::BackgroundImportTask), NewThread,
                            import, TaskDelegate(nullptr, &OrgLoader::BackgroundImportDone),
                            UiThread)) {
    delete import;
    return false;
  }
  cancelImport_ = cancel;
  importing_ = true;
  return true;
}

void OrgLoader::BackgroundImportTask(void*, void* argument) {
  auto* import = static_cast<BackgroundImport*>(argument);
  if (import->cancel->load()) return;
  // Unless the import committed, closed at the end of the task: a transaction left
  // open by a cancelled import is rolled back with it.
  std::unique_ptr<IStorage_Org> writer = import->openWriter(import->folder);
  if (!writer) {
    import->result.Status = OrgDigestStatus::kUnreadable;
    return;
  }
  import->result = LoadOrgDigest(import->folder, import->departments, *writer, *import->tree,
                                 import->cancel.get());
  if (import->result.Code == 0) {
    import->writer = std::move(writer);
    if (!import->cancel->load())
      import->companionDone = RunCompanionWork(import->companionWork, *import->tree);
  }
}

void OrgLoader::BackgroundImportDone(void*, void* argument) {
  std::unique_ptr<BackgroundImport> import(static_cast<BackgroundImport*>(argument));
  std::shared_ptr<OrgLoader*> loader = import->loader.lock();
  if (!loader || !(*loader)->importing_ || import->generation != (*loader)->generation_) return;
  (*loader)->AdoptImported(*import);
}

void OrgLoader::AdoptImported(BackgroundImport& import) {
  importing_ = false;
  cancelImport_.reset();
  cost_.Start();
  lastImport_ = import.result;
  LogPrint(u"Reload Org: digest %s, %d members, %d links", OrgDigestStatusText(lastImport_.Status),
           lastImport_.Members, lastImport_.Links);
  if (lastImport_.Code == 0) {
    with_.tree->Swap(*import.tree);
    with_.tree->NameUnnamedDepartments();
    if (companion_ && import.companionDone) companion_->TakenOver(with_.tree->Revision());
  }
  // Writes held back while the import ran go to the directory now shown (the old one
  // when the import failed).
  std::vector<std::function<void()>> writes;
  writes.swap(afterImport_);
  for (const auto& write : writes) write();
  EndReload(lastImport_.Code == 0 ? 0 : -1);
}
