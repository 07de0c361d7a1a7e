#include "platform/skin/internal/SkinLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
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

bool SkinLabel::CutsItsText() const {
  if (!eliding_ || wordWrap() || text().isEmpty() || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
    return false;
  const int width = TextRect().width();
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
  style()->drawItemText(&painter, TextRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), ShownText(), foregroundRole());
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
