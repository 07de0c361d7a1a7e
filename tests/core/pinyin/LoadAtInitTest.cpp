// The table loads on a thread of its own from Init: conversions made at once, from
// several threads, wait for it and all find the readings.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/pinyin/CHz2Py.h"
#include "platform/base/TextConv.h"
#include "tests/core/pinyin/PinyinTestSupport.h"

namespace {

TEST(Hz2PyLoadAtInitTest, ConversionsRightAfterInit_FromSeveralThreads_FindTheReadings) {
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  CHz2Py module;
  module.Init();
  ExpectReadingsFromThreads(module);
  module.Uninit();
}

}  // namespace
