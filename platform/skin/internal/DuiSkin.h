#pragma once
// The open skin: its two resource files, the form sources, pictures and menus.

#include <QByteArray>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <memory>

class QMenu;

namespace skin {

struct SkinImageObj {
  QString name;
  QPixmap pixmap;
};

struct SkinMenuObj;

}  // namespace skin

class DuiSkin {
 public:
  DuiSkin(QString duiPath, QString sknPath);
  ~DuiSkin();
  DuiSkin(const DuiSkin&) = delete;
  DuiSkin& operator=(const DuiSkin&) = delete;

  bool Open();
  // The form's .ui text; empty when the skin has no such form. Kept when `keep` (list
  // items are made from their form over and over), read anew otherwise: a window's
  // form is made once and its text would only take room.
  QByteArray FormSource(const QString& name, bool keep = true);
  bool HasForm(const QString& name) const;
  skin::SkinImageObj* Image(const QString& name);
  QMenu* Menu(const QString& name);

 private:
  void LoadMenus();

  QString duiPath_;
  QString sknPath_;
  bool duiRegistered_ = false;
  bool sknRegistered_ = false;
  QHash<QString, QByteArray> forms_;
  QHash<QString, std::shared_ptr<skin::SkinImageObj>> images_;
  bool menusLoaded_ = false;
  QHash<QString, QMenu*> menus_;  // top-level menus, owned here
  std::vector<std::unique_ptr<QMenu>> ownedMenus_;
};
