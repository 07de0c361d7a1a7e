/*
 * Registers two Qt resource files and serves the forms, pictures and popup menus in them by name.
 * Open has to succeed first, because the paths below lead into the registered resources and a
 * failed look-up of a picture or kept form is remembered as absent. Pictures and menus are handed
 * out as plain pointers that stay owned here, so they must not be used once the skin is destroyed.
 */
#include "platform/skin/internal/DuiSkin.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QResource>
#include <QXmlStreamReader>

#include "platform/skin/internal/SkinInternals.h"

namespace {
constexpr char kFormFolder[] = ":/dui/forms/";
constexpr char kMenuFile[] = ":/dui/menus.xml";
constexpr char kStyleFile[] = ":/skn/zalvo.qss";
constexpr char kImageFolder[] = ":/skn/images/";
}  // namespace

DuiSkin::DuiSkin(QString duiPath, QString sknPath)
    : duiPath_(std::move(duiPath)), sknPath_(std::move(sknPath)) {}

DuiSkin::~DuiSkin() {
  // This table holds plain pointers into ownedMenus_, so it is emptied before the menus are
  // deleted. Child menus go with their Qt parents.
  menus_.clear();
  ownedMenus_.clear();
  if (duiRegistered_) QResource::unregisterResource(duiPath_);
  if (sknRegistered_) QResource::unregisterResource(sknPath_);
}

bool DuiSkin::Open() {
  duiRegistered_ = QResource::registerResource(duiPath_);
  sknRegistered_ = QResource::registerResource(sknPath_);
  // When only one file registers, it stays registered until the destructor runs, which the two
  // flags make possible.
  if (!duiRegistered_ || !sknRegistered_) return false;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QFile style(kStyleFile);
    if (style.open(QIODevice::ReadOnly)) app->setStyleSheet(QString::fromUtf8(style.readAll()));
  }
  return true;
}

QByteArray DuiSkin::FormSource(const QString& name, bool keep) {
  auto it = forms_.find(name);
  if (it != forms_.end()) return *it;
  QFile file(kFormFolder + name + ".ui");
  QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  // An empty source is stored too, and HasForm reads such an entry as an absent form.
  if (keep) forms_.insert(name, source);
  return source;
}

bool DuiSkin::HasForm(const QString& name) const {
  auto it = forms_.find(name);
  if (it != forms_.end()) return !it->isEmpty();
  return QFile::exists(kFormFolder + name + ".ui");
}

skin::SkinImageObj* DuiSkin::Image(const QString& name) {
  auto it = images_.find(name);
  if (it == images_.end()) {
    std::shared_ptr<skin::SkinImageObj> image;
    QPixmap pixmap;
    if (!name.isEmpty() && pixmap.load(kImageFolder + name + ".png")) {
      image = std::make_shared<skin::SkinImageObj>(skin::SkinImageObj{name, pixmap});
    }
    // A missing picture is stored as a null pointer, so its file is tried once.
    it = images_.insert(name, image);
  }
  return it->get();
}

// The menus are made when the first is asked for: the login dialog needs none.
QMenu* DuiSkin::Menu(const QString& name) {
  if (!menusLoaded_) {
    // Set before loading, so a menu file that cannot be opened is not tried again.
    menusLoaded_ = true;
    LoadMenus();
  }
  return menus_.value(name, nullptr);
}

// menus.xml: <menus><menu name="Pm..."><item id="1" text=".." image=".."/><separator/>
// <menu name=".." text="..">...</menu></menu></menus>
void DuiSkin::LoadMenus() {
  QFile file(kMenuFile);
  if (!file.open(QIODevice::ReadOnly)) return;
  QXmlStreamReader xml(&file);
  // The innermost open menu is at the back. With menu B nested in menu A, B becomes a child of A
  // and only A enters menus_.
  std::vector<QMenu*> stack;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto attrs = xml.attributes();
      if (xml.name() == u"menu") {
        auto* menu = new QMenu(stack.empty() ? nullptr : stack.back());
        menu->setObjectName(attrs.value("name").toString());
        menu->setTitle(attrs.value("text").toString());
        skin::RegisterMenuObject(menu);
        if (stack.empty()) {
          ownedMenus_.emplace_back(menu);
          menus_.insert(menu->objectName(), menu);
        } else {
          QAction* sub = stack.back()->addMenu(menu);
          sub->setData(attrs.value("id").toInt());
        }
        stack.push_back(menu);
      } else if (xml.name() == u"item" && !stack.empty()) {
        QAction* action = stack.back()->addAction(attrs.value("text").toString());
        action->setData(attrs.value("id").toInt());
        const QString image = attrs.value("image").toString();
        if (auto* picture = Image(image)) action->setIcon(QIcon(picture->pixmap));
        // An item without the attribute is visible; only the exact value 0 hides it.
        action->setVisible(attrs.value("visible") != u"0");
      } else if (xml.name() == u"separator" && !stack.empty()) {
        stack.back()->addSeparator();
      }
    } else if (xml.isEndElement() && xml.name() == u"menu" && !stack.empty()) {
      stack.pop_back();
    }
  }
}
