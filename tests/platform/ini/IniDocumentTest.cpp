#include <gtest/gtest.h>

#include <string>

#include "platform/ini/IniDocument.h"

namespace {

using namespace std::string_literals;

// Odd files a hand or another program may leave behind.
const std::string kOddFiles[] = {
    ""s,
    "\r\n\r\n"s,
    "no newline at end"s,
    "[A]\nk=v\r\n[B]\r\nx"s,
    "[A\r\n=\r\n[]\r\n==\r\n[A]]\r\n"s,
    "\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0\x01\xD8\0"s,  // UTF-16LE, torn last unit, lone surrogate
    "\xFE\xFF\0[\0A\0]\0\n\0k\0=\0v"s,             // UTF-16BE
    "\xEF\xBB\xBF[A]\r\nk=\xE4\xBD\xA0\xFF\r\n"s,  // UTF-8 with a bad byte
    "[A]\r\nk=\x81\r\n\x1A"s,                      // a cut GBK character, DOS end mark
    "\0\0\0[A]\0=\0\r\n"s,
};

TEST(IniDocumentTest, Serialize_GivesBackTheBytesRead) {
  for (const std::string& bytes : kOddFiles) {
    EXPECT_EQ(IniDocument::Parse(bytes).Serialize(), bytes);
  }
}

// Whatever the file, a key that was set reads back as set, and the other keys keep
// their values.
TEST(IniDocumentTest, Set_ReadsBackInEveryOddFile) {
  for (const std::string& bytes : kOddFiles) {
    IniDocument doc = IniDocument::Parse(bytes);
    const auto before = doc.Find(u"B", u"x");
    ASSERT_TRUE(doc.Set(u"A", u"k", u"new value"));
    ASSERT_TRUE(doc.Set(u"Zed", u"k", u"\u4F60\u597D"));
    IniDocument again = IniDocument::Parse(doc.Serialize());
    EXPECT_EQ(again.Find(u"a", u"K"), std::u16string(u"new value"));
    EXPECT_EQ(again.Find(u"zed", u"k"), std::u16string(u"\u4F60\u597D"));
    EXPECT_EQ(again.Find(u"B", u"x"), before);
  }
}

TEST(IniDocumentTest, Find_ValueIsTrimmedAndCutAtTheFirstEquals) {
  const IniDocument doc = IniDocument::Parse("[S]\r\n\t key \t= a = b \t\r\n");
  EXPECT_EQ(doc.Find(u"S", u"key"), std::u16string(u"a = b"));
}

}  // namespace
