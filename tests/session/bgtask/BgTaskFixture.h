/*
 * Runs the background-task module inside a throwaway state folder, with a fake XMPP client and
 * user session around it. SetUp registers and starts the modules and signs in alice at
 * example.org; TearDown takes everything down again, so tests share no modules or logger. A test
 * delivers a stanza with Push, which fires the client's message signal, and then turns the Qt
 * event loop with PumpUntil or Pump until the work has shown its effect. The file helpers prepare
 * and inspect what lies under the state root.
 */
#pragma once
// The background-task module with real timer, dispatcher and session data, doubles of
// the XMPP client and the session, and a temporary state root (the log, the dump, the log pack).

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "core/app/ProcessGlobals.h"
#include "session/bgtask/CBGTask.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CData_UserSession.h"

class BgTaskTest : public ::testing::Test {
 protected:
  // The order matters. The state root is set before the logger is dropped, so new log lines land
  // in the temporary folder, and the registry is emptied before the modules are registered.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString() + "/state";
    std::filesystem::create_directories(root + "/bin");
    SetStateRoot(Utf8ToCString(root));
    Logger::DestroyInstance();  // the next log line goes under this root
    SetProgramVersionText(u"1.2.3");
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IBGTask, CBGTask>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    // Set before InitAllModules, so a module that looks at the connection while starting finds it
    // up.
    FakeRuvClient::Instance()->connected = 1;
    FakeUserSession::Instance()->connected = 1;
    InitAllModules();
    task = CBGTask::Instance();
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    // A reference into the session data module, so these assignments change what the running
    // modules read.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    login.UserName = u"alice";
    Server().CurrentServerAddr = u"127.0.0.1";
  }

  // Modules are stopped while they are still registered, and the logger goes last so that it is
  // there for lines written during the stop.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    Logger::DestroyInstance();
  }

  ServerInfo& Server() { return GetModule<IData_UserSession>()->GetServerInfo(); }

  // The condition is tested before any events run, so one that already holds returns true at once.
  // False means the time ran out; callers wrap it in ASSERT_TRUE.
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // Takes the full time by design, for tests which show that something does not happen.
  static void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // A message stanza as the XMPP client hands it to OnMsg.
  void Push(const std::string& from, const std::string& ns, const std::string& eventXml) {
    // The pieces are joined as plain text, so a single quote in the sender or namespace would
    // break the stanza.
    const std::string xml = "<message type='normal' from='" + from +
                            "' to='alice@example.org/uc'><wyEvent xmlns='" + ns + "'>" + eventXml +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    ASSERT_NE(doc.RootElement(), nullptr) << xml;
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    // Header, element and text are locals of this function, so the pointers handed to the handlers
    // are valid only until Push returns.
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every log file of the run, concatenated.
  std::string LogText() const {
    std::string all;
    std::error_code error;
    // With the error code overload a missing Log folder gives an empty loop and no exception.
    // Subfolders are not entered.
    for (const auto& e : std::filesystem::directory_iterator(root + "/Log", error)) {
      if (e.path().extension() == ".log") all += ReadFile(e.path().string());
    }
    return all;
  }

  // Deletes the folder when the fixture is destroyed, which is after TearDown has closed the log.
  QTemporaryDir dir;
  std::string root;
  CBGTask* task = nullptr;
  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
};
