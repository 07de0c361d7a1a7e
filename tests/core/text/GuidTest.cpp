#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/text/Guid.h"
#include "platform/base/TextConv.h"

namespace {

TEST(NewGuidString, IsUpperCaseDashedVersion4AndUnique) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = CStringToUtf8(NewGuidString());
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    EXPECT_TRUE(seen.insert(guid).second) << "repeated " << guid;
  }
}

TEST(NewGuidHex, Has32DigitsWithOnlyTheThirdGroupInLowerCase) {
  const std::regex form("[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}");
  bool sawLowerCase = false;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = NewGuidHex();
    ASSERT_EQ(guid.size(), 32u);
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    sawLowerCase |= guid.find_first_of("abcdef") != std::string::npos;
  }
  EXPECT_TRUE(sawLowerCase);
}

}  // namespace
