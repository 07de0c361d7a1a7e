#include "org/digest/OrgDigestImport.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log/Log.h"
#include "org/digest/OrgDigestReader.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/storage/IStorage_Org.h"
#include "org/storage/OrgEncodedCards.h"
#include "org/tree/Organization.h"
#include "platform/base/SignalStack.h"

namespace {

// Members of the digest in its order, with what the tree and the store need of them.
struct ImportBatch {
  std::vector<OrgMember> members;
  std::vector<uint32_t> memberSection;  // per member: its index into sectionIds
  std::vector<CString> sectionIds;
  // Sections closed in this batch: the department and its members in digest order,
  // stored after the cards of the batch.
  std::vector<std::pair<CString, std::vector<CString>>> closedSections;
  // The members' cards and the closed sections as the store takes them, made by the
  // encoding stage; after that the tree reads (and frees) the members while the
  // store writes these.
  OrgEncodedCards cards;
};

using BatchPtr = std::shared_ptr<ImportBatch>;

// Rows handed on at a time.
constexpr size_t kBatchMembers = 1024;

// One stage of the import on a thread of its own: batches are worked in the order
// they are handed over, so that the cards are encoded, the tree filled and the store
// written while the digest is still read. What a stage's work touches of a batch is
// touched by no other stage at the same time.
class ImportStage {
 public:
  ImportStage(const char* name, std::function<void(const BatchPtr&)> work)
      : work_(std::move(work)) {
    thread_ = std::thread([this, name] {
      pthread_setname_np(pthread_self(), name);
      GiveThreadSignalStack();
      Run();
    });
  }
  ~ImportStage() { Finish(); }

  void Hand(const BatchPtr& batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(batch);
    }
    wake_.notify_one();
  }
  // Waits until every batch handed over is worked.
  void Finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void Run() {
    for (;;) {
      BatchPtr batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      work_(batch);
    }
  }

  std::function<void(const BatchPtr&)> work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<BatchPtr> queue_;
  bool done_ = false;
  std::thread thread_;
};

void EncodeCards(ImportBatch& batch) {
  batch.cards.Reserve(batch.members.size(), batch.members.size() * 160);
  for (const OrgMember& member : batch.members) batch.cards.Add(member);
  for (const auto& [departmentId, members] : batch.closedSections)
    batch.cards.AddSection(departmentId, members);
}

// The tree keeps copies made on its own thread, so that the directory's memory lies
// together rather than between the reader's spent records; those go here too (the
// store has the cards already).
void AddToTree(Organization& tree, ImportBatch& batch) {
  for (size_t i = 0; i < batch.members.size(); ++i) {
    const OrgMember& member = batch.members[i];
    tree.AddMember(member);
    tree.LinkMember(batch.sectionIds[batch.memberSection[i]], member.Id());
  }
  batch.members.clear();
}

void WriteToStore(IStorage_Org& store, const ImportBatch& batch) {
  store.SetEncodedMemberCards(batch.cards);
  store.SetEncodedDepartmentMembers(batch.cards);
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

OrgDigestImportResult Import(OrgDigestReader& reader, const std::vector<Department>& departments,
                             IStorage_Org& store, Organization& tree,
                             const std::atomic<bool>* cancel);

}  // namespace

OrgDigestImportResult LoadOrgDigest(const CString& folder,
                                    const std::vector<Department>& departments, IStorage_Org& store,
                                    Organization& tree, const std::atomic<bool>* cancel) {
  std::string bytes;
  const OrgDigestStatus status = ReadOrgDigestBytes(folder, bytes);
  if (status != OrgDigestStatus::kOk) {
    LogPrint(u"Org digest %s: directory left as it was", OrgDigestStatusText(status));
    OrgDigestImportResult result;
    result.Status = status;
    return result;
  }
  return ImportOrgDigestBytes(bytes, departments, store, tree, cancel);
}

OrgDigestImportResult ImportOrgDigest(const CString& text,
                                      const std::vector<Department>& departments,
                                      IStorage_Org& store, Organization& tree,
                                      const std::atomic<bool>* cancel) {
  OrgDigestReader reader(text);
  return Import(reader, departments, store, tree, cancel);
}

OrgDigestImportResult ImportOrgDigestBytes(std::string_view bytes,
                                           const std::vector<Department>& departments,
                                           IStorage_Org& store, Organization& tree,
                                           const std::atomic<bool>* cancel) {
  OrgDigestReader reader(bytes);
  return Import(reader, departments, store, tree, cancel);
}

namespace {

OrgDigestImportResult Import(OrgDigestReader& reader, const std::vector<Department>& departments,
                             IStorage_Org& store, Organization& tree,
                             const std::atomic<bool>* cancel) {
  OrgDigestImportResult result;
  if (!reader.SkipHeader()) {
    result.Status = OrgDigestStatus::kEmpty;
    LogPrint(u"Org digest %s: directory left as it was", OrgDigestStatusText(result.Status));
    return result;
  }

  // Departments reach the tree before any member, so that members can be linked.
  tree.Clear();
  for (const Department& d : departments) tree.AddDepartment(d);
  for (const Department& d : departments) tree.LinkDepartment(d.ParentId, d.Id);

  store.Begin();
  store.ExpectBulkWrite(true);
  bool cancelled = false;
  {
    ImportStage treeStage("org-import-tree", [&tree](const BatchPtr& b) { AddToTree(tree, *b); });
    ImportStage storeStage("org-import-db", [&store](const BatchPtr& b) { WriteToStore(store, *b); });
    ImportStage cardStage("org-import-card", [&](const BatchPtr& b) {
      EncodeCards(*b);
      storeStage.Hand(b);
      treeStage.Hand(b);
    });
    CString departmentId;
    std::vector<CString> pending;
    auto batch = std::make_shared<ImportBatch>();
    auto startBatch = [&] {
      batch = std::make_shared<ImportBatch>();
      batch->members.reserve(kBatchMembers);
      batch->memberSection.reserve(kBatchMembers);
      batch->sectionIds.push_back(departmentId);
    };
    auto handBatch = [&] { cardStage.Hand(batch); };
    startBatch();
    for (DigestRow row = reader.Next(); row != DigestRow::kEnd; row = reader.Next()) {
      if (row == DigestRow::kDepartment) {
        if (!pending.empty()) {
          result.Links += static_cast<int>(pending.size());
          batch->closedSections.emplace_back(departmentId, std::move(pending));
          pending.clear();
        }
        departmentId = reader.DepartmentId();
        batch->sectionIds.push_back(departmentId);
        ++result.DepartmentRows;
        continue;
      }
      if (row != DigestRow::kMember) continue;
      OrgMember& member = reader.Member();
      // A row without a JID names nobody; it would become a member keyed "".
      if (member.Id().IsEmpty()) {
        ++result.SkippedRows;
        continue;
      }
      pending.push_back(member.Id());
      // Taken from the reader, which sets every field of the next row on the fresh
      // record it gets in exchange.
      batch->members.emplace_back();
      std::swap(batch->members.back(), member);
      batch->memberSection.push_back(static_cast<uint32_t>(batch->sectionIds.size() - 1));
      ++result.Members;
      if (batch->members.size() == kBatchMembers) {
        if (Cancelled(cancel)) {
          cancelled = true;
          break;
        }
        handBatch();
        startBatch();
      }
    }
    if (!cancelled) {
      if (!pending.empty()) {
        result.Links += static_cast<int>(pending.size());
        batch->closedSections.emplace_back(departmentId, std::move(pending));
      }
      handBatch();
    }
    cardStage.Finish();
    treeStage.Finish();
    ShrinkDepartmentMemberLists(tree);
    tree.SealMembers();
    storeStage.Finish();
  }
  if (cancelled || Cancelled(cancel)) {
    // Not committed: the caller's connection drops the transaction.
    store.ExpectBulkWrite(false);
    result = OrgDigestImportResult();
    result.Status = OrgDigestStatus::kCancelled;
    LogPrint(u"Org digest %s: directory left as it was", OrgDigestStatusText(result.Status));
    return result;
  }
  store.Commit();
  // Replaced only after the members and links are committed.
  store.SetDepartments(departments);
  store.ExpectBulkWrite(false);

  result.Code = 0;
  result.Status = OrgDigestStatus::kOk;
  return result;
}

}  // namespace
