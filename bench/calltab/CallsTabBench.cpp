// The calls tab per key press and per refill, over a generated tenant of 100 000
// members (tools/devserver/gen_org_digest.py; ZALVO_BENCH_ORG_MEMBERS to change) and a
// real "Call.db" of 10 000 records (ZALVO_BENCH_CALLS) among 2 000 parties:
// - the dial pad's directory matches per key press (the field's text, the search with
//   the pad's filters, the ten result lines filled), beside the search module alone;
// - the call list's fill (the store's page, each shown line's own records, the lines),
//   beside the store's query of all records alone.
// Prints p50/p99 of each in milliseconds.
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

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
#include "org/search/CSearch.h"
#include "org/search/SearchText.h"
#include "org/storage/CStorage_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/call/CStorage_Call.h"
#include "tests/org/search/SearchFakes.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CallsPage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures two actions of the calls tab against the bare work beneath them, and prints the median
// and 99th percentile of each. main builds the data first: a generated tenant loaded into the
// organization tree, then a call store filled from its members. It then creates a real form with
// the page bound to it and times the page and the module or store beneath it side by side on the
// same input. The order matters: modules are registered before they are initialised, and the tree
// and store are filled before the page uses them. The environment variables that set the sizes
// fall back to defaults when unset or empty.
int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value && *value ? atoi(value) : fallback;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the nearest rank and does not interpolate. With 100 values p99 is index 98 (98.01 + 0.5,
// cut), with 30 values index 29, the largest. The vector is a copy because it gets sorted.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Fails on a missing file, on bad JSON, on anything but an array and on an empty array, so main
// never goes on without departments.
bool ReadDepartments(const std::string& file, std::vector<Department>& out) {
  std::ifstream in(file);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isArray()) return false;
  for (const Json::Value& d : root) {
    // The flag is compared as text, which takes both the string "true" and a JSON true.
    out.push_back(Department{Utf8ToCString(d["id"].asString()), Utf8ToCString(d["name"].asString()),
                             Utf8ToCString(d["parentId"].asString()),
                             Utf8ToCString(d["orgVersion"].asString()), d["memberCount"].asInt(),
                             d["memberVisible"].asString() == "true" ? 1 : 0});
  }
  return !out.empty();
}

// The main window's form, holding the calls tab.
class Host : public CDialog {
 public:
  Host() : CDialog(102) {}
  ISkinObjResBase* root = nullptr;

 protected:
  int OnCreate() override {
    root = DuiCreateForm(u"DUIMain", GetSafeHwnd(), CurrentSkin());
    // main uses root straight after Create, so a form that could not be built has to fail the
    // creation.
    return root ? 0 : -1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each row appear at once, also when the output goes to a pipe or file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Runs without a display unless the caller chose a platform; Qt reads this when the application
  // object is made, so it comes first.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // mkdtemp writes the final name over the X's, so the string must be writable.
  std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-bench-calltab-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  const int memberCount = EnvInt("ZALVO_BENCH_ORG_MEMBERS", 100000);
  const int callCount = EnvInt("ZALVO_BENCH_CALLS", 10000);
  // The generator's own output is sent to stderr, which leaves only the results on stdout.
  const std::string generate = "python3 '" ZALVO_SOURCE_DIR "/tools/devserver/gen_org_digest.py' --members " +
                               std::to_string(memberCount) + " --departments 2000 --out '" + dir +
                               "/OrgDigest.csv.gz' --departments-out '" + dir + "/departments.json' 1>&2";
  std::vector<Department> departments;
  if (system(generate.c_str()) != 0 || !ReadDepartments(dir + "/departments.json", departments)) {
    fprintf(stderr, "the tenant could not be generated\n");
    return 1;
  }
  if (!OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"))) {
    fprintf(stderr, "no skin\n");
    return 1;
  }
  // The search, the session and the call store are the real classes, while the organization and
  // public accounts come from the test fakes, so no server is needed.
  ModuleRegistry::ResetForTests();
  RegisterModule<IHz2Py, CHz2Py>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<ICtrl_Org, FakeOrg>();
  RegisterModule<ICtrl_PublicAccount, FakePublicAccounts>();
  RegisterModule<ISearch, CSearch>();
  RegisterModule<IStorage_Call, CStorage_Call>();
  InitAllModules();
  // A reference, so the settings change in the session module itself and are in place before the
  // page is made.
  TenementInfo& tenant = GetModule<IData_UserSession>()->GetTenementInfo();
  tenant.SipCode = u"8";
  tenant.Valid = 1;
  tenant.IsVoiceGatewayEnabled = 1;
  FakeOrg* org = FakeOrg::Instance();
  {
    CStorage_Org store;
    const CString folder = Utf8ToCString(dir + "/");
    // The two calls report success differently: Open with 1, the load with code 0. The load fills
    // the tree used from here on; the store is needed only for this block.
    if (store.Open(folder) != 1 || LoadOrgDigest(folder, departments, store, org->tree).Code != 0) {
      fprintf(stderr, "the digest did not load\n");
      return 1;
    }
    store.Close();
  }
  UIDataModule::Instance();
  SkinImageCache::Instance();

  // Keys: keypad digits of members' pinyin and members' numbers, typed key by key.
  std::mt19937 rng(23);
  std::vector<const OrgMember*> eligible;
  // Only members with a department, a pinyin and a number are kept, because the code below takes
  // the front of the last two lists without a check. The pointers lead into the tree, which must
  // not change while they are in use.
  for (const auto& [id, m] : org->tree.Members())
    if (!m.DepartmentIds.empty() && !m.PyFull().empty() && !m.Tels().empty()) eligible.push_back(&m);
  std::vector<CString> keys;
  const int samples = EnvInt("ZALVO_BENCH_SEARCH_KEYS", 100);
  // Keys alternate between a number (even s) and pinyin digits (odd s), so 100 samples give 50 of
  // each. The fixed seed draws the same keys again for the same tenant.
  for (int s = 0; s < samples; ++s) {
    const OrgMember& m = *eligible[rng() % eligible.size()];
    keys.push_back(s % 2 ? KeypadDigits(SearchUpperNoSpaces(m.PyFull().front())) : m.Tels().front().Number);
  }

  // The call store: 10 000 records among 2 000 parties (a fifth bare numbers).
  auto* calls = CStorage_Call::Instance();
  if (calls->OpenFile(Utf8ToCString(dir + "/Call.db")) != 1) return 1;
  std::vector<std::pair<CString, CString>> parties;
  for (int p = 0; p < 2000; ++p) {
    const OrgMember& m = *eligible[rng() % eligible.size()];
    // Every fifth party has no contact id, 400 of the 2 000, with a number made from p: 5 gives
    // 13900000005. The others carry a member's id and first number; a member can be drawn twice.
    if (p % 5 == 0) {
      parties.emplace_back(CString(), CString::Formatted(u"139%08d", p));
    } else {
      parties.emplace_back(m.Id(), m.Tels().front().Number);
    }
  }
  for (int c = 0; c < callCount; ++c) {
    const auto& [contact, number] = parties[rng() % parties.size()];
    CallStateInfo info;
    info.Id = CString::Formatted(u"call-%06d", c);
    info.Number = number;
    info.ContactId = contact;
    // Records lie one minute apart and the newest comes last: record 9 999 starts at 1700599940.
    info.StartTime = 1700000000 + c * 60;
    info.Type = static_cast<int>(rng() % 4);
    info.TimeLen = static_cast<int>(rng() % 600);
    calls->Insert(info);
  }

  Host host;
  if (!host.Create()) return 1;
  CallsPage page(&host);
  // The page works on the form's own elements, so the host has to be created first. It is also
  // declared first and so outlives the page.
  page.Bind(DuiFindChild(host.root, u"UifCall", true), DuiFindChild(host.root, u"LgoCall", true));
  page.SetStore(calls);
  DuiSetVisible(DuiFindChild(host.root, u"UifCall", true), true);
  host.ShowWindow(SW_SHOW);
  // Handles the events left by showing the window, so that they do not fall into the first timing.
  QCoreApplication::processEvents();
  ISearch* search = GetModule<ISearch>();
  // Asked for ahead of the timed loops, which keeps the building of the index out of the first key
  // press.
  CSearch::Instance()->CurrentIndex();  // built once after the login's data, as in the program
  printf("tenant: %zu members; call store: %d records among %zu parties\n", org->tree.Members().size(),
         callCount, parties.size());

  std::vector<double> pad, alone;
  ISkinObjResBase* edit = page.Element(u"EdtDialNum");
  for (const CString& key : keys) {
    // Types the key one character at a time and times every prefix, so an 11-digit number adds 11
    // samples to each list.
    for (int n = 1; n <= key.GetLength(); ++n) {
      const CString typed = key.Left(n);
      auto t0 = Clock::now();
      std::vector<SearchHit> hits;
      search->SearchMembers(typed, hits, 10, kMemberByKeypad | kMemberByNumberPart, kSourceOrganization);
      alone.push_back(Ms(Clock::now() - t0));
      // The clock restarts, so the page's figure does not contain the lone search before it. The
      // page does its own search for the same text.
      t0 = Clock::now();
      DuiSetText(edit, typed);
      page.RefreshDialResults();
      pad.push_back(Ms(Clock::now() - t0));
    }
  }
  std::vector<double> fill, query;
  for (int r = 0; r < EnvInt("ZALVO_BENCH_FILLS", 30); ++r) {
    auto t0 = Clock::now();
    // A fresh vector each round, so records do not pile up from round to round.
    std::vector<CallStateInfo> all;
    calls->GetPage(all, 0, CallsPage::kListRecords);
    query.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    // Timed right after the plain query in the same round, so both see the store in the same
    // state.
    page.ReloadCallList();
    fill.push_back(Ms(Clock::now() - t0));
  }
  // The count column is the number of timings behind each row, not the number of records or
  // members.
  printf("%-44s %9s %9s %9s\n", "(ms)", "count", "p50", "p99");
  printf("%-44s %9zu %9.3f %9.3f\n", "dial pad matches per key press", pad.size(), Percentile(pad, 0.5),
         Percentile(pad, 0.99));
  printf("%-44s %9zu %9.3f %9.3f\n", "  baseline: the search module alone", alone.size(), Percentile(alone, 0.5),
         Percentile(alone, 0.99));
  printf("%-44s %9zu %9.3f %9.3f\n", "call list fill (50 lines of 10 000 records)", fill.size(),
         Percentile(fill, 0.5), Percentile(fill, 0.99));
  printf("%-44s %9zu %9.3f %9.3f\n", "  baseline: the store's query of all records", query.size(),
         Percentile(query, 0.5), Percentile(query, 0.99));
  // The window goes before the store it shows is closed, and the modules go last, since the store
  // is one of them.
  host.DestroyWindow();
  calls->Close();
  UninitAllModules();
  std::error_code ignored;
  // With the error code a failed removal does not throw, and the printed results still end in a
  // normal exit.
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
