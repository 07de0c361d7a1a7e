// Popup menus of the skin.
#include <QMenu>

#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/DuiSkin.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

namespace skin {

// The handle is the menu's own address. It is looked up in the set of registered menus before
// anything is read through it, so a handle whose menu has been destroyed and taken out of the set
// gives null.
QMenu* MenuOf(ISkinMenu* menu) {
  auto* object = reinterpret_cast<QObject*>(menu);
  if (!menu || !IsMenuObject(object)) return nullptr;
  return static_cast<QMenu*>(object);
}

}  // namespace skin

namespace {

// Looks at the menu's own actions, not into submenus, and the first match wins when an id is
// repeated. Separators are passed over because DuiAddMenuItem stores an id in them too.
QAction* ActionById(QMenu* menu, int id) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator() && a->data().toInt() == id) return a;
  }
  return nullptr;
}

// Climbs as long as the parent is itself a menu. The owner window is kept on the menu found here,
// so the whole tree shares one.
QMenu* TopMenu(QMenu* menu) {
  while (auto* parent = qobject_cast<QMenu*>(menu->parent())) menu = parent;
  return menu;
}

// A chosen command reaches the owner of the top menu. Every menu of the tree reports
// the actions it holds itself (a submenu's choice also passes its parents).
void ConnectTree(QMenu* menu) {
  QList<QMenu*> menus = menu->findChildren<QMenu*>();
  menus.prepend(menu);
  for (QMenu* m : menus) {
    // ConnectTree runs at every popup. Without this mark each run would add a connection and one
    // choice would post its command several times; with it, only submenus added since the last run
    // are connected.
    if (m->property("duiConnected").toBool()) continue;
    m->setProperty("duiConnected", true);
    QObject::connect(m, &QMenu::triggered, m, [m](QAction* action) {
      if (action->parent() != m) return;
      // The owner is read when the choice is made, not when the connection is, so showing the same
      // menu for another window needs no new connection.
      const HWND target =
          reinterpret_cast<HWND>(TopMenu(m)->property("duiOwner").value<quintptr>());
      (void)PostMessage(target, DUISM_MENUCOMMAND, static_cast<WPARAM>(action->data().toInt()),
                        0);
    });
  }
}

void Connect(QMenu* menu, HWND owner) {
  TopMenu(menu)->setProperty("duiOwner",
                             QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(owner)));
  ConnectTree(TopMenu(menu));
}

}  // namespace

ISkinMenu* DuiGetSubMenu(ISkinMenu* menu, int index) {
  QMenu* m = MenuOf(menu);
  if (!m || index < 0) return nullptr;
  int n = 0;
  for (QAction* a : m->actions()) {
    // The counter moves only for actions that hold a submenu. For an item, submenu A, a separator
    // and submenu B, index 1 gives B.
    if (a->menu() && n++ == index) return reinterpret_cast<ISkinMenu*>(a->menu());
  }
  return nullptr;
}

void DuiShowMenuItem(ISkinMenu* menu, int id, bool visible) {
  if (QAction* a = ActionById(MenuOf(menu), id)) a->setVisible(visible);
}

bool DuiIsMenuItemVisible(ISkinMenu* menu, int id) {
  QAction* a = ActionById(MenuOf(menu), id);
  return a && a->isVisible();
}

void DuiEnableMenuItem(ISkinMenu* menu, int id, bool enabled) {
  if (QAction* a = ActionById(MenuOf(menu), id)) a->setEnabled(enabled);
}

bool DuiIsMenuItemEnabled(ISkinMenu* menu, int id) {
  QAction* a = ActionById(MenuOf(menu), id);
  return a && a->isEnabled();
}

void DuiCheckMenuItem(ISkinMenu* menu, int id, bool checked) {
  if (QAction* a = ActionById(MenuOf(menu), id)) {
    // Qt ignores setChecked on an action that is not checkable, so this must come first.
    a->setCheckable(true);
    a->setChecked(checked);
  }
}

bool DuiIsMenuItemChecked(ISkinMenu* menu, int id) {
  QAction* a = ActionById(MenuOf(menu), id);
  return a && a->isCheckable() && a->isChecked();
}

bool DuiHasVisibleItem(ISkinMenu* menu) {
  QMenu* m = MenuOf(menu);
  if (!m) return false;
  for (QAction* a : m->actions()) {
    // A submenu's entry counts by its own visible flag, whatever the submenu holds.
    if (!a->isSeparator() && a->isVisible()) return true;
  }
  return false;
}

CString DuiGetMenuItemText(ISkinMenu* menu, int id) {
  QAction* a = ActionById(MenuOf(menu), id);
  // Undoes the doubling done when the text was set: "Cut && Paste" is returned as "Cut & Paste".
  return a ? C(a->text().replace(QLatin1String("&&"), QLatin1String("&"))) : CString();
}

// Takes a position, not an id as the neighbouring functions do, and separators and hidden items
// count in it.
void DuiSetMenuItemText(ISkinMenu* menu, int index, const CString& text) {
  QMenu* m = MenuOf(menu);
  if (!m) return;
  const auto actions = m->actions();
  // A name holding "&" is no shortcut mark.
  if (index >= 0 && index < actions.size()) actions[index]->setText(Q(text).replace(QLatin1Char('&'), QLatin1String("&&")));
}

int DuiAddMenuItem(ISkinMenu* menu, int id, int, const CString& text, const CString& imageName,
                   int, int, bool separator, bool disabled) {
  QMenu* m = MenuOf(menu);
  if (!m) return -1;
  QAction* a = separator ? m->addSeparator() : m->addAction(Q(text).replace(QLatin1Char('&'), QLatin1String("&&")));
  a->setData(id);
  a->setEnabled(!disabled);
  if (!imageName.IsEmpty() && CurrentSkin()) {
    if (auto* image = CurrentSkin()->Image(Q(imageName))) a->setIcon(QIcon(image->pixmap));
  }
  // The new action is the last one, so this is its position, in the form DuiSetMenuItemText
  // expects.
  return static_cast<int>(m->actions().size()) - 1;
}

void DuiRemoveAllMenuItems(ISkinMenu* menu) {
  if (QMenu* m = MenuOf(menu)) m->clear();
}

std::vector<int> DuiGetMenuItemIds(ISkinMenu* menu) {
  std::vector<int> ids;
  if (QMenu* m = MenuOf(menu)) {
    for (QAction* a : m->actions()) {
      if (!a->isSeparator()) ids.push_back(a->data().toInt());
    }
  }
  return ids;
}

bool DuiPopupMenu(ISkinMenu* menu, HWND owner, int x, int y) {
  QMenu* m = MenuOf(menu);
  // A menu whose items are all hidden is not opened, and the caller learns it from the result.
  if (!m || !DuiHasVisibleItem(menu)) return false;
  Connect(m, owner);
  // popup returns at once; the choice reaches the owner later as DUISM_MENUCOMMAND.
  m->popup(QPoint(x, y));
  return true;
}

void DuiCloseMenu(ISkinMenu* menu) {
  if (QMenu* m = MenuOf(menu)) m->close();
}

bool DuiIsMenuOpen(ISkinMenu* menu) {
  QMenu* m = MenuOf(menu);
  return m && m->isVisible();
}

void DuiSimulateMenuChoice(ISkinMenu* menu, int id) {
  QMenu* m = MenuOf(menu);
  if (!m) return;
  // The menu may not have been shown yet, so its connections are made here. The owner is the one
  // the last DuiPopupMenu stored.
  ConnectTree(TopMenu(m));
  QAction* a = ActionById(m, id);
  // A hidden or disabled item cannot be chosen by a user, so it is not triggered here either, and
  // the menu then stays as it is.
  if (a && a->isVisible() && a->isEnabled()) {
    a->trigger();
    m->close();
  }
}
