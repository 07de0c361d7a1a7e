/*
 * Checks small helpers for list splitting, image types, temporary media paths, server time and
 * sender checks. Most are plain functions of their arguments. The short form of MakeMediaTempPath
 * and GetServerNow also read the installed session record source, so their tests create a
 * FakeSession first and fill its records before the call.
 */
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/records/SessionRecords.h"
#include "tests/support/CaseName.h"

namespace {

// Installs itself on construction and clears the source on destruction, so the source does not
// outlast the object. The getters return references to the public members, so a test can change a
// record after installing it.
class FakeSession : public SessionRecordSource {
 public:
  FakeSession() { SetSessionRecordSource(this); }
  ~FakeSession() override { SetSessionRecordSource(nullptr); }
  const LoginInfo& GetLoginInfo() override { return login; }
  const ServerInfo& GetServerInfo() override { return server; }
  LoginInfo login;
  ServerInfo server;
};

TEST(SplitCommaLists, DropsEmptyPieces) {
  // Both lists start with an old entry to show that they are replaced and not appended to. In
  // "x@d,,y@d," the piece between the two commas and the one after the last comma are empty, which
  // leaves two entries.
  std::vector<CString> a = {u"old"}, b = {u"old"};
  SplitCommaLists(u"x@d,,y@d,", u",r@d", a, b);
  EXPECT_EQ(a, (std::vector<CString>{u"x@d", u"y@d"}));
  EXPECT_EQ(b, (std::vector<CString>{u"r@d"}));
  SplitCommaLists(u"", u",", a, b);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
}

TEST(BoolToText, Values) {
  EXPECT_EQ(BoolToText(1), u"true");
  EXPECT_EQ(BoolToText(7), u"true");
  EXPECT_EQ(BoolToText(0), u"false");
}

struct MimeCase {
  const char16_t* name;
  const char16_t* mime;
};

class GetImageMimeTypeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(GetImageMimeTypeTest, ExtensionAsWritten) {
  EXPECT_EQ(GetImageMimeType(GetParam().name), GetParam().mime);
}

// The extension is whatever follows the last dot of the file name, with its case kept, so
// Photo.JPG gives image/JPG. A dot in a folder name, as in my.pics/photo, does not count. A
// trailing dot still counts as an extension and gives image/ with nothing after it.
INSTANTIATE_TEST_SUITE_P(Cases, GetImageMimeTypeTest,
                         ::testing::Values(MimeCase{u"photo.png", u"image/png"},
                                           MimeCase{u"/home/u/pics/Photo.JPG", u"image/JPG"},
                                           MimeCase{u"a.tar.gz", u"image/gz"},
                                           MimeCase{u"/home/u/my.pics/photo",
                                                    u"application/octet-stream"},
                                           MimeCase{u"noext", u"application/octet-stream"},
                                           MimeCase{u"trailing.", u"image/"}),
                         CaseName());

TEST(MakeMediaTempPath, FoldersByItemType) {
  // The account folder is joined as it stands, so it must end in a slash. The GUID replaces the
  // file's own name and just the extension survives.
  EXPECT_EQ(MakeMediaTempPath(u"Image", u"a.png", u"/acc/u#d/", u"G-1"),
            u"/acc/u#d/temp/Imgtemp/G-1.png");
  EXPECT_EQ(MakeMediaTempPath(u"Voice", u"clip.amr", u"/acc/u#d/", u"G-2"),
            u"/acc/u#d/temp/Voicetemp/G-2.amr");
  // Without an extension the dot is still written, giving "G.".
  EXPECT_EQ(MakeMediaTempPath(u"Image", u"noext", u"/acc/", u"G"), u"/acc/temp/Imgtemp/G.");
  EXPECT_EQ(MakeMediaTempPath(u"Image", u"x.tar.gz", u"/acc/", u"G"), u"/acc/temp/Imgtemp/G.gz");
  // An item type without a temp folder, such as File, gives an empty path, so callers have to
  // check for that.
  EXPECT_TRUE(MakeMediaTempPath(u"File", u"a.png", u"/acc/", u"G").IsEmpty());
  EXPECT_TRUE(MakeMediaTempPath(u"File", u"a.png").IsEmpty());
}

TEST(MakeMediaTempPath, UsesUserFolderAndNewGuid) {
  FakeSession session;
  session.login.UserDir = u"/data/accounts/u#d/";
  CString a = MakeMediaTempPath(u"Image", u"pic.jpg");
  CString b = MakeMediaTempPath(u"Image", u"pic.jpg");
  const CString prefix = u"/data/accounts/u#d/temp/Imgtemp/";
  ASSERT_EQ(a.Left(prefix.GetLength()), prefix);
  EXPECT_EQ(a.GetLength(), prefix.GetLength() + 36 + 4);  // GUID text + ".jpg"
  EXPECT_EQ(a.Right(4), u".jpg");
  EXPECT_NE(a, b);
}

TEST(GetServerNow, AddsServerOffset) {
  FakeSession session;
  session.server.ServerTimeOffset = Poco::Timespan(3600, 0);
  Poco::LocalDateTime before;
  Poco::LocalDateTime serverNow = GetServerNow();
  Poco::LocalDateTime after;
  // The clock moves between calls, so the result is bracketed: at least one hour past before and
  // at most one hour past after. The differences are in microseconds, 3,600,000,000 for the hour.
  EXPECT_GE(serverNow.timestamp() - before.timestamp(),
            Poco::Timespan(3600, 0).totalMicroseconds());
  EXPECT_LE(serverNow.timestamp() - after.timestamp(), Poco::Timespan(3600, 0).totalMicroseconds());
}

}  // namespace

namespace {

TEST(IsFromOwnService, OnlyTheOwnServiceOrServer) {
  // The sender must equal service, dot and domain in full, ignoring case and resource. A prefix
  // match would let wymessage.d.example.evil through. The flag also admits the bare domain, but
  // not a user at it.
  const struct {
    const char16_t* from;
    bool allowDomain;
    bool expected;
  } cases[] = {
      {u"wymessage.d.example", false, true},
      {u"WYMessage.D.Example/res", false, true},
      {u"d.example", true, true},
      {u"d.example", false, false},
      {u"mallory@d.example/uc", true, false},
      {u"wymessage.d.example.evil", true, false},
      {u"wyutils.d.example", true, false},
      {u"", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsFromOwnService(c.from, u"d.example", u"wymessage", c.allowDomain), c.expected)
        << CStringToUtf8(CString(c.from));
  // With an empty domain the expected name would be "wymessage.", which this sender equals, so the
  // empty domain has to be refused separately.
  EXPECT_FALSE(IsFromOwnService(u"wymessage.", u"", u"wymessage", true));  // not logged in
}

}  // namespace
