#pragma once
// The list and tree element: a scrolling column of rows, each row a form of the skin
// (an item template) with a key string. Tree rows have a parent row and are indented;
// a collapsed row hides its descendants.

#include <QScrollArea>
#include <map>
#include <unordered_map>
#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace skin {

class SkinList : public QScrollArea {
 public:
  // The form names its item templates in the dynamic properties "itemTemplate" (the
  // default) and "itemTemplate<kind>". A list whose form sets "columns" above 1 lays
  // its rows out as a grid of that many cells a line (each cell as wide as its form).
  explicit SkinList(QWidget* parent = nullptr);
  // A list may shrink to nothing: windows size themselves by rows.
  QSize minimumSizeHint() const override { return QSize(0, 0); }

  QWidget* Insert(const QString& templateName, const QString& key, int index,
                  QWidget* parentItem, bool expanded);
  QString TemplateForKind(int kind) const;
  bool Remove(QWidget* item);
  void RemoveAll();
  void SetSpareLimit(int count);
  // Makes up to `count` rows of the template ahead, kept as spare rows up to the
  // limit; the number of spare rows of it then.
  int MakeSpare(const QString& templateName, int count);
  int Count() const { return static_cast<int>(items_.size()); }
  QWidget* At(int index) const;
  int IndexOf(const QWidget* item) const;
  QWidget* Find(const QString& key) const;
  QWidget* Selected() const { return selected_; }
  void Select(QWidget* item, bool ensureVisible);
  void SetExpanded(QWidget* item, bool expanded);
  bool IsExpanded(const QWidget* item) const;
  QWidget* ByTreeId(int id) const;
  void SetTreeId(QWidget* item, int id);
  // Lays the rows out now, where they wait for the next pass of the events.
  void Settle();

 private:
  void UpdateVisibility();
  void ShowRow(QWidget* item, bool visible);
  int Columns() const;
  void PlaceInGrid();
  bool AncestorsExpanded(const QWidget* item) const;
  bool IsBelow(const QWidget* row, const QWidget* ancestor) const;
  QWidget* TakeSpare(const QString& templateName);

  QWidget* content_;
  QVBoxLayout* column_;
  QGridLayout* grid_ = nullptr;
  std::vector<QWidget*> items_;  // in display order; owned by content_
  std::map<int, QWidget*> treeIds_;
  // Each tree row's parent row, read far more often than a property can be.
  std::unordered_map<const QWidget*, QWidget*> parents_;
  QWidget* selected_ = nullptr;
  // Rows removed from a flat list, hidden, for the next insert of their template:
  // making a row from its form is most of what refilling a list costs.
  std::vector<QWidget*> spare_;
  size_t spareLimit_ = 0;
  bool removingAll_ = false;
};

}  // namespace skin
