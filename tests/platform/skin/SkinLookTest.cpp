// The skin's look, over every form it holds: a button that shows one glyph (close,
// clear, minimise) has room for all of it, and every control that is not available
// is drawn differently from the same control available.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/skin/internal/SkinInternals.h"

#include "KitFixture.h"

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
