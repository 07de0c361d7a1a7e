// The organisation directory against a live development server, with the real
// session, XMPP, configuration, store, protocol and download modules: the full road
// at the first login, the load from "Org.db" at the next, the incremental update and
// its fall-back, cards and pictures, the tenant pushes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "org/ctrl/CCtrl_Org.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "org/proto/CProto_Org.h"
#include "org/storage/CStorage_Org.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "tests/filetransfer/FileStoreTestSupport.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

namespace {

std::string U8(const CString& s) { return CStringToUtf8(s); }

// Records the signals in order of arrival, for the tests to poll. The lists grow over the whole
// test, across several logins, unless a test clears one.
struct Events {
  int logins = 0;
  std::vector<int> fails, disconnects, tenement;
  std::vector<std::pair<int, int>> prepared;
  std::vector<std::string> members, avatars, messages;
  std::vector<DirectoryUpdate> updates;
  void Login() { ++logins; }
  void Fail(int c) { fails.push_back(c); }
  void Disconnect(int r) { disconnects.push_back(r); }
  void Prepared(int g, int v) { prepared.emplace_back(g, v); }
  void Tenement(int v) { tenement.push_back(v); }
  void Member(CString jid) { members.push_back(U8(jid)); }
  void Avatar(CString jid) { avatars.push_back(U8(jid)); }
  // Copied, so that a test can read the update after the signal has returned.
  void Directory(const DirectoryUpdate* u) { updates.push_back(*u); }
  void Msg(const StanzaHeader*, const TiXmlElement*, const CString* xml) {
    messages.push_back(U8(*xml));
  }
  // Matches the exact pair, so the same event number on another graph does not count.
  bool Has(int graph, int event) const {
    return std::find(prepared.begin(), prepared.end(), std::make_pair(graph, event)) !=
           prepared.end();
  }
  bool Got(const std::vector<std::string>& list, const std::string& v) const {
    return std::find(list.begin(), list.end(), v) != list.end();
  }
};

// Runs the client as alice. Home directory, modules and recorded events are new for each test; the
// server is shared by the suite.
class OrgE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // HOME is set before the modules start, the signals are connected once the controllers exist,
  // and the server address is written when the configuration is up. A login must come after all of
  // these.
  void SetUp() override {
    server->Reset();  // also puts the seed tenant back
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true});
    InitAllModules();
    session = CCtrl_UserSession::Instance();
    org = CCtrl_Org::Instance();
    session->OnLogin.Connect(MakeDelegate(&ev, &Events::Login));
    session->OnLoginFail.Connect(MakeDelegate(&ev, &Events::Fail));
    session->OnDisConnect.Connect(MakeDelegate(&ev, &Events::Disconnect));
    session->OnDataPrepared.Connect(MakeDelegate(&ev, &Events::Prepared));
    org->OnTenementChanged.Connect(MakeDelegate(&ev, &Events::Tenement));
    org->OnMemberUpdated.Connect(MakeDelegate(&ev, &Events::Member));
    org->OnAvatarUpdated.Connect(MakeDelegate(&ev, &Events::Avatar));
    org->OnDirectoryUpdated.Connect(MakeDelegate(&ev, &Events::Directory));
    GlooxApi::Instance()->OnMsg.Connect(MakeDelegate(&ev, &Events::Msg));
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server->Host() + ":" + std::to_string(server->C2sPort())));
  }
  void TearDown() override {
    // Some tests end with the client already offline, so the logout is made only while a
    // connection exists.
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // Logs alice in and waits for the directory: loaded (12) and updated (11).
  void LoginAndLoad() {
    // Without this a second login in the same test would be satisfied by the events of the first.
    // The login counter is compared with its earlier value for the same reason.
    ev.prepared.clear();
    const int before = ev.logins;
    session->Login(u"alice", u"alice123");
    // A refused login ends the wait too, so the next line can report its code at once; -1 there
    // means that no answer came.
    ASSERT_TRUE(WaitUntil([&] { return ev.logins > before || !ev.fails.empty(); }));
    ASSERT_GT(ev.logins, before) << (ev.fails.empty() ? -1 : ev.fails[0]);
    ASSERT_TRUE(WaitUntil([&] { return ev.Has(kLoginGraph, kDataDirectoryUpdated); }));
  }
  // Waits for the session's own state, so that a test may touch the user's files or log in again
  // afterwards.
  void Logout() {
    session->Logout(1);
    ASSERT_TRUE(WaitUntil([&] { return session->IsLogin() == 0; }));
  }
  // Counts from the last Reset() or ClearReceivedIqs(). A test that wants the requests of one step
  // alone clears the list just before that step.
  int IqCount(const std::string& tag) const {
    int n = 0;
    for (const Json::Value& iq : server->ReceivedIqs()) n += iq["tag"].asString() == tag;
    return n;
  }
  // Every IQ the server received, in order, for a failure's message.
  std::string ReceivedIqText() const {
    std::string out;
    for (const Json::Value& iq : server->ReceivedIqs()) out += iq["xml"].asString() + "\n";
    return out;
  }
  // For tests that check what a request carries and not just how often it was sent.
  std::vector<std::string> IqXml(const std::string& tag) const {
    std::vector<std::string> out;
    for (const Json::Value& iq : server->ReceivedIqs())
      if (iq["tag"].asString() == tag) out.push_back(iq["xml"].asString());
    return out;
  }
  std::string Jid(const std::string& user) const { return server->UserJid(user); }
  CString JidC(const std::string& user) const { return Utf8ToCString(Jid(user)); }
  // The path ends with a separator, since callers append file names to it directly.
  std::string UserDir() const { return U8(GetModule<IData_UserSession>()->GetLoginInfo().UserDir); }
  // Counts the rows in the database, where TreeMembers() counts the directory in memory. The two
  // can differ: a logout empties the tree and leaves the rows.
  int StoredMembers() {
    std::vector<OrgMemberRow> rows;
    CStorage_Org::Instance()->GetAllMembers(rows);
    return static_cast<int>(rows.size());
  }
  int TreeMembers() {
    return static_cast<int>(std::distance(org->MembersBegin(), org->MembersEnd()));
  }
  // Runs an update without notify and waits for its end.
  const DirectoryUpdate& Update() {
    // The number of updates is taken before the call, so an earlier update cannot end the wait.
    const size_t before = ev.updates.size();
    org->TryUpdateOrg();
    // EXPECT and not ASSERT, because a function that returns a value cannot use gtest's ASSERT.
    // After a timeout the caller gets an empty update.
    EXPECT_TRUE(WaitUntil([&] { return ev.updates.size() > before; }));
    static DirectoryUpdate none;
    // The reference points into ev.updates and holds only until the next update is recorded there.
    return ev.updates.size() > before ? ev.updates.back() : none;
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  CCtrl_Org* org = nullptr;
  Events ev;
};
DevServer* OrgE2eTest::server = nullptr;

// 3 accounts and 5 fixed members of the seed tenant.
constexpr int kSeedMembers = 8;

TEST_F(OrgE2eTest, FirstLoginDownloads_SecondLoginLoadsFromStore) {
  LoginAndLoad();
  // Events 24, 12 and 11 in this order.
  std::vector<int> order;
  // Other events may come in between; only the relative order of these three on the login graph is
  // fixed.
  for (const auto& [graph, event] : ev.prepared)
    if (graph == kLoginGraph && (event == 24 || event == 12 || event == 11)) order.push_back(event);
  EXPECT_EQ(order, (std::vector<int>{24, 12, 11}));
  // With no store yet the whole directory comes as one digest file, fetched with one download
  // token.
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 1);
  EXPECT_EQ(IqCount("applyDownloadToken"), 1);
  EXPECT_TRUE(std::filesystem::exists(UserDir() + "OrgDigest.csv.gz"));
  EXPECT_EQ(TreeMembers(), kSeedMembers);
  EXPECT_EQ(StoredMembers(), kSeedMembers);
  const OrgMember* wang = org->GetMember(JidC("wangwu"));
  ASSERT_NE(wang, nullptr);
  EXPECT_EQ(U8(wang->NickName()), "王五");
  // wangwu sits in two departments but is one member: he counts once among the 8 and carries both
  // ids.
  EXPECT_EQ(wang->DepartmentIds.size(), 2u);
  std::vector<CString> cells;
  wang->GetTels(0x2002, cells);
  EXPECT_EQ(cells.size(), 2u);
  // The comma and the quotes are part of the name. The digest is CSV, so they come through only if
  // quoted fields are split correctly.
  EXPECT_EQ(U8(org->GetMember(JidC("zhaoliu"))->NickName()), "赵六, \"Leo\"");
  EXPECT_EQ(U8(org->GetMember(JidC("zhangsan"))->ShortMobile()), "60011");
  ASSERT_NE(org->GetMyMember(), nullptr);
  EXPECT_EQ(U8(org->GetDepartment(u"d-qa")->ParentId), "d-rd");
  EXPECT_EQ(U8(GetModule<IData_UserSession>()->GetTenementInfo().Name), "Zalvo 开发");

  Logout();
  // The tree is empty now, so the members found after the next login must have been loaded again.
  EXPECT_EQ(TreeMembers(), 0);
  server->ClearReceivedIqs();
  LoginAndLoad();
  // No digest was asked for, so the 8 members came from the store, and the double membership of
  // wangwu survived being stored.
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 0);
  EXPECT_EQ(TreeMembers(), kSeedMembers);
  EXPECT_EQ(org->GetMember(JidC("wangwu"))->DepartmentIds.size(), 2u);
  // Both logins met the same tenant, so no change may be signalled.
  EXPECT_TRUE(ev.tenement.empty());
}

TEST_F(OrgE2eTest, DamagedOrgStore_IsSetAsideAndTheDirectoryComesAgain) {
  LoginAndLoad();
  // Taken while alice is still logged in, as the path comes from the login data.
  const std::string dir = UserDir();
  Logout();
  // Done after the logout, when the store is no longer in use. 8192 bytes of 'Z' lack the header
  // of an SQLite file, and the temporary stream closes at the end of the statement, so they are
  // written out before the login.
  std::ofstream(dir + "Org.db", std::ios::binary | std::ios::trunc) << std::string(8192, 'Z');
  LoginAndLoad();
  EXPECT_TRUE(ev.Has(kLoginGraph, 18)) << "the stores did not all open";
  EXPECT_EQ(TreeMembers(), kSeedMembers);
  EXPECT_EQ(StoredMembers(), kSeedMembers);
  int kept = 0;
  // rfind with position 0 tests for a prefix. Exactly one file may carry it: the damaged store is
  // kept under a new name, and only once.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    kept += e.path().filename().string().rfind("Org.db.damaged-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

TEST_F(OrgE2eTest, OneChangedDepartment_UpdatesIncrementally) {
  LoginAndLoad();
  // The login's own digest request must not count below.
  server->ClearReceivedIqs();
  Json::Value member;
  member["user"] = "newbie";
  member["nickname"] = "新人";
  member["departments"].append("d-qa");
  server->Control("POST", "org/member", member);
  const DirectoryUpdate& u = Update();
  EXPECT_EQ(u.Succeeded, 1);
  // The new member changes d-qa alone, although d-qa lies under d-rd.
  EXPECT_EQ(u.DepartmentsChanged, 1);
  ASSERT_EQ(u.UpdatedMembers.size(), 1u);
  EXPECT_EQ(U8(u.UpdatedMembers[0]), Jid("newbie"));
  const std::vector<std::string> lists = IqXml("getUsersByDepartment");
  // One request for one department: the changed d-qa is named and its parent d-rd is not.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].find("id='d-qa'"), std::string::npos);
  EXPECT_EQ(lists[0].find("id='d-rd'"), std::string::npos);
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 0);
  const OrgMember* newbie = org->GetMember(JidC("newbie"));
  ASSERT_NE(newbie, nullptr);
  // The new member arrives with Kind 1, the same as after a request for a full card.
  EXPECT_EQ(newbie->Kind, 1);
  EXPECT_EQ(U8(newbie->NickName()), "新人");
  // One row more than the seed, 8 + 1 = 9: the update reached the database as well as the tree.
  EXPECT_EQ(StoredMembers(), kSeedMembers + 1);
}

TEST_F(OrgE2eTest, ThirtyOneNewDepartments_TakeTheFullRoad) {
  LoginAndLoad();
  server->ClearReceivedIqs();
  Json::Value add;
  // With this many changed departments the client fetches the digest again and asks for no
  // department's list, unlike the update after a single change.
  add["count"] = 31;
  add["parentId"] = "d-hq";
  server->Control("POST", "org/departments/add", add);
  const DirectoryUpdate& u = Update();
  EXPECT_EQ(u.Succeeded, 1);
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 1);
  EXPECT_EQ(IqCount("getUsersByDepartment"), 0);
  // The server numbers the added departments from d-new-1, so this is the last of the 31. They
  // have no members, and the count stays at 8.
  EXPECT_NE(org->GetDepartment(u"d-new-31"), nullptr);
  EXPECT_EQ(TreeMembers(), kSeedMembers);
}

// A fall-back whose road fails anywhere leaves the loaded directory as it was.
TEST_F(OrgE2eTest, FailedFallBack_KeepsTheDirectory) {
  LoginAndLoad();
  Json::Value add;
  // Again 31, so that the update takes the download road. As each case fails, the difference
  // remains and the next case meets it too.
  add["count"] = 31;
  server->Control("POST", "org/departments/add", add);
  struct Case {
    const char* name;
    std::function<void()> arm;
  } cases[] = {
      {"corrupt digest",
       [&] { server->Control("POST", "org/digest-mode", Json::Value(Json::objectValue)); }},
      {"digest 404", [&] { server->SetHttpFailure("/plugins/rodiruvid/org/digest", 404, 1); }},
      {"getTenement refused",
       [&] {
         server->AnswerIqWithError({"wyorganization", "", "getTenement", 1});
       }},
  };
  Json::Value corrupt;
  corrupt["mode"] = "corrupt";
  // The first case gets its working step here, once the body with its mode exists. The lambda
  // captures by reference, so that body has to live until the loop ends.
  cases[0].arm = [&] { server->Control("POST", "org/digest-mode", corrupt); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    const DirectoryUpdate& u = Update();
    EXPECT_EQ(u.Succeeded, 0);
    // Tree and store are both checked: a failed load may not replace one of them and leave the
    // other.
    EXPECT_EQ(TreeMembers(), kSeedMembers);
    EXPECT_EQ(StoredMembers(), kSeedMembers);
    // Not even the first new department may show, which would betray a half-applied load.
    EXPECT_EQ(org->GetDepartment(u"d-new-1"), nullptr);
    EXPECT_EQ(org->GetMember(JidC("wangwu"))->DepartmentIds.size(), 2u);
    // Put back after each case, so that the corrupt digest of the first does not decide the
    // outcome of the next.
    Json::Value normal;
    normal["mode"] = "normal";
    server->Control("POST", "org/digest-mode", normal);
  }
}

TEST_F(OrgE2eTest, FirstLoginWithoutTenantAnswer_StoresNothingAndGoesOn) {
  // Set before the login, so the very first question for the tenant is refused.
  server->AnswerIqWithError({"wyorganization", "", "getTenement", 0});
  LoginAndLoad();
  // Both events still have to come, as the login graph waits for them even when there is nothing
  // to load.
  EXPECT_TRUE(ev.Has(kLoginGraph, kDataTenement));
  EXPECT_TRUE(ev.Has(kLoginGraph, kDataDirectoryLoaded));
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 0);
  // No directory: no department, and no member but the user's own card, which is
  // asked for after every load.
  EXPECT_TRUE(org->GetRootDepartment().ChildIds.empty());
  std::vector<Department> departments;
  CStorage_Org::Instance()->GetDepartments(departments);
  EXPECT_TRUE(departments.empty());
  // Holds for an empty tree as well as for one that has alice alone, so it does not matter whether
  // her card has arrived yet.
  for (auto it = org->MembersBegin(); it != org->MembersEnd(); ++it)
    EXPECT_EQ(U8(it->first), Jid("alice"));
}

TEST_F(OrgE2eTest, VCardAndAvatar_ReachTheSignals) {
  LoginAndLoad();
  // The login may have signalled members already; only a signal that follows this request should
  // count.
  ev.members.clear();
  org->RequestVCard(JidC("zhangsan"), 1, ResultDelegate(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ev.Got(ev.members, Jid("zhangsan")); }));
  const OrgMember* zhang = org->GetMember(JidC("zhangsan"));
  EXPECT_EQ(zhang->Kind, 1);
  EXPECT_EQ(U8(zhang->WorkInfo->Title), "经理");
  // Its card names a picture address: the picture is downloaded with a token.
  ASSERT_TRUE(WaitUntil([&] { return ev.Got(ev.avatars, Jid("zhangsan")); }));
  const std::string logo = UserDir() + "temp/HeadLogo/" + Jid("zhangsan");
  // The picture is kept twice, at 40x40 and, as "_big", at the 48x48 in which it is served. A
  // missing file loads as a null image with size 0x0, so the comparison also proves that the file
  // exists.
  EXPECT_EQ(QImage(QString::fromStdString(logo + ".png")).size(), QSize(40, 40));
  EXPECT_EQ(QImage(QString::fromStdString(logo + "_big.png")).size(), QSize(48, 48));

  // A card that carries its picture stores it without a download.
  org->RequestVCard(JidC("lisi"), 1, ResultDelegate(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ev.Got(ev.members, Jid("lisi")); }));
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(org->GetAvatar(JidC("lisi"), type, bytes, length), 1);
  // These are the first four bytes of every PNG file, so the stored bytes are the picture itself
  // and not its encoded text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "\x89PNG");
  EXPECT_FALSE(ev.Got(ev.avatars, Jid("lisi")));
}

// A card's picture is read whole into memory and stored: one far longer than any picture
// is not fetched past its bound, leaves nothing behind and is never stored.
TEST_F(OrgE2eTest, Avatar_LongerThanAnyPictureIsNeitherKeptNorStored) {
  LoginAndLoad();
  FileStore store(*server);
  // A real PNG, so that the small download can be decoded and passes as a picture.
  QImage image(30, 20, QImage::Format_RGB32);
  image.fill(QColor(200, 10, 30));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  store.Put("card-picture.png", png.toStdString());
  // Sparse, so the file reports four times the bound without taking that room on disk.
  store.CreateSparse("card-huge.png", 4 * CCtrl_Org::kAvatarMaxBytes);
  CCtrl_FileTransfer* ft = CCtrl_FileTransfer::Instance();
  const std::string temp = UserDir() + "temp/Imgtemp/";
  // The iterator is given an error code, so a directory that does not exist yet counts as 0 files
  // instead of throwing.
  const auto tempFiles = [&] {
    std::error_code error;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(temp, error);
         !error && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  };

  // A picture of a picture's size arrives and is stored.
  ev.avatars.clear();
  org->DownloadAvatar(JidC("bob"), Utf8ToCString(store.Url("card-picture.png", false)),
                      ResultDelegate(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ev.Got(ev.avatars, Jid("bob")); }, 20000))
      << "the small picture never arrived";

  // One four times the bound fails; nothing of it stays or is stored.
  const size_t before = tempFiles();
  org->DownloadAvatar(JidC("carol"), Utf8ToCString(store.Url("card-huge.png", false)),
                      ResultDelegate(), nullptr);
  // Needed before the wait below: without a pending download, a count of 0 would end that wait
  // before anything had been tried.
  ASSERT_GT(ft->PendingCompletions(), 0u);
  // A refused picture raises no avatar signal, so the end is read from the file transfer's pending
  // count.
  ASSERT_TRUE(WaitUntil([&] { return ft->PendingCompletions() == 0; }, 60000))
      << "the long picture's download never ended";
  EXPECT_FALSE(ev.Got(ev.avatars, Jid("carol")));
  EXPECT_EQ(CStorage_Org::Instance()->HasAvatar(JidC("carol")), 0);
  EXPECT_EQ(tempFiles(), before);
}

TEST_F(OrgE2eTest, OwnCard_IsSentAndComesBackNewer) {
  LoginAndLoad();
  // The full card first: its picture address lets the card go without an upload.
  org->RequestVCard(JidC("alice"), 1, ResultDelegate(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return org->GetMyMember() && org->GetMyMember()->Kind == 1; }));
  ev.members.clear();
  OrgMember me;
  // The change is made on a copy, so the name in the tree is not altered by the test itself.
  ASSERT_EQ(org->CopyMember(JidC("alice"), me), 1);
  me.SetNickName(u"爱丽丝");
  org->SetVCard(me, CString());
  // An earlier card answer of the login may still signal the old card: wait for the
  // signal that carries the new one.
  ASSERT_TRUE(WaitUntil([&] {
    return ev.Got(ev.members, Jid("alice")) && U8(org->GetMyMember()->NickName()) == "爱丽丝";
  })) << "no member signal with the new nick name within 15 s; the card shows \""
      << U8(org->GetMyMember()->NickName()) << "\"; the server received:\n"
      << ReceivedIqText();
  EXPECT_EQ(IqCount("setVCard"), 1);
}

TEST_F(OrgE2eTest, OwnPicture_IsUploadedAndItsAddressGoesWithTheCard) {
  LoginAndLoad();
  org->RequestVCard(JidC("alice"), 1, ResultDelegate(), nullptr);
  // Waits for the full card, so that the copy sent back below is made from complete data.
  ASSERT_TRUE(WaitUntil([&] { return org->GetMyMember() && org->GetMyMember()->Kind == 1; }));
  OrgMember me;
  ASSERT_EQ(org->CopyMember(JidC("alice"), me), 1);
  const std::string picture = home.path().toStdString() + "/me.png";
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  server->ClearReceivedIqs();
  org->SetVCard(me, Utf8ToCString(picture));
  // The card goes out after the upload, because it has to name the address the picture received.
  ASSERT_TRUE(WaitUntil([&] { return IqCount("setVCard") == 1; }, 15000));
  const std::vector<std::string> upload = IqXml("applyUploadImg");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_NE(upload[0].find("headImg"), std::string::npos);
  // The card names the picture by its address on the file store, which holds it.
  const std::string card = IqXml("setVCard")[0];
  const std::string marker = "/plugins/rodiruvid/files/";
  const size_t at = card.find(marker);
  ASSERT_NE(at, std::string::npos) << card;
  // The id runs from behind the marker to the first character that cannot belong to it. The marker
  // has 25 characters: found at 100, with the end at 157, it gives 157 - 100 - 25 = 32 characters
  // from position 125.
  const size_t end = card.find_first_of("<?&'\"", at + marker.size());
  Json::Value info;
  info["id"] = card.substr(at + marker.size(), end - at - marker.size());
  // Equal sizes show that the address leads to the uploaded file.
  EXPECT_EQ(server->Control("POST", "files/info", info)["size"].asInt64(),
            static_cast<Json::Int64>(std::filesystem::file_size(picture)));
}

TEST_F(OrgE2eTest, ForgedTenantPushFromAUser_ChangesNothing) {
  LoginAndLoad();
  // A second user on a connection of its own, able to send any stanza as raw XML.
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  // Addressed to the client's full JID, so that the message goes to this very session.
  const std::string to = Jid("alice") + "/uc";
  // Namespace, event and tenant id are those of the real push further down. Only the sender
  // differs, so that is what the client must judge by.
  bob.SendRaw(
      "<message type='normal' to='" + to + "'><wyEvent xmlns='" +
      server->Namespace("/ruv/organization") +
      "'><removeUser><tenementId>t-zalvo-dev</tenementId></removeUser></wyEvent></message>");
  // Messages from one sender arrive in order: once this one is in, so was the push.
  bob.SendRaw("<message type='chat' to='" + to + "'><body>marker</body></message>");
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& m : ev.messages)
      if (m.find("marker") != std::string::npos) return true;
    return false;
  }));
  // The signals, the tree and the store are each checked, since a push that is believed touches
  // all of them, as the second half shows.
  EXPECT_TRUE(ev.tenement.empty());
  EXPECT_TRUE(ev.disconnects.empty());
  EXPECT_EQ(TreeMembers(), kSeedMembers);
  EXPECT_EQ(StoredMembers(), kSeedMembers);

  // The same push from the organisation service is believed.
  ASSERT_GE(server->PushEvent("alice", "/ruv/organization",
                              "<removeUser><tenementId>t-zalvo-dev</tenementId></removeUser>",
                              "wyorganization"),
            1);
  ASSERT_TRUE(WaitUntil([&] { return !ev.tenement.empty() && !ev.disconnects.empty(); }));
  // Exactly one change in the whole test, so the forged push did not take effect late either.
  EXPECT_EQ(ev.tenement, (std::vector<int>{1}));
  EXPECT_EQ(ev.disconnects[0], 9);
  // Unlike a logout, which leaves the rows, the removal from the tenant empties the store as well
  // as the tree.
  EXPECT_EQ(TreeMembers(), 0);
  EXPECT_EQ(StoredMembers(), 0);
}

TEST_F(OrgE2eTest, OtherTenantAtNextLogin_ClearsStoresAndDownloadsAgain) {
  LoginAndLoad();
  // The tenant changes while the client is offline, so it can find out only by comparing at the
  // next login.
  Logout();
  Json::Value tenant;
  tenant["id"] = "t-other";
  server->Control("POST", "org/tenant", tenant);
  server->ClearReceivedIqs();
  LoginAndLoad();
  EXPECT_EQ(ev.tenement, (std::vector<int>{1}));
  // The stored directory belongs to the former tenant and may not be used, so the digest is
  // fetched although a store exists.
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 1);
  // Only the tenant's id was changed on the server, so the same 8 members come back.
  EXPECT_EQ(TreeMembers(), kSeedMembers);
  // The new id is written to the user's configuration.
  EXPECT_EQ(U8(GetModule<IConfig>()->GetUserConfig()->GetString(u"OldTenement", u"")), "t-other");
}

}  // namespace

namespace {

// Collects the code of each finished download. The cast holds only for results of type
// TransferCodeResult, so this delegate fits only calls that report one.
struct Codes {
  std::vector<int> codes;
  void Done(AsyContext*, void* r) { codes.push_back(static_cast<TransferCodeResult*>(r)->Code); }
};

TEST_F(OrgE2eTest, DownloadFile_OnTheServersHostWithTokenAskingAgainAfter401) {
  LoginAndLoad();
  // The login has already asked for a token; cleared, so that the counts below show only what the
  // downloads ask for.
  server->ClearReceivedIqs();
  CCtrl_FileTransfer* ft = CCtrl_FileTransfer::Instance();
  // The first download relies on this token; without it the count of 0 further down could not
  // hold.
  ASSERT_TRUE(ft->Auth().HasToken());
  Codes done;
  const std::string path = "/plugins/rodiruvid/org/avatar/";
  // The address names another host: the download still goes to the server in use.
  const std::string base = "http://files.invalid:" + std::to_string(server->HttpPort()) + path;
  const std::string target = home.path().toStdString() + "/z.png";
  ft->DownloadFile(Utf8ToCString(base + "zhangsan.png"), Utf8ToCString(target),
                   MakeDelegate(&done, &Codes::Done), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return done.codes.size() == 1; }));
  EXPECT_EQ(done.codes[0], 0);
  EXPECT_EQ(QImage(QString::fromStdString(target)).size(), QSize(48, 48));
  EXPECT_EQ(IqCount("applyDownloadToken"), 0);  // the token of the login serves

  // A refused token is asked for again, and the download, tried again, completes.
  server->SetHttpFailure(path, 401, 1);
  // The 401 is given once, so the second try gets the picture. The new target name keeps the first
  // download's file from passing for this one.
  ft->DownloadFile(Utf8ToCString(base + "lisi.png"), Utf8ToCString(target + "2"),
                   MakeDelegate(&done, &Codes::Done), nullptr);
  // One more code and not two: the refused try is not reported to the caller, who sees just the
  // final 0.
  ASSERT_TRUE(WaitUntil([&] { return done.codes.size() == 2; }));
  EXPECT_EQ(done.codes[1], 0);
  EXPECT_EQ(QImage(QString::fromStdString(target + "2")).size(), QSize(48, 48));
  // One request since the list was cleared: the refusal led to a single new token.
  EXPECT_EQ(IqCount("applyDownloadToken"), 1);

  // A picture the server does not have: the caller hears of it once, nothing is kept.
  ft->DownloadFile(Utf8ToCString(base + "nobody.png"), Utf8ToCString(target + "3"),
                   MakeDelegate(&done, &Codes::Done), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return done.codes.size() == 3; }));
  // A file that is missing for good is reported as -1.
  EXPECT_EQ(done.codes[2], -1);
  // The failed transfer may not stay registered under its path, nor leave a completion pending.
  EXPECT_EQ(ft->FindTransferByPath(Utf8ToCString(target + "3")), nullptr);
  EXPECT_EQ(ft->PendingCompletions(), 0u);
}

}  // namespace
