// The local search against a fixed directory: members with polyphonic, rare and
// Latin names, numbers and an extension behind the tenant's SIP code; chat rooms;
// public accounts. Pinyin comes from the shipped table, as the program's does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "org/search/CSearch.h"
#include "org/search/MemberSearchIndex.h"
#include "org/search/SearchText.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/CaseName.h"

namespace {

using Hits = std::vector<std::pair<std::string, std::string>>;  // (id, text)

std::string U(const CString& s) { return CStringToUtf8(s); }

// Run with the member index (the controller tracks its tree's changes) and with
// the plain walk over the tree: both give the same hits.
class SearchTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
    ModuleRegistry::ResetForTests();
    RegisterModule<IHz2Py, CHz2Py>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IStorage_Group, FakeRoomStore>();
    RegisterModule<ICtrl_Org, FakeOrg>();
    RegisterModule<ISearch, CSearch>();
    RegisterModule<ICtrl_PublicAccount, FakePublicAccounts>();
    InitAllModules();
    GetModule<IData_UserSession>()->GetTenementInfo().SipCode = u"800";
    org = FakeOrg::Instance();
    org->trackRevision = GetParam();
    search = GetModule<ISearch>();
    FillDirectory();
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  void Member(const char* id, const char* name, bool inDepartment, const char* shortMobile = "",
              std::vector<TelEntry> tels = {}) {
    OrgMember m;
    m.SetId(Utf8ToCString(id));
    m.SetNickName(Utf8ToCString(name));
    m.SetShortMobileText(Utf8ToCString(shortMobile));
    m.SetTels(std::move(tels));
    std::vector<CString> full, head;
    GetModule<IHz2Py>()->TextToPinyin(m.NickName().GetString(), full, head, kHz2PyKeepAll);
    m.SetPyFull(full);
    m.SetPyHead(head);
    org->tree.AddMember(m);
    if (inDepartment) org->tree.LinkMember(u"d1", m.Id());
  }
  void Room(const char* id, const char* subject) {
    GroupInfo room;
    room.Id = Utf8ToCString(id);
    room.Subject = Utf8ToCString(subject);
    GetModule<IHz2Py>()->TextToPinyin(room.Subject.GetString(), room.PyFull, room.PyHead, 0);
    FakeRoomStore::Instance()->rooms.push_back(room);
  }
  void Account(const char* jid, const char* name, const char* type) {
    PublicAccountInfo a;
    a.Jid = Utf8ToCString(jid);
    a.Name = Utf8ToCString(name);
    a.Type = Utf8ToCString(type);
    GetModule<IHz2Py>()->TextToPinyin(a.Name.GetString(), a.PyFull, a.PyHead, kHz2PyKeepAll);
    FakePublicAccounts::Instance()->accounts.push_back(a);
  }

  void FillDirectory() {
    Department d;
    d.Id = u"d1";
    d.Name = u"研发部";
    org->tree.AddDepartment(d);
    org->tree.LinkDepartment(u"", u"d1");
    Member("a01@x", "张伟", true, "6601", {{kTelWorkCell, u"13800138001"}});
    Member("a02@x", "单雪梅", true, "",
           {{kTelWorkPager, u"8002345"}, {kTelWorkVoice, u"01088886666"}});
    Member("a03@x", "曾乐", true);
    Member("a04@x", "张三", false, "6604", {{kTelWorkCell, u"13800138004"}});
    Member("a05@x", "龘", true, "6605");
    Member("a06@x", "𠮷野", true);
    Member("a07@x", "Alice Wong", true);
    Member("a08@x", "长乐", true, "6608", {{kTelWorkCell, u"13900006601"}});
    Member("a09@x", "热线6601", true);
    Room("r1@rooms", "产品研发群");
    Room("r2@rooms", "Zhang's Room");
    Room("r3@rooms", "长乐 项目");
    Account("p1@pub", "系统通知", "system");
    Account("p2@pub", "行政服务", "company");
  }

  Hits Members(const char* key, int filters, int limit = 10, int sources = kSourceOrganization) {
    std::vector<SearchHit> out;
    search->SearchMembers(Utf8ToCString(key), out, limit, filters, sources);
    Hits hits;
    for (const SearchHit& h : out) {
      EXPECT_EQ(h.Member(), org->tree.GetMember(h.Member()->Id())) << "points into the tree";
      hits.emplace_back(U(h.Member()->Id()), U(h.Text));
    }
    return hits;
  }
  Hits Groups(const char* key, int filters = 0x7, int sources = kSourceGroups) {
    std::vector<SearchHit> out;
    search->SearchGroups(Utf8ToCString(key), out, 10, filters, sources);
    Hits hits;
    for (const SearchHit& h : out) hits.emplace_back(U(h.Group()->Id), U(h.Text));
    return hits;
  }
  Hits Accounts(const char* key, int filters = 0x7, int sources = 0x3) {
    std::vector<SearchHit> out;
    search->SearchPublicAccounts(Utf8ToCString(key), out, 10, filters, sources);
    Hits hits;
    for (const SearchHit& h : out) hits.emplace_back(U(h.PublicAccount()->Jid), U(h.Text));
    return hits;
  }

  FakeOrg* org = nullptr;
  ISearch* search = nullptr;
};

struct MemberCase {
  const char* key;
  int filters;
  Hits expected;
};

TEST_P(SearchTest, SearchMembers_KeyTable) {
  const MemberCase cases[] = {
      // Chinese characters; a member without a department is never found.
      {"张", 0x17, {{"a01@x", "张伟"}}},
      {"龘", 0x17, {{"a05@x", "龘"}}},
      {"𠮷", 0x17, {{"a06@x", "𠮷野"}}},
      // Full pinyin: the first entry that holds the key, any case, spaces ignored.
      {"zhang", 0x17, {{"a01@x", "zhang wei"}, {"a08@x", "zhang le"}}},
      {"ZhangWei", 0x17, {{"a01@x", "zhang wei"}}},
      {"zhang wei", 0x17, {{"a01@x", "zhang wei"}}},
      {"chang", 0x17, {{"a08@x", "chang le"}}},
      {"shan", 0x17, {{"a02@x", "shan xue mei"}}},
      {"da", 0x17, {{"a02@x", "dan xue mei"}, {"a05@x", "da"}}},
      {"ye", 0x17, {{"a06@x", "𠮷 ye"}}},
      // Initials, also of polyphonic names.
      {"sxm", 0x17, {{"a02@x", "sxm"}}},
      {"zy", 0x17, {{"a03@x", "zy"}, {"a08@x", "zy"}}},
      // Latin name: the name holds its space, the full-pinyin form does not.
      {"alice", 0x17, {{"a07@x", "Alice Wong"}}},
      {"ice w", 0x17, {{"a07@x", "A l i c e   W o n g"}}},
      // Mixed: a rare character with an initial; Chinese with pinyin finds nothing.
      {"𠮷y", 0x17, {{"a06@x", "𠮷 ye"}}},
      {"𠮷s", 0x4, {{"a06@x", "𠮷s"}}},
      {"张wei", 0x17, {}},
      // Numbers: the short mobile, any number, the name first when both match.
      {"6601", 0x17, {{"a01@x", "6601"}, {"a08@x", "13900006601"}, {"a09@x", "热线6601"}}},
      {"6601", 0x10, {{"a01@x", "6601"}, {"a08@x", "13900006601"}}},
      {"2345", 0x10, {{"a02@x", "2345"}}},
      {"8886", 0x10, {{"a02@x", "01088886666"}}},
      {"80023", 0x10, {}},
      // Keypad digits: in the initials, or from a syllable's start in the full pinyin.
      {"94", 0x8, {{"a01@x", "zhang wei"}, {"a08@x", "zhang le"}, {"a09@x", "re xian 6 6 0 1"}}},
      {"99", 0x8, {{"a01@x", "zw"}, {"a03@x", "zy"}, {"a08@x", "zy"}}},
      {"934", 0x8, {{"a01@x", "zhang wei"}}},
      {"426", 0x8, {}},
      {"94", 0x17, {}},
      // Filter bits that are not listed are ignored.
      {"zhang", 0x40, {}},
  };
  for (const MemberCase& c : cases) {
    EXPECT_EQ(Members(c.key, c.filters), c.expected) << c.key << " / " << c.filters;
  }
}

TEST_P(SearchTest, SearchMembers_LimitStopsTheWalk) {
  EXPECT_EQ(Members("zhang", 0x17, 1), (Hits{{"a01@x", "zhang wei"}}));
  EXPECT_EQ(Members("zhang", 0x17, 0), (Hits{{"a01@x", "zhang wei"}}));
  EXPECT_EQ(Members("zhang", 0x17, -3), (Hits{{"a01@x", "zhang wei"}}));
  EXPECT_EQ(Members("6601", 0x17, 2).size(), 2u);
}

TEST_P(SearchTest, SearchMembers_SourceBitsZero_NoHits) {
  EXPECT_TRUE(Members("zhang", 0x17, 10, 0).empty());
  EXPECT_TRUE(Groups("zhang", 0x7, 0).empty());
  EXPECT_TRUE(Accounts("hang", 0x7, 0).empty());
  EXPECT_TRUE(Accounts("hang", 0x7, 0x4).empty());
}

TEST_P(SearchTest, SearchMembers_SameList_Appends) {
  std::vector<SearchHit> out;
  search->SearchMembers(u"zw", out, 10, 0x17, kSourceOrganization);
  search->SearchMembers(u"zw", out, 10, 0x17, kSourceOrganization);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Member(), out[1].Member());
}

TEST_P(SearchTest, FindMemberByNumber_Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"6601", "a01@x"},         // short mobile
      {"13800138001", "a01@x"},  // full number
      {"2345", "a02@x"},         // extension typed without the SIP code
      {"8002345", "a02@x"},      // stored form
      {"800234", nullptr},       // part of a number
      {"13800138004", nullptr},  // member without a department
      {"", nullptr},             // not the first member without a short mobile
  };
  for (const auto& [number, id] : cases) {
    const OrgMember* found = search->FindMemberByNumber(Utf8ToCString(number));
    if (!id) {
      EXPECT_EQ(found, nullptr) << number;
    } else {
      ASSERT_NE(found, nullptr) << number;
      EXPECT_EQ(U(found->Id()), id) << number;
    }
  }
}

// A tree built on a task thread brings the index built there; it answers as the
// tree does, and a change after the hand-over is not hidden by it.
TEST_P(SearchTest, TreeBuiltOffTheUiThread_BringsAnIndexThatAnswersAsTheTreeDoes) {
  if (!GetParam()) GTEST_SKIP() << "only where the controller tracks its tree's changes";
  Member("a10@x", "王芳", true, "6610");
  const char* keys[] = {"zhang", "ZW", "6601", "2345", "wang", "wf", "le", "926"};
  std::vector<Hits> expected;
  for (const char* key : keys) expected.push_back(Members(key, 0x3F));

  // As a load does: the shown tree is emptied, the new one built elsewhere.
  Organization loaded;
  loaded.Swap(org->tree);
  auto* companion = dynamic_cast<IOrgTreeCompanion*>(search);
  ASSERT_NE(companion, nullptr);
  std::function<void(const Organization&)> work = companion->ForTaskThread();
  ASSERT_TRUE(work);
  std::thread([&] {
    loaded.SealMembers();
    work(loaded);
  }).join();
  org->tree.Swap(loaded);
  companion->TakenOver(org->tree.Revision());
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(Members(keys[i], 0x3F), expected[i]) << keys[i];

  OrgMember renamed = *org->tree.GetMember(u"a10@x");
  renamed.SetNickName(u"李四");
  std::vector<CString> full, head;
  GetModule<IHz2Py>()->TextToPinyin(u"李四", full, head, kHz2PyKeepAll);
  renamed.SetPyFull(full);
  renamed.SetPyHead(head);
  org->tree.UpdateMember(renamed);
  EXPECT_EQ(Members("wf", 0x3F), Hits{});
  EXPECT_EQ(Members("ls", 0x3F), (Hits{{"a10@x", "ls"}}));
}

TEST_P(SearchTest, SearchGroups_KeyTable) {
  const std::pair<const char*, Hits> cases[] = {
      {"zhang", {{"r2@rooms", "Zhang's Room"}, {"r3@rooms", "zhang le xiang mu"}}},
      {"研发", {{"r1@rooms", "产品研发群"}}},
      {"chan pin", {{"r1@rooms", "chan pin yan fa qun"}}},
      // Room searches keep spaces on both sides.
      {"chanpin", {}},
      {"cpx", {{"r1@rooms", "cpxfq"}}},
      {"xing fa", {{"r1@rooms", "chan pin xing fa qun"}}},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(Groups(key), expected) << key;
  EXPECT_EQ(Groups("zhang", 0x1), (Hits{{"r2@rooms", "Zhang's Room"}}));
}

TEST_P(SearchTest, SearchPublicAccounts_KeyTable) {
  const std::pair<const char*, Hits> cases[] = {
      {"通知", {{"p1@pub", "系统通知"}}},
      {"hang", {{"p2@pub", "hang zheng fu wu"}}},
      {"xing zheng", {{"p2@pub", "xing zheng fu wu"}}},
      {"hzfw", {{"p2@pub", "hzfw"}}},
      {"x", {{"p1@pub", "xi tong tong zhi"}, {"p2@pub", "xing zheng fu wu"}}},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(Accounts(key), expected) << key;
  EXPECT_EQ(Accounts("hang", 0x7, 0x1).size(), 1u);
  EXPECT_EQ(Accounts("hang", 0x7, 0x2).size(), 1u);
}

TEST_P(SearchTest, SearchMembers_TreeChanged_FindsTheNewState) {
  EXPECT_EQ(Members("zw", 0x4).size(), 1u);
  OrgMember renamed = *org->tree.GetMember(u"a01@x");
  renamed.SetNickName(u"周文");
  renamed.SetPyFull({u"zhou wen"});
  renamed.SetPyHead({u"zw"});
  org->tree.UpdateMember(renamed);
  EXPECT_EQ(Members("周", 0x17), (Hits{{"a01@x", "周文"}}));
  EXPECT_TRUE(Members("张伟", 0x17).empty());
  org->tree.UnlinkMember(u"d1", u"a01@x");
  EXPECT_TRUE(Members("周", 0x17).empty());
  org->tree.LinkMember(u"d1", u"a04@x");
  EXPECT_EQ(Members("张", 0x17), (Hits{{"a04@x", "张三"}}));
  org->tree.RemoveMember(u"a04@x");
  EXPECT_TRUE(Members("张", 0x17).empty());
}

TEST_P(SearchTest, SearchMembers_SipCodeChanged_ExtensionFollows) {
  EXPECT_EQ(Members("2345", 0x10), (Hits{{"a02@x", "2345"}}));
  GetModule<IData_UserSession>()->GetTenementInfo().SipCode = u"8002";
  EXPECT_EQ(Members("345", 0x10), (Hits{{"a02@x", "345"}}));
  EXPECT_EQ(Members("2345", 0x10), (Hits{}));
}

TEST_P(SearchTest, SearchGroups_StoreChanged_NewRoomFound) {
  auto* store = FakeRoomStore::Instance();
  EXPECT_TRUE(Groups("周报").empty());
  const int reads = store->reads;
  EXPECT_TRUE(Groups("周报").empty());
  EXPECT_EQ(store->reads, reads) << "an unchanged store is not read again";
  GroupInfo room;
  room.Id = u"r4@rooms";
  room.Subject = u"周报群";
  store->SaveRoom(room);
  EXPECT_EQ(Groups("周报"), (Hits{{"r4@rooms", "周报群"}}));
}

INSTANTIATE_TEST_SUITE_P(IndexedAndPlain, SearchTest, ::testing::Bool(), CaseName());

// The search with the real pinyin table and session data over a stand-in directory,
// the tenant's SIP code 86.
void StartSearchModules() {
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  ModuleRegistry::ResetForTests();
  RegisterModule<IHz2Py, CHz2Py>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<ICtrl_Org, FakeOrg>();
  RegisterModule<ISearch, CSearch>();
  InitAllModules();
  GetModule<IData_UserSession>()->GetTenementInfo().SipCode = u"86";
}

// Many generated members and keys: the member index gives exactly the plain walk's
// hits (members and texts, in order) for every filter mix and limit.
TEST(SearchIndexTest, SearchMembers_GeneratedDirectory_SameHitsAsThePlainWalk) {
  StartSearchModules();
  FakeOrg* org = FakeOrg::Instance();
  ISearch* search = GetModule<ISearch>();
  std::mt19937 rng(7);
  const std::u16string chars = u"张王李单曾乐长重行朝和还伟芳𠮷龘AbZz 9-";
  auto pick = [&](int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) {
      const size_t at = rng() % chars.size();
      s += chars[at];
      if (chars[at] >= 0xD800 && chars[at] < 0xDC00) s += chars[at + 1];
      if (chars[at] >= 0xDC00 && chars[at] < 0xE000) s.pop_back();  // no lone halves
    }
    return CString(s);
  };
  auto digits = [&](int n) {
    CString s;
    for (int i = 0; i < n; ++i) s += static_cast<char16_t>(u'0' + rng() % 10);
    return s;
  };
  Department d;
  d.Id = u"d";
  org->tree.AddDepartment(d);
  std::vector<CString> texts;
  for (int i = 0; i < 2000; ++i) {
    OrgMember m;
    m.SetId(CString::Formatted(u"m%05d@x", static_cast<int>(rng() % 100000)));
    m.SetNickName(pick(1 + rng() % 4));
    std::vector<CString> full, head;
    GetModule<IHz2Py>()->TextToPinyin(m.NickName().GetString(), full, head, kHz2PyKeepAll);
    m.SetPyFull(full);
    m.SetPyHead(head);
    if (rng() % 2) m.SetShortMobileText(digits(4));
    m.AddTel({kTelWorkCell, digits(11)});
    if (rng() % 2) m.AddTel({kTelWorkPager, u"86" + digits(4)});
    texts.push_back(m.NickName());
    for (const CString& e : m.PyFull()) texts.push_back(e);
    texts.push_back(m.Tels().front().Number);
    org->tree.AddMember(m);
    if (rng() % 10) org->tree.LinkMember(u"d", m.Id());
  }
  std::vector<CString> keys = {u"", u" ", u"Z", u"z h", u"8", u"86", u"99", u"94264", u"𠮷"};
  for (int i = 0; i < 200; ++i) {
    const CString& t = texts[rng() % texts.size()];
    const int start = static_cast<int>(rng() % std::max(1, t.GetLength()));
    CString key = t.Mid(start, 1 + static_cast<int>(rng() % 6));
    if (rng() % 4 == 0) key = KeypadDigits(SearchUpperNoSpaces(key));
    keys.push_back(key);
  }
  auto run = [&](bool indexed, const CString& key, int filters, int limit) {
    org->trackRevision = indexed;
    std::vector<SearchHit> hits;
    search->SearchMembers(key, hits, limit, filters, kSourceOrganization);
    std::vector<std::pair<const void*, std::string>> out;
    for (const SearchHit& h : hits) out.emplace_back(h.Item, U(h.Text));
    return out;
  };
  // All indexed first, then all plain: switching would rebuild the index each time.
  // The index is built once in one piece and once in slices on threads, as a large
  // directory's is.
  using Hits = std::vector<std::pair<const void*, std::string>>;
  std::vector<Hits> indexed;
  for (int pass : {0, 1, 2}) {
    const bool useIndex = pass < 2;
    if (pass == 1) {
      MemberSearchIndex::SetParallelFrom(1);
      org->tree.Touch();  // a change of the tree: the index is built again
    }
    size_t at = 0;
    for (const CString& key : keys) {
      for (int filters : {0x1, 0x2, 0x4, 0x8, 0x10, 0x17, 0x1F, 0x3F}) {
        for (int limit : {1, 10, 100000}) {
          Hits hits = run(useIndex, key, filters, limit);
          if (pass == 0) {
            indexed.push_back(std::move(hits));
          } else {
            ASSERT_EQ(indexed[at++], hits) << pass << ": " << U(key) << " / " << filters << " / " << limit;
          }
        }
      }
    }
  }
  MemberSearchIndex::SetParallelFrom(20000);
  const int compared = static_cast<int>(indexed.size());
  EXPECT_EQ(compared, static_cast<int>(keys.size()) * 24);
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

using WalkHits = std::vector<std::pair<const void*, std::string>>;

// The plain walk, with the search's own filters on each member of a department.
WalkHits PlainWalk(const Organization& tree, const CString& key, int filters, int limit,
                   const CString& areaCode) {
  FuzzyMemberNameFilter byName;
  FuzzyMemberPYFFilter byPinyin;
  FuzzyMemberPYHeadFilter byInitials;
  FuzzyMemberT9Filter byKeypad;
  FuzzyMemberNumFilter byNumber;
  FilterMember* const byBit[] = {&byName, &byPinyin, &byInitials, &byKeypad, &byNumber};
  std::vector<FilterMember*> used;
  for (int i = 0; i < 5; ++i) {
    if (!(filters & (1 << i))) continue;
    byBit[i]->SetKey(SearchUpperNoSpaces(key), areaCode);
    used.push_back(byBit[i]);
  }
  WalkHits out;
  CString text;
  for (auto it = tree.MembersBegin();
       it != tree.MembersEnd() && static_cast<int>(out.size()) < limit; ++it) {
    if (it->second.DepartmentIds.empty()) continue;
    for (FilterMember* f : used) {
      if (!f->Match(it->second, text)) continue;
      out.emplace_back(&it->second, U(text));
      break;
    }
  }
  return out;
}

// Each key, with a few filter sets and limits: the search's hits are the plain walk's.
void ExpectHitsOfThePlainWalk(CSearch& search, const Organization& tree,
                              const std::vector<CString>& keys, const std::string& when,
                              const CString& areaCode) {
  for (const CString& key : keys) {
    for (int filters : {0x2, 0x8, 0x1F}) {
      for (int limit : {1, 10, 100000}) {
        std::vector<SearchHit> hits;
        search.SearchMembers(key, hits, limit, filters, kSourceOrganization);
        WalkHits got;
        for (const SearchHit& h : hits) got.emplace_back(h.Item, U(h.Text));
        ASSERT_EQ(got, PlainWalk(tree, key, filters, limit, areaCode))
            << when << ": " << U(key) << " / " << filters << " / " << limit;
      }
    }
  }
}

// Cards coming in one at a time change members' names, pinyin and numbers in place:
// the index marks those members instead of being built again, and every search gives
// the plain walk's hits (old texts no longer found, new ones found, in member order).
// Past the number it marks, it is built again, with the same answers.
TEST(SearchIndexTest, CardsChangeMembers_PatchedIndex_SameHitsAsThePlainWalk) {
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  ModuleRegistry::ResetForTests();
  RegisterModule<IHz2Py, CHz2Py>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<ICtrl_Org, FakeOrg>();
  RegisterModule<ISearch, CSearch>();
  InitAllModules();
  FakeOrg* org = FakeOrg::Instance();
  auto* search = static_cast<CSearch*>(GetModule<ISearch>());
  std::mt19937 rng(11);
  const std::u16string chars = u"张王李单曾乐长重行朝伟芳AbZ";
  auto name = [&] {
    std::u16string s;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
      s += chars[rng() % chars.size()];
    return CString(s);
  };
  auto texts = [&](OrgMember& m, const CString& nick) {
    m.SetNickName(nick);
    std::vector<CString> full, head;
    GetModule<IHz2Py>()->TextToPinyin(nick.GetString(), full, head, kHz2PyKeepAll);
    m.SetPyFull(full);
    m.SetPyHead(head);
    m.SetShortMobileText(CString::Formatted(u"%04d", static_cast<int>(rng() % 10000)));
  };
  Department d;
  d.Id = u"d";
  org->tree.AddDepartment(d);
  std::vector<CString> ids;
  for (int i = 0; i < 1500; ++i) {
    OrgMember m;
    m.SetId(CString::Formatted(u"m%05d@x", i * 7 % 1501));
    texts(m, name());
    org->tree.AddMember(m);
    if (i % 10) org->tree.LinkMember(u"d", m.Id());
    ids.push_back(m.Id());
  }
  const std::vector<CString> keys = {u"Z", u"ZHANG", u"ZW", u"LI", u"92", u"张", u"AB", u"XING"};
  auto compare = [&](const char* when) {
    ExpectHitsOfThePlainWalk(*search, org->tree, keys, when, CString());
  };
  compare("built");
  // The cards of a search's first lines: a few members at a time, searched between.
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 5; ++k) {
      OrgMember card = *org->tree.GetMember(ids[rng() % ids.size()]);
      texts(card, name());
      card.Kind = 1;
      org->tree.UpdateMember(card);
    }
    compare("cards");
    ASSERT_NE(search->CurrentIndex(), nullptr);
    EXPECT_FALSE(search->CurrentIndex()->Changed().empty()) << "marked, not built again";
  }
  // Many cards at once: built again.
  for (int k = 0; k < 200; ++k) {
    OrgMember card = *org->tree.GetMember(ids[rng() % ids.size()]);
    texts(card, name());
    org->tree.UpdateMember(card);
  }
  compare("many cards");
  EXPECT_TRUE(search->CurrentIndex()->Changed().empty()) << "built again";
  // A change of anything else after cards: built again.
  OrgMember card = *org->tree.GetMember(ids[1]);
  texts(card, u"张乐");
  org->tree.UpdateMember(card);
  org->tree.UnlinkMember(u"d", ids[2]);
  compare("card and unlink");
  EXPECT_TRUE(search->CurrentIndex()->Changed().empty()) << "built again";
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

// Members added, re-keyed, renamed, removed, moved between departments, changed
// twice, a thousand at once, and changed between searches: after each, the next
// search does not walk the whole directory, the index it uses holds what one built
// afresh from the tree holds (the same members in the same order, the same prepared
// forms but for the few it marks as changed), and every search gives the plain
// walk's hits.
TEST(SearchIndexTest, MembersChange_IndexTakesTheChangesIn_SameAsOneBuiltAfresh) {
  StartSearchModules();
  FakeOrg* org = FakeOrg::Instance();
  auto* search = static_cast<CSearch*>(GetModule<ISearch>());
  Organization& tree = org->tree;
  std::mt19937 rng(5);
  const std::u16string chars = u"张王李单曾乐长重行朝伟芳AbZ";
  auto texts = [&](OrgMember& m) {
    std::u16string nick;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
      nick += chars[rng() % chars.size()];
    m.SetNickName(CString(nick));
    std::vector<CString> full, head;
    GetModule<IHz2Py>()->TextToPinyin(m.NickName().GetString(), full, head, kHz2PyKeepAll);
    m.SetPyFull(full);
    m.SetPyHead(head);
    m.SetShortMobileText(CString::Formatted(u"%04d", static_cast<int>(rng() % 10000)));
    m.SetTels({{kTelWorkPager, CString::Formatted(u"86%04d", static_cast<int>(rng() % 10000))}});
  };
  for (const char16_t* id : {u"d", u"e", u"f"}) {
    Department d;
    d.Id = id;
    tree.AddDepartment(d);
  }
  std::vector<CString> ids;  // the members in the tree
  auto add = [&](const CString& id, const char16_t* department) {
    OrgMember m;
    m.SetId(id);
    texts(m);
    tree.AddMember(m);
    if (department) tree.LinkMember(department, id);
    ids.push_back(id);
  };
  auto newId = [&] { return CString::Formatted(u"m%05d@x", static_cast<int>(rng() % 100000)); };
  auto anyId = [&] { return ids[rng() % ids.size()]; };
  auto card = [&](const CString& id) {
    OrgMember m = *tree.GetMember(id);
    texts(m);
    m.Kind = 1;
    tree.UpdateMember(m);
  };
  auto remove = [&](const CString& id) {
    tree.RemoveMember(id);
    std::erase(ids, id);
  };
  for (int i = 0; i < 1500; ++i) {
    const CString id = newId();
    if (tree.GetMember(id)) continue;
    add(id, i % 10 ? u"d" : nullptr);
    if (i % 7 == 0) tree.LinkMember(u"e", id);
  }

  const std::vector<CString> keys = {u"Z", u"ZHANG", u"ZW", u"LI", u"92", u"张", u"AB", u"0"};
  auto searches = [&](const std::string& when) {
    ExpectHitsOfThePlainWalk(*search, tree, keys, when, u"86");
  };
  auto sameAsBuiltAfresh = [&](const std::string& when) {
    const MemberSearchIndex* index = search->CurrentIndex();
    ASSERT_NE(index, nullptr);
    MemberSearchIndex fresh;
    fresh.Build(tree.MembersBegin(), tree.MembersEnd(), 1, u"86");
    ASSERT_EQ(index->Size(), fresh.Size()) << when;
    for (size_t i = 0; i < fresh.Size(); ++i) {
      ASSERT_EQ(&index->MemberAt(i), &fresh.MemberAt(i)) << when << ": member " << i;
      if (index->IsChanged(i)) continue;  // its own texts are tested
      for (auto field : {MemberSearchIndex::kName, MemberSearchIndex::kPinyin,
                         MemberSearchIndex::kInitials, MemberSearchIndex::kKeypadInitials,
                         MemberSearchIndex::kKeypadPinyin, MemberSearchIndex::kNumbers})
        ASSERT_EQ(index->EntriesOf(field, i), fresh.EntriesOf(field, i))
            << when << ": member " << i << " field " << field;
    }
  };
  searches("built");

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"members added",
       [&] {
         for (int k = 0; k < 30; ++k) {
           if (const CString id = newId(); !tree.GetMember(id)) add(id, k % 5 ? u"d" : nullptr);
         }
       }},
      {"renamed",
       [&] {
         for (int k = 0; k < 5; ++k) card(anyId());
       }},
      {"re-keyed, their place in the order changed",
       [&] {
         for (int k = 0; k < 10; ++k) {
           const CString id = anyId(), to = newId();
           if (tree.GetMember(to)) continue;
           const bool linked = !tree.GetMember(id)->DepartmentIds.empty();
           remove(id);
           add(to, linked ? u"d" : nullptr);
         }
       }},
      {"removed",
       [&] {
         for (int k = 0; k < 25; ++k) remove(anyId());
       }},
      {"a department moved",
       [&] {
         std::vector<CString> moved;
         for (const CString& id : tree.GetDepartment(u"e")->MemberIds) moved.push_back(id);
         tree.UnlinkMembers(u"e");
         for (const CString& id : moved) tree.LinkMember(u"f", id);
         // Some leave every department, some without one join one.
         for (int k = 0; k < 10; ++k) tree.UnlinkMember(u"d", anyId());
         for (int k = 0; k < 10; ++k) tree.LinkMember(u"f", anyId());
       }},
      {"the same member changed twice",
       [&] {
         const CString id = anyId();
         card(id);
         card(id);
         const CString again = anyId();
         remove(again);
         add(again, u"d");
         card(again);
       }},
      {"a thousand changes at once",
       [&] {
         for (int k = 0; k < 1000; ++k) {
           switch (rng() % 5) {
             case 0:
               if (const CString id = newId(); !tree.GetMember(id)) add(id, u"d");
               break;
             case 1:
               remove(anyId());
               break;
             case 2:
               tree.UnlinkMember(u"d", anyId());
               break;
             default:
               card(anyId());
           }
         }
       }},
      {"changes between searches",
       [&] {
         for (int round = 0; round < 3; ++round) {
           card(anyId());
           if (const CString id = newId(); !tree.GetMember(id)) add(id, u"f");
           remove(anyId());
           searches("between searches " + std::to_string(round));
         }
       }},
  };
  for (const Step& step : steps) {
    const int walks = org->memberWalks;
    step.change();
    searches(step.name);
    EXPECT_EQ(org->memberWalks, walks) << step.name << ": the whole directory prepared again";
    sameAsBuiltAfresh(step.name);
  }
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

// The column scan against a plain search: every needle length across the sixteen-byte
// steps, the match at every place (first byte, block edges, the last bytes), needles
// whose first and last bytes occur without the middle, and no match at all.
TEST(SearchIndexTest, FindBytes_SameAsAPlainSearch) {
  auto plain = [](const std::string& hay, const std::string& needle) -> long {
    const size_t at = hay.find(needle);
    return at == std::string::npos ? -1 : static_cast<long>(at);
  };
  std::mt19937 rng(3);
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 47u, 100u}) {
    for (size_t k = 1; k <= 20; ++k) {
      for (int round = 0; round < 30; ++round) {
        std::string hay(n, 'a');
        for (char& c : hay) c = "ab\0Z"[rng() % 4];  // few letters: many near misses
        std::string needle(k, 'a');
        for (char& c : needle) c = "ab\0Z"[rng() % 4];
        if (round % 3 == 0 && n >= k) hay.replace(rng() % (n - k + 1), k, needle);
        const char* found = MemberSearchIndex::FindBytes(hay.data(), hay.size(), needle.data(), k);
        ASSERT_EQ(plain(hay, needle), found ? found - hay.data() : -1)
            << "n=" << n << " k=" << k << " round " << round;
      }
    }
  }
  // At the very end of a buffer whose bytes after it are not readable as a match.
  const std::string tail = std::string(33, 'x') + "QRS";
  EXPECT_EQ(MemberSearchIndex::FindBytes(tail.data(), tail.size(), "QRS", 3), tail.data() + 33);
  EXPECT_EQ(MemberSearchIndex::FindBytes(tail.data(), tail.size() - 1, "QRS", 3), nullptr);
}

}  // namespace
