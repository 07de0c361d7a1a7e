// The history export: a 10 000-message conversation written as a web archive that a
// mail program's MIME reader and a browser's HTML parser read back (check_export.py),
// compared with the store; the cap, cancelling and files that cannot be written.
#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/text/LocalDateTimes.h"
#include "core/timer/CTimer.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/WaitUntil.h"

namespace {

// Exports one conversation through the real controller and storage modules, with fakes for the
// session, the organisation and IRuvClient, and judges the file by what an outside parser makes of
// it. SetUp builds a new module registry around a temporary HOME and logs a user in so that the
// stores open. A test then stores messages, starts an export, waits until the completion delegate
// has put a code into the shared Completion, and only then lets Check parse the file into JSON.
constexpr char16_t kPeer[] = u"bob@example.test";
constexpr char16_t kMe[] = u"alice@example.test";
constexpr char kScript[] = "<script>alert(1)</script>";

std::string ExportU(const CString& s) { return CStringToUtf8(s); }

// Keeps every code it is given, not just the last, so comparing codes with a one-element list also
// proves that the completion ran once. The result object is read only during the call; nothing
// here keeps its pointer.
struct Completion {
  std::vector<int> codes;
  int contextsDeleted = 0;
  void Done(AsyContext*, void* result) {
    codes.push_back(static_cast<ExportResult*>(result)->Code);
  }
};

// Counts its own destruction in an int of the test, which tells whether the export took ownership
// of the context or left it with the caller. The int must outlive the context.
class CountedContext : public AsyContext {
 public:
  explicit CountedContext(int* deleted) : deleted_(deleted) {}
  ~CountedContext() override { ++*deleted_; }

 private:
  int* deleted_;
};

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
    RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_Org, FakeOrg>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IStorage_Im, CStorage_Im>();
    RegisterModule<IStorage_LastConv, CStorage_LastConv>();
    RegisterModule<IProto_Im, CProto_Im>();
    RegisterModule<ICtrl_Im, CCtrl_Im>();
    InitAllModules();
    // The login data and the user folder must be in place before OnLogin fires, because the stores
    // open during that call; the assertion right after it relies on this.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.BareJid = kMe;
    login.FullJid = u"alice@example.test/uc";
    login.Domain = u"example.test";
    login.UserDir = Utf8ToCString(home.filePath("user/").toStdString());
    QDir().mkpath(home.filePath("user"));
    FakeUserSession::Instance()->OnLogin.Fire();  // the stores open
    ASSERT_TRUE(CStorage_Im::Instance()->IsOpen());
    // Bob's name holds a tag, so each of his rows also checks that names are escaped: it must read
    // back as Bob <b> and add no b element.
    for (auto [jid, name] : {std::pair{kMe, u"Alice"}, std::pair{kPeer, u"Bob <b>"}}) {
      OrgMember m;
      m.SetId(jid);
      m.SetNickName(name);
      FakeOrg::Instance()->tree.AddMember(m);
    }
    ctrl = CCtrl_Im::Instance();
    store = CStorage_Im::Instance();
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    // The cap is shared by the whole process; without this the 5 set by the cap test would also
    // cut the exports of later tests.
    CCtrl_Im::SetExportLimit(kExportMaxMessages);
  }

  // count messages 40 s apart from 2026-01-01 00:00, 2000 a day; every third is the
  // user's.
  void StoreMessages(int count) {
    std::vector<ImMsg> batch;
    for (int i = 0; i < count; ++i) {
      ImMsg m;
      m.Id = CString::Formatted(u"m%05d", i);
      m.SessionId = kPeer;
      const bool mine = i % 3 == 0;
      m.From = mine ? kMe : kPeer;
      m.To = mine ? kPeer : kMe;
      // Message 7000 shows the sum: 7000 % 2000 * 40 is 40000 seconds, which is 11:06:40, and 7000
      // / 2000 adds 3 days, giving 4 January. The last message of a day is at 1999 * 40 = 79960
      // seconds, or 22:12:40, so none runs past midnight.
      const int seconds = i % 2000 * 40;
      m.DateTime = Poco::LocalDateTime(2026, 1, 1 + i / 2000, seconds / 3600, seconds / 60 % 60,
                                       seconds % 60);
      m.CItems.push_back({{kAttrId, u"0"},
                          {kAttrType, kItemText},
                          {kAttrText, CString::Formatted(u"message %d & more", i)}});
      batch.push_back(std::move(m));
    }
    if (count > 5000) batch[5000].CItems[0][kAttrText] = Utf8ToCString(kScript);
    if (count > 7000) {
      // Listed out of id order: the row must keep b, a, c while the picture parts come as a, b, so
      // the two orders can be told apart.
      for (const char16_t* id : {u"img-b", u"img-a", u"img-c"})
        batch[7000].CItems.push_back({{kAttrId, id}, {kAttrType, kItemImage}});
    }
    store->SaveList(batch, 0);
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = home.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Starts an export to path; 1 when started.
  int Export(const std::string& path) {
    // On success the export owns the new context. On a refusal it stays the caller's, so tests
    // that expect 0 call ExportHistory directly and hold the context in a unique_ptr.
    return ctrl->ExportHistory(kPeer, Utf8ToCString(path), MakeDelegate(&done, &Completion::Done),
                               new CountedContext(&done.contextsDeleted));
  }
  // Runs the checker script through the shell and parses the JSON it prints. The path stands in
  // single quotes, so it may hold spaces but no single quote. If the pipe cannot be opened the
  // result is a null value.
  Json::Value Check(const std::string& path) {
    std::string output;
    const std::string command = "python3 '" ZALVO_EXPORT_CHECK "' '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return Json::Value();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    Json::Value root;
    Json::Reader().parse(output, root);
    return root;
  }
  static std::string Sha1(const std::string& bytes) {
    Poco::SHA1Engine sha1;
    sha1.update(bytes);
    return Poco::DigestEngine::digestToHex(sha1.digest());
  }

  QTemporaryDir home;
  CCtrl_Im* ctrl = nullptr;
  CStorage_Im* store = nullptr;
  Completion done;
};

TEST_F(ExportTest, ExportHistory_TenThousandMessages_ValidArchiveMatchingTheStore) {
  StoreMessages(10000);
  // Eight signature bytes and 5000 filler bytes; the JPEG below has another length and filler, so
  // the two digests differ and swapped pictures would be noticed.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x42');
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\x17');
  store->SetLocalInfo(u"m07000", u"img-a", u"FullPath", Utf8ToCString(WriteFile("a.png", png)));
  store->SetLocalInfo(u"m07000", u"img-b", u"FullPath", Utf8ToCString(WriteFile("b.jpg", jpeg)));
  // The path is recorded but the file is never written: img-c must stay in the message's row yet
  // get no part of its own.
  store->SetLocalInfo(u"m07000", u"img-c", u"FullPath",
                      Utf8ToCString(home.filePath("gone.png").toStdString()));
  const std::string path = home.filePath("history.mht").toStdString();
  ASSERT_EQ(Export(path), 1);
  ASSERT_TRUE(WaitUntil([&] { return !done.codes.empty(); }));
  EXPECT_EQ(done.codes, (std::vector<int>{0}));
  EXPECT_EQ(done.contextsDeleted, 1);

  const Json::Value file = Check(path);
  ASSERT_TRUE(file.isObject()) << "the checker could not read the file";
  EXPECT_TRUE(file["multipart"].asBool());
  EXPECT_EQ(file["content_type"].asString(), "multipart/related");
  EXPECT_EQ(file["defects"].size(), 0u);
  EXPECT_TRUE(file["crlf_only"].asBool());
  EXPECT_TRUE(file["ends_with_boundary"].asBool());
  // The HTML part, then the pictures that exist, ascending by id, with their types.
  const Json::Value& parts = file["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["type"].asString(), "text/html");
  EXPECT_EQ(parts[1]["type"].asString(), "image/png");
  EXPECT_EQ(parts[1]["location"].asString(), "{img-a}.dat");
  EXPECT_EQ(parts[1]["sha1"].asString(), Sha1(png));
  EXPECT_EQ(parts[2]["type"].asString(), "image/jpeg");
  EXPECT_EQ(parts[2]["location"].asString(), "{img-b}.dat");
  EXPECT_EQ(parts[2]["sha1"].asString(), Sha1(jpeg));

  // No message put an element into the page; the script is text.
  EXPECT_FALSE(file["tags"].isMember("script"));
  EXPECT_FALSE(file["tags"].isMember("b"));
  EXPECT_EQ(file["days"].size(), 5u);
  EXPECT_EQ(file["days"][0].asString(), "日期: 2026-01-01");
  EXPECT_EQ(file["days"][4].asString(), "日期: 2026-01-05");
  const Json::Value& rows = file["messages"];
  std::vector<ImMsg> stored;
  store->GetPage(kPeer, MinLocalDateTime(), stored, 0, 20000, 0);
  ASSERT_EQ(stored.size(), 10000u);
  ASSERT_EQ(rows.size(), stored.size());
  // ASSERT stops at the first row that differs and prints its index, instead of repeating one
  // mismatch up to 10 000 times.
  for (size_t i = 0; i < stored.size(); ++i) {
    const ImMsg& m = stored[i];
    const Json::Value& row = rows[static_cast<int>(i)];
    const bool mine = m.From == kMe;
    ASSERT_EQ(row["color"].asString(), mine ? "#42B475" : "#006EFE") << i;
    ASSERT_EQ(row["nick"].asString(), mine ? "Alice" : "Bob <b>") << i;
    const Poco::LocalDateTime& t = m.DateTime;
    char time[96];
    snprintf(time, sizeof time, "%d-%02d-%02d %02d:%02d:%02d", t.year(), t.month(), t.day(),
             t.hour(), t.minute(), t.second());
    ASSERT_EQ(row["time"].asString(), time) << i;
    std::string texts;
    for (const Json::Value& text : row["texts"]) texts += text.asString();
    ASSERT_EQ(texts, ExportU(m.GetTextOnly())) << i;
  }
  EXPECT_EQ(rows[5000]["texts"][0].asString(), kScript);
  const Json::Value& imgs = rows[7000]["imgs"];
  ASSERT_EQ(imgs.size(), 3u);
  EXPECT_EQ(imgs[0].asString(), "{img-b}.dat");
  EXPECT_EQ(imgs[2].asString(), "{img-c}.dat");  // kept, though its file is gone
}

TEST_F(ExportTest, ExportHistory_MoreThanTheCap_KeepsTheNewest) {
  StoreMessages(8);
  CCtrl_Im::SetExportLimit(5);
  const std::string path = home.filePath("capped.mht").toStdString();
  ASSERT_EQ(Export(path), 1);
  ASSERT_TRUE(WaitUntil([&] { return !done.codes.empty(); }));
  const Json::Value rows = Check(path)["messages"];
  ASSERT_EQ(rows.size(), 5u);
  // Eight stored and five allowed: 8 - 5 = 3 are dropped from the old end, so the first row is
  // message 3 and the rest follow in time order.
  EXPECT_EQ(rows[0]["texts"][0].asString(), "message 3 & more");
  EXPECT_EQ(rows[4]["texts"][0].asString(), "message 7 & more");
}

TEST_F(ExportTest, ExportHistory_FileCannotBeCreated_RefusedContextStaysTheCallers) {
  StoreMessages(3);
  int deleted = 0;
  // Declared after the counter, so it is destroyed before it. If the refused export had deleted
  // the context, the counter would be 1 below and the unique_ptr would delete it again.
  auto context = std::make_unique<CountedContext>(&deleted);
  EXPECT_EQ(
      ctrl->ExportHistory(kPeer, Utf8ToCString(home.filePath("no/such/dir/x.mht").toStdString()),
                          MakeDelegate(&done, &Completion::Done), context.get()),
      0);
  EXPECT_EQ(deleted, 0);
  EXPECT_TRUE(done.codes.empty());
}

TEST_F(ExportTest, ExportHistory_WritesFail_CompletionReportsFailure) {
  StoreMessages(3);
  // On Linux /dev/full can be opened but each write to it fails for lack of space, so the export
  // starts and the failure can only show in the completion, as -1.
  ASSERT_EQ(Export("/dev/full"), 1);
  ASSERT_TRUE(WaitUntil([&] { return !done.codes.empty(); }));
  EXPECT_EQ(done.codes, (std::vector<int>{-1}));
  EXPECT_EQ(done.contextsDeleted, 1);
}

TEST_F(ExportTest, ExportHistory_SecondWhileRunning_RefusedThenAcceptedAfter) {
  StoreMessages(3);
  ASSERT_EQ(Export(home.filePath("1.mht").toStdString()), 1);
  int deleted = 0;
  auto context = std::make_unique<CountedContext>(&deleted);
  // Nothing has been waited for since the first start, so that export still counts as running. The
  // empty delegate could not add a code.
  EXPECT_EQ(ctrl->ExportHistory(kPeer, Utf8ToCString(home.filePath("2.mht").toStdString()),
                                ResultDelegate(), context.get()),
            0);
  ASSERT_TRUE(WaitUntil([&] { return !done.codes.empty(); }));
  EXPECT_EQ(Export(home.filePath("3.mht").toStdString()), 1);
  // The two codes come from files 1 and 3. Waiting for the second also keeps the fixture alive
  // until the last export has reported to it.
  ASSERT_TRUE(WaitUntil([&] { return done.codes.size() == 2; }));
}

TEST_F(ExportTest, CancelExport_FileStillEndsWithTheClosingBoundary) {
  StoreMessages(7001);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1 << 20, 'x');
  for (const char16_t* id : {u"img-a", u"img-b"})
    store->SetLocalInfo(u"m07000", id, u"FullPath", Utf8ToCString(WriteFile("big.png", png)));
  const std::string path = home.filePath("cancelled.mht").toStdString();
  ASSERT_EQ(Export(path), 1);
  // How far the export has got by now is not fixed, so the part count is only bounded: the HTML
  // and at most two pictures, since img-c has no local file. A cancelled export still completes,
  // with code 0.
  ctrl->CancelExport();
  ASSERT_TRUE(WaitUntil([&] { return !done.codes.empty(); }));
  EXPECT_EQ(done.codes, (std::vector<int>{0}));
  const Json::Value file = Check(path);
  EXPECT_TRUE(file["ends_with_boundary"].asBool());
  EXPECT_EQ(file["defects"].size(), 0u);
  EXPECT_LE(file["parts"].size(), 3u);
}

}  // namespace
