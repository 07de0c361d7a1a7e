// A name of thousands of combining marks on one letter: the elements that show names
// lay it out about as fast as a plain name of the same length, and the text the program
// set is kept whole.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <string>

#include "platform/base/TextConv.h"
#include "platform/skin/internal/SkinInternals.h"

#include "KitFixture.h"
#include "tests/support/SettledPicture.h"

namespace {

QWidget* Widget(ISkinObjResBase* element) { return reinterpret_cast<QWidget*>(element); }

class CombiningMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    window = std::make_unique<RecordingWindow>(u"DuiKitTest");
    ASSERT_TRUE(window->Create());
    window->ShowWindow(SW_SHOW);
    Pump();
  }
  void TearDown() override {
    window.reset();
    Pump();
  }
  // Milliseconds to set the text on every target, draw the window and measure the text,
  // best of three.
  double Show(const CString& text) {
    double best = 1e18;
    for (int round = 0; round < 3; ++round) {
      for (ISkinObjResBase* t : Targets()) DuiSetText(t, u"x");
      Pump();
      QElapsedTimer timer;
      timer.start();
      for (ISkinObjResBase* t : Targets()) DuiSetText(t, text);
      QWidget* top = Widget(window->Find(u"StaDeep"))->window();
      QImage image(top->size(), QImage::Format_ARGB32);
      top->render(&image);
      for (ISkinObjResBase* t : Targets()) {
        (void)Widget(t)->sizeHint();
        (void)DuiMeasureText(t, text);  // as a window fits an element to its text
      }
      best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
  }
  std::vector<ISkinObjResBase*> Targets() {
    if (targets.empty()) {
      ISkinObjResBase* list = window->Find(u"LisItems");
      ISkinObjResBase* row = DuiGetItem(list, DuiInsertItem(list, 0, u"row@x"));
      targets = {window->Find(u"StaDeep"), window->Find(u"StaTitle"), DuiFindChild(row, u"StaName", false),
                 window->Find(u"BtnClick")};
    }
    return targets;
  }
  std::unique_ptr<RecordingWindow> window;
  std::vector<ISkinObjResBase*> targets;
};

// A letter with `marks` copies of the mark (a pair of surrogates when above U+FFFF),
// then a plain letter.
CString Piled(char32_t mark, int marks) {
  const QString one = QString::fromUcs4(&mark, 1);
  QString text = QStringLiteral("a");
  for (int i = 0; i < marks; ++i) text += one;
  text += QLatin1Char('b');
  return skin::C(text);
}

// Marks in a row at most, anywhere in the text.
int LongestRunOfMarks(const QString& text) {
  int run = 0, longest = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    const auto category = QChar::category(c);
    const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
                      category == QChar::Mark_Enclosing;
    run = mark ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST_F(CombiningMarksTest, ThousandsOfMarksOnOneLetter_LayOutWithinAFewTimesAPlainName) {
  for (ISkinObjResBase* t : Targets()) ASSERT_NE(t, nullptr);
  for (const char32_t mark : {char32_t(0x0301), char32_t(0x20D0)}) {
    const CString hostile = Piled(mark, 2000);
    const CString plain(u'a', hostile.GetLength());
    const double plainMs = Show(plain);
    const double hostileMs = Show(hostile);
    std::printf("U+%04X: plain name %.2f ms, 2000 marks %.2f ms, ratio %.1f\n", unsigned(mark),
                plainMs, hostileMs, hostileMs / std::max(plainMs, 0.01));
    EXPECT_LT(hostileMs, 10 * std::max(plainMs, 1.0)) << "U+" << std::hex << unsigned(mark);
  }
  // Drawn through X: a picture of the names to look at (build/screenshots/).
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    for (ISkinObjResBase* t : Targets()) DuiSetText(t, Piled(0x0301, 2000) + u" 名字");
    EXPECT_TRUE(SaveSettledPicture(window->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/combining_marks.png")));
  }
}

// Piles of marks that the marks alone do not show: a mark run broken by characters that
// join the same letter's cluster (zero-width joiner and non-joiner, a tag character),
// marks on a letter above the basic plane, marks with no letter before them. Each is
// laid out within a few times a plain name of the same length, and read back whole.
TEST_F(CombiningMarksTest, PilesBrokenByJoiners_LayOutWithinAFewTimesAPlainName) {
  for (ISkinObjResBase* t : Targets()) ASSERT_NE(t, nullptr);
  auto pile = [](const QString& base, const QString& unit, int units) {
    QString text = base;
    for (int i = 0; i < units; ++i) text += unit;
    return skin::C(text + QLatin1Char('b'));
  };
  const QString sixteen(skin::kMaxMarksShown, QChar(0x0301));
  const char32_t tag = 0xE0041;
  const QString tagChar = QString::fromUcs4(&tag, 1);
  const struct {
    const char* name;
    CString text;
  } cases[] = {
      {"MarksBetweenZeroWidthJoiners", pile(QStringLiteral("a"), sixteen + QChar(0x200D), 120)},
      {"MarksBetweenZeroWidthNonJoiners", pile(QStringLiteral("a"), sixteen + QChar(0x200C), 120)},
      {"MarksBetweenTagCharacters", pile(QStringLiteral("a"), sixteen + tagChar, 120)},
      {"MarksOnALetterAboveTheBasicPlane", pile(QStringLiteral("\U0001D400"), QString(QChar(0x0301)), 2000)},
      {"MarksWithNoLetter", pile(QString(), QString(QChar(0x0301)), 2000)},
  };
  for (const auto& c : cases) {
    const CString plain(u'a', c.text.GetLength());
    const double plainMs = Show(plain);
    const double hostileMs = Show(c.text);
    std::printf("%s: plain name %.2f ms, hostile %.2f ms, ratio %.1f\n", c.name, plainMs, hostileMs,
                hostileMs / std::max(plainMs, 0.01));
    EXPECT_LT(hostileMs, 10 * std::max(plainMs, 1.0)) << c.name;
    for (ISkinObjResBase* t : Targets()) EXPECT_TRUE(DuiGetText(t) == c.text) << c.name;
  }
  // Drawn through X: a picture of the names to look at (build/screenshots/).
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    for (ISkinObjResBase* t : Targets()) DuiSetText(t, cases[1].text + u" 名字");
    EXPECT_TRUE(SaveSettledPicture(window->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/combining_marks_joiners.png")));
  }
}

// What the elements show keeps a few marks per letter; what the program reads back is
// the text it set, whole. Marks in a script's usual numbers are all shown.
TEST_F(CombiningMarksTest, ShownTextKeepsAFewMarksPerLetter_TheTextReadBackIsWhole) {
  const CString usual = u"Zoë Nguyễn ṩ̃ क्षि ผู้ใหญ่";
  const struct {
    const char* name;
    CString text;
    bool cut;
  } cases[] = {
      {"UsualNames", usual, false},
      {"SixteenMarks", Piled(0x0301, skin::kMaxMarksShown), false},
      {"SeventeenMarks", Piled(0x0301, skin::kMaxMarksShown + 1), true},
      {"ThousandsOfMarks", Piled(0x0301, 3000), true},
      {"MarksAboveTheBasicPlane", Piled(0x1D167, 500), true},
      {"MarksEverywhere", Piled(0x0E49, 100) + Piled(0x05B4, 100) + usual, true},
  };
  for (const auto& c : cases) {
    for (ISkinObjResBase* t : Targets()) {
      DuiSetText(t, c.text);
      QWidget* w = Widget(t);
      const QString shown = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                     : qobject_cast<QAbstractButton*>(w)->text();
      EXPECT_LE(LongestRunOfMarks(shown), skin::kMaxMarksShown) << c.name;
      EXPECT_EQ(shown.size() < skin::Q(c.text).size(), c.cut) << c.name;
      EXPECT_TRUE(DuiGetText(t) == c.text) << c.name;
      // Measured as it is shown.
      EXPECT_EQ(DuiMeasureText(t, c.text), DuiMeasureText(t, skin::C(shown))) << c.name;
      // Another text afterwards is read back as it is.
      DuiSetText(t, u"plain");
      EXPECT_TRUE(DuiGetText(t) == CString(u"plain")) << c.name;
    }
  }
}

}  // namespace
