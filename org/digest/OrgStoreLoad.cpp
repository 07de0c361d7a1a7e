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

namespace {

// Cards are parsed a batch at a time, so that the rows of a whole enterprise are
// never all held as text next to the tree.
constexpr size_t kBatchRows = 4096;
constexpr unsigned kMaxParseThreads = 8;
// Below this many cards to parse, helper threads cost more than they save.
constexpr size_t kRowsPerThread = 256;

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
        OrgMember& card = cards[i];
        card = OrgMember();
        // A compact card's texts are built once, with its id and version.
        if (rows[i].Card.empty() ||
            !DecodeOrgCardBlob(rows[i].Card, card, rows[i].Id.view(), rows[i].Version.view())) {
          if (rows[i].Card.empty()) card.ParseVCard(rows[i].Content);
          card.SetId(rows[i].Id);
          card.SetVersion(rows[i].Version);
        }
        card.Kind = rows[i].Version == kDigestVersion ? 0 : 1;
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
  std::vector<std::pair<OrgMember*, const DepartmentNode*>> links;
  store.VisitRelationships([&](const OrgRelationshipRow& link) {
    DepartmentNode* department = tree.GetDepartment(link.DepartId);
    OrgMember* member = tree.GetMember(link.MemberId);
    if (!department || !member) return;
    department->MemberIds.push_back(link.MemberId);
    links.emplace_back(member, department);
  });
  // Each member's departments together, still in row order.
  std::stable_sort(links.begin(), links.end(),
                   [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  PackedArena::Scope arena(&tree.ListArena());
  std::vector<std::u16string_view> ids;
  for (size_t i = 0; i < links.size();) {
    OrgMember* member = links[i].first;
    ids.clear();
    for (; i < links.size() && links[i].first == member; ++i) ids.push_back(links[i].second->Id.view());
    // The member came in without links (the tree was cleared, AddMember empties them).
    member->DepartmentIds.AssignViews(ids.data(), ids.size());
  }
  tree.Touch();
}

}  // namespace

int LoadOrganizationFromStore(IStorage_Org& store, Organization& tree) {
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
    std::vector<OrgMemberRow> rows;
    std::vector<OrgMember> cards;
    // The batch's rows are exchanged with the store's, not moved out of it: the row
    // the store fills next then reuses a card buffer instead of allocating one.
    std::vector<OrgMemberRow> batch(kBatchRows);
    size_t held = 0;
    auto flush = [&] {
      rows.swap(batch);
      rows.resize(held);
      ParseCards(rows, cards);
      // Added in the order the store gave them, as one by one.
      for (OrgMember& card : cards) tree.AddMember(std::move(card));
      rows.resize(kBatchRows);
      rows.swap(batch);
      held = 0;
    };
    store.VisitMemberRows([&](OrgMemberRow& row) {
      std::swap(batch[held++], row);
      if (held == kBatchRows) flush();
    });
    flush();
  }

  LinkMembersInBulk(store, tree);
  ShrinkDepartmentMemberLists(tree);
  tree.SealMembers();
  return 1;
}

void ShrinkDepartmentMemberLists(Organization& tree) {
  for (const auto& [id, unused] : tree.Departments()) {
    if (DepartmentNode* department = tree.GetDepartment(id)) department->MemberIds.shrink_to_fit();
  }
}
