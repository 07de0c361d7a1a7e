#pragma once
// The skin's label. One that elides (a plain label whose text the program sets, unless
// the form marks it "duiElide" false) shows its text cut to its width with "…" and the
// whole text as its tool tip; a wrapped one shows the lines its height holds, from the
// top, the last ending in "…". It keeps its whole text: its preferred width stays the text's, so it takes the
// room back when its row widens, while a long text from outside never widens the row
// and pushes the row's buttons out of view.

#include <QLabel>

namespace skin {

class SkinLabel : public QLabel {
 public:
  using QLabel::QLabel;

  void SetEliding(bool on);
  bool Eliding() const { return eliding_; }
  // The text as drawn: cut with "…" when it does not fit.
  QString ShownText() const;

  // After the text changed: the whole text as the tool tip while it is cut.
  void RefreshToolTip();

  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool CutsItsText() const;
  QRect TextRect() const;
  // How many lines of a wrapped text the label's height holds (at least one).
  int LinesThatFit() const;

  bool eliding_ = false;
  bool settingTip_ = false;
};

}  // namespace skin
