/*
 * Plays the server's side of a login and of a directory update, one answer at a time. A test
 * starts a step on the session or the controller, Answer or Fail settles the first pending request
 * holding a fragment, and ft->Complete ends the downloads. Answers must therefore follow the order
 * in which the controller asks; LoginToDigestAddress, FirstLogin and FinishUpdate spell that order
 * out. Results are read from the tree through org, from the store, from session->events and from
 * fired, which collects the controller's signals. The modules are built anew by SetUp, so the
 * pointers to them hold until TearDown.
 */
#pragma once
// The organisation controller with its real protocol layer, store ("Org.db" in a
// temporary user folder), tree, loader and updater; the XMPP client, session,
// configuration and file transfer are the steerable doubles. Members of the test
// tenant: alice (the user), bob, carol, dave in departments d1 (top), d2 and d3
// (under d1; d3 has no name of its own).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/proto/CProto_Org.h"
#include "org/storage/CStorage_Org.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/ctrl/OrgCtrlFakes.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/WaitUntil.h"

inline std::string U8(const CString& s) { return CStringToUtf8(s); }

// Collects what the controller signals, in order of arrival. Nothing is cleared between steps, so
// a test that counts signals empties the list it looks at first.
struct OrgSignals {
  std::vector<std::string> members, avatars;
  std::vector<int> tenement;
  std::vector<DirectoryUpdate> updates;
  void Member(CString jid) { members.push_back(U8(jid)); }
  void Avatar(CString jid) { avatars.push_back(U8(jid)); }
  void Tenement(int v) { tenement.push_back(v); }
  // The update is copied, so a test can read it after the signal has returned.
  void Directory(const DirectoryUpdate* u) { updates.push_back(*u); }
};

// One department as the tenant's answer describes it. An empty parent marks a top department, and
// a version that differs from the known one makes the updater ask for that department's members.
struct TestDepartment {
  std::string id, name, parent, version;
  int count;
};

class OrgCtrlTest : public ::testing::Test {
 protected:
  static constexpr const char* kDomain = "example.org";

  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // The trailing slash is needed because file names are appended directly, as with "config.ini"
    // below.
    userDir = home.path().toStdString() + "/alice#example.org/";
    std::filesystem::create_directories(userDir);
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IConfig, FakeConfig>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<IProto_Org, CProto_Org>();
    RegisterModule<IStorage_Org, CStorage_Org>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    FakeFileTransfer::Register();
    // The user, the domain and the folder are filled in before InitAllModules, so that they are
    // there when the modules start.
    LoginInfo& info = GetModule<IData_UserSession>()->GetLoginInfo();
    info.BareJid = u"alice@example.org";
    info.Domain = Utf8ToCString(kDomain);
    info.UserDir = Utf8ToCString(userDir);
    FakeConfig::Instance()->user.SetPath(Utf8ToCString(userDir + "config.ini"));
    FakeRuvClient::Instance()->connected = 1;
    InitAllModules();
    client = FakeRuvClient::Instance();
    org = CCtrl_Org::Instance();
    store = CStorage_Org::Instance();
    session = FakeUserSession::Instance();
    ft = FakeFileTransfer::Get();
    // The controller is a new object after each SetUp, so the signals have to be connected again
    // each time.
    org->OnMemberUpdated.Connect(MakeDelegate(&fired, &OrgSignals::Member));
    org->OnAvatarUpdated.Connect(MakeDelegate(&fired, &OrgSignals::Avatar));
    org->OnTenementChanged.Connect(MakeDelegate(&fired, &OrgSignals::Tenement));
    org->OnDirectoryUpdated.Connect(MakeDelegate(&fired, &OrgSignals::Directory));
    // The list is assigned, not appended to, because a test may run SetUp again on the same
    // object. Tests rely on the order: index 0 is d1, 1 is d2, and d3 is last.
    departments = {
        {"d1", "总部", "", "1", 1}, {"d2", "研发", "d1", "1", 3}, {"d3", "", "d1", "1", 1}};
  }
  void TearDown() override {
    // The modules are shut down while they are still registered; the registry is emptied after
    // that.
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // Answers the first unanswered request holding the fragment.
  void Answer(const std::string& fragment, const std::string& payload) {
    const int i = client->Find(fragment);
    ASSERT_GE(i, 0) << "no request with " << fragment;
    client->AnswerResult(i, payload, std::string("wyorganization.") + kDomain);
  }
  void Fail(const std::string& fragment) {
    const int i = client->Find(fragment);
    ASSERT_GE(i, 0) << "no request with " << fragment;
    client->AnswerError(i);
  }
  // Sees pending requests only: once answered, a request no longer counts. Use CountSent to learn
  // whether something was ever asked.
  bool Sent(const std::string& fragment) const { return client->Find(fragment) >= 0; }
  int CountSent(const std::string& fragment) const {
    int n = 0;
    // Answered requests count too, and a request adds one however often the fragment occurs in it.
    for (const auto& s : client->iqs) n += s.xml.find(fragment) != std::string::npos;
    return n;
  }

  std::string DepartmentsXml(const std::vector<TestDepartment>& list) const {
    std::string xml;
    for (const TestDepartment& d : list) {
      // Values go in without escaping, so a test's names must not contain quotes or markup
      // characters.
      xml += "<department id='" + d.id + "' name='" + d.name + "' parentId='" + d.parent +
             "' orgVersion='" + d.version + "' memberCount='" + std::to_string(d.count) +
             "' memberVisible='true'/>";
    }
    return xml;
  }
  std::string TenantXml(const std::string& tenantId = "t1",
                        const std::vector<TestDepartment>* list = nullptr) const {
    // Without a list the answer describes the fixture's own departments, which to an updater that
    // has loaded them means no change.
    return "<getTenement><id>" + tenantId +
           "</id><name>公司</name><sipCode>8</sipCode>"
           "<departments>" +
           DepartmentsXml(list ? *list : departments) + "</departments></getTenement>";
  }
  static std::string MemberRow(const std::string& jid, const std::string& nick,
                               const std::string& cell) {
    // 21 fields: kind, -, JID, nickname, pinyin, initials, five phone columns, ..., X-WY.
    return "#,," + jid + "," + nick + ",py,p," + cell + ",,,,,,,,,,,,,,TEL_MOBILE_SHORT=6" +
           jid.substr(0, 3) + "\r\n";
  }
  // A "*" row opens a department and the "#" rows after it are its members, up to the next "*".
  // Thus dave is in d1, alice, bob and wang are in d2, and carol and wang are in d3.
  std::string Digest() const {
    return "TYPE,NAME,JID,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r\r\n"
           "*,总部,d1\r\n" +
           MemberRow("dave@example.org", "Dave", "13900000004") + "*,研发,d2\r\n" +
           MemberRow("alice@example.org", "Alice", "13900000001") +
           MemberRow("bob@example.org", "Bob", "13900000002") +
           MemberRow("wang@example.org", "Wang", "13900000005") + "*,,d3\r\n" +
           MemberRow("carol@example.org", "Carol", "13900000003") +
           MemberRow("wang@example.org", "Wang", "13900000005");
  }

  // A first login up to the full download's request for the digest address.
  void LoginToDigestAddress() {
    session->StartLogin();
    Answer("includeDeps='false'", TenantXml());  // the tenant check: event 24
    ASSERT_TRUE(session->Reported(kDataTenement));
    Answer("includeDeps='false'", TenantXml());  // the directory job's tenant answer
    Answer("includeDeps='true'", TenantXml());   // the full download's
    ASSERT_TRUE(Sent("<downloadOrgDigestCsv"));
  }
  // The same text is the address in the server's answer and the key of the served bytes, so the
  // two cannot drift apart.
  static constexpr const char* kDigestUrl = "http://files.example.org/org/OrgDigest.csv.gz";
  void ServeDigest(const std::string& bytes) { ft->served[kDigestUrl] = bytes; }
  // A whole first login: full download, event 12, the update and event 11.
  void FirstLogin() {
    ServeDigest(GzipText(Digest()));
    LoginToDigestAddress();
    Answer("<downloadOrgDigestCsv", std::string("<downloadOrgDigestCsv><downloadURL>") +
                                        kDigestUrl + "</downloadURL></downloadOrgDigestCsv>");
    // The completion runs inside this call, so event 12 can be checked on the next line without
    // waiting.
    ft->Complete();
    ASSERT_TRUE(session->Reported(kDataDirectoryLoaded));
    FinishUpdate();
    ASSERT_TRUE(session->Reported(kDataDirectoryUpdated));
  }
  // Answers an update that finds nothing changed.
  void FinishUpdate() {
    // The update asks for the departments first and for member lists second; with unchanged
    // versions, an empty list ends it.
    Answer("includeDeps='true'", TenantXml());
    Answer("<getUsersByDepartment", "<getUsersByDepartment/>");
  }
  int StoredMembers() {
    std::vector<OrgMemberRow> rows;
    store->GetAllMembers(rows);
    return static_cast<int>(rows.size());
  }
  int StoredDepartments() {
    std::vector<Department> list;
    store->GetDepartments(list);
    return static_cast<int>(list.size());
  }
  std::vector<std::string> StoredLinks(const char16_t* department) {
    std::vector<CString> ids;
    store->GetDepartmentMembers(department, ids);
    std::vector<std::string> out;
    for (const CString& id : ids) out.push_back(U8(id));
    // Sorted, so that expectations do not depend on the order in which the store returns the
    // links.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Card(const std::string& jid, const std::string& version,
                   const std::string& body = "") const {
    return "<user jid='" + jid + "' modification='" + version +
           "'><vCard xmlns='vcard-temp'><NICKNAME>" + jid.substr(0, jid.find('@')) + "</NICKNAME>" +
           body + "</vCard></user>";
  }
  // Answers the first pending getVCard and waits for its parse to come back.
  void AnswerCards(const std::string& users, const std::string& request = "<getVCard") {
    CProto_Org* proto = CProto_Org::Instance();
    // The counter is read before the answer goes out; read afterwards, it could already include a
    // parse that ended quickly, and the wait would never be met.
    const size_t before = proto->VCardAnswersDelivered();
    Answer(request, "<getVCard>" + users + "</getVCard>");
    // The answer is read on a task thread; its effects show once it is back.
    ASSERT_TRUE(WaitUntil([&] { return proto->VCardAnswersDelivered() > before; }));
  }

  QTemporaryDir home;
  std::string userDir;
  FakeRuvClient* client = nullptr;
  CCtrl_Org* org = nullptr;
  CStorage_Org* store = nullptr;
  FakeUserSession* session = nullptr;
  FakeFileTransfer* ft = nullptr;
  // The controller's signals point into this object. As a member of the fixture it outlives the
  // modules, which end in TearDown.
  OrgSignals fired;
  std::vector<TestDepartment> departments;
};
