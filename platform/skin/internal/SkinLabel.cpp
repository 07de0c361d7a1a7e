#include "platform/skin/internal/SkinLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "platform/base/FileNameEnd.h"
#include "platform/skin/internal/SkinInternals.h"

namespace skin {

void SkinLabel::SetEliding(bool on) {
  if (eliding_ == on) return;
  // The form's text, before the program's first: what the form was laid out for.
  if (on && designed_.isNull()) designed_ = text().isNull() ? QStringLiteral("") : text();
  eliding_ = on;
  cutSize_ = QSize(-1, -1);
  updateGeometry();
  update();
  RefreshToolTip();
}

namespace {

// The lines a wrapped text takes at `width` (a word longer than the width is broken),
// at most `most` of them; `more` tells whether text was left after them.
QStringList WrappedLines(const QString& text, const QFont& font, int width, int most, bool* more) {
  QStringList lines;
  *more = false;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    const QString& paragraph = paragraphs[p];
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      if (lines.size() == most) {
        *more = true;
        break;
      }
      lines.push_back(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (*more) return lines;
    if (lines.size() == most && p + 1 < paragraphs.size()) {
      *more = true;
      return lines;
    }
  }
  return lines;
}

// A file name keeps its end (its extension, a copy's " (1)"): it is cut in the middle.
QString ShownName(const QString& offered) {
  const std::u16string shown = ShownFileName(
      std::u16string_view(reinterpret_cast<const char16_t*>(offered.utf16()), offered.size()));
  return QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString CutFileName(const QFontMetrics& metrics, const QString& offered, int width) {
  const QString name = ShownName(offered);
  if (metrics.horizontalAdvance(name) <= width) return name;
  const auto at = static_cast<qsizetype>(FileNameEndStart(
      std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()), name.size())));
  const QString end = name.mid(at);
  const QString start =
      metrics.elidedText(name.left(at), Qt::ElideRight, width - metrics.horizontalAdvance(end));
  // Too narrow for the start and the end: what fits of each.
  if (at == 0 || start.size() < 2) return metrics.elidedText(name, Qt::ElideMiddle, width);
  return start + end;
}

}  // namespace

bool SkinLabel::ShowsAFileName() const {
  return property("duiElide").toString() == QLatin1String("filename");
}

int SkinLabel::LinesThatFit() const {
  const int spacing = std::max(1, fontMetrics().lineSpacing());
  return std::max(1, TextRect().height() / spacing);
}

bool SkinLabel::CutsItsText() const {
  if (!eliding_ || text().isEmpty() || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
    return false;
  const QSize size = TextRect().size();
  if (size == cutSize_ && wordWrap() == cutWrapped_ && text() == cutText_) return cut_;
  cut_ = Measure(size.width());
  cutSize_ = size;
  cutWrapped_ = wordWrap();
  cutText_ = text();
  return cut_;
}

bool SkinLabel::Measure(int width) const {
  if (wordWrap()) {
    // More lines than the label's height holds, or a word wider than the label.
    bool more = false;
    const QStringList lines = WrappedLines(text(), font(), std::max(1, width), LinesThatFit(), &more);
    if (more) return true;
    for (const QString& line : lines) {
      if (fontMetrics().horizontalAdvance(line.trimmed()) > width) return true;
    }
    return false;
  }
  const QFontMetrics metrics = fontMetrics();
  for (const QString& line : text().split(QLatin1Char('\n'))) {
    if (metrics.horizontalAdvance(line) > width) return true;
  }
  return false;
}

QRect SkinLabel::TextRect() const {
  QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // QLabel's default indent for a framed label is half an "x" on the aligned side.
  int in = indent();
  if (in < 0 && frameWidth() > 0) in = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  if (in > 0) {
    if (alignment() & Qt::AlignRight) r.setRight(r.right() - in);
    else if (alignment() & Qt::AlignLeft || !(alignment() & Qt::AlignHCenter)) r.setLeft(r.left() + in);
  }
  return r;
}

QString SkinLabel::ShownText() const {
  if (!CutsItsText()) return ShowsAFileName() ? ShownName(text()) : text();
  if (wordWrap()) {
    // The lines that fit from the top, the last one ending in "…" when text is left.
    const int width = std::max(1, TextRect().width());
    bool more = false;
    QStringList lines = WrappedLines(text(), font(), width, LinesThatFit(), &more);
    for (QString& line : lines) line = fontMetrics().elidedText(line.trimmed(), Qt::ElideRight, width);
    if (more && !lines.isEmpty()) {
      QString& last = lines.back();
      const QString marked = last + QStringLiteral("…");
      last = fontMetrics().horizontalAdvance(marked) <= width
                 ? marked
                 : fontMetrics().elidedText(marked + QStringLiteral("…"), Qt::ElideRight, width);
    }
    return lines.join(QLatin1Char('\n'));
  }
  // Line by line: a text of several lines keeps them.
  QStringList lines = text().split(QLatin1Char('\n'));
  const int width = std::max(0, TextRect().width());
  const bool fileName = ShowsAFileName();
  for (QString& line : lines) {
    line = fileName ? CutFileName(fontMetrics(), line, width)
                    : fontMetrics().elidedText(line, Qt::ElideRight, width);
  }
  return lines.join(QLatin1Char('\n'));
}

namespace {
// A wrapped label the form gives no height is held to two lines, or to its form's text
// where that takes more: the notices and errors the program writes itself fit in two
// lines of the narrowest dialog that wraps them, so only a text from outside is cut.
constexpr int kLeastLines = 2;

// Inside a box of fixed height (a card's header) a label has the room its form's text
// takes and no more: another line would push its neighbours out of the box.
bool InFixedBox(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
    if (p->minimumHeight() == p->maximumHeight()) return true;
  }
  return false;
}
}  // namespace

int SkinLabel::LineHeight() const {
  // As Qt lays a wrapped label's lines: a font's height apart where that is more than
  // its line spacing, each rounded up to a whole pixel.
  const QFontMetricsF metrics(font());
  return std::max(1, static_cast<int>(std::ceil(std::max(metrics.lineSpacing(), metrics.height()))));
}

int SkinLabel::HeightBound(int width) const {
  const QRect text = TextRect();
  const int across = std::max(1, width - (this->width() - text.width()));
  const int chrome = std::max(0, height() - text.height());
  const int spacing = LineHeight();
  bool more = false;
  // The form's text is short and its own; 64 lines bound the count all the same.
  const int designed = designed_.isEmpty() ? 0 : static_cast<int>(WrappedLines(designed_, font(), across, 64, &more).size());
  const int least = InFixedBox(this) ? 1 : kLeastLines;
  // A form may let a label take more lines (a notice box grows with its text).
  const int most = property("duiMaxLines").toInt();
  return std::max(minimumHeight(), chrome + std::max({least, designed, most}) * spacing);
}

int SkinLabel::Bounded(int height, int width) const {
  if (!CutsItsTextWhenLong()) return height;
  return std::min(height, HeightBound(width));
}

bool SkinLabel::CutsItsTextWhenLong() const {
  return eliding_ && wordWrap() && textFormat() != Qt::RichText &&
         !(textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

int SkinLabel::heightForWidth(int width) const {
  if (!CutsItsTextWhenLong()) return QLabel::heightForWidth(width);
  // A text longer than the bound is not laid out whole: its first lines tell.
  const int bound = HeightBound(width);
  const int lines = std::max(1, (bound - std::max(0, height() - TextRect().height())) / LineHeight());
  bool more = false;
  WrappedLines(text(), font(), std::max(1, width - (this->width() - TextRect().width())), lines, &more);
  if (more) return bound;
  return std::min(QLabel::heightForWidth(width), bound);
}

QSize SkinLabel::sizeHint() const {
  QSize hint = QLabel::sizeHint();
  hint.setHeight(Bounded(hint.height(), hint.width()));
  return hint;
}

QSize SkinLabel::minimumSizeHint() const {
  QSize hint = QLabel::minimumSizeHint();
  if (!eliding_) return hint;
  if (wordWrap()) {
    hint.setHeight(Bounded(hint.height(), hint.width()));
    return hint;
  }
  // Room for "…" only: the text is cut to what the row gives.
  const int least = 2 * (frameWidth() + margin()) + fontMetrics().horizontalAdvance(QStringLiteral("…"));
  return QSize(std::min(hint.width(), least), hint.height());
}

bool SkinLabel::event(QEvent* event) {
  const bool handled = QLabel::event(event);
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PolishRequest:
      cutSize_ = QSize(-1, -1);  // measured in another font
      RefreshToolTip();
      break;
    case QEvent::Resize:
      RefreshToolTip();
      break;
    case QEvent::ToolTipChange:
      // A tool tip set by the form or the program stays.
      if (!settingTip_) setProperty("duiOwnToolTip", !toolTip().isEmpty());
      break;
    default:
      break;
  }
  return handled;
}

void SkinLabel::paintEvent(QPaintEvent* event) {
  // A file name is drawn here even whole: as the peer wrote it, it could show another
  // extension.
  if (!CutsItsText() && !ShowsAFileName()) {
    QLabel::paintEvent(event);
    return;
  }
  // The frame and the style sheet's background as QLabel draws them, then the cut text.
  QFrame::paintEvent(event);
  QPainter painter(this);
  Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  // A cut wrapped text starts at the top: its first line is never cut off above.
  if (wordWrap()) align = (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
  style()->drawItemText(&painter, TextRect(), align, palette(), isEnabled(), ShownText(), foregroundRole());
}

void SkinLabel::RefreshToolTip() {
  if (property("duiOwnToolTip").toBool() || property("duiToolTip").isValid()) return;
  const QString tip =
      CutsItsText() ? PlainToolTip(ShowsAFileName() ? ShownName(text()) : text()) : QString();
  if (toolTip() == tip) return;
  settingTip_ = true;
  setToolTip(tip);
  settingTip_ = false;
}

}  // namespace skin
