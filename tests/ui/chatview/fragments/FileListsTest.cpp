// The file list and the picture album: grouping of neighbours by month and by day, the
// function each file offers, escaped names and sizes above 4 GiB.
#include <gtest/gtest.h>

#include <map>

#include "core/log/InstallRoot.h"
#include "core/text/LocalDateTimes.h"
#include "platform/base/TextConv.h"
#include "ui/chatview/fragments/FileCards.h"
#include "ui/chatview/fragments/FileLists.h"
#include "ui/chatview/fragments/MessageHtml.h"

namespace {

std::string FileListsU(const CString& s) { return CStringToUtf8(s); }

// Counts matches that don't overlap, since each search resumes behind the previous match.
int Count(const CString& text, const CString& needle) {
  int n = 0;
  for (int at = text.Find(needle); at >= 0; at = text.Find(needle, at + needle.GetLength())) ++n;
  return n;
}

Poco::LocalDateTime At(int year, int month, int day, int hour = 10) {
  return Poco::LocalDateTime(year, month, day, hour, 0, 0);
}

// Makes one message with the given number of pictures. Their item ids are the message id with
// "-0", "-1" and so on, which the order checks look for in the markup.
ImMsg Picture(const CString& id, const Poco::LocalDateTime& when, int pictures = 1) {
  ImMsg m;
  m.Id = id;
  m.From = u"bob@h";
  m.SessionId = u"bob@h";
  m.DateTime = when;
  for (int i = 0; i < pictures; ++i) {
    m.CItems.push_back({{kAttrId, id + CString::Formatted(u"-%d", i)}, {kAttrType, kItemImage},
                        {kAttrName, u"p.png"}});
  }
  return m;
}

// Makes a message with one file item. The item id is the message id with "-f", so a transfer stage
// for message m has to be stored under "m-f".
ImMsg File(const CString& id, const Poco::LocalDateTime& when, const CString& name,
           const CString& size = u"2048", const CString& fileType = {}) {
  ImMsg m;
  m.Id = id;
  m.From = u"bob@h";
  m.SessionId = u"bob@h";
  m.DateTime = when;
  m.CItems.push_back({{kAttrId, id + u"-f"}, {kAttrType, kItemFile}, {kAttrText, name},
                      {kAttrSize, size}, {kAttrUrl, u"http://files/x"}, {kAttrFileType, fileType}});
  return m;
}

// Feeds the list code from two maps in place of stored values and transfers. The hooks are global
// and hold this fixture's pointer, hence the reset in TearDown.
class FileListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_SOURCE_DIR));
    // The item is ignored: values are found by message id and key alone, which is enough as the
    // file messages here have one item.
    GetMessageHtmlHooks().localInfo = [this](const ImMsg& m, const ImMsgItem&, const CString& key) {
      auto it = info.find(FileListsU(m.Id) + "/" + FileListsU(key));
      return it == info.end() ? CString() : it->second;
    };
    GetFileListHooks().transferStage = [this](const CString& itemId) {
      auto it = stages.find(FileListsU(itemId));
      // -1 stands for no transfer, so it can't be mixed up with a real stage, including 0.
      return it == stages.end() ? -1 : it->second;
    };
  }
  void TearDown() override {
    GetMessageHtmlHooks() = MessageHtmlHooks();
    GetFileListHooks() = FileListHooks();
  }

  std::map<std::string, CString> info;  // "msgid/key" -> value
  std::map<std::string, int> stages;    // item id -> transfer stage
};

TEST_F(FileListsTest, Album_GroupsNeighboursByDay_EachGroupEndsWithTheEmptyItem) {
  // Just neighbours of the same day are joined: a and b share a group, c starts the next, and d
  // opens a second group for 2026-03-03 instead of going back to the first. The file message adds
  // nothing.
  const std::vector<ImMsg> messages = {
      Picture(u"a", At(2026, 3, 3)), Picture(u"b", At(2026, 3, 3, 18), 2),
      Picture(u"c", At(2026, 3, 4)), Picture(u"d", At(2026, 3, 3)),
      File(u"e", At(2026, 3, 3), u"doc.pdf")};  // no picture: no entry
  const CString html = BuildImageListHtml(messages);
  EXPECT_EQ(Count(html, u"class=\"div_img_show\""), 3);
  EXPECT_EQ(Count(html, u"<span>2026-03-03</span>"), 2);
  EXPECT_EQ(Count(html, u"<span>2026-03-04</span>"), 1);
  // Five pictures from four messages: 1 + 2 + 1 + 1.
  EXPECT_EQ(Count(html, u"imgDbClickLi(this);"), 5);
  EXPECT_EQ(Count(html, u"<li style=\"width:0px;height:0px;\"><img style=\"width:0px;height:0px;\"/></li></ul>"), 3);
  // In the order given: a, b (two pictures), then c, then d.
  EXPECT_LT(html.Find(u"a-0"), html.Find(u"b-1"));
  EXPECT_LT(html.Find(u"b-1"), html.Find(u"c-0"));
  EXPECT_LT(html.Find(u"c-0"), html.Find(u"d-0"));
  EXPECT_EQ(FileListsU(ImageListEntry(File(u"x", At(2026, 1, 1), u"a.txt")).first), "");
}

TEST_F(FileListsTest, FileList_GroupsNeighboursByMonth_NothingWhenNoEntry) {
  // The months run March, March, April, March. As neighbours alone are joined, that makes three
  // groups, two of them with the March heading.
  const std::vector<ImMsg> messages = {
      File(u"a", At(2026, 3, 3), u"a.pdf"), File(u"b", At(2026, 3, 30), u"b.pdf"),
      File(u"c", At(2026, 4, 1), u"c.pdf"), File(u"d", At(2026, 3, 5), u"d.pdf")};
  CString html;
  BuildFileListHtml(messages, html);
  EXPECT_EQ(Count(html, u"<span class=\"span_file_month\">2026年03月</span>"), 2);
  EXPECT_EQ(Count(html, u"<span class=\"span_file_month\">2026年04月</span>"), 1);
  EXPECT_EQ(Count(html, u"<ul class=\"menu-two\">"), 3);
  // Position 0 means that the markup begins with this wrapper, not merely that it contains it.
  EXPECT_EQ(html.Find(u"<div class=\"div_file_manage\"><ul class=\"menu-one\">"), 0);
  EXPECT_EQ(Count(html, u"class=\"div_file_container\""), 4);

  // An online file not received, and a refused one: no entry, and the text stays as it was.
  info["o/Result"] = u"";
  // Both messages give no entry, for different reasons: the online file has no Success, and the
  // other was refused. With no entry at all, the output text must not even be emptied.
  info["r/Result"] = u"Refuse";
  CString untouched = u"before";
  BuildFileListHtml({File(u"o", At(2026, 3, 3), u"o.bin", u"1", u"Online"),
                     File(u"r", At(2026, 3, 3), u"r.bin")},
                    untouched);
  EXPECT_EQ(FileListsU(untouched), "before");
  BuildFileListHtml({}, untouched);
  EXPECT_EQ(FileListsU(untouched), "before");
}

TEST_F(FileListsTest, FileEntry_FunctionByOriginResultAndTransferStage) {
  struct Case {
    const char* name;
    std::map<std::string, CString> info;
    int stage;  // -1: no transfer
    CString fileType;
    CString isAvailable;
    const char* expect;  // the function class, "remove", or "" for no entry
  };
  // Read the rows as an order of choice: the online type and LocalSend have their own rules,
  // otherwise a running transfer's stage decides, then the stored result, and last the
  // availability. Among the stages, 1 offers save, 6 pause and 7 restart, while 8 gives no entry.
  const Case cases[] = {
      {"online received", {{"m/Result", u"Success"}}, -1, u"Online", u"", "div_file_func_img_open"},
      {"online not received", {}, -1, u"Online", u"", ""},
      {"sent, done", {{"m/LocalSend", u"True"}, {"m/Result", u"Success"}}, -1, u"", u"", "div_file_func_img_open"},
      {"sent, running", {{"m/LocalSend", u"True"}}, -1, u"", u"", "div_file_func_img_save"},
      {"sent, cancelled", {{"m/LocalSend", u"True"}, {"m/Result", u"Cancel"}}, -1, u"", u"", ""},
      {"waiting", {}, 1, u"", u"", "div_file_func_img_save"},
      {"downloading", {}, 6, u"", u"", "div_file_func_img_pause"},
      {"stopped", {}, 7, u"", u"", "div_file_func_img_restart"},
      {"other stage", {}, 8, u"", u"", ""},
      {"received", {{"m/Result", u"Success"}}, -1, u"", u"", "div_file_func_img_open"},
      {"refused", {{"m/Result", u"Refuse"}}, -1, u"", u"", ""},
      {"gone from the server", {}, -1, u"", u"False", "remove"},
      {"offered", {}, -1, u"", u"True", "div_file_func_img_save"},
  };
  for (const Case& c : cases) {
    // The whole map is replaced, so no value of the previous case remains.
    info = c.info;
    stages.clear();
    // For -1 nothing is stored, and the hook then reports no transfer by itself.
    if (c.stage >= 0) stages["m-f"] = c.stage;
    ImMsg m = File(u"m", At(2026, 5, 6), u"report.pdf", u"10", c.fileType);
    m.CItems[0][kAttrIsAvailable] = c.isAvailable;
    const CString html = FileListEntryHtml(m);
    const std::string expect = c.expect;
    if (expect.empty()) {
      EXPECT_TRUE(html.IsEmpty()) << c.name;
    } else if (expect == "remove") {
      EXPECT_GE(html.Find(u"div_file_func_remove"), 0) << c.name;
      // A file gone from the server is still listed, but without a click handler.
      EXPECT_LT(html.Find(u"fileManageClick"), 0) << c.name;
    } else {
      EXPECT_GE(html.Find(Utf8ToCString("<div class=\"" + expect + "\"></div>")), 0) << c.name;
      EXPECT_GE(html.Find(u"<div class=\"div_file_time\">2026-05-06</div>"), 0) << c.name;
    }
  }
}

TEST_F(FileListsTest, HostileNamesAreText_LargeSizesShowInGigabytes) {
  info["m/Result"] = u"Success";
  // One name joins a tag, both kinds of quote, a relative path and a line break, so the checks
  // below cover text and attribute positions in one entry.
  const CString name = u"<img src=x onerror=alert(1)>\"'../../x\r\n.pdf";
  const CString html = FileListEntryHtml(File(u"m", At(2026, 5, 6), name, u"6442450944"));
  EXPECT_LT(html.Find(u"<img src=x"), 0);
  EXPECT_GE(html.Find(u"&lt;img"), 0);
  EXPECT_LT(html.Find(u"\"'../"), 0);
  // The list puts a non-breaking space between number and unit, unlike the plain space that
  // FormatFileSize returns.
  EXPECT_GE(html.Find(u"<div class=\"div_file_size\">6.00&nbsp;GB</div>"), 0);
  ImMsg quoted = File(u"q\"><script>", At(2026, 5, 6), u"a.txt");
  // The key uses the raw id, because the hook gets the message before any escaping. Success is
  // stored so that an entry is built; an empty result would pass the check below without testing
  // the id.
  info["q\"><script>/Result"] = u"Success";
  EXPECT_LT(FileListEntryHtml(quoted).Find(u"<script>"), 0);

  struct SizeCase {
    int64_t size;
    const char* text;
  };
  // Covers both sides of the unit steps and two sizes beyond 32 bits, since the list's size column
  // depends on the same formatting.
  for (const SizeCase& c : {SizeCase{1023, "1023 B"}, SizeCase{1024, "1.00 KB"},
                            SizeCase{1048576, "1024.00 KB"}, SizeCase{1048577, "1.00 MB"},
                            SizeCase{1073741824, "1.00 GB"}, SizeCase{5LL * 1024 * 1024 * 1024, "5.00 GB"},
                            SizeCase{(4LL << 30) + 1, "4.00 GB"}}) {
    EXPECT_EQ(FileListsU(FormatFileSize(c.size)), c.text) << c.size;
  }
}

}  // namespace
