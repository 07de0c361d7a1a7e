// List, tree and combo helpers.
#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>

#include "platform/skin/SkinHelpers.h"
#include "platform/skin/SkinSpareItems.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/skin/internal/SkinList.h"

using namespace skin;

namespace {
// A null or unregistered element and an element of another class both come out as null, so the
// callers below test one pointer and return their own fallback value.
SkinList* L(ISkinObjResBase* element) { return dynamic_cast<SkinList*>(W(element)); }
// Being registered is not enough: the widget must also carry the "duiItem" mark that IsItem reads.
// A list or a plain part of a row therefore gives null here.
QWidget* Item(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return IsItem(w) ? w : nullptr;
}
// ListOfItem climbs the item's parents, so with one list nested in another this is the nearest one
// around the item.
SkinList* ListOf(QWidget* item) { return dynamic_cast<SkinList*>(ListOfItem(item)); }

ISkinObjResBase* InsertTreeItem(ISkinObjResBase* tree, int itemId, int parentId,
                                const CString& text, bool root) {
  SkinList* list = L(tree);
  if (!list) return nullptr;
  // A root item ignores parentId. Any other item needs a parent that the list can find; an unknown
  // id ends the insertion on the next line, or the item would be placed at the top level without
  // notice.
  QWidget* parent = root ? nullptr : list->ByTreeId(parentId);
  if (!root && !parent) return nullptr;
  // The kind picks the template: 1 for a root item, 0 for everything below it, also for the
  // branches made by DuiInsertSubItem.
  const int kind = root ? 1 : 0;
  QWidget* item = list->Insert(list->TemplateForKind(kind), Q(text), -1, parent, false);
  if (!item) return nullptr;
  item->setProperty("duiExpandable", root);
  // The id is stored twice, once with the list and once as "duiTag". DuiSetItemTag later changes
  // just the second, so the tag and the tree id can drift apart.
  list->SetTreeId(item, itemId);
  item->setProperty("duiTag", itemId);
  return E(item);
}
}  // namespace

int DuiInsertItem(ISkinObjResBase* list, int kind, const CString& text,
                  ISkinObjResBase* parentItem, bool expand) {
  SkinList* l = L(list);
  if (!l) return -1;
  // An element that is not an item becomes a null parent, the same as passing none, so the
  // insertion goes on without a parent.
  QWidget* parent = Item(parentItem);
  QWidget* item = l->Insert(l->TemplateForKind(kind), Q(text), -1, parent, expand);
  if (!item) return -1;
  item->setProperty("duiKind", kind);
  return l->IndexOf(item);
}

ISkinObjResBase* DuiInsertItemFromTemplate(ISkinObjResBase* list, const CString& templateName,
                                           const CString& key, int index) {
  SkinList* l = L(list);
  return l ? E(l->Insert(Q(templateName), Q(key), index, nullptr, false)) : nullptr;
}

ISkinObjResBase* DuiInsertRootItem(ISkinObjResBase* tree, int itemId, int parentId,
                                   const CString& text) {
  return InsertTreeItem(tree, itemId, parentId, text, true);
}

ISkinObjResBase* DuiInsertSubItem(ISkinObjResBase* tree, int itemId, int parentId,
                                  const CString& text) {
  // The shared helper has marked the item as not expandable, because it is no root. The mark is
  // turned over below, which is the one difference from DuiInsertChildItem.
  ISkinObjResBase* item = InsertTreeItem(tree, itemId, parentId, text, false);
  // A sub-item is itself a branch that can hold children.
  if (QWidget* w = W(item)) w->setProperty("duiExpandable", true);
  return item;
}

ISkinObjResBase* DuiInsertChildItem(ISkinObjResBase* tree, int itemId, int parentId,
                                    const CString& text) {
  return InsertTreeItem(tree, itemId, parentId, text, false);
}

ISkinObjResBase* DuiGetTreeItem(ISkinObjResBase* tree, int itemId) {
  SkinList* l = L(tree);
  return l ? E(l->ByTreeId(itemId)) : nullptr;
}

CString DuiGetItemName(ISkinObjResBase* item) {
  // The name is the item's "duiKey" property, not the widget's object name that DuiGetName
  // returns.
  QWidget* w = Item(item);
  return w ? C(w->property("duiKey").toString()) : CString();
}

void DuiSetItemName(ISkinObjResBase* item, const CString& key) {
  if (QWidget* w = Item(item)) w->setProperty("duiKey", Q(key));
}

ISkinObjResBase* DuiFindItem(ISkinObjResBase* list, const CString& key) {
  SkinList* l = L(list);
  return l ? E(l->Find(Q(key))) : nullptr;
}

ISkinObjResBase* DuiGetItem(ISkinObjResBase* list, int index) {
  SkinList* l = L(list);
  return l ? E(l->At(index)) : nullptr;
}

int DuiGetItemIndex(ISkinObjResBase* item) {
  QWidget* w = Item(item);
  SkinList* l = w ? ListOf(w) : nullptr;
  // The result is -1 both for something that is no item and for an item outside any list.
  return l ? l->IndexOf(w) : -1;
}

ISkinObjResBase* DuiGetItemList(ISkinObjResBase* item) {
  QWidget* w = Item(item);
  return w ? E(ListOf(w)) : nullptr;
}

bool DuiRemoveItem(ISkinObjResBase* item) {
  QWidget* w = Item(item);
  SkinList* l = w ? ListOf(w) : nullptr;
  // False covers three cases: not an item, an item without a list, and a removal the list itself
  // turned down.
  return l && l->Remove(w);
}

void DuiRemoveAllItems(ISkinObjResBase* list) {
  if (SkinList* l = L(list)) l->RemoveAll();
}

void DuiSetSpareItems(ISkinObjResBase* list, int count) {
  if (SkinList* l = L(list)) l->SetSpareLimit(count);
}

int DuiMakeSpareItems(ISkinObjResBase* list, int kind, int count) {
  SkinList* l = L(list);
  return l ? l->MakeSpare(l->TemplateForKind(kind), count) : 0;
}

ISkinObjResBase* DuiGetSelectedItem(ISkinObjResBase* list) {
  SkinList* l = L(list);
  return l ? E(l->Selected()) : nullptr;
}

void DuiSelectItem(ISkinObjResBase* item, bool ensureVisible) {
  QWidget* w = Item(item);
  if (SkinList* l = w ? ListOf(w) : nullptr) l->Select(w, ensureVisible);
}

int DuiGetItemTag(ISkinObjResBase* item) {
  QWidget* w = Item(item);
  // A missing tag also converts to 0, so 0 does not tell an untagged item from one tagged 0 or
  // from a widget that is no item.
  return w ? w->property("duiTag").toInt() : 0;
}

void DuiSetItemTag(ISkinObjResBase* item, int tag) {
  if (QWidget* w = Item(item)) w->setProperty("duiTag", tag);
}

bool DuiIsItemExpanded(ISkinObjResBase* item) {
  QWidget* w = Item(item);
  SkinList* l = w ? ListOf(w) : nullptr;
  return l && l->IsExpanded(w);
}

void DuiSetItemExpanded(ISkinObjResBase* item, bool expanded) {
  QWidget* w = Item(item);
  if (SkinList* l = w ? ListOf(w) : nullptr) l->SetExpanded(w, expanded);
}

// Scrolls the row at first into view and returns the index of the last row of the span asked for,
// cut at the end of the list. With 10 rows, first 8 and count 5 it returns min(8 + 5, 10) - 1 = 9.
// A count of 0 or less gives the index before the first row.
int DuiCallSlot17(ISkinObjResBase* list, int first, int count, int, int) {
  SkinList* l = L(list);
  // An empty list must leave here: std::clamp below would get an upper bound of -1, under its
  // lower bound of 0, which is undefined.
  if (!l || l->Count() == 0) return 0;
  const int at = std::clamp(first, 0, l->Count() - 1);
  // ensureWidgetVisible goes by the row's geometry at the moment of the call, so Settle stays
  // ahead of it.
  l->Settle();
  l->ensureWidgetVisible(l->At(at), 0, 0);
  return std::min(at + std::max(count, 0), l->Count()) - 1;
}

namespace {
// The cast also accepts classes derived from QComboBox, such as the SkinCombo that forms get.
QComboBox* Combo(ISkinObjResBase* element) { return qobject_cast<QComboBox*>(W(element)); }
}  // namespace

CString DuiGetComboText(ISkinObjResBase* combo) {
  QComboBox* c = Combo(combo);
  return c ? C(c->currentText()) : CString();
}

void DuiSetComboText(ISkinObjResBase* combo, const CString& text) {
  QComboBox* c = Combo(combo);
  if (!c) return;
  // Qt emits the change signals inside the calls below, so a directly connected handler finds this
  // flag set and can tell the program's change from the user's.
  c->setProperty("duiQuiet", true);
  if (c->isEditable()) {
    c->setEditText(Q(text));
  } else {
    // findText gives -1 when no entry has this text, and index -1 leaves the combo with nothing
    // chosen.
    c->setCurrentIndex(c->findText(Q(text)));
  }
  c->setProperty("duiQuiet", false);
}

int DuiAddComboItem(ISkinObjResBase* combo, const CString& text, int data, int) {
  QComboBox* c = Combo(combo);
  if (!c) return -1;
  c->addItem(Q(text), data);
  return c->count() - 1;
}

int DuiAddComboString(ISkinObjResBase* combo, int index, const CString& text) {
  QComboBox* c = Combo(combo);
  if (!c) return 0;
  // An index outside the list means the end: with 3 entries, -1 and 7 both become 3. The entry
  // gets no data, so DuiGetComboItemData reads 0 for it. The return value is a success flag, not a
  // position as in DuiAddComboItem.
  c->insertItem(index < 0 || index > c->count() ? c->count() : index, Q(text));
  return 1;
}

int DuiGetComboSel(ISkinObjResBase* combo) {
  QComboBox* c = Combo(combo);
  return c ? c->currentIndex() : -1;
}

void DuiSetComboSel(ISkinObjResBase* combo, int index) {
  QComboBox* c = Combo(combo);
  if (!c) return;
  c->setProperty("duiQuiet", true);
  c->setCurrentIndex(index);
  c->setProperty("duiQuiet", false);
}

int DuiGetComboItemData(ISkinObjResBase* combo, int index) {
  QComboBox* c = Combo(combo);
  // An index without an entry and an entry without data both give an invalid variant, which
  // converts to 0.
  return c ? c->itemData(index).toInt() : 0;
}

void DuiShowComboDropDown(ISkinObjResBase* combo, bool show) {
  // showPopup is virtual, so for a combo from a form this runs SkinCombo's placing of the list as
  // well.
  if (QComboBox* c = Combo(combo)) show ? c->showPopup() : c->hidePopup();
}

bool DuiIsComboDropped(ISkinObjResBase* combo) {
  QComboBox* c = Combo(combo);
  return c && c->view() && c->view()->isVisible();
}
