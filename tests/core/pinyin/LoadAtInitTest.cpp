// The table loads on a thread of its own from Init: conversions made at once, from
// several threads, wait for it and all find the readings.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/pinyin/CHz2Py.h"
#include "platform/base/TextConv.h"

namespace {

TEST(Hz2PyLoadAtInitTest, ConversionsRightAfterInit_FromSeveralThreads_FindTheReadings) {
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  CHz2Py module;
  module.Init();
  std::vector<std::vector<CString>> found(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&module, &found, i] {
      std::vector<CString> initials;
      module.TextToPinyin(u"张三", found[i], initials, 0);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<CString>& full : found) {
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(CStringToUtf8(full[0]), "zhang san");
  }
  std::vector<CString> full, initials;
  module.CharToPinyin(u'李', full, initials, 0);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(CStringToUtf8(full[0]), "li");
  module.Uninit();
}

}  // namespace
