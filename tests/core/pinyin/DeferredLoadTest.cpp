// A start that shows its window first defers the table's parsing: the conversions find
// the readings whether they come before StartLoading (from several threads), after it,
// or without it at all; StartLoading once the module is gone does nothing.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/pinyin/CHz2Py.h"
#include "platform/base/TextConv.h"
#include "tests/core/pinyin/PinyinTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

enum class Start { kNever, kBeforeConversions, kAfterConversions };

class Hz2PyDeferredLoadTest : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
    CHz2Py::DeferLoading();
  }
  void TearDown() override { CHz2Py::DeferLoading(false); }
};

TEST_P(Hz2PyDeferredLoadTest, Conversions_FindTheReadings) {
  CHz2Py module;
  module.Init();
  if (GetParam() == Start::kBeforeConversions) CHz2Py::StartLoading();
  ExpectReadingsFromThreads(module, [this] {
    if (GetParam() == Start::kAfterConversions) CHz2Py::StartLoading();
  });
  module.Uninit();
  CHz2Py::StartLoading();  // the module is gone: nothing starts
}

// A deferred start holds the file's text no sooner than the parsing: the table read is
// the one the file has when the parsing starts.
TEST(Hz2PyDeferredReadTest, DeferredInit_ReadsTheFileWhenParsing) {
  PinyinRoot root;
  root.WriteTable({{u'张', "zhang1"}});
  CHz2Py::DeferLoading();
  CHz2Py module;
  module.Init();
  CHz2Py::DeferLoading(false);
  root.WriteTable({{u'张', "chang2"}});
  CHz2Py::StartLoading();
  std::vector<CString> full, initials;
  module.CharToPinyin(u'张', full, initials, 0);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(CStringToUtf8(full[0]), "chang");
  module.Uninit();
}

INSTANTIATE_TEST_SUITE_P(Starts, Hz2PyDeferredLoadTest,
                         ::testing::Values(Start::kNever, Start::kBeforeConversions,
                                           Start::kAfterConversions),
                         CaseName());

}  // namespace
