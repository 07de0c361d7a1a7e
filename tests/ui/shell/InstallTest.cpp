// The install root as `cmake --install` lays it out from this build: the program's
// files, its binaries without debug information, and nothing the program does not use.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <string>

namespace {

std::string RunTool(const QString& program, const QStringList& args, int* code = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(5000);
    if (code) *code = -1;
    return "did not finish";
  }
  if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAll().toStdString();
}

TEST(InstallTest, InstallRoot_HoldsTheProgramStrippedAndOnlyWhatItUses) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  int code = 0;
  const std::string log =
      RunTool(ZALVO_CMAKE, {"--install", ZALVO_BUILD_DIR, "--prefix", prefix.path()}, &code);
  ASSERT_EQ(code, 0) << log;
  const QDir root(prefix.path());

  for (const char* file : {"bin/zalvo", "bin/Zalvo.dui", "bin/Zalvo.skn", "lib/libzalvo_webengine.so", "lib/libzalvo_audio.so",
                           "lib/libzalvo_download.so",
                           "lib/libtelvano.so.1", "language/stringResource.ini", "accounts/msg.wav", "accounts/key.wav",
                           "res/editor.html", "res/image/imageerror.png", "res/smiley/base/baseConfig.ini",
                           "UnicodeEnc/unicode.dat", "share/applications/zalvo.desktop"}) {
    EXPECT_TRUE(QFileInfo::exists(root.filePath(file))) << file << " is not installed";
  }
  // The emoticons' drawing script and its notes are sources, not the program's files.
  for (const char* file : {"res/smiley/make_smileys.py", "res/smiley/README.md"}) {
    EXPECT_FALSE(QFileInfo::exists(root.filePath(file))) << file << " is installed";
  }
  for (const char* binary : {"bin/zalvo", "lib/libzalvo_webengine.so", "lib/libtelvano.so.1"}) {
    const std::string sections = RunTool("readelf", {"-S", "-W", root.filePath(binary)}, &code);
    ASSERT_EQ(code, 0) << sections;
    EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << binary << " keeps its debug information";
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << binary << " keeps its symbol table";
  }
  // The installed program still starts: its help needs no display.
  const std::string help = RunTool(root.filePath("bin/zalvo"), {"--help"}, &code);
  EXPECT_EQ(code, 0) << help;
  EXPECT_NE(help.find("--user"), std::string::npos) << help;
}

}  // namespace
