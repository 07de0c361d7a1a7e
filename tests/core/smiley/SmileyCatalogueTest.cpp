/*
 * Builds smiley lists from a folder and converts between keys, text forms, image HTML and
 * summaries. Base pictures get their text from an ini file, while emoji pictures carry their code
 * points as hex parts of the file name. Most tests work on a scratch folder filled by the fixture,
 * and one reads the set in the source tree. The order of the emoji list matters, since a sequence
 * has to be replaced before the shorter keys it contains.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"
#include "core/smiley/SmileyCatalogue.h"

namespace {

namespace fs = std::filesystem;

std::string SmileyU8(const CString& text) { return CStringToUtf8(text); }

// A catalogue folder of empty pictures and a configuration, removed afterwards.
class CatalogueFolder {
 public:
  CatalogueFolder() {
    // mkdtemp overwrites the X's in place, which is why the pattern is a writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "zalvo-smiley-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "base");
    fs::create_directories(root_ / "emoji");
  }
  ~CatalogueFolder() {
    // With an error_code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // catalogue looks at it. The content is no real picture; only the name matters to these tests.
  void Touch(const std::string& relative) { std::ofstream(root_ / relative) << "png"; }
  void Config(const std::string& text) {
    // The byte order mark is written in front of the section header, so the tests also require the
    // reader to cope with it.
    std::ofstream(root_ / "base" / "baseConfig.ini", std::ios::binary) << "\xEF\xBB\xBF" << text;
  }
  CString Path() const { return Utf8ToCString(root_.string()); }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

class SmileyCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log (for anything logged) goes to the scratch folder.
    SetInstallRoot(folder.Path());
    // The ini key is the picture's name without its extension. nokey.png deliberately has no entry
    // here.
    folder.Config("[System]\r\nsmile_01=/微笑\r\nsmile_10=/得意\r\nplain=/平\r\n");
    for (const char* name :
         {"smile_01.png", "smile_10.png", "plain.png", "nokey.png", "notes.txt"}) {
      folder.Touch(std::string("base/") + name);
    }
    for (const char* name : {"emoji_2764.png", "emoji_2764_fe0f.png", "emoji_1f600.png",
                             "emoji_263a.png", "emoji_.png"}) {
      folder.Touch(std::string("emoji/") + name);
    }
  }
  CatalogueFolder folder;
};

// Of the five files in base, nokey.png lacks a text form and notes.txt is no picture. The other
// three come in name order, not in the order they were created.
TEST_F(SmileyCatalogueTest, GetBaseList_PictureWithoutTextForm_IsLeftOut) {
  SmileyCatalogue catalogue(folder.Path());
  std::vector<SmileyEntry> base = catalogue.GetBaseList();
  ASSERT_EQ(base.size(), 3u);
  EXPECT_EQ(SmileyU8(base[0].Key), "plain");
  EXPECT_EQ(SmileyU8(base[1].Key), "smile_01");
  EXPECT_EQ(SmileyU8(base[1].Text), "/微笑");
  EXPECT_EQ(SmileyU8(base[2].Key), "smile_10");
  EXPECT_EQ(base[1].Path, folder.Path() + u"/base/smile_01.png");
}

TEST_F(SmileyCatalogueTest, GetEmojiList_LongerSequencesComeFirst) {
  SmileyCatalogue catalogue(folder.Path());
  std::vector<SmileyEntry> emoji = catalogue.GetEmojiList();
  ASSERT_EQ(emoji.size(), 4u);  // "emoji_" names nothing
  // Longer ones at the front, each newly found one before the earlier ones.
  EXPECT_EQ(SmileyU8(emoji[0].Key), "emoji_2764_fe0f");
  // Length is counted in UTF-16 units, so U+1F600 has 2 and ranks as long. Taking the files in
  // name order, 1f600 goes to the front, 263a and 2764 go to the back, and 2764_fe0f then goes
  // before 1f600.
  EXPECT_EQ(SmileyU8(emoji[1].Key), "emoji_1f600");
  EXPECT_EQ(SmileyU8(emoji[2].Key), "emoji_263a");
  EXPECT_EQ(SmileyU8(emoji[3].Key), "emoji_2764");
  EXPECT_EQ(emoji[0].Text, CString(u"\u2764\uFE0F"));
}

// Keys are replaced anywhere in the text. "smile_10" begins with "smile_1", the short key of
// smile_01, and must still give "/得意" and not "/微笑0".
TEST_F(SmileyCatalogueTest, ReplaceSmileyKeys_FullAndShortKeys) {
  SmileyCatalogue catalogue(folder.Path());
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"smile_01", "/微笑"},
      {u"smile_1", "/微笑"},  // the "0" before the last character may be left out
      {u"smile_10", "/得意"},
      {u"a smile_01 b smile_10 c", "a /微笑 b /得意 c"},
      {u"plain", "/平"},
      {u"nokey", "nokey"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    CString text = c.in;
    catalogue.ReplaceSmileyKeys(text);
    EXPECT_EQ(SmileyU8(text), c.out) << SmileyU8(c.in);
  }
}

// If emoji_2764 were replaced first, the longer key would leave its "_fe0f" behind in the text.
TEST_F(SmileyCatalogueTest, ReplaceEmojiKeys_SequenceBeforeItsParts) {
  SmileyCatalogue catalogue(folder.Path());
  CString text = u"emoji_2764_fe0f and emoji_2764 and emoji_1f600";
  catalogue.ReplaceEmojiKeys(text);
  EXPECT_EQ(text, CString(u"\u2764\uFE0F and \u2764 and \U0001F600"));
}

TEST_F(SmileyCatalogueTest, Conversions_TextFormsToHtmlAndSummaries) {
  SmileyCatalogue catalogue(folder.Path());
  CString html = u"hi /微笑";
  // The format receives the key, a file URL, the width and the height in this order, so its
  // placeholders have to match.
  catalogue.SmileysToImageHtml(html, u"<IMG name=%s src=\"%s\" width=%d height=%d />");
  EXPECT_EQ(SmileyU8(html), "hi <IMG name=smile_01 src=\"file://" + folder.Root().string() +
                                "/base/smile_01.png\" width=36 height=36 />");

  // The first emoji matches the picture of the whole sequence. The second has a picture for U+263A
  // only, and the U+FE0F after it disappears with it.
  CString emoji = u"\u2764\uFE0F\u263a\uFE0F";
  catalogue.EmojisToImageHtml(emoji, u"[%s %s %d]");
  std::string url = "file://" + folder.Root().string() + "/emoji/";
  EXPECT_EQ(SmileyU8(emoji), "[emoji_2764_fe0f " + url + "emoji_2764_fe0f.png 24][emoji_263a " +
                                 url + "emoji_263a.png 24]");

  // The summary drops the leading slash and puts the rest in brackets.
  CString summary = u"/微笑 ok /得意";
  catalogue.SmileysToSummaryText(summary);
  EXPECT_EQ(SmileyU8(summary), "[微笑] ok [得意]");

  CString emojiSummary = u"a\u263a\uFE0Fb";
  catalogue.EmojisToSummaryText(emojiSummary);
  EXPECT_EQ(SmileyU8(emojiSummary), "a[符号表情]b");
}

TEST_F(SmileyCatalogueTest, MissingFolder_GivesEmptyListsAndChangesNothing) {
  SmileyCatalogue catalogue(folder.Path() + u"/absent");
  EXPECT_TRUE(catalogue.GetBaseList().empty());
  EXPECT_TRUE(catalogue.GetEmojiList().empty());
  CString text = u"smile_01 emoji_2764";
  catalogue.ReplaceSmileyKeys(text);
  catalogue.ReplaceEmojiKeys(text);
  EXPECT_EQ(SmileyU8(text), "smile_01 emoji_2764");
}

// Parts are read after the first "_", each as one hexadecimal code point. In "x_4g1" the g counts
// as a zero digit, giving 0x401; in "x_4A" the capital does the same, giving 0x40, which is "@".
TEST(SmileyCatalogueKeyTest, EmojiKeyToText_ReadsHexParts) {
  struct Case {
    const char16_t* key;
    std::u16string text;
  } cases[] = {
      {u"emoji_1f600", u"\U0001F600"},
      {u"x_41_42", u"AB"},
      {u"x_4g1", u"\u0401"},  // a non-digit adds nothing but keeps its place
      {u"x_4A", u"@"},        // upper-case letters are not digits
      {u"emoji", u""},
      {u"x_110000", u""},  // beyond Unicode
      {u"x_d800", u""},    // a lone surrogate is no character
      {u"x__41", u"A"},    // an empty part names nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmileyCatalogue::EmojiKeyToText(c.key).str(), c.text) << SmileyU8(c.key);
  }
}

TEST(SmileyCatalogueShippedTest, ShippedSet_LoadsEveryPicture) {
  SmileyCatalogue catalogue(Utf8ToCString(ZALVO_SOURCE_DIR "/res/smiley"));
  std::vector<SmileyEntry> base = catalogue.GetBaseList();
  std::vector<SmileyEntry> emoji = catalogue.GetEmojiList();
  // An exact count: adding or removing a base picture means changing this number.
  EXPECT_EQ(base.size(), 16u);
  for (const SmileyEntry& e : base) {
    EXPECT_EQ(e.Text.Left(1), CString(u"/")) << SmileyU8(e.Key);
    EXPECT_TRUE(fs::exists(CStringToUtf8(e.Path)));
  }
  ASSERT_GE(emoji.size(), 20u);
  // Once an entry of one UTF-16 unit has been seen, no longer one may follow. A lone character
  // beyond the BMP has two units and so belongs to the front part.
  bool seenSingle = false;
  for (const SmileyEntry& e : emoji) {
    if (e.Text.GetLength() == 1)
      seenSingle = true;
    else
      EXPECT_FALSE(seenSingle) << "a sequence after a single character: " << SmileyU8(e.Key);
  }
  CString text = u"smile_02";
  catalogue.ReplaceSmileyKeys(text);
  EXPECT_EQ(SmileyU8(text), "/大笑");
}

}  // namespace
