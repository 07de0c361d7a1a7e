/*
 * Checks the server file records: the kind each type reports, how a status text becomes a number,
 * when a file counts as available, and what is copied between different types. Calls through the
 * base type must still follow the rules of the actual type.
 */
#include <gtest/gtest.h>

#include <memory>

#include "session/records/ServerFile.h"

namespace {

TEST(ServerFile, KindsAndDefaults) {
  EXPECT_EQ(ServerFile().GetKind(), 0);
  EXPECT_EQ(OfflineFile().GetKind(), 2);
  EXPECT_EQ(OnlineFile().GetKind(), 3);
  EXPECT_EQ(ChatRoomFile().GetKind(), 4);
  EXPECT_EQ(SessionFile().GetKind(), 5);
  ServerFile f;
  EXPECT_EQ(f.Available, 1);
  EXPECT_EQ(f.Size, 0);
  EXPECT_TRUE(f.IsAvailable());
  f.Available = 0;
  EXPECT_FALSE(f.IsAvailable());
}

TEST(OfflineFile, StatusFromText) {
  EXPECT_EQ(OfflineFile::StatusFromText(u"active"), 1);
  EXPECT_EQ(OfflineFile::StatusFromText(u"dead"), 2);
  EXPECT_EQ(OfflineFile::StatusFromText(u"received"), 4);
  EXPECT_EQ(OfflineFile::StatusFromText(u"refused"), 8);
  EXPECT_EQ(OfflineFile::StatusFromText(u"ignore"), 16);
  // The match is case-sensitive, and a text that is not known, the empty one included, gives the
  // same value as "dead".
  EXPECT_EQ(OfflineFile::StatusFromText(u"Active"), 2);
  EXPECT_EQ(OfflineFile::StatusFromText(u"gone"), 2);
  EXPECT_EQ(OfflineFile::StatusFromText(u""), 2);
}

TEST(OfflineFile, IsAvailableFollowsStatusNotFlag) {
  std::unique_ptr<ServerFile> file = std::make_unique<OfflineFile>();
  auto* offline = static_cast<OfflineFile*>(file.get());
  offline->Status = OfflineFile::kDead;
  // Available still has its default of 1 here, so only Status can make this false. The second half
  // turns it round: Available is 0, yet a received file is available.
  EXPECT_FALSE(file->IsAvailable());
  offline->Status = OfflineFile::kReceived;
  offline->Available = 0;
  EXPECT_TRUE(file->IsAvailable());
}

TEST(ServerFile, CopyTo_CopiesBaseFieldsOnly) {
  OfflineFile from;
  from.Id = u"f1";
  from.Name = u"报告.pdf";
  from.Url = u"http://h/f1";
  from.Digest = u"ABC";
  from.Available = 0;
  // Larger than 4294967295, so a copy through a 32-bit size would be noticed.
  from.Size = 5'000'000'000LL;
  from.Status = OfflineFile::kRefused;
  from.From = u"a@d";
  ChatRoomFile to;
  to.From = u"keep@d";
  from.CopyTo(&to);
  EXPECT_EQ(to.Id, u"f1");
  EXPECT_EQ(to.Name, u"报告.pdf");
  EXPECT_EQ(to.Url, u"http://h/f1");
  EXPECT_EQ(to.Digest, u"ABC");
  EXPECT_EQ(to.Available, 0);
  EXPECT_EQ(to.Size, 5'000'000'000LL);
  EXPECT_EQ(to.CreateTime.timestamp(), from.CreateTime.timestamp());
  // From is declared by the derived types and not by the base, so the target keeps its own value.
  EXPECT_EQ(to.From, u"keep@d");
  from.CopyTo(nullptr);  // nothing happens
}

}  // namespace
