// The context menu of the kit's edits: copy, paste, delete and cut, by position, with
// captions the window sets (DuiSetMenuItemText), in place of the toolkit's own menu.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "platform/skin/SkinEditMenu.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

namespace {

// Each value is both an item's position in the menu and the number stored in its action, so the
// order must match the captions in DuiGetEditMenu.
enum EditCommand { kCopy = 0, kPaste = 1, kDelete = 2, kCut = 3 };

bool HasSelection(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->hasSelectedText();
  if (auto* te = qobject_cast<QTextEdit*>(w)) return te->textCursor().hasSelection();
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) return pe->textCursor().hasSelection();
  return false;
}

bool IsReadOnly(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->isReadOnly();
  if (auto* te = qobject_cast<QTextEdit*>(w)) return te->isReadOnly();
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) return pe->isReadOnly();
  // Any other widget counts as read-only, which leaves the changing commands disabled.
  return true;
}

void Run(QWidget* w, int command) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    switch (command) {
      case kCopy: e->copy(); break;
      case kPaste: e->paste(); break;
      // Without a selection this would delete the character after the caret; UpdateItems disables
      // the item in that case.
      case kDelete: e->del(); break;
      default: e->cut(); break;
    }
    return;
  }
  auto apply = [command](auto* edit) {
    switch (command) {
      case kCopy: edit->copy(); break;
      case kPaste: edit->paste(); break;
      // textCursor returns a copy, but removing through it still changes the edit's document.
      case kDelete: edit->textCursor().removeSelectedText(); break;
      default: edit->cut(); break;
    }
  };
  if (auto* te = qobject_cast<QTextEdit*>(w)) apply(te);
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) apply(pe);
}

// Items that would do nothing are disabled, as the toolkit's own menu has them.
void UpdateItems(QMenu* menu, QWidget* w) {
  const bool selected = HasSelection(w);
  const bool writable = !IsReadOnly(w);
  // Items are addressed by index, so the first four must stay present and in order. A read-only
  // edit with a selection gets Copy alone enabled.
  const auto actions = menu->actions();
  actions[kCopy]->setEnabled(selected);
  actions[kPaste]->setEnabled(writable);
  actions[kDelete]->setEnabled(selected && writable);
  actions[kCut]->setEnabled(selected && writable);
}

}  // namespace

ISkinMenu* DuiGetEditMenu(ISkinObjResBase* edit) {
  QWidget* w = W(edit);
  if (!w || !(qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
              qobject_cast<QPlainTextEdit*>(w)))
    return nullptr;
  // One menu per edit: a later call returns the same one, with the captions set on it, and
  // connects nothing twice.
  if (auto* existing = w->findChild<QMenu*>(QStringLiteral("duiEditMenu"), Qt::FindDirectChildrenOnly))
    return reinterpret_cast<ISkinMenu*>(existing);
  auto* menu = new QMenu(w);
  menu->setObjectName(QStringLiteral("duiEditMenu"));
  for (const char* caption : {"Copy", "Paste", "Delete", "Cut"}) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    // The count already includes the new action, so Copy gets 1 - 1 = 0 and Cut 4 - 1 = 3.
    a->setData(static_cast<int>(menu->actions().size()) - 1);
  }
  // The command comes from the stored number, so changing a caption does not change what the item
  // does.
  QObject::connect(menu, &QMenu::triggered, w, [w](QAction* a) { Run(w, a->data().toInt()); });
  RegisterMenuObject(menu);
  // Qt emits customContextMenuRequested only under this policy; otherwise the edit would open its
  // own menu.
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(w, &QWidget::customContextMenuRequested, menu, [menu, w](const QPoint& at) {
    // Selection and read-only state may have changed since the last opening, so they are read each
    // time.
    UpdateItems(menu, w);
    menu->popup(w->mapToGlobal(at));
  });
  return reinterpret_cast<ISkinMenu*>(menu);
}
