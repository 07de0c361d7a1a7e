// The call history file on a real file in a temporary folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "platform/base/TextConv.h"
#include "telephony/call/CallHistoryFile.h"
#include "tests/support/CaseName.h"

namespace {

class CallHistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = Utf8ToCString(dir_.filePath("RecordHisrtory.xml").toStdString());
  }
  void Write(const std::string& text) {
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before a test goes on to load it.
    std::ofstream(dir_.filePath("RecordHisrtory.xml").toStdString()) << text;
  }
  std::string Read() {
    std::ifstream in(dir_.filePath("RecordHisrtory.xml").toStdString());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Builds the text of one record element with the record's own Format, so the load test does not
  // depend on a hand-written copy of that format.
  static std::string Record(const char* number) {
    CallRecordOld r(u"", Utf8ToCString(number), 0, false);
    return CStringToUtf8(r.Format());
  }
  std::vector<CString> Numbers(RecordHistory<CallRecordOld>& list) {
    std::vector<CString> out;
    for (const auto& r : list.Records()) out.push_back(r->telNumber);
    return out;
  }

  QTemporaryDir dir_;
  CString path_;
};

TEST_F(CallHistoryFileTest, Save_KeepsTheTwentyNewestNewestFirst) {
  RecordHistory<CallRecordOld> list;
  // Saves after each call, as numbers 0 to 24 arrive. Twenty remain, in the list itself as well as
  // in the file: 24 at the front down to 5 at the back, with sortNum running from 0 to 19.
  for (int i = 0; i < 25; ++i) {
    list.Prepend(std::make_unique<CallRecordOld>(u"", CString::Formatted(u"%d", i), 2, true));
    ASSERT_TRUE(CallHistoryFile::Save(list, path_));
  }
  EXPECT_EQ(list.Count(), 20);
  const std::string text = Read();
  EXPECT_NE(text.find("<records type=\"callRcdHis\" count=\"20\">"), std::string::npos);
  EXPECT_NE(text.find("sortNum=\"19\""), std::string::npos);
  EXPECT_EQ(text.find("sortNum=\"20\""), std::string::npos);
  RecordHistory<CallRecordOld> loaded;
  ASSERT_TRUE(CallHistoryFile::Load(loaded, path_));
  ASSERT_EQ(loaded.Count(), 20);
  EXPECT_EQ(Numbers(loaded).front(), u"24");
  EXPECT_EQ(Numbers(loaded).back(), u"5");
}

TEST_F(CallHistoryFileTest, Load_OrdersBySortNumAndSkipsOutOfRange) {
  // The formatted record is stored as text inside a record element. Its angle brackets must be
  // escaped, or the parser would take them for child elements; line breaks are written as
  // character references.
  auto escaped = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '\n')
        out += "&#x0A;";
      else
        out += c;
    }
    return out;
  };
  // The records stand in the file as 2, 0, 30, 1. Loading has to sort them by sortNum and drop
  // number 30, which leaves zero, one, two although count says 4.
  Write(
      "<root><records type=\"callRcdHis\" count=\"4\">"
      "<record sortNum=\"2\">" +
      escaped(Record("two")) +
      "</record>"
      "<record sortNum=\"0\">" +
      escaped(Record("zero")) +
      "</record>"
      "<record sortNum=\"30\">" +
      escaped(Record("thirty")) +
      "</record>"
      "<record sortNum=\"1\">" +
      escaped(Record("one")) +
      "</record>"
      "</records></root>");
  RecordHistory<CallRecordOld> list;
  ASSERT_TRUE(CallHistoryFile::Load(list, path_));
  EXPECT_EQ(Numbers(list), (std::vector<CString>{u"zero", u"one", u"two"}));
}

struct BadFile {
  const char* text;
};

// Takes the folder and the Write helper from the base fixture and adds the parameter, so these
// cases run against a real path too.
class CallHistoryFileBad : public CallHistoryFileTest,
                           public ::testing::WithParamInterface<BadFile> {};

TEST_P(CallHistoryFileBad, Load_ReportsFalseAndLoadsNothing) {
  // A null text writes no file at all, which makes the missing file one of the cases.
  if (GetParam().text) Write(GetParam().text);
  RecordHistory<CallRecordOld> list;
  EXPECT_FALSE(CallHistoryFile::Load(list, path_));
  EXPECT_EQ(list.Count(), 0);
}

// Besides the missing file and the text that is not XML, three well-formed files must fail: one
// with count 0 although a record is present, one without a count, and one whose records element
// has another type.
INSTANTIATE_TEST_SUITE_P(
    Files, CallHistoryFileBad,
    ::testing::Values(
        BadFile{nullptr}, BadFile{"not xml <<"},
        BadFile{"<root><records type=\"callRcdHis\" count=\"0\"><record "
                "sortNum=\"0\">x</record></records></root>"},
        BadFile{
            "<root><records type=\"callRcdHis\"><record sortNum=\"0\">x</record></records></root>"},
        BadFile{"<root><records type=\"other\" count=\"1\"/></root>"}),
    CaseName());

TEST_F(CallHistoryFileTest, Save_KeepsOtherContentOfTheRoot) {
  Write(
      "<root><settings a=\"1\"/><records type=\"callRcdHis\" count=\"1\"><record "
      "sortNum=\"0\">old</record></records></root>");
  RecordHistory<CallRecordOld> list;
  list.Prepend(std::make_unique<CallRecordOld>(u"", u"new", 1, true));
  ASSERT_TRUE(CallHistoryFile::Save(list, path_));
  const std::string text = Read();
  // The input has no space before the slash and the expected text has one: the document is parsed
  // and written out anew, and the settings element has to survive that. The old record does not,
  // since Save replaces the list instead of merging with it.
  EXPECT_NE(text.find("<settings a=\"1\" />"), std::string::npos) << text;
  EXPECT_EQ(text.find(">old<"), std::string::npos);
  EXPECT_NE(text.find("count=\"1\""), std::string::npos);
}

}  // namespace
