#pragma once
// The skin's label. One that elides (a plain label whose text the program sets, unless
// the form marks it "duiElide" false) shows its text cut to its width with "…" and the
// whole text as its tool tip; a wrapped one shows the lines its height holds, from the
// top, the last ending in "…", and never asks its layout for more height than its form
// gave it (see HeightBound), so a long text from outside never squeezes the controls
// below it. It keeps its whole text: its preferred width stays the text's, so it takes the
// room back when its row widens, while a long text from outside never widens the row
// and pushes the row's buttons out of view. One the form marks "duiElide" "filename" shows
// a file name: cut in the middle, so its end (the extension, a copy's " (1)") shows.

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

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool CutsItsText() const;
  // Whether the text, at the label's text width, is longer than the label shows.
  bool Measure(int width) const;
  bool ShowsAFileName() const;
  // A wrapped plain text that is cut when longer than the label holds.
  bool CutsItsTextWhenLong() const;
  QRect TextRect() const;
  // How many lines of a wrapped text the label's height holds (at least one).
  int LinesThatFit() const;
  // The height of one wrapped line.
  int LineHeight() const;
  // The most height a wrapped eliding label asks for at `width`.
  int HeightBound(int width) const;
  // `height` (Qt's wish for the whole text at `width`) held to HeightBound.
  int Bounded(int height, int width) const;

  // CutsItsText's last answer and what it was worked out for: the tool tip, each paint
  // and each layout ask again for the same text at the same size.
  mutable QString cutText_;
  mutable QSize cutSize_{-1, -1};
  mutable bool cutWrapped_ = false;
  mutable bool cut_ = false;

  bool eliding_ = false;
  bool settingTip_ = false;
  // The form's own text, kept when the program first sets one.
  QString designed_;
};

}  // namespace skin
