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
  // The form's .ui text, read once; empty when the skin has no such form.
  const QByteArray& FormSource(const QString& name);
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
  QHash<QString, QMenu*> menus_;  // top-level menus, owned here
  std::vector<std::unique_ptr<QMenu>> ownedMenus_;
};
