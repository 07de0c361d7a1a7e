/*
 * Drives the application object through start, exit request and a second start, each test under a
 * temporary HOME. The fixture empties the module registry, StartApp starts the app and connects a
 * probe that counts the exit signals. An exit request first asks the probe, which may veto, then
 * fires OnExit and waits in the exit graph until both exit events have arrived; then OnExitReady
 * fires and the main dialog's callback gets 1. The last fixture test runs this program again as a
 * child process, because the second start has to come from another process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

#include "core/app/CMyApp.h"
#include "core/module/ModuleRegistry.h"

namespace {

struct ExitProbe {
  IApp* app = nullptr;
  bool veto = false;
  // ended stays -1 until the main dialog's callback runs, so a dialog that was never ended differs
  // from any result the tests expect.
  int requests = 0, exits = 0, ready = 0, ended = -1;
  std::vector<int> reportOnExit;
  void OnRequest(int32_t* flag) {
    ++requests;
    // A non-zero flag stops the exit before OnExit fires and before the exit graph starts.
    if (veto) *flag = 1;
  }
  void OnExit() {
    ++exits;
    // Reports the events while RequestExit is still on the stack, as a module that stops at once
    // would.
    for (int e : reportOnExit) app->EventDone(e);
  }
  void OnReady() { ++ready; }
};

class CMyAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    oldHome = getenv("HOME") ? getenv("HOME") : "";
    // Must come before Start, which builds the data folders below HOME.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
  }
  void TearDown() override {
    // Existing is null when a test made no app. The app goes before the registry is emptied and
    // before HOME changes back.
    if (CMyApp::Existing()) CMyApp::Existing()->Release();
    ModuleRegistry::ResetForTests();
    setenv("HOME", oldHome.c_str(), 1);
  }
  CMyApp* StartApp() {
    CMyApp* app = CMyApp::Instance();
    // EXPECT, since gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns a pointer.
    EXPECT_EQ(app->Start(), 1);
    probe.app = app;
    app->OnExitRequest.Connect(MakeDelegate(&probe, &ExitProbe::OnRequest));
    app->OnExit.Connect(MakeDelegate(&probe, &ExitProbe::OnExit));
    app->OnExitReady.Connect(MakeDelegate(&probe, &ExitProbe::OnReady));
    app->SetMainDialog([this](int r) { probe.ended = r; });
    return app;
  }
  QTemporaryDir home;
  std::string oldHome;
  ExitProbe probe;
};

TEST_F(CMyAppTest, Start_SetsFoldersAndRegistersItself) {
  CMyApp* app = StartApp();
  const CString* paths = app->GetPaths();
  const CString root = CString(reinterpret_cast<const char16_t*>(home.path().utf16()));
  EXPECT_EQ(paths[kPathDataRoot], root + u"/Documents/Zalvo/");
  EXPECT_EQ(paths[kPathAccounts], root + u"/Documents/Zalvo/accounts/");
  // The length is tested first, so an empty path fails here instead of being indexed at -1.
  EXPECT_TRUE(paths[kPathAppFolder].GetLength() > 0 &&
              paths[kPathAppFolder][paths[kPathAppFolder].GetLength() - 1] == u'/');
  EXPECT_EQ(paths[kPathStringTable], paths[kPathAppFolder] + u"language/stringResource.ini");
  EXPECT_EQ(paths[kPathSmiley], paths[kPathAppFolder] + u"smiley/");
  // Start has to make the folder on disk, beyond filling in the path table.
  EXPECT_TRUE(QDir(home.path() + "/Documents/Zalvo/accounts").exists());
  EXPECT_EQ(GetModule<IApp>(), static_cast<IApp*>(app));
}

TEST_F(CMyAppTest, RequestExit_VetoKeepsGraphIdle) {
  CMyApp* app = StartApp();
  probe.veto = true;
  app->RequestExit();
  EXPECT_EQ(probe.requests, 1);
  EXPECT_EQ(probe.exits, 0);
  EXPECT_FALSE(app->ExitGraph().IsRunning());
}

TEST_F(CMyAppTest, RequestExit_EndsDialogWhenBothEventsArrive) {
  CMyApp* app = StartApp();
  app->RequestExit();
  EXPECT_EQ(probe.exits, 1);
  EXPECT_TRUE(app->ExitGraph().IsRunning());
  // One of the two events is not enough: nothing is ready yet.
  app->EventDone(kExitEventSessionLoggedOut);
  EXPECT_EQ(probe.ready, 0);
  // A second request while waiting fires both signals again and keeps waiting.
  app->RequestExit();
  EXPECT_EQ(probe.requests, 2);
  EXPECT_EQ(probe.exits, 2);
  // The log-out reported before the second request still counts. If that request had cleared it,
  // this event alone would leave ready at 0.
  app->EventDone(kExitEventCallModuleStopped);
  EXPECT_EQ(probe.ready, 1);
  EXPECT_EQ(probe.ended, 1);
}

TEST_F(CMyAppTest, RequestExit_EventsDuringOnExitRunJobInside) {
  CMyApp* app = StartApp();
  // Both events arrive inside OnExit, so the graph must already accept events when OnExit fires.
  // By the time RequestExit returns, the exit is complete and the graph idle.
  probe.reportOnExit = {10, 11};
  app->RequestExit();
  EXPECT_EQ(probe.ready, 1);
  EXPECT_FALSE(app->ExitGraph().IsRunning());
}

TEST_F(CMyAppTest, Start_SecondInstanceReturnsZeroAndRegistersNothing) {
  StartApp();
  // A second process with the same HOME must find the first one running.
  QProcess second;
  // The filter picks the child test alone; gtest leaves out tests named DISABLED_ unless the
  // second flag is given.
  QStringList args{"--gtest_filter=CMyAppChild.DISABLED_SecondStart",
                   "--gtest_also_run_disabled_tests"};
  // The child writes what it saw here: a child that runs no test writes nothing.
  const QString report = home.filePath("second-start.txt");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("ZALVO_CHILD_REPORT", report);
  second.setProcessEnvironment(env);
  second.start(QCoreApplication::applicationFilePath(), args);
  ASSERT_TRUE(second.waitForStarted());
  // The first instance serves the socket from its event loop while the child runs.
  while (!second.waitForFinished(20)) QCoreApplication::processEvents();
  const std::string output = second.readAllStandardOutput().toStdString();
  EXPECT_EQ(second.exitCode(), 0) << output;
  // Exit code 0 does not prove that the child's test ran, so the file's presence and its exact
  // text decide.
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the child ran no test:\n" << output;
  EXPECT_EQ(file.readAll().toStdString(), "start=0 modules=0") << output;
}

// Runs only in the child process started above, which reports what it saw.
TEST(CMyAppChild, DISABLED_SecondStart) {
  const char* report = getenv("ZALVO_CHILD_REPORT");
  if (!report) GTEST_SKIP();
  // Starts the count from zero, so a module counted below can only have been registered by Start.
  ModuleRegistry::ResetForTests();
  CMyApp* app = CMyApp::Instance();
  const int started = app->Start();
  const int modules = ModuleRegistry::Count();
  // EXPECT lets the test go on after a mismatch, so the parent still gets the report with the
  // actual values.
  EXPECT_EQ(started, 0);
  EXPECT_EQ(modules, 0);
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QString("start=%1 modules=%2").arg(started).arg(modules).toUtf8());
}

}  // namespace
