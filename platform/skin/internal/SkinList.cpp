#include "platform/skin/internal/SkinList.h"

#include <QGridLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/skin/internal/SkinInternals.h"

namespace skin {

namespace {
constexpr int kIndentPerLevel = 16;

int Depth(const QWidget* item) {
  int depth = 0;
  for (auto* p = item->property("duiParentItem").value<QWidget*>(); p;
       p = p->property("duiParentItem").value<QWidget*>()) {
    ++depth;
  }
  return depth;
}

void Repolish(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
  w->update();
}
}  // namespace

SkinList::SkinList(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget;
  content_->setObjectName("qt_skinlist_content");
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addStretch(1);
  setWidget(content_);
  verticalScrollBar()->setObjectName("ScbDefault");
}

QString SkinList::TemplateForKind(int kind) const {
  if (kind != 0) {
    const QVariant named = property(QString("itemTemplate%1").arg(kind).toLatin1());
    if (named.isValid() && !named.toString().isEmpty()) return named.toString();
  }
  return property("itemTemplate").toString();
}

QWidget* SkinList::Insert(const QString& templateName, const QString& key, int index,
                          QWidget* parentItem, bool expanded) {
  if (parentItem && IndexOf(parentItem) < 0) return nullptr;
  QWidget* item = parentItem ? nullptr : TakeSpare(templateName);
  const bool spare = item != nullptr;
  if (!item) item = LoadForm(templateName, content_);
  if (!item) return nullptr;
  item->setProperty("duiItem", true);
  item->setProperty("duiKey", key);
  item->setProperty("duiTemplate", templateName);
  const bool wasSelected = item->property("selected").toBool();
  item->setProperty("selected", false);
  if (wasSelected) Repolish(item);
  item->setProperty("duiExpanded", expanded);
  item->setProperty("duiParentItem", QVariant::fromValue<QWidget*>(parentItem));
  item->setAttribute(Qt::WA_StyledBackground, true);
  // A spare row is given its form's height back.
  if (!spare) item->setProperty("duiFormHeight", item->height());
  item->setFixedHeight(item->property("duiFormHeight").toInt());
  item->setMinimumWidth(0);
  // A child goes after its parent's last descendant unless placed explicitly.
  int at = index;
  if (parentItem && at < 0) {
    at = IndexOf(parentItem) + 1;
    while (at < Count() && IsBelow(items_[at], parentItem)) ++at;
  }
  if (at < 0 || at > Count()) at = Count();
  if (parentItem) {
    QMargins m = item->contentsMargins();
    m.setLeft(m.left() + kIndentPerLevel * Depth(item));
    item->setContentsMargins(m);
  }
  items_.insert(items_.begin() + at, item);
  if (parentItem)
    parents_[item] = parentItem;
  else
    parents_.erase(item);  // a spare row that was a child once
  if (Columns() > 1) {
    // A cell keeps its form's width, or at least it where the columns fill the list.
    if (property("fillColumns").toBool()) {
      item->setMinimumWidth(item->width());
    } else {
      item->setFixedWidth(item->width());
    }
    PlaceInGrid();
  } else {
    column_->insertWidget(at, item);
  }
  // A spare row was wired when it was first made or inserted.
  if (!spare || !item->property("duiWired").toBool()) RegisterTree(item, HostOf(this));
  ShowRow(item, AncestorsExpanded(item));
  return item;
}

bool SkinList::Remove(QWidget* item) {
  const int at = IndexOf(item);
  if (at < 0) return false;
  // Descendants go with their parent.
  std::vector<QWidget*> doomed{item};
  if (!parents_.empty()) {
    for (int i = at + 1; i < Count(); ++i) {
      if (IsBelow(items_[i], item)) doomed.push_back(items_[i]);
    }
  }
  // Only a flat list's rows are kept; a tree row's indent and children stay its own.
  const bool keep = !removingAll_ && doomed.size() == 1 && spare_.size() < spareLimit_ && Columns() == 1 &&
                    !item->property("duiParentItem").value<QWidget*>();
  for (QWidget* d : doomed) {
    items_.erase(std::find(items_.begin(), items_.end(), d));
    parents_.erase(d);
    for (auto it = treeIds_.begin(); it != treeIds_.end();) {
      it = it->second == d ? treeIds_.erase(it) : std::next(it);
    }
    if (selected_ == d) selected_ = nullptr;
    column_->removeWidget(d);
    if (grid_) grid_->removeWidget(d);
    ShowRow(d, false);
    if (keep) {
      d->setProperty("duiItem", false);  // no longer a row: input on it finds none
      spare_.push_back(d);
    } else {
      d->deleteLater();  // input on it may still be on the stack
    }
  }
  if (grid_) PlaceInGrid();
  return true;
}

void SkinList::RemoveAll() {
  removingAll_ = true;
  while (!items_.empty()) Remove(items_.front());
  removingAll_ = false;
}

void SkinList::SetSpareLimit(int count) {
  spareLimit_ = static_cast<size_t>(std::max(count, 0));
  while (spare_.size() > spareLimit_) {
    spare_.back()->deleteLater();
    spare_.pop_back();
  }
}

int SkinList::MakeSpare(const QString& templateName, int count) {
  for (int i = 0; i < count && spare_.size() < spareLimit_ && Columns() == 1; ++i) {
    QWidget* row = LoadForm(templateName, content_);
    if (!row) break;
    row->setProperty("duiTemplate", templateName);
    row->setProperty("duiFormHeight", row->height());
    row->setVisible(false);
    // Wired now, as its first insert would, and given its style: its first showing
    // then only lays it out.
    RegisterTree(row, HostOf(this));
    row->ensurePolished();
    spare_.push_back(row);
  }
  return static_cast<int>(std::count_if(spare_.begin(), spare_.end(), [&](const QWidget* row) {
    return row->property("duiTemplate").toString() == templateName;
  }));
}

QWidget* SkinList::TakeSpare(const QString& templateName) {
  for (auto it = spare_.rbegin(); it != spare_.rend(); ++it) {
    QWidget* row = *it;
    if (row->property("duiTemplate").toString() != templateName) continue;
    spare_.erase(std::next(it).base());
    return row;
  }
  return nullptr;
}

QWidget* SkinList::At(int index) const {
  return index >= 0 && index < Count() ? items_[index] : nullptr;
}

int SkinList::IndexOf(const QWidget* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

QWidget* SkinList::Find(const QString& key) const {
  for (QWidget* item : items_) {
    if (item->property("duiKey").toString() == key) return item;
  }
  return nullptr;
}

void SkinList::Select(QWidget* item, bool ensureVisible) {
  if (item && IndexOf(item) < 0) return;
  if (selected_ == item) return;
  if (selected_) {
    selected_->setProperty("selected", false);
    Repolish(selected_);
  }
  selected_ = item;
  if (item) {
    item->setProperty("selected", true);
    Repolish(item);
    if (ensureVisible) {
      Settle();
      ensureWidgetVisible(item, 0, 0);
    }
  }
}

bool SkinList::IsBelow(const QWidget* row, const QWidget* ancestor) const {
  for (auto it = parents_.find(row); it != parents_.end(); it = parents_.find(it->second)) {
    if (it->second == ancestor) return true;
  }
  return false;
}

bool SkinList::AncestorsExpanded(const QWidget* item) const {
  for (auto* p = item->property("duiParentItem").value<QWidget*>(); p;
       p = p->property("duiParentItem").value<QWidget*>()) {
    if (!p->property("duiExpanded").toBool()) return false;
  }
  return true;
}

void SkinList::SetExpanded(QWidget* item, bool expanded) {
  if (IndexOf(item) < 0) return;
  item->setProperty("duiExpanded", expanded);
  UpdateVisibility();
}

bool SkinList::IsExpanded(const QWidget* item) const {
  return IndexOf(item) >= 0 && item->property("duiExpanded").toBool();
}

void SkinList::UpdateVisibility() {
  for (QWidget* item : items_) ShowRow(item, AncestorsExpanded(item));
}

// Qt lays out a visible parent's whole column each time one of its rows is shown: a
// list filled or unfolded row by row would cost the square of its rows. The column is
// laid out once instead, when the events are next handled or a row's place is read.
void SkinList::ShowRow(QWidget* item, bool visible) {
  column_->setEnabled(false);
  item->setVisible(visible);
  column_->setEnabled(true);
}

void SkinList::Settle() {
  if (grid_) grid_->activate();
  column_->activate();
  // The rows' holder takes the height they now need and the scroll bar its range
  // (otherwise both wait for the next pass of the events): the rows are laid out in
  // their full height and a row below the old end can be scrolled to.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(this, &request);
}

QWidget* SkinList::ByTreeId(int id) const {
  auto it = treeIds_.find(id);
  return it == treeIds_.end() ? nullptr : it->second;
}

void SkinList::SetTreeId(QWidget* item, int id) { treeIds_[id] = item; }

int SkinList::Columns() const {
  const int columns = property("columns").toInt();
  return columns > 1 ? columns : 1;
}

void SkinList::PlaceInGrid() {
  if (!grid_) {
    auto* holder = new QWidget(content_);
    holder->setObjectName("qt_skinlist_grid");
    grid_ = new QGridLayout(holder);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column_->insertWidget(0, holder);
  }
  for (QWidget* item : items_) grid_->removeWidget(item);
  const int columns = Columns();
  // A list whose form asks for it ("fillColumns") shares its whole width among the
  // columns (a month's days), leaving no strip beside them.
  const bool fill = property("fillColumns").toBool();
  grid_->setAlignment(fill ? Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
  for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, fill ? 1 : 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    grid_->addWidget(items_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  }
}

}  // namespace skin
