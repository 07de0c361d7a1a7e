// Texts, states, geometry and pictures of elements.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/DuiSkin.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/skin/internal/SkinButton.h"
#include "platform/skin/internal/SkinLabel.h"
#include "platform/skin/internal/SkinList.h"

using namespace skin;

namespace skin {
// Raised while the program itself changes an element, so that only the user's own
// changes are reported to the window.
struct QuietScope {
  explicit QuietScope(QWidget* w) : w_(w) { w_->setProperty("duiQuiet", true); }
  ~QuietScope() { w_->setProperty("duiQuiet", false); }
  QWidget* w_;
};

namespace {
// A widget may sit in a layout nested in its container's layout.
bool LaidOutBy(QLayout* layout, QWidget* w) {
  if (!layout) return false;
  if (layout->indexOf(w) >= 0) return true;
  for (int i = 0; i < layout->count(); ++i) {
    if (LaidOutBy(layout->itemAt(i)->layout(), w)) return true;
  }
  return false;
}

// Text from outside the program is plain: an element shows rich text only when its
// form marks it ("duiRich"), and a rich element never loads a picture or style sheet
// it names (a path such as /dev/zero would be read on the UI thread).
bool IsRich(const QWidget* w) { return w->property("duiRich").toBool(); }

// Reads nothing: what a rich text names (a picture, a style sheet) is not loaded.
class NoResourceDocument : public QTextDocument {
 protected:
  QVariant loadResource(int type, const QUrl&) override {
    if (type == QTextDocument::ImageResource) {
      QImage blank(1, 1, QImage::Format_ARGB32);
      blank.fill(Qt::transparent);
      return blank;
    }
    return QString();
  }
};

// The rich text of a rich element without the pictures and background pictures it
// names: a label would read them from the disk or network while it lays itself out.
QString WithoutResources(const QString& html) {
  NoResourceDocument doc;
  doc.setHtml(html);
  QString out = doc.toHtml();
  static const QRegularExpression images(QStringLiteral("<img\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression backgrounds(
      QStringLiteral("\\s(?:background=\"[^\"]*\"|background-image:[^;\"]*;?)"),
      QRegularExpression::CaseInsensitiveOption);
  out.remove(images);
  out.remove(backgrounds);
  return out;
}

// A button or group box draws "&" as a shortcut mark; doubled it shows as itself.
QString MnemonicSafe(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char('&'), QLatin1String("&&"));
}
QString FromMnemonicSafe(const QString& text) {
  QString out = text;
  return out.replace(QLatin1String("&&"), QLatin1String("&"));
}

bool IsMark(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return true;
    default:
      return false;
  }
}

// What an element shows of a text the program set, and the whole text for DuiGetText
// while the element still shows that.
void KeepWholeText(QWidget* w, const QString& whole, const QString& shown, bool cut) {
  w->setProperty("duiWholeText", cut ? QVariant(whole) : QVariant());
  w->setProperty("duiShownText", cut ? QVariant(shown) : QVariant());
}
QString WholeText(const QWidget* w, const QString& current) {
  const QVariant shown = w->property("duiShownText");
  if (shown.isValid() && shown.toString() == current) return w->property("duiWholeText").toString();
  return current;
}

// A text label's text set by the program (names, subjects, messages: text from
// outside) is cut to the label's width, never widening its window or row; a label that
// wraps, a rich one, or one the form marks "duiElide" false (a time the program writes
// beside a name, which keeps its room) keeps Qt's behaviour. See SkinLabel.
SkinLabel* ElidingLabel(QWidget* w) {
  auto* label = dynamic_cast<SkinLabel*>(w);
  if (!label || IsRich(w)) return nullptr;
  const QVariant marked = w->property("duiElide");
  if (marked.isValid() && !marked.toBool()) return nullptr;
  label->SetEliding(true);
  return label;
}
}  // namespace

QString BoundMarks(const QString& text, bool* cut) {
  *cut = false;
  QString out;
  int run = 0;  // marks in a row so far
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    char32_t c = text[i].unicode();
    qsizetype width = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      width = 2;
    }
    // The joiners stay in the letter's cluster: marks between them are one pile.
    const bool mark = IsMark(c) || c == 0x200C || c == 0x200D;
    run = mark ? run + 1 : 0;
    if (run > kMaxMarksShown) {
      if (!*cut) {
        *cut = true;
        out = text.left(i);  // the text so far, copied once
      }
    } else if (*cut) {
      out.append(text.constData() + i, width);
    }
    i += width;
  }
  return *cut ? out : text;
}

}  // namespace skin

CString DuiGetCategory(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return CString();
  if (IsItem(w)) return u"ListItem";
  if (w->property("duiFormRoot").toBool()) return u"UIForm";
  if (qobject_cast<QLabel*>(w)) return u"Static";
  if (qobject_cast<QComboBox*>(w)) return u"Combo";
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
      qobject_cast<QPlainTextEdit*>(w)) {
    return u"Edit";
  }
  if (dynamic_cast<SkinList*>(w)) return u"List";
  if (qobject_cast<QTabWidget*>(w)) return u"Tab";
  if (qobject_cast<QProgressBar*>(w)) return u"Progress";
  if (qobject_cast<QScrollBar*>(w)) return u"ScrollBar";
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (!b->isCheckable()) return u"Button";
    return b->autoExclusive() ? CString(u"Radio") : CString(u"Check");
  }
  return u"UIForm";
}

void DuiSetText(ISkinObjResBase* element, const CString& text) {
  QWidget* w = W(element);
  if (!w) return;
  QuietScope quiet(w);
  // What only shows the text gets it with its piles of marks bounded; an edit keeps
  // what it is given (its text is read back as typed).
  const QString whole = Q(text);
  bool cut = false;
  const QString t = BoundMarks(whole, &cut);
  if (SkinLabel* l = ElidingLabel(w)) {
    // The same text again changes nothing: its measuring for the tool tip is skipped
    // (a list refilled at every key sets most of its texts unchanged).
    if (l->textFormat() == Qt::PlainText && l->text() == t && WholeText(w, t) == whole) return;
    l->setTextFormat(Qt::PlainText);
    l->setText(t);
    KeepWholeText(w, whole, l->text(), cut);
    l->RefreshToolTip();
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    const bool rich = IsRich(l);
    l->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    l->setText(rich ? WithoutResources(t) : t);
    KeepWholeText(w, whole, l->text(), cut);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(IsRich(b) ? t : MnemonicSafe(t));
    KeepWholeText(w, whole, IsRich(b) ? b->text() : FromMnemonicSafe(b->text()), cut);
    if (auto* name = dynamic_cast<NameButton*>(b)) name->RefreshToolTip();
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(whole);
  } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
    te->setPlainText(whole);
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
    pe->setPlainText(whole);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setCurrentText(whole);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(IsRich(g) ? t : MnemonicSafe(t));
    KeepWholeText(w, whole, IsRich(g) ? g->title() : FromMnemonicSafe(g->title()), cut);
  } else {
    w->setProperty("duiText", t);
    KeepWholeText(w, whole, t, cut);
    w->update();
  }
}

void DuiSetTextRedraw(ISkinObjResBase* element, const CString& text, bool redraw) {
  DuiSetText(element, text);
  if (QWidget* w = W(element); w && redraw) w->repaint();
}

CString DuiGetText(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return CString();
  if (auto* l = qobject_cast<QLabel*>(w)) {
    return C(WholeText(w, l->text()));
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    return C(WholeText(w, IsRich(b) ? b->text() : FromMnemonicSafe(b->text())));
  if (auto* e = qobject_cast<QLineEdit*>(w)) return C(e->text());
  if (auto* te = qobject_cast<QTextEdit*>(w)) return C(te->toPlainText());
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) return C(pe->toPlainText());
  if (auto* c = qobject_cast<QComboBox*>(w)) return C(c->currentText());
  if (auto* g = qobject_cast<QGroupBox*>(w))
    return C(WholeText(w, IsRich(g) ? g->title() : FromMnemonicSafe(g->title())));
  return C(WholeText(w, w->property("duiText").toString()));
}

// The caption is the shown text; an edit's caption is its editable text.
void DuiSetCaption(ISkinObjResBase* element, const CString& text) { DuiSetText(element, text); }
CString DuiGetCaption(ISkinObjResBase* element) { return DuiGetText(element); }

void DuiSetHintText(ISkinObjResBase* element, const CString& text) {
  QWidget* w = W(element);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setPlaceholderText(Q(text));
  } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
    te->setPlaceholderText(Q(text));
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
    pe->setPlaceholderText(Q(text));
  } else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) {
    c->lineEdit()->setPlaceholderText(Q(text));
  }
}

CString DuiGetHintText(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return C(e->placeholderText());
  if (auto* te = qobject_cast<QTextEdit*>(w)) return C(te->placeholderText());
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) return C(pe->placeholderText());
  if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) {
    return C(c->lineEdit()->placeholderText());
  }
  return CString();
}

void DuiSetToolTipText(ISkinObjResBase* element, const CString& text) {
  QWidget* w = W(element);
  if (!w) return;
  const QString t = Q(text);
  w->setProperty("duiToolTip", t);
  // A tool tip that looks like markup would be drawn as rich text: it is escaped.
  if (IsRich(w)) {
    w->setToolTip(WithoutResources(t));
  } else {
    w->setToolTip(PlainToolTip(t));
  }
}

CString DuiGetToolTipText(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return CString();
  const QVariant set = w->property("duiToolTip");
  return C(set.isValid() ? set.toString() : w->toolTip());
}

CString DuiGetString94(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return w ? C(w->property("duiString94").toString()) : CString();
}

void DuiSetString94(ISkinObjResBase* element, const CString& text) {
  if (QWidget* w = W(element)) w->setProperty("duiString94", Q(text));
}

bool DuiSetFocus(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) return false;
  w->setFocus(Qt::OtherFocusReason);
  return true;
}

void DuiKillFocus(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (w && (w->hasFocus() || w->window()->focusWidget() == w)) w->clearFocus();
}

bool DuiHasFocus(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return w && (w->hasFocus() || w->window()->focusWidget() == w);
}

bool DuiIsVisible(ISkinObjResBase* element) {
  for (QWidget* w = W(element); w; w = w->parentWidget()) {
    if (w->isHidden()) return false;
    if (w->property("duiFormRoot").toBool()) return true;
    if (w->isWindow()) break;
  }
  return W(element) != nullptr;
}

void DuiSetVisible(ISkinObjResBase* element, bool visible) {
  QWidget* w = W(element);
  if (!w) return;
  w->setVisible(visible);
  // An element the form places outside its container's layout (a popup panel) floats
  // above the laid-out siblings it covers.
  QWidget* container = w->parentWidget();
  if (visible && !w->isWindow() && container && container->layout() && !LaidOutBy(container->layout(), w)) {
    w->raise();
  }
}

bool DuiIsEnabled(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return w && w->isEnabled();
}

void DuiSetEnabled(ISkinObjResBase* element, bool enabled) {
  if (QWidget* w = W(element)) w->setEnabled(enabled);
}

int DuiGetCheckState(ISkinObjResBase* element) {
  auto* b = qobject_cast<QAbstractButton*>(W(element));
  return b && b->isChecked() ? 1 : 0;
}

void DuiSetCheckState(ISkinObjResBase* element, int state) {
  if (auto* b = qobject_cast<QAbstractButton*>(W(element))) {
    QuietScope quiet(b);
    b->setChecked(state == 1);
  }
}

int DuiGetIntValue(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return 0;
  if (IsItem(w)) return w->property("duiTag").toInt();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  if (auto* t = qobject_cast<QTabWidget*>(w)) return t->currentIndex();
  if (auto* p = qobject_cast<QProgressBar*>(w)) return p->value();
  if (auto* s = qobject_cast<QAbstractSlider*>(w)) return s->value();
  if (auto* s = qobject_cast<QSpinBox*>(w)) return s->value();
  if (auto* l = dynamic_cast<SkinList*>(w)) return l->IndexOf(l->Selected());
  return w->property("duiInt").toInt();
}

void DuiSetIntValue(ISkinObjResBase* element, int value) {
  QWidget* w = W(element);
  if (!w) return;
  QuietScope quiet(w);
  if (IsItem(w)) {
    w->setProperty("duiTag", value);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setCurrentIndex(value);
  } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
    t->setCurrentIndex(value);
  } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
    p->setValue(value);
  } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
    s->setValue(value);
  } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    s->setValue(value);
  } else if (auto* l = dynamic_cast<SkinList*>(w)) {
    l->Select(l->At(value), true);
  } else {
    w->setProperty("duiInt", value);
  }
}

int DuiGetCount(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (auto* l = dynamic_cast<SkinList*>(w)) return l->Count();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
  if (auto* t = qobject_cast<QTabWidget*>(w)) return t->count();
  return 0;
}

bool DuiTestItemFlag(ISkinObjResBase* item, int flag) {
  QWidget* w = W(item);
  if (!w || !IsItem(w)) return false;
  return flag == DUIITEM_SELECTED && w->property("selected").toBool();
}

void DuiSetReadOnly(ISkinObjResBase* element, bool readOnly) {
  QWidget* w = W(element);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(readOnly);
  if (auto* te = qobject_cast<QTextEdit*>(w)) te->setReadOnly(readOnly);
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) pe->setReadOnly(readOnly);
}

void DuiSetPassword(ISkinObjResBase* element, bool password) {
  if (auto* e = qobject_cast<QLineEdit*>(W(element))) {
    e->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
  }
}

void DuiSelectAll(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  if (auto* te = qobject_cast<QTextEdit*>(w)) te->selectAll();
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) pe->selectAll();
}

void DuiPostChar(ISkinObjResBase* edit, char16_t ch) {
  QWidget* w = W(edit);
  if (!w) return;
  const bool back = ch == 8;
  auto* key = new QKeyEvent(QEvent::KeyPress, back ? Qt::Key_Backspace : 0, Qt::NoModifier,
                            back ? QString() : QString(QChar(ch)));
  key->setTimestamp(NextSyntheticTimestamp());
  QCoreApplication::postEvent(w, key);
}

void DuiSetOpacity(ISkinObjResBase* element, int alpha) {
  QWidget* w = W(element);
  if (!w) return;
  alpha = std::clamp(alpha, 0, 255);
  w->setProperty("duiOpacity", alpha);
  if (alpha == 255) {
    w->setGraphicsEffect(nullptr);
  } else {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(w);
      w->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha / 255.0);
  }
  w->repaint();
}

int DuiGetOpacity(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return 0;
  const QVariant alpha = w->property("duiOpacity");
  return alpha.isValid() ? alpha.toInt() : 255;
}

void DuiSetRange(ISkinObjResBase* element, int minimum, int maximum) {
  QWidget* w = W(element);
  if (auto* p = qobject_cast<QProgressBar*>(w)) p->setRange(minimum, maximum);
  if (auto* s = qobject_cast<QAbstractSlider*>(w)) s->setRange(minimum, maximum);
}

int DuiGetRangeMax(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (auto* p = qobject_cast<QProgressBar*>(w)) return p->maximum();
  if (auto* s = qobject_cast<QAbstractSlider*>(w)) return s->maximum();
  return 0;
}

int DuiGetPageSize(ISkinObjResBase* element) {
  auto* s = qobject_cast<QAbstractSlider*>(W(element));
  return s ? s->pageStep() : 0;
}

RECT DuiGetRect(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return RECT{};
  // Rows shown since the last pass of the events have their places once laid out.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* list = dynamic_cast<SkinList*>(p)) list->Settle();
    if (p->isWindow()) break;
  }
  const QRect g = w->geometry();
  return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void DuiSetRect(ISkinObjResBase* element, const RECT& rect) {
  QWidget* w = W(element);
  if (!w) return;
  QWidget* container = w->parentWidget();
  const int width = std::max(0, rect.Width());
  const int height = std::max(0, rect.Height());
  if (container && LaidOutBy(container->layout(), w)) {
    // Only a dimension that changes is fixed; the other stays with the layout, so a
    // pane given a new height still follows its window's width.
    const QSize now = w->size();
    if (width != now.width() || w->minimumWidth() == w->maximumWidth()) w->setFixedWidth(width);
    if (height != now.height() || w->minimumHeight() == w->maximumHeight()) w->setFixedHeight(height);
  } else {
    w->setGeometry(rect.left, rect.top, width, height);
  }
}

void DuiSetMaxWidth(ISkinObjResBase* element, int width) {
  QWidget* w = W(element);
  if (!w) return;
  w->setMinimumWidth(0);
  w->setMaximumWidth(std::max(0, width));
}

void DuiRelayout(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return;
  w->updateGeometry();
  if (auto* list = dynamic_cast<SkinList*>(w)) list->Settle();
  if (w->layout()) w->layout()->activate();
  if (w->parentWidget() && w->parentWidget()->layout()) w->parentWidget()->layout()->activate();
}

void DuiSetRedraw(ISkinObjResBase* element, bool redraw) {
  if (QWidget* w = W(element)) w->setUpdatesEnabled(redraw);
}

void DuiRefresh(ISkinObjResBase* element) {
  if (QWidget* w = W(element)) w->update();
}

int DuiMeasureText(ISkinObjResBase* element, const CString& text) {
  QWidget* w = W(element);
  if (!w) return 0;
  // A widget not shown yet has not taken its style sheet's font.
  w->ensurePolished();
  bool cut = false;  // measured as an element would show it
  return w->fontMetrics().horizontalAdvance(BoundMarks(Q(text), &cut));
}

int DuiGetPreferredWidth(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return 0;
  w->ensurePolished();
  // A label's hint grows to its least width: a width fixed before is not what it asks.
  const int least = w->minimumWidth();
  if (least == 0) return std::max(0, w->sizeHint().width());
  w->setMinimumWidth(0);
  const int width = w->sizeHint().width();
  w->setMinimumWidth(least);
  return std::max(0, width);
}

int DuiGetHeightForWidth(ISkinObjResBase* element, int width) {
  QWidget* w = W(element);
  if (!w) return 0;
  w->ensurePolished();
  for (QWidget* child : w->findChildren<QWidget*>()) child->ensurePolished();
  if (w->layout()) w->layout()->activate();
  return std::max(0, w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height());
}

namespace {

// What a picture shown from a skin image or from bytes is known by, with the size it
// was scaled to: the same picture again at the same size is not decoded and scaled
// again (a list refilled at every key sets most of its pictures unchanged).
QString ShownKey(QWidget* w, const QString& source) {
  return QStringLiteral("%1@%2x%3").arg(source).arg(w->width()).arg(w->height());
}
bool AlreadyShows(QWidget* w, const QString& source) {
  if (!w || !w->property("duiHasImage").toBool() ||
      w->property("duiImageKey").toString() != ShownKey(w, source))
    return false;
  // A text set on a label since takes its picture away.
  if (auto* l = qobject_cast<QLabel*>(w)) return !l->pixmap().isNull();
  return true;
}

// A picture given as bytes, scaled to a label's size, is decoded and scaled once for
// every label of that size: the rows of a list show a few default heads over and over,
// and each row's first one cost a decoding.
QString ScaledKey(QWidget* w, const QString& source) {
  return QStringLiteral("dui:") + ShownKey(w, source);
}
bool ShowScaledFromCache(QWidget* w, const QString& source) {
  auto* l = qobject_cast<QLabel*>(w);
  QPixmap scaled;
  if (!l || source.isEmpty() || w->size().isEmpty() ||
      !QPixmapCache::find(ScaledKey(w, source), &scaled))
    return false;
  l->setPixmap(scaled);
  w->setProperty("duiHasImage", true);
  w->setProperty("duiImageKey", ShownKey(w, source));
  return true;
}

// source: what AlreadyShows knows the picture by (empty: a file, which may change);
// cache: the source names the picture's bytes themselves, so its scaled copy is kept
// for other labels.
bool ShowPixmap(QWidget* w, const QPixmap& pixmap, const QString& source = QString(),
                bool cache = false) {
  if (!w || pixmap.isNull()) return false;
  const QSize size = w->size().isEmpty() ? pixmap.size() : w->size();
  if (auto* l = qobject_cast<QLabel*>(w)) {
    const QPixmap scaled = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (cache && !w->size().isEmpty()) QPixmapCache::insert(ScaledKey(w, source), scaled);
    l->setPixmap(scaled);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setIcon(QIcon(pixmap));
    b->setIconSize(size);
  } else {
    return false;
  }
  w->setProperty("duiHasImage", true);
  w->setProperty("duiImageKey", source.isEmpty() ? QVariant() : QVariant(ShownKey(w, source)));
  return true;
}

QString ImageRule(const char* state, ISkinImage* image) {
  auto* obj = reinterpret_cast<SkinImageObj*>(image);
  if (!obj) return QString();
  return QString("%1 { border-image: url(:/skn/images/%2.png); }\n").arg(state, obj->name);
}

}  // namespace

void DuiSetImage(ISkinObjResBase* element, ISkinImage* image) {
  auto* obj = reinterpret_cast<SkinImageObj*>(image);
  if (QWidget* w = W(element); w && obj) {
    const QString source = QStringLiteral("skin:") + obj->name;
    if (AlreadyShows(w, source)) return;
    ShowPixmap(w, obj->pixmap, source);
    w->setProperty("duiImageName", obj->name);
  }
}

void DuiSetStateImages(ISkinObjResBase* element, ISkinImage* normal, ISkinImage* hot,
                       ISkinImage* pressed, ISkinImage* disabled) {
  QWidget* w = W(element);
  if (!w) return;
  const QString cls = w->metaObject()->className();
  if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) {
    // A radio's or check box's pictures are its mark, drawn beside its text.
    auto mark = [](const QString& state, ISkinImage* image) {
      auto* obj = reinterpret_cast<SkinImageObj*>(image);
      return obj ? QString("%1 { image: url(:/skn/images/%2.png); width: %3px; height: %4px; }\n")
                       .arg(state, obj->name)
                       .arg(obj->pixmap.width())
                       .arg(obj->pixmap.height())
                 : QString();
    };
    w->setStyleSheet(mark(cls + "::indicator", normal) + mark(cls + "::indicator:hover", hot) +
                     mark(cls + "::indicator:pressed", pressed) +
                     mark(cls + "::indicator:checked", pressed) +
                     mark(cls + "::indicator:disabled", disabled));
    w->setProperty("duiHasImage", true);
    return;
  }
  w->setStyleSheet(ImageRule(qPrintable(cls), normal) +
                   ImageRule(qPrintable(cls + ":hover"), hot) +
                   ImageRule(qPrintable(cls + ":pressed"), pressed) +
                   ImageRule(qPrintable(cls + ":checked"), pressed) +
                   ImageRule(qPrintable(cls + ":disabled"), disabled));
  w->setProperty("duiHasImage", true);
  w->setProperty("duiImageKey", QVariant());
}

bool DuiSetImageFile(ISkinObjResBase* element, const CString& path) {
  QPixmap pixmap;
  return pixmap.load(Q(path)) && ShowPixmap(W(element), pixmap);
}

bool DuiSetImageData(ISkinObjResBase* element, const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return false;
  QWidget* w = W(element);
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Seeded per process: bytes from outside cannot be made to pass for another picture.
  const QString source = QStringLiteral("data:%1:%2")
                             .arg(qHash(view, QHashSeed::globalSeed()), 0, 16)
                             .arg(bytes.size());
  if (AlreadyShows(w, source) || ShowScaledFromCache(w, source)) return true;
  QPixmap pixmap;
  return pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size())) &&
         ShowPixmap(w, pixmap, source, true);
}

bool DuiHasImage(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return w && w->property("duiHasImage").toBool();
}

CString DuiGetImageName(ISkinImage* image) {
  auto* obj = reinterpret_cast<SkinImageObj*>(image);
  return obj ? C(obj->name) : CString();
}

void DuiSetStyle(ISkinObjResBase* element, const CString& styleName) {
  QWidget* w = W(element);
  if (!w) return;
  w->setProperty("duiStyle", Q(styleName));
  w->style()->unpolish(w);
  w->style()->polish(w);
  w->update();
}
