#include "platform/skin/internal/SkinButton.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <type_traits>

#include "platform/skin/internal/SkinInternals.h"

namespace skin {

bool ShowsAName(const QWidget* button) {
  if (!button->property("duiNameText").toBool()) return false;
  const QVariant marked = button->property("duiElide");
  return !marked.isValid() || marked.toBool();
}

namespace {
const QString kEllipsis = QStringLiteral("…");

// A button's text keeps "&" doubled (no mnemonic): measured and cut as shown.
QString Plain(const QString& text) {
  QString out = text;
  return out.replace(QLatin1String("&&"), QLatin1String("&"));
}

// A name from outside may hold line breaks: it is as wide as its widest line.
int WidestLine(const QFontMetrics& metrics, const QString& plain) {
  int widest = 0;
  for (const QString& line : plain.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

template <class Base>
constexpr QStyle::ControlElement Control() {
  if constexpr (std::is_same_v<Base, QPushButton>) return QStyle::CE_PushButton;
  else if constexpr (std::is_same_v<Base, QRadioButton>) return QStyle::CE_RadioButton;
  else return QStyle::CE_CheckBox;
}

template <class Base>
constexpr QStyle::SubElement Contents() {
  if constexpr (std::is_same_v<Base, QPushButton>) return QStyle::SE_PushButtonContents;
  else if constexpr (std::is_same_v<Base, QRadioButton>) return QStyle::SE_RadioButtonContents;
  else return QStyle::SE_CheckBoxContents;
}
}  // namespace

template <class Base>
int SkinButton<Base>::TextRoom(int width) const {
  QStyleOptionButton option;
  this->initStyleOption(&option);
  option.rect.setWidth(width);
  int room = this->style()->subElementRect(Contents<Base>(), &option, this).width();
  if (!option.icon.isNull()) room -= option.iconSize.width() + 4;
  // A push button's frame takes a little of its contents on each side.
  if constexpr (std::is_same_v<Base, QPushButton>) room -= 4;
  return std::max(0, room);
}

template <class Base>
bool SkinButton<Base>::Cutting() const {
  const QString text = this->text();
  if (text.isEmpty() || !ShowsAName(this)) return false;
  return WidestLine(this->fontMetrics(), Plain(text)) > TextRoom();
}

template <class Base>
QString SkinButton<Base>::ShownText() const {
  if (!Cutting()) return this->text();
  // Each line is cut on its own.
  const QFontMetrics metrics = this->fontMetrics();
  const int room = TextRoom();
  QStringList lines = Plain(this->text()).split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, room);
  return lines.join(QLatin1Char('\n')).replace(QLatin1Char('&'), QLatin1String("&&"));
}

template <class Base>
QSize SkinButton<Base>::sizeHint() const {
  QSize hint = Base::sizeHint();
  const QString text = this->text();
  if (text.isEmpty() || !ShowsAName(this)) return hint;
  // The style's hint can leave less than the room the name is cut to (a link's padding):
  // a name that has its preferred width shows whole.
  const int missing = WidestLine(this->fontMetrics(), Plain(text)) - TextRoom(hint.width());
  if (missing > 0) hint.rwidth() += missing;
  return hint;
}

template <class Base>
QSize SkinButton<Base>::minimumSizeHint() const {
  QSize hint = Base::minimumSizeHint();
  const QString text = this->text();
  if (text.isEmpty() || !ShowsAName(this)) return hint;
  // Room for "…" only: the name is cut to what the window gives.
  const QFontMetrics metrics = this->fontMetrics();
  const int spare = WidestLine(metrics, Plain(text)) - metrics.horizontalAdvance(kEllipsis);
  if (spare > 0) hint.setWidth(std::max(0, hint.width() - spare));
  return hint;
}

template <class Base>
bool SkinButton<Base>::event(QEvent* event) {
  const bool handled = Base::event(event);
  switch (event->type()) {
    case QEvent::DynamicPropertyChange:
      if (ShowsAName(this)) {
        // A push button's width is at least its text's by default: a name's is not.
        QSizePolicy policy = this->sizePolicy();
        if (policy.horizontalPolicy() == QSizePolicy::Minimum) {
          policy.setHorizontalPolicy(QSizePolicy::Preferred);
          this->setSizePolicy(policy);
        }
        this->updateGeometry();
      }
      break;
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PolishRequest:
      RefreshToolTip();
      break;
    case QEvent::ToolTipChange:
      // A tool tip set by the form or the program stays.
      if (!settingTip_) this->setProperty("duiOwnToolTip", !this->toolTip().isEmpty());
      break;
    default:
      break;
  }
  return handled;
}

template <class Base>
void SkinButton<Base>::paintEvent(QPaintEvent* event) {
  if (!Cutting()) {
    Base::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionButton option;
  this->initStyleOption(&option);
  option.text = ShownText();
  painter.drawControl(Control<Base>(), option);
}

template <class Base>
void SkinButton<Base>::RefreshToolTip() {
  if (this->property("duiOwnToolTip").toBool() || this->property("duiToolTip").isValid()) return;
  const QString tip = Cutting() ? PlainToolTip(Plain(this->text())) : QString();
  if (this->toolTip() == tip) return;
  settingTip_ = true;
  this->setToolTip(tip);
  settingTip_ = false;
}

template class SkinButton<QPushButton>;
template class SkinButton<QRadioButton>;
template class SkinButton<QCheckBox>;

}  // namespace skin
