// The main window's search per keystroke over a large tenant: members (name, full
// pinyin, initials, number; filter bits 0x17), chat rooms and public accounts, as a
// user types keys of each kind one character at a time; keypad digits go to the
// member search alone (filter bits 0x8), as from the dial pad. Prints p50/p99 of
// the time per keystroke for each kind, and the time to build the member index,
// beside two baselines over the same data: the plain walk over the tree (each
// member's texts prepared at every keystroke) and one SQLite LIKE query per
// keystroke over a table of the same texts.
//
// The tenant comes from tools/devserver/gen_org_digest.py (100000 members in 2000
// departments unless ZALVO_BENCH_ORG_MEMBERS / ZALVO_BENCH_ORG_DEPARTMENTS say
// otherwise); 2000 rooms (ZALVO_BENCH_ROOMS) are stored in a real "Group.db".
#include <json/json.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "org/digest/OrgDigestImport.h"
#include "org/group/CStorage_Group.h"
#include "org/search/CSearch.h"
#include "org/search/SearchText.h"
#include "org/storage/CStorage_Org.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/search/SearchFakes.h"

namespace {

using Clock = std::chrono::steady_clock;

// An unset or empty variable gives the fallback. Text that is no number gives 0, as atoi does, and
// not the fallback.
int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value && *value ? atoi(value) : fallback;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks the value at the rounded rank, without interpolating. For 5 values p = 0.5 gives 0.5 * 4 +
// 0.5 = 2.5, so index 2; for 200 values p = 0.99 gives 197.51, so index 197. An empty list gives
// 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Appends the generator's departments to out. False means the file could not be read or parsed, is
// no array, or holds no department, and main then stops.
bool ReadDepartments(const std::string& file, std::vector<Department>& out) {
  std::ifstream in(file);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isArray()) return false;
  for (const Json::Value& d : root) {
    // memberVisible arrives as text: "true" becomes 1, and anything else 0.
    out.push_back(Department{Utf8ToCString(d["id"].asString()), Utf8ToCString(d["name"].asString()),
                             Utf8ToCString(d["parentId"].asString()),
                             Utf8ToCString(d["orgVersion"].asString()), d["memberCount"].asInt(),
                             d["memberVisible"].asString() == "true" ? 1 : 0});
  }
  return !out.empty();
}

// One kind of key: the keys typed (each prefix is a keystroke) and the member
// filter bits the window asks with.
struct KeyKind {
  const char* name;
  // Passed on to SearchMembers as it is. The value 0x8 also makes main choose the SQLite statement
  // over the t9 column.
  int memberFilters;
  bool alsoRoomsAndAccounts;
  std::vector<CString> keys;
};

// The keystrokes' texts as the SQLite baseline stores them: one row a member.
void FillSqlite(sqlite3* db, const Organization& tree) {
  // One transaction, ended by the COMMIT below, spans all the inserts, so SQLite does not commit
  // once per member.
  sqlite3_exec(db,
               "CREATE TABLE m(id TEXT, name TEXT, pyfull TEXT, pyhead TEXT, t9 TEXT, nums TEXT);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO m VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
  // Prepares each entry and ends it with a newline. A member's several spellings share one column
  // this way, and a typed text, having no newline, cannot match across the end of one and the
  // start of the next.
  auto join = [](const auto& list, auto prepare) {
    std::string out;
    for (const CString& e : list) out += CStringToUtf8(prepare(e)) + "\n";
    return out;
  };
  for (const auto& [id, m] : tree.Members()) {
    // Members who belong to no department get no row, just as they are left out of the keys'
    // candidates in main.
    if (m.DepartmentIds.empty()) continue;
    std::string nums = CStringToUtf8(m.ShortMobile()) + "\n";
    for (const TelEntry& t : m.Tels()) nums += CStringToUtf8(t.Number) + "\n";
    const std::string values[] = {
        CStringToUtf8(id),
        CStringToUtf8(SearchUpper(m.NickName())),
        join(m.PyFull(), SearchUpperNoSpaces),
        join(m.PyHead(), SearchUpperNoSpaces),
        join(m.PyHead(), [](const CString& e) { return KeypadDigits(SearchUpperNoSpaces(e)); }),
        nums};
    // SQLite counts parameters from 1, the array from 0. SQLITE_TRANSIENT makes SQLite take its
    // own copy of each text, so values may go out of scope at the end of the turn.
    for (int i = 0; i < 6; ++i)
      sqlite3_bind_text(insert, i + 1, values[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before its parameters can be bound again for the next
    // member.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
  // Line buffering shows each result row as soon as it is printed, even when the output goes to a
  // pipe or file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zalvo-bench-search-XXXXXX").string();
  // mkdtemp replaces the six X in place, so pattern has to be a writable string. The digest, the
  // departments and "Group.db" all go into this folder, which is removed at the end.
  const std::string dir = mkdtemp(pattern.data());
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  const int memberCount = EnvInt("ZALVO_BENCH_ORG_MEMBERS", 100000);
  const int departmentCount = EnvInt("ZALVO_BENCH_ORG_DEPARTMENTS", 2000);
  const int roomCount = EnvInt("ZALVO_BENCH_ROOMS", 2000);
  // Both outputs land in the temporary folder, where ReadDepartments and LoadOrgDigest pick them
  // up. The script's own messages are sent to stderr, so stdout holds the figures alone.
  const std::string generate =
      "python3 '" ZALVO_SOURCE_DIR "/tools/devserver/gen_org_digest.py' --members " +
      std::to_string(memberCount) + " --departments " + std::to_string(departmentCount) +
      " --out '" + dir + "/OrgDigest.csv.gz' --departments-out '" + dir + "/departments.json' 1>&2";
  std::vector<Department> departments;
  if (system(generate.c_str()) != 0 || !ReadDepartments(dir + "/departments.json", departments)) {
    fprintf(stderr, "the tenant could not be generated\n");
    return 1;
  }

  // Starts from an empty registry. The search, the pinyin and the group storage are the program's
  // own classes, while the directory and the public accounts are fakes that main fills directly;
  // all are registered before InitAllModules.
  ModuleRegistry::ResetForTests();
  RegisterModule<IHz2Py, CHz2Py>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<IStorage_Group, CStorage_Group>();
  RegisterModule<ICtrl_Org, FakeOrg>();
  RegisterModule<ICtrl_PublicAccount, FakePublicAccounts>();
  RegisterModule<ISearch, CSearch>();
  InitAllModules();
  GetModule<IData_UserSession>()->GetTenementInfo().SipCode = u"8";
  IHz2Py* pinyin = GetModule<IHz2Py>();

  // Members: the digest imported as at a full download.
  FakeOrg* org = FakeOrg::Instance();
  {
    // The store is needed for the import alone. The members end up in org->tree, which outlives
    // this block, and the searches below read them from there.
    CStorage_Org store;
    const CString folder = Utf8ToCString(dir + "/");
    if (store.Open(folder) != 1 || LoadOrgDigest(folder, departments, store, org->tree).Code != 0) {
      fprintf(stderr, "the digest did not load\n");
      return 1;
    }
    store.Close();
  }
  // Rooms: subjects made of department words, stored in a real Group.db.
  std::mt19937 rng(17);
  const char* const words[] = {"研发", "市场", "销售", "财务", "人事", "行政", "项目", "周报",
                               "产品", "设计", "测试", "运维", "重庆", "长沙", "上海", "深圳"};
  auto* rooms = CStorage_Group::Instance();
  rooms->SetUserFolder([dir] { return Utf8ToCString(dir + "/"); });
  rooms->Open();
  std::vector<CString> memberIds;
  for (const auto& [id, m] : org->tree.Members()) memberIds.push_back(id);
  for (int i = 0; i < roomCount; ++i) {
    GroupInfo room;
    room.Id = CString::Formatted(u"room%05d@conference.example.org", i);
    // The index at the end keeps the subjects distinct although the words repeat: room 42 is
    // called two words, then 群42.
    room.Subject = Utf8ToCString(std::string(words[rng() % 16]) + words[rng() % 16] + "群" +
                                 std::to_string(i));
    // The pinyin is filled in before SaveRoom, so the room is handed over complete with its full
    // spelling and initials.
    pinyin->TextToPinyin(room.Subject.GetString(), room.PyFull, room.PyHead, 0);
    // Draws eight times from all members, with repeats possible. The list must not be empty, as
    // its size is the divisor.
    for (int k = 0; k < 8; ++k) room.Members.push_back(memberIds[rng() % memberIds.size()]);
    rooms->SaveRoom(room);
  }
  for (const char* name : {"系统通知", "行政服务", "人事助手", "财务报销", "IT 服务台", "工会"}) {
    PublicAccountInfo a;
    a.Jid = Utf8ToCString(std::string("pa-") + std::to_string(rng() % 1000) + "@example.org");
    a.Name = Utf8ToCString(name);
    pinyin->TextToPinyin(a.Name.GetString(), a.PyFull, a.PyHead, kHz2PyKeepAll);
    FakePublicAccounts::Instance()->accounts.push_back(a);
  }

  // Keys: taken from members picked at random, so each names someone.
  std::vector<const OrgMember*> eligible;
  // Requires a pinyin spelling and a number because the key loop calls front() on both lists. The
  // pointers lead into org->tree, whose members must stay in place while they are in use.
  for (const auto& [id, m] : org->tree.Members())
    if (!m.DepartmentIds.empty() && !m.PyFull().empty() && !m.Tels().empty()) eligible.push_back(&m);
  const int samples = EnvInt("ZALVO_BENCH_SEARCH_KEYS", 200);
  // The order matters: the loop below fills the kinds by position, kinds[3] being the keypad one
  // and kinds[5] the mixed one.
  KeyKind kinds[] = {
      {"chinese name", 0x17, true, {}}, {"full pinyin", 0x17, true, {}},
      {"initials", 0x17, true, {}},     {"keypad digits", 0x8, false, {}},
      {"number", 0x17, true, {}},       {"mixed (字+pinyin)", 0x17, true, {}},
  };
  for (int s = 0; s < samples; ++s) {
    const OrgMember& m = *eligible[rng() % eligible.size()];
    kinds[0].keys.push_back(m.NickName());
    // Lower case without spaces, as a user would type it, while the SQLite table holds upper case;
    // the search text is folded again at each keystroke.
    kinds[1].keys.push_back(SearchUpperNoSpaces(m.PyFull().front()).MakeLower());
    kinds[2].keys.push_back(CString(m.PyHead().front()).MakeLower());
    kinds[3].keys.push_back(KeypadDigits(SearchUpperNoSpaces(m.PyFull().front())));
    kinds[4].keys.push_back(m.Tels().front().Number);
    const CString full = m.PyFull().front();
    const int space = full.Find(u' ');
    // Joins the name's first character to the pinyin after the first syllable. For 张三 with "zhang
    // san" the space is at 5, Mid(6) is "san", and the key becomes 张san. A spelling without a
    // space is used whole.
    kinds[5].keys.push_back(m.NickName().Left(1) + (space < 0 ? full : full.Mid(space + 1)));
  }

  ISearch* search = GetModule<ISearch>();
  auto* csearch = CSearch::Instance();
  printf("tenant: %zu members (%zu in departments), %d rooms, %zu public accounts\n",
         org->tree.Members().size(), eligible.size(), roomCount,
         FakePublicAccounts::Instance()->accounts.size());

  // Index build, as after a login or a directory change.
  std::vector<double> builds;
  for (int r = 0; r < 5; ++r) {
    // Marks the tree as changed, so that CurrentIndex has to build again and not hand back the
    // index it holds. This happens before the clock starts.
    org->tree.Touch();
    const auto t0 = Clock::now();
    csearch->CurrentIndex();
    builds.push_back(Ms(Clock::now() - t0));
  }
  // The rooms' first read from Group.db, then kept.
  std::vector<SearchHit> hits;
  auto t0 = Clock::now();
  // The hits are not used. Besides giving the load time, this call keeps the reading of "Group.db"
  // out of the first keystroke measured below.
  search->SearchGroups(u"X", hits, 10, 0x7, 0x1);
  const double roomLoad = Ms(Clock::now() - t0);
  printf(
      "member index build: median %.1f ms (min %.1f, max %.1f); first room search "
      "(reads Group.db): %.1f ms\n\n",
      Percentile(builds, 0.5), *std::min_element(builds.begin(), builds.end()),
      *std::max_element(builds.begin(), builds.end()), roomLoad);

  sqlite3* db = nullptr;
  // The table lives in memory, so the LIKE figures contain no disk access.
  sqlite3_open(":memory:", &db);
  FillSqlite(db, org->tree);
  sqlite3_stmt* like = nullptr;
  // ?1 stands in four places but is bound once. The pattern starts with a wildcard, so SQLite
  // walks the rows until ten match; a text that few members match costs a walk through the whole
  // table.
  sqlite3_prepare_v2(db,
                     "SELECT id FROM m WHERE name LIKE ?1 OR pyfull LIKE ?1 OR pyhead LIKE ?1 "
                     "OR nums LIKE ?1 LIMIT 10",
                     -1, &like, nullptr);
  sqlite3_stmt* likeT9 = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM m WHERE t9 LIKE ?1 LIMIT 10", -1, &likeT9, nullptr);

  // The baselines take tens of milliseconds a keystroke: they type the first keys only.
  const size_t baselineKeys = static_cast<size_t>(EnvInt("ZALVO_BENCH_BASELINE_KEYS", 30));
  // Types each key one character at a time and returns one time per prefix: "san" yields times for
  // "s", "sa" and "san". keyCount limits how many keys are typed, not how many keystrokes; by
  // default all are.
  auto keystrokes = [&](const KeyKind& kind, const std::function<void(const CString&)>& one,
                        size_t keyCount = SIZE_MAX) {
    std::vector<double> times;
    for (size_t k = 0; k < kind.keys.size() && k < keyCount; ++k) {
      const CString& key = kind.keys[k];
      for (int n = 1; n <= key.GetLength(); ++n) {
        // Skips a prefix that would end in the first half of a surrogate pair, since no user can
        // type half a character. For D840 DC00, n = 1 is passed over and n = 2 is measured.
        if (n < key.GetLength() && key[n - 1] >= 0xD800 && key[n - 1] < 0xDC00) continue;
        const CString typed = key.Left(n);
        // The prefix is cut before the clock starts, so just the search itself is measured.
        const auto start = Clock::now();
        one(typed);
        times.push_back(Ms(Clock::now() - start));
      }
    }
    return times;
  };
  auto windowSearch = [&](const KeyKind& kind) {
    // kind is captured by copy, so the returned function does not depend on the caller's object.
    // One call is one keystroke: the member search, and for all kinds but the keypad also rooms
    // and public accounts, together in one time.
    return [&, kind](const CString& typed) {
      std::vector<SearchHit> out;
      search->SearchMembers(typed, out, 10, kind.memberFilters, 0x2);
      if (kind.alsoRoomsAndAccounts) {
        search->SearchGroups(typed, out, 10, 0x7, 0x1);
        search->SearchPublicAccounts(typed, out, 10, 0x7, 0x3);
      }
    };
  };

  printf("keys per kind: %zu with the index, the first %zu for the baselines\n",
         kinds[0].keys.size(), std::min(baselineKeys, kinds[0].keys.size()));
  printf("%-20s %10s | %9s %9s | %9s %9s | %9s %9s\n", "per keystroke (ms)", "keystrokes",
         "index p50", "p99", "walk p50", "p99", "LIKE p50", "p99");
  double worstP99 = 0;
  for (const KeyKind& kind : kinds) {
    // The same window search is measured twice, and the fake directory's flag is what differs: on
    // for the index columns, off for the walk. CurrentIndex is called untimed in between, so that
    // a build cannot fall into the first keystroke.
    org->trackRevision = true;
    csearch->CurrentIndex();
    const std::vector<double> indexed = keystrokes(kind, windowSearch(kind));
    org->trackRevision = false;
    const std::vector<double> walk = keystrokes(kind, windowSearch(kind), baselineKeys);
    sqlite3_stmt* statement = kind.memberFilters == 0x8 ? likeT9 : like;
    const std::vector<double> sql = keystrokes(kind, [&](const CString& typed) {
      // Folded like the pinyin columns and wrapped for a match anywhere: "san" becomes "%SAN%".
      const std::string arg = "%" + CStringToUtf8(SearchUpperNoSpaces(typed)) + "%";
      sqlite3_bind_text(statement, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
      // The ids are not read; stepping to the end makes SQLite find all the rows that the limit
      // allows.
      while (sqlite3_step(statement) == SQLITE_ROW) {
      }
      // Without the reset the next keystroke's bind would be refused and the old pattern would
      // stay.
      sqlite3_reset(statement);
    }, baselineKeys);
    // Takes the slowest kind's p99 from the indexed times; the two baselines do not enter it.
    worstP99 = std::max(worstP99, Percentile(indexed, 0.99));
    fflush(stdout);
    printf("%-20s %10zu | %9.3f %9.3f | %9.3f %9.3f | %9.3f %9.3f\n", kind.name, indexed.size(),
           Percentile(indexed, 0.5), Percentile(indexed, 0.99), Percentile(walk, 0.5),
           Percentile(walk, 0.99), Percentile(sql, 0.5), Percentile(sql, 0.99));
  }
  printf("\nworst p99 with the index: %.3f ms per keystroke (members + rooms + accounts)\n",
         worstP99);
  // Statements are finalized before the close, because sqlite3_close refuses a connection that
  // still has some.
  sqlite3_finalize(like);
  sqlite3_finalize(likeT9);
  sqlite3_close(db);
  // "Group.db" is closed before its folder is deleted. The error_code form of remove_all does not
  // throw on a failed deletion, and the exit code stays 0.
  rooms->Close();
  UninitAllModules();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
