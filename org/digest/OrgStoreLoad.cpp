#include "org/digest/OrgStoreLoad.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "org/storage/IStorage_Org.h"
#include "org/storage/OrgCardBlob.h"
#include "org/tree/Organization.h"
#include "platform/base/SignalStack.h"
#include "session/records/BulkPages.h"

namespace {

// Cards are parsed a batch at a time, so that the rows of a whole enterprise are
// never all held as text next to the tree.
constexpr size_t kBatchRows = 4096;
constexpr unsigned kMaxParseThreads = 8;
// Below this many cards to parse, helper threads cost more than they save.
constexpr size_t kRowsPerThread = 256;

// The row's card into the fresh record: a compact card's texts are built once, with
// its id and version.
void ReadCard(const OrgMemberRow& row, OrgMember& card) {
  if (row.Card.empty() || !DecodeOrgCardBlob(row.Card, card, row.Id.view(), row.Version.view())) {
    if (row.Card.empty()) card.ParseVCard(row.Content);
    card.SetId(row.Id);
    card.SetVersion(row.Version);
  }
  card.Kind = row.Version == kDigestVersion ? 0 : 1;
}

// Parses every row's card into cards[i]. Each card is read from its own text into
// its own record, so the rows can be shared out among threads; the tree and the
// store are not touched here.
void ParseCards(std::vector<OrgMemberRow>& rows, std::vector<OrgMember>& cards) {
  cards.resize(rows.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(64)) < rows.size();) {
      const size_t end = std::min(rows.size(), i + 64);
      for (; i < end; ++i) {
        cards[i] = OrgMember();
        ReadCard(rows[i], cards[i]);
      }
    }
  };
  // Only cards kept as XML text are worth helpers; compact ones decode faster than
  // threads start.
  const size_t textRows = static_cast<size_t>(std::count_if(
      rows.begin(), rows.end(), [](const OrgMemberRow& r) { return r.Card.empty(); }));
  const unsigned wanted = static_cast<unsigned>(std::min<size_t>(
      textRows / kRowsPerThread,
      std::min(kMaxParseThreads, std::max(1u, std::thread::hardware_concurrency()))));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < wanted; ++t) {
    helpers.emplace_back([&work] {
      GiveThreadSignalStack();
      work();
    });
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// Organization::LinkMember for every relationship row, in row order, with each
// member's department list written once (into the tree's arena) rather than grown
// a link at a time.
void LinkMembersInBulk(IStorage_Org& store, Organization& tree) {
  struct Link {
    OrgMember* member;
    const DepartmentNode* department;
    size_t row;
  };
  // In bulk pages, and sorted in place by row rather than stably: neither takes
  // fresh heap pages a fault at a time.
  std::vector<Link, BulkAllocator<Link>> links;
  // A member is mostly in one department, some in more.
  links.reserve(tree.Members().size() + tree.Members().size() / 4);
  // The rows come a department at a time: its look-up is kept for the next row.
  std::u16string lastDepartId;
  DepartmentNode* lastDepartment = nullptr;
  bool looked = false;
  store.VisitRelationships([&](const OrgRelationshipRow& link) {
    if (!looked || link.DepartId.view() != lastDepartId) {
      lastDepartment = tree.GetDepartment(link.DepartId);
      lastDepartId.assign(link.DepartId.view());
      looked = true;
    }
    DepartmentNode* department = lastDepartment;
    OrgMember* member = tree.GetMember(link.MemberId);
    if (!department || !member) return;
    department->MemberIds.push_back(link.MemberId);
    links.push_back(Link{member, department, links.size()});
  });
  // Each member's departments together, still in row order.
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    if (a.member != b.member) return std::less<>()(a.member, b.member);
    return a.row < b.row;
  });
  PackedArena::Scope arena(&tree.ListArena());
  std::vector<std::u16string_view> ids;
  for (size_t i = 0; i < links.size();) {
    OrgMember* member = links[i].member;
    ids.clear();
    for (; i < links.size() && links[i].member == member; ++i) ids.push_back(links[i].department->Id.view());
    // The member came in without links (the tree was cleared, AddMember empties them).
    member->DepartmentIds.AssignViews(ids.data(), ids.size());
  }
  tree.Touch();
}

}  // namespace

int LoadOrganizationFromStore(IStorage_Org& store, Organization& tree) {
  // The links' temporary pages serve the sort of the member walk after them.
  const BulkScratchScope scratch;
  tree.Clear();
  std::vector<Department> departments;
  store.GetDepartments(departments);
  if (departments.empty()) return 0;
  for (const Department& d : departments) tree.AddDepartment(d);
  for (const Department& d : departments) tree.LinkDepartment(d.ParentId, d.Id);

  // A bound on the rows (a damaged store may claim any number) keeps the room made
  // ahead small; more rows only make the table grow as it goes.
  constexpr int kMaxReserve = 1 << 20;
  if (const int rows = store.EstimateMemberRows(); rows > 0) tree.ReserveMembers(std::min(rows, kMaxReserve));
  {
    // The lists of the cards this thread decodes go into the tree's arena, not one
    // heap block each.
    PackedArena::Scope arena(&tree.ListArena());
    std::vector<OrgMember> cards;
    // Cards kept as XML text wait in a batch (parsed by several threads); the
    // batch's rows are exchanged with the store's, not moved out of it, so the row
    // the store fills next reuses their room.
    std::vector<OrgMemberRow> batch;
    size_t held = 0;
    auto flush = [&] {
      if (held == 0) return;
      batch.resize(held);
      ParseCards(batch, cards);
      // Added in the order the store gave them, as one by one.
      for (OrgMember& card : cards) tree.AddMember(std::move(card));
      held = 0;
    };
    store.VisitMemberRows([&](OrgMemberRow& row) {
      if (!row.Card.empty()) {
        // A compact card is decoded at once from the store's row, which keeps its
        // room from row to row; the XML rows before it go first.
        flush();
        OrgMember card;
        ReadCard(row, card);
        tree.AddMember(std::move(card));
        return;
      }
      if (held == batch.size()) batch.emplace_back();
      std::swap(batch[held++], row);
      if (held == kBatchRows) flush();
    });
    flush();
  }

  LinkMembersInBulk(store, tree);
  ShrinkDepartmentMemberLists(tree);
  tree.SealMembers();
  tree.ListArena().Trim();
  return 1;
}

void ShrinkDepartmentMemberLists(Organization& tree) {
  for (const auto& [id, unused] : tree.Departments()) {
    if (DepartmentNode* department = tree.GetDepartment(id)) department->MemberIds.shrink_to_fit();
  }
}
