#pragma once
// The skin's text buttons. One that shows a name (its form leaves its text empty for the
// program to set: a chat's title, a tab, a department) is cut like a label: to its width
// with "…" and the whole text as its tool tip, so that a long name from outside never
// widens its window or pushes the controls beside it out of view. Its preferred width
// stays the text's, so it takes its room back when there is room.

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

namespace skin {

// What the kit and tests ask of a name button, whatever its kind.
class NameButton {
 public:
  virtual ~NameButton() = default;
  // The text as drawn: cut with "…" when it does not fit.
  virtual QString ShownText() const = 0;
  // After the text changed: the whole text as the tool tip while it is cut.
  virtual void RefreshToolTip() = 0;
};

// Whether the button shows a name (the form left its text empty), unless the form marks
// it "duiElide" false.
bool ShowsAName(const QWidget* button);

template <class Base>
class SkinButton : public Base, public NameButton {
 public:
  using Base::Base;
  QString ShownText() const override;
  void RefreshToolTip() override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Cutting() const;
  // The room for text in the button at the given width.
  int TextRoom(int width) const;
  int TextRoom() const { return TextRoom(this->width()); }
  bool settingTip_ = false;
};

using SkinPushButton = SkinButton<QPushButton>;
using SkinRadioButton = SkinButton<QRadioButton>;
using SkinCheckBox = SkinButton<QCheckBox>;

}  // namespace skin
