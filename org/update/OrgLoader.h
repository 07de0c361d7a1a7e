#pragma once
// Fills the organisation tree: from "Org.db" at login, or by the full download
// (getTenement with departments, downloadOrgDigestCsv, the download of
// "OrgDigest.csv.gz" into the user's folder, then the digest read into the tree and
// the store in one transaction).
//
// A full download that fails anywhere (a failed or timed-out answer, a failed
// download, a missing, cut-off or empty digest) ends with Code -1 and leaves the tree
// and the store as they were: the directory is replaced only once a whole digest
// is in hand.
//
// A store of many members is read off the UI thread: LoadFromDb then returns at once
// and the completion follows on the UI thread, once a tree built on a task thread
// from a connection of its own has taken the place of the (cleared) tree. Cards
// merged into the tree meanwhile are merged again into the loaded one.
//
// A large digest is imported off the UI thread too: a tree is built and "Org.db" written
// from a connection of its own on a task thread; the tree takes the place of the shown
// one once the store holds the directory. Abandon calls it off: its transaction is
// dropped and its tree never shows. Store writes of the UI thread meanwhile wait in
// AfterImport, as they would wait for the import's lock.
//
// Thread: the UI thread; the waits for the server and the download are
// asynchronous. The completion is called exactly once per LoadFromDb or StartReload
// (unless Abandon comes first).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/Delegate.h"
#include "org/digest/OrgDigestImport.h"
#include "org/digest/OrgStopwatch.h"
#include "org/records/Department.h"

class ICtrl_FileTransfer;
class IData_UserSession;
class IOrgTreeCompanion;
class ITrdDispatch;
class IProto_Org;
class IStorage_Org;
class Organization;
struct OrgTenementResult;
struct OrgUrlResult;
struct TransferCodeResult;

struct OrgLoadResult {
  int32_t Code = -1;         // 0 success, -1 failure
  int32_t CostTime = 0;      // milliseconds of the loader's own work
  int32_t DurationTime = 0;  // milliseconds from the start to the end
  int32_t IsReload = 0;      // 0 load from the store, 1 full download
};

class OrgLoader {
 public:
  using Completion = Delegate<const OrgLoadResult*>;

  struct Collaborators {
    IStorage_Org* store = nullptr;
    ICtrl_FileTransfer* fileTransfer = nullptr;
    IProto_Org* proto = nullptr;
    IData_UserSession* session = nullptr;  // the user's folder
    Organization* tree = nullptr;
    // Loading a large store on a task thread needs both: the dispatcher, and a second
    // connection to the store in a folder, opened on that thread (null on failure).
    ITrdDispatch* dispatch = nullptr;
    std::function<std::unique_ptr<IStorage_Org>(const CString& folder)> openReader;
    // The same for the import of a large digest: the connection it writes through.
    std::function<std::unique_ptr<IStorage_Org>(const CString& folder)> openWriter;
  };

  // Stores with at least this many member rows load on a task thread.
  static constexpr int kBackgroundLoadRows = 20000;
  // Digests ("OrgDigest.csv.gz") of at least this many bytes import on a task thread
  // (some hundred members; smaller ones take a few milliseconds).
  static constexpr int kBackgroundImportBytes = 16 * 1024;

  OrgLoader() = default;
  OrgLoader(const OrgLoader&) = delete;
  OrgLoader& operator=(const OrgLoader&) = delete;

  void SetCompletion(const Completion& completion) { completion_ = completion; }
  // Given the trees a digest import builds on a task thread before they show (a load
  // from "Org.db" is left alone: its tree shows sooner without the extra work).
  void SetCompanion(IOrgTreeCompanion* companion) { companion_ = companion; }
  void Bind(const Collaborators& collaborators) { with_ = collaborators; }

  // 1 when the store held departments and the tree is filled from it, 0 when it held
  // none (Code -1). The completion is called before it returns, unless the store is
  // large enough to load on a task thread (IsLoading until the completion).
  int LoadFromDb();
  void SetBackgroundLoadRows(int rows) { backgroundRows_ = rows; }
  bool IsLoading() const { return loading_; }
  // Starts the full download; the completion follows when it ends.
  void StartReload();
  // Forgets a running download: its later answers are ignored and its completion is
  // never called.
  void Abandon();

  bool IsReloading() const { return reloading_; }
  void SetBackgroundImportBytes(int bytes) { backgroundImportBytes_ = bytes; }
  // A digest import is running on a task thread.
  bool IsImporting() const { return importing_; }
  // Runs write now, or, while an import runs on a task thread, once its directory is
  // taken over (dropped with it when it is called off). For the UI thread's writes to
  // "Org.db" and its cards, which would otherwise wait for the import's lock.
  void AfterImport(std::function<void()> write);
  // The outcome of the last digest import and of the last load (for the log, the
  // tests and the benchmarks).
  const OrgDigestImportResult& LastImport() const { return lastImport_; }
  const OrgLoadResult& LastResult() const { return lastResult_; }
  // What the loader keeps of a reload's answers (0 between reloads).
  size_t HeldBytes() const { return departments_.capacity() * sizeof(Department); }

 private:
  void OnTenement(AsyContext* context, const OrgTenementResult* answer);
  void OnDigestUrl(AsyContext* context, const OrgUrlResult* answer);
  void OnDownloaded(AsyContext* context, const TransferCodeResult* answer);
  bool Current(const AsyContext* context) const;
  void EndReload(int code);
  CString UserFolder() const;
  bool StartBackgroundLoad();
  struct BackgroundLoad;
  static void BackgroundLoadTask(void* unused, void* argument);
  static void BackgroundLoadDone(void* unused, void* argument);
  void AdoptLoaded(BackgroundLoad& load);
  bool StartBackgroundImport();
  struct BackgroundImport;
  static void BackgroundImportTask(void* unused, void* argument);
  static void BackgroundImportDone(void* unused, void* argument);
  void AdoptImported(BackgroundImport& import);

  Collaborators with_;
  Completion completion_;
  IOrgTreeCompanion* companion_ = nullptr;
  OrgStopwatch cost_;
  OrgStopwatch duration_;
  std::vector<Department> departments_;  // of the last getTenement answer
  OrgDigestImportResult lastImport_;
  OrgLoadResult lastResult_;
  bool reloading_ = false;
  bool loading_ = false;    // a load on a task thread is running
  bool importing_ = false;  // an import on a task thread is running
  std::shared_ptr<std::atomic<bool>> cancelImport_;  // of the running import
  std::vector<std::function<void()>> afterImport_;
  int backgroundImportBytes_ = kBackgroundImportBytes;
  int32_t generation_ = 0;  // tells the answers of an abandoned download or load apart
  int backgroundRows_ = kBackgroundLoadRows;
  // Held only here: a task thread's completion finds the loader through it while the
  // loader lives.
  std::shared_ptr<OrgLoader*> self_ = std::make_shared<OrgLoader*>(this);
};
