// What the program maps while its login dialog waits: neither the SIP and media stack,
// the web engine, the sound libraries nor Qt Network, which only calls, chats, sounds
// and downloads need.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

TEST(StartMappingsTest, AtTheLoginDialog_NoSipStackAndNoWebEngineAreMapped) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QDir(home.path()).mkpath("Documents");
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_DOCUMENTS_DIR", home.path() + "/Documents");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(ZALVO_PROGRAM, {});
  ASSERT_TRUE(program.waitForStarted(10000));
  // The single-instance lock is taken at start-up; the login dialog follows.
  QElapsedTimer timer;
  timer.start();
  const QString lock = home.path() + "/Documents/Zalvo/Dovra.lock";
  while (timer.elapsed() < 20000 && !QFile::exists(lock)) QThread::msleep(50);
  ASSERT_TRUE(QFile::exists(lock)) << program.readAll().toStdString();
  QThread::msleep(1500);
  ASSERT_EQ(program.state(), QProcess::Running);
  QFile maps(QString("/proc/%1/maps").arg(program.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const std::string mapped = maps.readAll().toStdString();
  EXPECT_EQ(mapped.find("liblinphone"), std::string::npos);
  EXPECT_EQ(mapped.find("libmediastreamer"), std::string::npos);
  EXPECT_EQ(mapped.find("libzalvo_sip"), std::string::npos);
  EXPECT_EQ(mapped.find("libQt6WebEngineCore"), std::string::npos);
  EXPECT_EQ(mapped.find("libQt6Multimedia"), std::string::npos);
  EXPECT_EQ(mapped.find("libpulse"), std::string::npos);
  EXPECT_EQ(mapped.find("libzalvo_audio"), std::string::npos);
  EXPECT_EQ(mapped.find("libQt6Network"), std::string::npos);
  EXPECT_EQ(mapped.find("libkrb5"), std::string::npos);
  EXPECT_NE(mapped.find("libQt6Widgets"), std::string::npos);  // the reading is right
  ASSERT_GT(program.processId(), 0);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  EXPECT_TRUE(program.waitForFinished(20000));
}

}  // namespace
