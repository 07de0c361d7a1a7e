// The skin's look, over every form it holds: a button that shows one glyph (close,
// clear, minimise) has room for all of it, and every control that is not available
// is drawn differently from the same control available, and a list row keeps long texts
// from outside to its width.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "KitFixture.h"
#include "platform/skin/internal/SkinButton.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/skin/internal/SkinLabel.h"

namespace {

struct Form {
  std::string name;
  std::unique_ptr<QWidget> root;
};

std::vector<Form> AllForms() {
  std::vector<Form> forms;
  if (!TestSkin()) return forms;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    const QString name = file.chopped(3);
    std::unique_ptr<QWidget> root(skin::LoadForm(name, nullptr));
    if (!root) continue;
    root->resize(root->sizeHint().expandedTo(QSize(320, 240)));
    if (root->layout()) root->layout()->activate();
    forms.push_back({name.toStdString(), std::move(root)});
  }
  return forms;
}

bool Uniform(const QImage& image) {
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return false;
  return true;
}

TEST(SkinLookTest, GlyphButtons_HaveRoomForTheirGlyph) {
  const std::vector<Form> forms = AllForms();
  ASSERT_GT(forms.size(), 50u);
  int checked = 0;
  for (const Form& form : forms) {
    for (QPushButton* b : form.root->findChildren<QPushButton*>()) {
      if (b->text().size() != 1 || b->minimumSize() != b->maximumSize()) continue;
      // The glyph's ink: what the button shows with its text and not without it.
      b->resize(b->minimumSize());
      const QImage with = b->grab().toImage();
      const QString text = b->text();
      b->setText(QString());
      const QImage without = b->grab().toImage();
      b->setText(text);
      int left = with.width(), right = -1;
      for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
          if (with.pixel(x, y) != without.pixel(x, y)) left = std::min(left, x), right = std::max(right, x);
      EXPECT_GE(right - left + 1, b->fontMetrics().horizontalAdvance(text) / 2)
          << form.name << "/" << b->objectName().toStdString() << " \"" << text.toStdString() << "\"";
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
}

// The share of a picture's opaque pixels that stand out from its ground (its most
// common colour): a glyph, a mark, a frame. A plain plate or disc has none.
double InkShare(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  std::map<QRgb, int> counts;
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 128) ++counts[image.pixel(x, y) | 0xff000000u], ++opaque;
  if (opaque == 0) return 0;
  QRgb ground = 0;
  int most = 0;
  for (const auto& [colour, count] : counts)
    if (count > most) ground = colour, most = count;
  int ink = 0;
  for (const auto& [colour, count] : counts) {
    const int apart = std::abs(qRed(colour) - qRed(ground)) +
                      std::abs(qGreen(colour) - qGreen(ground)) +
                      std::abs(qBlue(colour) - qBlue(ground));
    if (apart > 90) ink += count;
  }
  return double(ink) / opaque;
}

// Every button's picture says what the button does: a glyph over its ground in every
// state, never a plain shape.
TEST(SkinLookTest, ButtonPictures_ShowAGlyphInEveryState) {
  ASSERT_NE(TestSkin(), nullptr);
  int checked = 0;
  for (const QString& file :
       QDir(":/skn/images").entryList({"btn_*.png"}, QDir::Files, QDir::Name)) {
    const QImage picture(":/skn/images/" + file);
    ASSERT_FALSE(picture.isNull()) << file.toStdString();
    EXPECT_GT(InkShare(picture), 0.05) << file.toStdString() << " is a plain shape";
    ++checked;
  }
  EXPECT_GT(checked, 8);
}

// Every form made a window names it for the window manager (its task bar entry, its
// switcher), also where the program sets no title: never the program's file name.
TEST(SkinLookTest, Windows_HaveATitleForTheWindowManager) {
  ASSERT_NE(TestSkin(), nullptr);
  int windows = 0;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    // Row templates ("...Item", "Uif...") are never windows.
    if (file.endsWith(QStringLiteral("Item.ui")) || file.startsWith(QStringLiteral("Uif")))
      continue;
    RecordingWindow window{skin::C(file.chopped(3))};
    if (!window.Create()) continue;
    const QString title = skin::W(window.root)->window()->windowTitle();
    EXPECT_FALSE(title.trimmed().isEmpty()) << file.toStdString();
    EXPECT_NE(title, QCoreApplication::applicationName()) << file.toStdString();
    ++windows;
  }
  EXPECT_GT(windows, 30);
}

TEST(SkinLookTest, DisabledControls_AreDrawnDifferentlyFromAvailableOnes) {
  const std::vector<Form> forms = AllForms();
  ASSERT_GT(forms.size(), 50u);
  int checked = 0;
  for (const Form& form : forms) {
    for (QWidget* w : form.root->findChildren<QWidget*>()) {
      if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w)) continue;
      if (!w->isEnabledTo(form.root.get()) || w->width() < 4 || w->height() < 4) continue;
      const QImage available = w->grab().toImage();
      if (Uniform(available)) continue;  // nothing drawn that could turn grey
      w->setEnabled(false);
      const QImage disabled = w->grab().toImage();
      w->setEnabled(true);
      EXPECT_FALSE(available == disabled) << form.name << "/" << w->objectName().toStdString();
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

}  // namespace

namespace {

const CString kLongText =
    u"很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字";

const CString kTime = u"2026-12-15 23:59";  // the longest a row writes

// A label the form marks not to be cut: a time the program writes beside a name.
bool IsTime(const QLabel* l) {
  const QVariant marked = l->property("duiElide");
  return marked.isValid() && !marked.toBool();
}

// The visible buttons of a form that leaves their text to the program: names (a chat's
// title, a tab, a department).
std::vector<QAbstractButton*> NameButtons(QWidget* root) {
  std::vector<QAbstractButton*> names;
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
    if (!b->objectName().isEmpty() && b->isVisibleTo(root) && b->text().isEmpty() && b->icon().isNull() &&
        b->property("duiElide").toString() != QStringLiteral("false")) {
      names.push_back(b);
    }
  }
  return names;
}

// Each name that does not fit shows "…" and its whole text as its tool tip; the element
// keeps the whole text. The number of names cut.
int ExpectNamesCut(const std::vector<QAbstractButton*>& names, const std::string& form) {
  int cut = 0;
  for (QAbstractButton* b : names) {
    auto* name = dynamic_cast<skin::NameButton*>(b);
    EXPECT_NE(name, nullptr) << form << "/" << b->objectName().toStdString();
    if (!name) continue;
    EXPECT_EQ(skin::Q(DuiGetText(skin::E(b))), skin::Q(kLongText)) << form << "/" << b->objectName().toStdString();
    // (A button too small for even "…" shows nothing.)
    if (name->ShownText() == b->text() || name->ShownText().isEmpty()) continue;
    EXPECT_TRUE(name->ShownText().endsWith(QStringLiteral("…")))
        << form << "/" << b->objectName().toStdString() << " " << name->ShownText().toStdString();
    // A tool tip of the form's own (what the button does) stays.
    if (!b->property("duiOwnToolTip").toBool()) {
      EXPECT_EQ(b->toolTip(), skin::Q(kLongText)) << form << "/" << b->objectName().toStdString();
    }
    ++cut;
  }
  return cut;
}

// A row of the template in the kit's test list, the list as wide as the row's form.
struct ListedRow {
  explicit ListedRow(const QString& templateName) : window(u"DuiKitTest") {
    if (!window.Create()) return;
    std::unique_ptr<QWidget> form(skin::LoadForm(templateName, nullptr));
    if (!form) return;
    list = static_cast<QScrollArea*>(skin::W(window.Find(u"LisItems")));
    list->window()->resize(form->width() + 400, 600);
    SetWidth(form->width());
    row = skin::W(DuiInsertItemFromTemplate(window.Find(u"LisItems"), skin::C(templateName), u"k"));
  }
  void SetWidth(int width) {
    list->setFixedWidth(width + list->verticalScrollBar()->sizeHint().width());
    Settle();
  }
  void Settle() {
    list->window()->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  RecordingWindow window;
  QScrollArea* list = nullptr;
  QWidget* row = nullptr;
};

// Every text label of every row form given a text far wider than the row: the row stays
// as wide as the list, every control stays in view at its size, and a cut text shows
// "…" with the whole text as its tool tip.
TEST(SkinLookTest, ListRows_LongTextsAreCut_EveryControlStaysInView) {
  ASSERT_NE(TestSkin(), nullptr);
  const QStringList rows = QDir(":/dui/forms").entryList({"*Item.ui"}, QDir::Files, QDir::Name);
  ASSERT_GT(rows.size(), 20);
  int cut = 0;
  int cutNames = 0;
  int timesWhole = 0;
  for (const QString& file : rows) {
    const std::string name = file.chopped(3).toStdString();
    ListedRow listed(file.chopped(3));
    ASSERT_NE(listed.row, nullptr) << name;
    std::vector<QLabel*> texts;
    std::vector<QLabel*> times;  // written by the program, short: they keep their room
    for (QLabel* l : listed.row->findChildren<QLabel*>()) {
      if (!l->pixmap().isNull() || l->objectName().isEmpty() || l->wordWrap()) continue;
      if (IsTime(l)) {
        times.push_back(l);
      } else {
        texts.push_back(l);
      }
    }
    for (QLabel* l : texts) DuiSetText(skin::E(l), kLongText);
    for (QLabel* l : times) DuiSetText(skin::E(l), kTime);
    const std::vector<QAbstractButton*> names = NameButtons(listed.row);
    for (QAbstractButton* b : names) DuiSetText(skin::E(b), kLongText);
    listed.Settle();
    const QRect view = listed.list->viewport()->rect();
    EXPECT_LE(listed.row->width(), view.width()) << name;
    for (QWidget* w : listed.row->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(listed.row) || w->objectName().isEmpty()) continue;
      const QRect at(w->mapTo(listed.list->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(at.left() >= 0 && at.right() <= view.right())
          << name << "/" << w->objectName().toStdString() << " " << at.left() << ".." << at.right();
      if (qobject_cast<QAbstractButton*>(w)) {
        EXPECT_GE(w->width(), std::min(w->minimumSizeHint().width(), w->maximumWidth())) << name << "/" << w->objectName().toStdString();
      }
    }
    for (QLabel* l : texts) {
      auto* label = dynamic_cast<skin::SkinLabel*>(l);
      ASSERT_NE(label, nullptr) << name;
      // The element keeps its whole text.
      EXPECT_EQ(skin::Q(DuiGetText(skin::E(l))), skin::Q(kLongText)) << name;
      // (A picture's label too small for even "…" shows nothing.)
      if (!l->isVisibleTo(listed.row) || label->ShownText() == l->text() || label->ShownText().isEmpty()) continue;
      EXPECT_TRUE(label->ShownText().endsWith(QStringLiteral("…"))) << name << "/" << l->objectName().toStdString();
      EXPECT_EQ(l->toolTip(), l->text()) << name << "/" << l->objectName().toStdString();
      ++cut;
    }
    cutNames += ExpectNamesCut(names, name);
    for (QLabel* l : times) {
      if (!l->isVisibleTo(listed.row)) continue;
      auto* label = dynamic_cast<skin::SkinLabel*>(l);
      ASSERT_NE(label, nullptr) << name;
      EXPECT_EQ(label->ShownText(), skin::Q(kTime)) << name << "/" << l->objectName().toStdString();
      EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(skin::Q(kTime))) << name << "/" << l->objectName().toStdString();
      ++timesWhole;
    }
  }
  EXPECT_GT(cut, 30);
  EXPECT_GT(timesWhole, 4);
  EXPECT_GT(cutNames, 2);  // tabs, departments, ...
}

// The same in every window: a long name, subject or message set into a label neither
// widens the window nor pushes its controls out of view.
TEST(SkinLookTest, Windows_LongTextsNeitherWidenTheWindowNorPushControlsOut) {
  ASSERT_NE(TestSkin(), nullptr);
  int windows = 0;
  int cutNames = 0;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    if (file.endsWith(QStringLiteral("Item.ui"))) continue;
    const std::string name = file.chopped(3).toStdString();
    RecordingWindow window{skin::C(file.chopped(3))};
    if (!window.Create()) continue;  // a part of another form, not a window
    QWidget* top = skin::W(window.root)->window();
    top->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QSize before = top->size();
    for (QLabel* l : top->findChildren<QLabel*>()) {
      if (l->pixmap().isNull() && !l->objectName().isEmpty() && !l->wordWrap())
        DuiSetText(skin::E(l), IsTime(l) ? kTime : kLongText);
    }
    // Titles and other names on buttons too.
    const std::vector<QAbstractButton*> names = NameButtons(top);
    for (QAbstractButton* b : names) DuiSetText(skin::E(b), kLongText);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(top->size(), before) << name;
    cutNames += ExpectNamesCut(names, name);
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(top) || w->objectName().isEmpty()) continue;
      const QRect at(w->mapTo(top, QPoint(0, 0)), w->size());
      EXPECT_TRUE(at.left() >= 0 && at.right() <= top->rect().right())
          << name << "/" << w->objectName().toStdString() << " " << at.left() << ".." << at.right();
    }
    top->hide();
    ++windows;
  }
  EXPECT_GT(windows, 30);
  EXPECT_GT(cutNames, 4);  // the chat windows' titles among them
}

// A cut name takes its room back when the list widens, and a short one needs no tool tip.
TEST(SkinLookTest, ListRows_ACutTextShowsWholeOnceTheListIsWideEnough) {
  ASSERT_NE(TestSkin(), nullptr);
  ListedRow listed(QStringLiteral("DuiConversationItem"));
  ASSERT_NE(listed.row, nullptr);
  auto* name = dynamic_cast<skin::SkinLabel*>(listed.row->findChild<QLabel*>(QStringLiteral("StaName")));
  ASSERT_NE(name, nullptr);
  const CString medium = u"研发中心第三事业部产品设计组张三丰";
  DuiSetText(skin::E(name), medium);
  listed.SetWidth(160);
  EXPECT_TRUE(name->ShownText().endsWith(QStringLiteral("…"))) << name->ShownText().toStdString();
  EXPECT_EQ(name->toolTip(), skin::Q(medium));
  listed.SetWidth(700);
  EXPECT_EQ(name->ShownText(), skin::Q(medium));
  EXPECT_EQ(name->toolTip(), QString());
  // A text of several lines keeps its lines, each cut on its own.
  DuiSetText(skin::E(name), u"短行\n" + medium);
  listed.SetWidth(160);
  const QStringList lines = name->ShownText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2) << name->ShownText().toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("短行"));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines[1].toStdString();
  DuiSetText(skin::E(name), medium);
  // The row's time keeps its room beside a long name: the name is cut.
  auto* time = dynamic_cast<skin::SkinLabel*>(listed.row->findChild<QLabel*>(QStringLiteral("StaTime")));
  ASSERT_NE(time, nullptr);
  DuiSetText(skin::E(time), u"昨天 23:59");
  DuiSetText(skin::E(name), kLongText);
  listed.SetWidth(280);
  EXPECT_EQ(time->ShownText(), QStringLiteral("昨天 23:59"));
  EXPECT_TRUE(name->ShownText().endsWith(QStringLiteral("…"))) << name->ShownText().toStdString();
  DuiSetText(skin::E(name), medium);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  DuiSetText(skin::E(listed.row->findChild<QLabel*>(QStringLiteral("StaDescribe"))), kLongText);
  listed.SetWidth(280);
  listed.list->grab().save(ZALVO_SCREENSHOT_DIR "/list_row_long_texts.png");
}

// What a label cuts is worked out again whenever its text or its font changes at the
// same width: a short text shows whole, the same text in a font too large for the row
// is cut, and the tool tip follows.
TEST(SkinLookTest, ListRows_CutWorkedOutAgainWhenTheTextOrTheFontChanges) {
  ASSERT_NE(TestSkin(), nullptr);
  ListedRow listed(QStringLiteral("DuiConversationItem"));
  ASSERT_NE(listed.row, nullptr);
  auto* name =
      dynamic_cast<skin::SkinLabel*>(listed.row->findChild<QLabel*>(QStringLiteral("StaName")));
  ASSERT_NE(name, nullptr);
  listed.SetWidth(200);
  const char16_t* longText = u"研发中心第三事业部产品设计组张三丰";
  const struct {
    const char16_t* text;
    int fontPx;  // 0: the form's font
    bool cut;
  } steps[] = {
      {longText, 0, true},  {u"张三", 0, false}, {longText, 0, true},  {u"张三", 0, false},
      {u"张三", 200, true}, {u"张三", 0, false}, {u"\"三'", 0, false}, {u"\"三'", 200, true},
  };
  int step = 0;
  for (const auto& s : steps) {
    name->setStyleSheet(s.fontPx ? QStringLiteral("font-size: %1px;").arg(s.fontPx) : QString());
    DuiSetText(skin::E(name), s.text);
    listed.Settle();
    const QString text = skin::Q(CString(s.text));
    EXPECT_EQ(name->ShownText().endsWith(QStringLiteral("…")), s.cut)
        << "step " << step << ": " << name->ShownText().toStdString();
    EXPECT_EQ(name->toolTip(), s.cut ? text : QString()) << "step " << step;
    ++step;
  }
}

}  // namespace

namespace {

// A short name shows whole wherever its window has room for it: cutting is for names too
// long for the window, not for every name the program fills in.
TEST(SkinLookTest, Windows_ShortNamesShowWhole) {
  ASSERT_NE(TestSkin(), nullptr);
  int names = 0;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    if (file.endsWith(QStringLiteral("Item.ui"))) continue;
    const std::string form = file.chopped(3).toStdString();
    RecordingWindow window{skin::C(file.chopped(3))};
    if (!window.Create()) continue;
    QWidget* top = skin::W(window.root)->window();
    top->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    for (const CString& shortName : {CString(u"alice"), CString(u"总经理办公室")}) {
      const std::vector<QAbstractButton*> buttons = NameButtons(top);
      for (QAbstractButton* b : buttons) DuiSetText(skin::E(b), shortName);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      for (QAbstractButton* b : buttons) {
        // A control the form keeps narrower than any name (a swatch, a panel's handle)
        // holds none.
        if (b->maximumWidth() <= 32) continue;
        auto* name = dynamic_cast<skin::NameButton*>(b);
        ASSERT_NE(name, nullptr) << form << "/" << b->objectName().toStdString();
        EXPECT_EQ(name->ShownText().toStdString(), b->text().toStdString())
            << form << "/" << b->objectName().toStdString() << " is " << b->width() << " px wide";
        ++names;
      }
    }
    top->hide();
  }
  EXPECT_GT(names, 8);
}

}  // namespace

namespace {

// Hostile names from outside on every window's name buttons: 100 000 characters with
// "&" and both quotes, combining marks, right-to-left text, and a name of several lines
// whose first is long. The window keeps its size and every control stays in view.
TEST(SkinLookTest, Windows_HostileNamesNeitherWidenTheWindowNorPushControlsOut) {
  ASSERT_NE(TestSkin(), nullptr);
  const CString amp = Utf8ToCString(std::string(20000, 'a') + "&'\"&&" +
                                    std::string(80000, 'b'));
  CString marks = u"e";
  for (int i = 0; i < 1000; ++i) marks += u"\u0301\u0323";
  CString rtl;
  for (int i = 0; i < 5000; ++i) rtl += u"\u05e9\u05dc\u05d5\u05dd ";
  const CString lines = Utf8ToCString(std::string(3000, 'w')) + u"\n" + u"second & line";
  const struct {
    const char* name;
    CString text;
  } cases[] = {{"AmpAndQuotes", amp}, {"CombiningMarks", marks}, {"RightToLeft", rtl},
               {"LongFirstLine", lines}};
  int windows = 0;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    if (file.endsWith(QStringLiteral("Item.ui"))) continue;
    const std::string form = file.chopped(3).toStdString();
    RecordingWindow window{skin::C(file.chopped(3))};
    if (!window.Create()) continue;
    QWidget* top = skin::W(window.root)->window();
    top->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QSize before = top->size();
    const std::vector<QAbstractButton*> buttons = NameButtons(top);
    if (buttons.empty()) {
      top->hide();
      continue;
    }
    for (const auto& c : cases) {
      for (QAbstractButton* b : buttons) DuiSetText(skin::E(b), c.text);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(top->size(), before) << form << " " << c.name;
      for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->objectName().isEmpty()) continue;
        const QRect at(w->mapTo(top, QPoint(0, 0)), w->size());
        EXPECT_TRUE(at.left() >= 0 && at.right() <= top->rect().right())
            << form << " " << c.name << ": " << w->objectName().toStdString() << " " << at.left()
            << ".." << at.right();
      }
      if (form == "DuiSingleChat" || form == "DUIMain") {
        QDir().mkpath(ZALVO_SCREENSHOT_DIR);
        top->grab().save(QString::fromStdString(std::string(ZALVO_SCREENSHOT_DIR "/hostile_name_") +
                                                form + "_" + c.name + ".png"));
      }
    }
    top->hide();
    ++windows;
  }
  EXPECT_GT(windows, 4);
}

// Every wrapped text label of every window given a text from outside far longer than it
// holds (markup, quotes, right-to-left, 10 000 characters): the window keeps its size,
// the label shows the lines its height holds from the text's start (none cut off above
// or below), the last ending in "…", and keeps the whole text.
TEST(SkinLookTest, Windows_WrappedLongTextsShowTheirStartCutWithinTheLabel) {
  ASSERT_NE(TestSkin(), nullptr);
  CString hostile = u"<b>x</b> <img src=\"/dev/zero\"> &amp; 'q' \"q\" שלום עולם ";
  while (hostile.GetLength() < 10000) hostile += u"很长的说明文字 שלום <b>y</b> ";
  const CString shortText = u"<b>短</b>";
  int labels = 0;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    const std::string form = file.chopped(3).toStdString();
    RecordingWindow window{skin::C(file.chopped(3))};
    if (!window.Create()) continue;
    QWidget* top = skin::W(window.root)->window();
    top->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QSize before = top->size();
    std::vector<skin::SkinLabel*> wrapped;
    for (QLabel* l : top->findChildren<QLabel*>()) {
      if (!l->pixmap().isNull() || l->objectName().isEmpty() || !l->wordWrap() || IsTime(l)) continue;
      if (auto* label = dynamic_cast<skin::SkinLabel*>(l)) wrapped.push_back(label);
    }
    const CString* const givens[] = {&hostile, &shortText};
    for (const CString* given : givens) {
      const CString& text = *given;
      const bool isShort = given == &shortText;
      for (skin::SkinLabel* l : wrapped) DuiSetText(skin::E(l), text);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(top->size(), before) << form;
      for (skin::SkinLabel* l : wrapped) {
        const std::string where = form + "/" + l->objectName().toStdString();
        EXPECT_EQ(skin::Q(DuiGetText(skin::E(l))), skin::Q(text)) << where;
        if (isShort || l->height() < l->fontMetrics().height()) continue;
        const QString shown = l->ShownText();
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_TRUE(shown.startsWith(QStringLiteral("<b>x</b>"))) << where << " " << shown.left(80).toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << where;
        EXPECT_LE(static_cast<int>(lines.size()) * l->fontMetrics().lineSpacing(), std::max(l->height(), l->fontMetrics().lineSpacing())) << where;
        for (const QString& line : lines)
          EXPECT_LE(l->fontMetrics().horizontalAdvance(line), l->width()) << where;
        if (l->isVisibleTo(top)) ++labels;
      }
      if (!isShort && (form == "DUIMessageBox" || form == "DuiUpdate")) {
        QDir().mkpath(ZALVO_SCREENSHOT_DIR);
        top->grab().save(QString::fromStdString(std::string(ZALVO_SCREENSHOT_DIR "/wrapped_hostile_") + form + ".png"));
      }
    }
    for (skin::SkinLabel* l : wrapped) EXPECT_EQ(l->ShownText(), skin::Q(shortText)) << form << "/" << l->objectName().toStdString();
    top->hide();
  }
  EXPECT_GT(labels, 2);
}

}  // namespace

namespace {

// Where each visible named element of a window sits, in the window's coordinates.
std::vector<std::pair<QWidget*, QRect>> Placed(QWidget* top) {
  std::vector<std::pair<QWidget*, QRect>> placed;
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(top) || w->objectName().isEmpty()) continue;
    placed.emplace_back(w, QRect(w->mapTo(top, QPoint(0, 0)), w->size()));
  }
  return placed;
}

// The least height a layout should give an element.
int LeastHeight(const QWidget* w) {
  int least = w->minimumHeight();
  if (w->sizePolicy().verticalPolicy() != QSizePolicy::Ignored)
    least = std::max(least, std::min(w->minimumSizeHint().height(), w->maximumHeight()));
  return least;
}

// Every wrapped label of every window given a text of 10 000 characters from outside:
// compared with the form's own texts in them, no element leaves the window, comes to
// overlap another, or is squeezed below its least height, and the window keeps its
// size. A label given its form's text through the kit keeps the size the form gave it.
TEST(SkinLookTest, Windows_WrappedLongTextsLeaveTheOtherControlsInPlace) {
  ASSERT_NE(TestSkin(), nullptr);
  CString longText;
  while (longText.GetLength() < 10000) longText += u"很长的版本说明 long release notes שלום ";
  int forms = 0;
  for (const QString& file : QDir(":/dui/forms").entryList({"*.ui"}, QDir::Files, QDir::Name)) {
    const std::string form = file.chopped(3).toStdString();
    RecordingWindow window{skin::C(file.chopped(3))};
    if (!window.Create()) continue;
    QWidget* top = skin::W(window.root)->window();
    top->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    std::vector<QLabel*> wrapped;
    for (QLabel* l : top->findChildren<QLabel*>()) {
      if (l->pixmap().isNull() && !l->objectName().isEmpty() && l->wordWrap() && !IsTime(l)) wrapped.push_back(l);
    }
    if (wrapped.empty()) {
      top->hide();
      continue;
    }
    const auto untouched = Placed(top);
    // The form's own texts, set as the program sets texts.
    for (QLabel* l : wrapped) DuiSetText(skin::E(l), skin::C(l->text()));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QSize size = top->size();
    const auto designed = Placed(top);
    ASSERT_EQ(designed.size(), untouched.size()) << form;
    for (size_t i = 0; i < designed.size(); ++i)
      EXPECT_EQ(designed[i].second, untouched[i].second) << form << "/" << designed[i].first->objectName().toStdString();

    for (QLabel* l : wrapped) DuiSetText(skin::E(l), longText);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(top->size(), size) << form;
    const auto after = Placed(top);
    ASSERT_EQ(after.size(), designed.size()) << form;
    const QRect inside = top->rect();
    for (size_t i = 0; i < after.size(); ++i) {
      QWidget* w = after[i].first;
      const std::string where = form + "/" + w->objectName().toStdString();
      const QRect was = designed[i].second, now = after[i].second;
      if (inside.contains(was)) {
        EXPECT_TRUE(inside.contains(now)) << where << " left the window: " << now.top() << ".." << now.bottom();
      }
      if (was.height() >= LeastHeight(w)) {
        EXPECT_GE(now.height(), LeastHeight(w)) << where << " squeezed";
      }
      for (size_t j = i + 1; j < after.size(); ++j) {
        QWidget* v = after[j].first;
        if (w->isAncestorOf(v) || v->isAncestorOf(w) || was.intersects(designed[j].second)) continue;
        EXPECT_FALSE(now.intersects(after[j].second))
            << where << " overlaps " << v->objectName().toStdString();
      }
    }
    for (QLabel* l : wrapped) {
      auto* label = dynamic_cast<skin::SkinLabel*>(l);
      ASSERT_NE(label, nullptr) << form;
      EXPECT_EQ(skin::Q(DuiGetText(skin::E(l))), skin::Q(longText)) << form << "/" << l->objectName().toStdString();
      if (!l->isVisibleTo(top) || l->height() < l->fontMetrics().height()) continue;
      EXPECT_TRUE(label->ShownText().endsWith(QStringLiteral("…"))) << form << "/" << l->objectName().toStdString();
      EXPECT_EQ(l->toolTip(), skin::Q(longText)) << form << "/" << l->objectName().toStdString();
    }
    if (form == "DUIMessageBox" || form == "DuiUpdate" || form == "DuiPersonalInfo") {
      QDir().mkpath(ZALVO_SCREENSHOT_DIR);
      top->grab().save(QString::fromStdString(std::string(ZALVO_SCREENSHOT_DIR "/wrapped_long_") + form + ".png"));
    }
    top->hide();
    ++forms;
  }
  EXPECT_GT(forms, 8);
}

}  // namespace

namespace {

// Texts the program writes itself into wrapped labels, one or two lines: each label
// takes the whole height Qt measures for its text, as it did before long texts were held.
TEST(SkinLookTest, Windows_ShortWrappedTextsKeepTheirWholeHeight) {
  ASSERT_NE(TestSkin(), nullptr);
  const struct {
    const char16_t* form;
    const char16_t* label;
    const char16_t* text;
  } cases[] = {
      {u"DuiPasswordSet", u"StaNotify", u"密码由6-15字符组成，区分大小写（不能包含空格）"},
      {u"DuiUpdate", u"StaVersion", u"现有版本：3.2.1 \r\n升级版本：3.4.0"},
      {u"DuiUpdate", u"StaticContent", u"下载更新文件失败"},
      {u"DUIMessageBox", u"StaContent", u"确定要删除这条消息吗？删除后将无法恢复，对方仍可以看到这条消息。"},
  };
  for (const auto& c : cases) {
    const std::string where = skin::Q(CString(c.form)).toStdString() + "/" + skin::Q(CString(c.label)).toStdString();
    RecordingWindow window{CString(c.form)};
    ASSERT_TRUE(window.Create()) << where;
    QWidget* top = skin::W(window.root)->window();
    top->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* l = dynamic_cast<skin::SkinLabel*>(top->findChild<QLabel*>(skin::Q(CString(c.label))));
    ASSERT_NE(l, nullptr) << where;
    DuiSetText(skin::E(l), CString(c.text));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_GE(l->height(), l->QLabel::heightForWidth(l->width())) << where;
    EXPECT_EQ(l->ShownText(), skin::Q(CString(c.text))) << where;
    EXPECT_EQ(l->toolTip(), QString()) << where;
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    top->grab().save(QString::fromStdString(std::string(ZALVO_SCREENSHOT_DIR "/wrapped_short_") +
                                            skin::Q(CString(c.form)).toStdString() + "_" +
                                            skin::Q(CString(c.label)).toStdString() + ".png"));
    top->hide();
  }
}

}  // namespace
