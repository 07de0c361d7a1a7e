/*
 * Checks the form of generated GUID texts and that ids do not repeat, within one process or across
 * a fork. The two format tests draw a thousand ids in a loop, so that random digits get many
 * chances to break the pattern. In the fork test the child sends its ids through a pipe, and the
 * parent compares them with the ids it draws afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The pattern also accepts a third group made of digits alone, so a letter has to turn up at
    // least once to prove the lower case.
    sawLowerCase |= guid.find_first_of("abcdef") != std::string::npos;
  }
  EXPECT_TRUE(sawLowerCase);
}

// Ids are drawn from random bytes taken ahead: a forked child draws fresh ones, not the
// ids its parent hands out next.
TEST(NewGuidString, ForkedChildDoesNotRepeatItsParentsNextIds) {
  ASSERT_FALSE(NewGuidString().IsEmpty());  // the parent holds bytes for its next ids
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string ids;
    for (int i = 0; i < 8; ++i) ids += CStringToUtf8(NewGuidString()) + "\n";
    const bool written = write(fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    // _exit skips the exit handlers and stream buffers the child inherited from the test runner.
    _exit(written ? 0 : 1);
  }
  // While the parent still holds a write end, read never reports end of file and the loop below
  // would hang.
  close(fds[1]);
  std::string childIds;
  char buffer[512];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) childIds.append(buffer, got);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One id is 36 characters plus the line feed, hence 37.
  ASSERT_EQ(childIds.size(), 8u * 37);
  for (int i = 0; i < 8; ++i) {
    const std::string mine = CStringToUtf8(NewGuidString());
    EXPECT_EQ(childIds.find(mine), std::string::npos) << "the child drew " << mine << " too";
  }
}

}  // namespace
