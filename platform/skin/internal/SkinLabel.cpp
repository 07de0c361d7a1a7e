#include "platform/skin/internal/SkinLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

#include "platform/skin/internal/SkinInternals.h"

namespace skin {

void SkinLabel::SetEliding(bool on) {
  if (eliding_ == on) return;
  eliding_ = on;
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

}  // namespace

int SkinLabel::LinesThatFit() const {
  const int spacing = std::max(1, fontMetrics().lineSpacing());
  return std::max(1, TextRect().height() / spacing);
}

bool SkinLabel::CutsItsText() const {
  if (!eliding_ || text().isEmpty() || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
    return false;
  const int width = TextRect().width();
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
  if (!CutsItsText()) return text();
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
  for (QString& line : lines) line = fontMetrics().elidedText(line, Qt::ElideRight, width);
  return lines.join(QLatin1Char('\n'));
}

QSize SkinLabel::minimumSizeHint() const {
  const QSize hint = QLabel::minimumSizeHint();
  if (!eliding_ || wordWrap()) return hint;
  // Room for "…" only: the text is cut to what the row gives.
  const int least = 2 * (frameWidth() + margin()) + fontMetrics().horizontalAdvance(QStringLiteral("…"));
  return QSize(std::min(hint.width(), least), hint.height());
}

bool SkinLabel::event(QEvent* event) {
  const bool handled = QLabel::event(event);
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PolishRequest:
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
  if (!CutsItsText()) {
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
  const QString tip = CutsItsText() ? PlainToolTip(text()) : QString();
  if (toolTip() == tip) return;
  settingTip_ = true;
  setToolTip(tip);
  settingTip_ = false;
}

}  // namespace skin
