// The end of a file name that a cut keeps: its extension, a copy's mark and a few
// characters before them; never half a character.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/FileNameEnd.h"

namespace {

struct Case {
  const char* what;
  std::u16string name;
  std::u16string end;  // what is kept
};

// Four UTF-16 units are kept before the extension and a copy's mark: "quarterly-report-final.pdf"
// has 26 units and ".pdf" takes 4, so the cut is at 18 and leaves "inal.pdf". In the last row four
// units before ".txt" would begin at index 3, the second surrogate of the emoji, so the cut moves
// back to 2 and keeps the pair.
const Case kCases[] = {
    {"a copy's mark with its space", u"研发中心第三季度产品设计评审 (1).docx",
     u"设计评审 (1).docx"},
    {"a copy's mark without a space", u"研发中心第三季度产品设计评审(12).docx",
     u"设计评审(12).docx"},
    {"a plain name", u"quarterly-report-final.pdf", u"inal.pdf"},
    {"a double extension keeps its last part's", u"backup-of-the-server.tar.gz", u".tar.gz"},
    {"no extension", u"a name without any extension", u"sion"},
    {"a leading dot is no extension", u".bashrc-of-the-old-machine", u"hine"},
    {"a long tail after the dot is no extension", u"minutes.of the meeting held today", u"oday"},
    {"brackets that are no copy's mark", u"draft of the plan (final).docx", u"nal).docx"},
    {"a short name is kept whole", u"a.txt", u"a.txt"},
    {"an empty name", u"", u""},
    {"never half of a character", u"长名\U0001F600abc.txt", u"\U0001F600abc.txt"},
};

TEST(FileNameEndTest, EachName_KeepsItsEnd) {
  for (const Case& c : kCases) {
    const size_t at = FileNameEndStart(c.name);
    // Checked first because substr throws when the start lies past the end; a start equal to the
    // size is fine, as with the empty name at 0.
    ASSERT_LE(at, c.name.size()) << c.what;
    EXPECT_TRUE(c.name.substr(at) == c.end) << c.what << ": kept from " << at;
  }
}

}  // namespace

// U+202E shows the text after it reversed, so the first name would look like "reportexe.jpg". Such
// marks are dropped, while a control character leaves one space in its place.
TEST(FileNameEndTest, ShownName_NoDirectionMarksAndNoControls) {
  const struct {
    const char* what;
    const char16_t* name;
    const char16_t* shown;
  } cases[] = {
      {"an override that turns the extension", u"report\u202Egpj.exe", u"reportgpj.exe"},
      {"isolates and marks", u"\u2066a\u2069\u200E\u200F\u061Cb.txt", u"ab.txt"},
      {"embeddings", u"\u202A\u202B\u202C\u202Dx.pdf", u"x.pdf"},
      {"controls become spaces", u"ctl\x1b[31m\x7f\u0085.txt", u"ctl [31m  .txt"},
      {"right-to-left text itself stays", u"\u05E9\u05DC\u05D5\u05DD.txt", u"\u05E9\u05DC\u05D5\u05DD.txt"},
      {"a plain name as it is", u"设计评审 (1).docx", u"设计评审 (1).docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownFileName(c.name), std::u16string(c.shown)) << c.what;
}
