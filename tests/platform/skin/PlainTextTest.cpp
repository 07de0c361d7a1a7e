// Text from outside the program reaches every element the windows fill as plain text:
// markup is shown as typed, no picture it names is read, "&" is no shortcut mark. A
// table of hostile texts through the kit's setters for labels, list and tree items,
// buttons, check boxes and tool tips.
#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWidget>

#include <memory>

#include "platform/base/TextConv.h"
#include "platform/skin/internal/SkinInternals.h"

#include "KitFixture.h"

namespace {

// The cast checks nothing: a null element stays null, and a stale one would only show up as a
// crash at its first use, so callers assert on the element or on the qobject_cast that follows.
QWidget* Widget(ISkinObjResBase* element) { return reinterpret_cast<QWidget*>(element); }

// The text as the tool-tip window would draw it: rich when it looks like markup.
QTextDocument* Drawn(const QString& tip, QTextDocument* doc) {
  // Qt's tool tips choose between rich and plain by this same guess. A tip handed over raw with a
  // tag in it would take the setHtml branch, and toPlainText() would then lack the tag that was
  // typed.
  if (Qt::mightBeRichText(tip)) {
    doc->setHtml(tip);
  } else {
    doc->setPlainText(tip);
  }
  return doc;
}

// Builds a real picture file and a shown window anew for each test, so that markup which did get
// through would have something to load and a layout to disturb.
class PlainTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    ASSERT_TRUE(dir.isValid());
    // A picture large enough to change any element's size if it were drawn.
    picture = dir.filePath("big.png");
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    window = std::make_unique<RecordingWindow>(u"DuiKitTest");
    ASSERT_TRUE(window->Create());
    window->ShowWindow(SW_SHOW);
    Pump();
  }
  void TearDown() override {
    // The window goes before the events are pumped, so that whatever its destruction leaves in the
    // queue is handled here and not in the next test.
    window.reset();
    Pump();
  }

  // Built per call because the picture's path is known only after SetUp(). The entries that
  // already hold entities guard against decoding: "&amp;" has to stay five characters and not turn
  // into "&".
  std::vector<CString> HostileTexts() const {
    const CString pic = Utf8ToCString(picture.toStdString());
    return {u"<img src=" + pic + u">zero",
            u"<b>粗体</b> & <i>斜体</i>",
            u"<a href=\"file:///etc/passwd\">链接</a>",
            CString(u"<table><tr><td><img src=\"") + pic + u"\"></td></tr></table>",
            u"A&B 研发部 &amp; 测试",
            u"&lt;not an entity&gt;",
            u"<style>*{font-size:400px}</style>大"};
  }

  QTemporaryDir dir;
  QString picture;
  std::unique_ptr<RecordingWindow> window;
};

TEST_F(PlainTextTest, HostileTexts_ThroughEverySetter_AreShownAsTypedAndLoadNothing) {
  ISkinObjResBase* list = window->Find(u"LisItems");
  ISkinObjResBase* group = DuiInsertRootItem(list, 1, 0, u"dept-1");
  ISkinObjResBase* member = DuiInsertChildItem(list, 10, 1, u"m@x");
  ISkinObjResBase* row = DuiGetItem(list, DuiInsertItem(list, 0, u"row@x"));
  ASSERT_NE(group, nullptr);
  ASSERT_NE(member, nullptr);
  ASSERT_NE(row, nullptr);
  // A child row is not visible while its group is collapsed, so the group is opened for the
  // member's label to be shown like the others.
  DuiSetItemExpanded(group, true);
  struct Target {
    const char* what;
    ISkinObjResBase* element;
  } labels[] = {{"label", window->Find(u"StaDeep")},
                {"tree group label", DuiFindChild(group, u"StaGroupName", false)},
                {"tree item label", DuiFindChild(member, u"StaName", false)},
                {"list item label", DuiFindChild(row, u"StaName", false)}};
  Target buttons[] = {{"button", window->Find(u"BtnClick")},
                      {"check box", window->Find(u"CkbOption")},
                      {"item button", DuiFindChild(row, u"BtnAction", false)}};
  for (const CString& text : HostileTexts()) {
    const QString typed = QString::fromStdString(CStringToUtf8(text));
    for (const Target& t : labels) {
      ASSERT_NE(t.element, nullptr) << t.what;
      DuiSetText(t.element, text);
      Pump();
      // The getter has to give back the text as it was set, whatever form the widget holds for
      // drawing.
      EXPECT_EQ(DuiGetText(t.element), text) << t.what;
      auto* label = qobject_cast<QLabel*>(Widget(t.element));
      ASSERT_NE(label, nullptr) << t.what;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << t.what << ": " << typed.toStdString();
      // The picture is 400 pixels high and the style sheet asks for 400px letters, so either one
      // taking effect would push the hint far past 100, while a line of ordinary text stays below
      // it.
      EXPECT_LT(label->sizeHint().height(), 100) << t.what << ": " << typed.toStdString();
    }
    for (const Target& t : buttons) {
      ASSERT_NE(t.element, nullptr) << t.what;
      DuiSetText(t.element, text);
      // In Qt "A&B" on a button makes Alt+B a shortcut, and "A&&B" draws a single "&". The
      // widget's own text may therefore differ from what DuiGetText() returns, which is why both
      // are checked.
      EXPECT_EQ(DuiGetText(t.element), text) << t.what;
      auto* button = qobject_cast<QAbstractButton*>(Widget(t.element));
      ASSERT_NE(button, nullptr) << t.what;
      // No letter of a name becomes a keyboard shortcut.
      EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << t.what << ": " << typed.toStdString();
    }
    for (const Target& t : {labels[0], labels[2], buttons[0]}) {
      DuiSetToolTipText(t.element, text);
      EXPECT_EQ(DuiGetToolTipText(t.element), text) << t.what;
      QTextDocument doc;
      // The tip is judged by its drawn result and not by its raw string, so either a plain tip or
      // an escaped one passes as long as the reader sees what was typed.
      Drawn(Widget(t.element)->toolTip(), &doc);
      EXPECT_EQ(doc.toPlainText(), typed) << "tool tip of " << t.what;
      EXPECT_LT(doc.size().height(), 100) << "tool tip of " << t.what << ": " << typed.toStdString();
    }
  }
}

// Here markup is wanted, so the format must be rich, but the image tag still has to stay without
// effect: a loaded picture would make the label at least 400 high.
TEST_F(PlainTextTest, RichElement_MarkedByTheForm_NeverLoadsThePictureItNames) {
  ISkinObjResBase* element = window->Find(u"StaDeep");
  Widget(element)->setProperty("duiRich", true);
  DuiSetText(element, u"<b>加粗</b><img src=" + Utf8ToCString(picture.toStdString()) + u">");
  Pump();
  auto* label = qobject_cast<QLabel*>(Widget(element));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  EXPECT_LT(label->sizeHint().height(), 100);
  // Setting an invalid QVariant removes a dynamic property in Qt, so the element ends without the
  // mark.
  Widget(element)->setProperty("duiRich", QVariant());
}

}  // namespace

namespace {

// A name in a menu item the window adds or renames: "&" is shown, no shortcut is made.
TEST(PlainMenuTextTest, NamesWithAmpersand_ShowAsTyped) {
  ASSERT_NE(TestSkin(), nullptr);
  ISkinMenu* call = DuiGetSubMenu(DuiGetMenu(TestSkin(), u"PmContacts"), 0);
  ASSERT_NE(call, nullptr);
  // The menu comes from the skin and not from a window this test destroys, so it is emptied before
  // and after. The action count of 1 below depends on it.
  DuiRemoveAllMenuItems(call);
  ASSERT_EQ(DuiAddMenuItem(call, 31, 0, u"A&B 研发&测试", u"", 0, 0, false, false), 0);
  EXPECT_EQ(DuiGetMenuItemText(call, 31), u"A&B 研发&测试");
  QMenu* menu = skin::MenuOf(call);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_TRUE(QKeySequence::mnemonic(menu->actions()[0]->text()).isEmpty());
  // The rename is given the 0 that adding the item returned, while reading goes by the item's id,
  // 31. Mixing the two up would address another item or none.
  DuiSetMenuItemText(call, 0, u"R&D 手机");
  EXPECT_EQ(DuiGetMenuItemText(call, 31), u"R&D 手机");
  EXPECT_TRUE(QKeySequence::mnemonic(menu->actions()[0]->text()).isEmpty());
  DuiRemoveAllMenuItems(call);
}

}  // namespace
