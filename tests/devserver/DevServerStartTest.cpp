// Starting the development server in a folder its own user cannot reach.
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

TEST(DevServerStartTest, DirUnderAFolderTheServerCannotEnter_SaysWhichFolder) {
  // Only root hands the folder to the server's own user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string locked = std::filesystem::temp_directory_path().string() + "/zalvo-locked-XXXXXX";
  ASSERT_NE(mkdtemp(locked.data()), nullptr);  // mode 0700, owned by root
  Poco::Pipe outPipe, errPipe;
  Poco::ProcessHandle handle = Poco::Process::launch(
      ZALVO_DEVSERVER_SCRIPT,
      {"start", "--json", "--dir", locked + "/inner", "--no-default-users", "--http-port", "0"},
      nullptr, &outPipe, &errPipe);
  Poco::PipeInputStream out(outPipe), err(errPipe);
  std::string outText, errText;
  Poco::StreamCopier::copyToString(out, outText);
  Poco::StreamCopier::copyToString(err, errText);
  const int code = handle.wait();
  std::error_code ignored;
  std::filesystem::remove_all(locked, ignored);
  EXPECT_NE(code, 0) << outText;
  EXPECT_NE(errText.find("cannot enter " + locked + " "), std::string::npos) << errText;
  EXPECT_EQ(errText.find("configuration file"), std::string::npos) << errText;
}

}  // namespace
