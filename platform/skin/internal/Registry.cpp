// Element registry, hosts and form loading.
#include <QAbstractItemView>
#include <QBuffer>
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QCoreApplication>
#include <QUiLoader>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/DuiSkin.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/skin/internal/SkinButton.h"
#include "platform/skin/internal/SkinLabel.h"
#include "platform/skin/internal/SkinList.h"

namespace skin {

namespace {

// The addresses of the live elements. RegisterTree adds them and each widget's destroyed signal
// takes them out, which lets W judge a handle without reading through it.
std::unordered_set<const QObject*>& Elements() {
  static std::unordered_set<const QObject*> elements;
  return elements;
}

// The entries are QPointers, so a host widget destroyed elsewhere reads as null here, while its
// entry stays until SetHostWidget removes or replaces it.
std::unordered_map<HWND, QPointer<QWidget>>& Hosts() {
  static std::unordered_map<HWND, QPointer<QWidget>> hosts;
  return hosts;
}

// Top-level widgets the kit made for bare message windows.
std::map<HWND, std::unique_ptr<QWidget>>& OwnedHosts() {
  // The map owns these widgets: clearing it destroys the hosts together with the forms inside
  // them.
  static std::map<HWND, std::unique_ptr<QWidget>> hosts;
  return hosts;
}

// The skin opened last with success. It is not owned here: the caller of OpenSkinW holds it and
// gives it back to FreeSkin.
DuiSkin* g_currentSkin = nullptr;

// Qt names the inner parts of its own widgets with the prefix "qt_"; those, like unnamed widgets,
// are not to become elements.
bool IsNamed(const QObject* o) {
  const QString& name = o->objectName();
  return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

QWidget* Make(const QString& className, QWidget* parent);

// A combo whose list opens inside the combo's window (a narrow combo beside an edit
// would open it past the window's edge). A combo of role "dropArrow" beside an edit that
// shows its choice draws only its arrow, and its list opens below the edit and the arrow
// together, as wide as both.
class SkinCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override {
    // The base class goes first: it fills, sizes and shows the list's window, and the code below
    // only corrects the resulting rectangle.
    QComboBox::showPopup();
    QWidget* popup = view() ? view()->window() : nullptr;
    QWidget* top = window();
    if (!popup || !top || popup == top) return;
    const QRect inside = top->geometry();
    QRect r = popup->geometry();
    if (IsDropArrow()) {
      const QWidget* edit = EditBeside();
      // The list starts at the edit's left edge, or at the combo's own when no edit is found. With
      // an edit from x = 100, 150 wide, and an arrow 20 wide right after it, left is 100 and
      // below.x() is 270, so the list becomes 170 wide.
      const int left = edit ? edit->mapToGlobal(QPoint(0, 0)).x() : mapToGlobal(QPoint(0, 0)).x();
      const QPoint below = mapToGlobal(QPoint(width(), height()));
      r = QRect(QPoint(left, below.y()), QSize(std::max(below.x() - left, 1), r.height()));
    }
    // The size is cut before the position is corrected. Once the list is no larger than the
    // window, moving one edge inside cannot push the opposite edge out. In a window from 0 to 399,
    // a list at 300 that is 150 wide ends at 449 and is moved back to start at 250.
    r.setWidth(std::min(r.width(), inside.width()));
    r.setHeight(std::min(r.height(), inside.height()));
    if (r.right() > inside.right()) r.moveRight(inside.right());
    if (r.left() < inside.left()) r.moveLeft(inside.left());
    if (r.bottom() > inside.bottom()) {
      // Above the combo when it does not fit below.
      r.moveBottom(mapToGlobal(QPoint(0, 0)).y() - 1);
      // With too little room above as well, the list is held at the window's top edge and may
      // cover the combo.
      if (r.top() < inside.top()) r.moveTop(inside.top());
    }
    if (r != popup->geometry()) popup->setGeometry(r);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!IsDropArrow()) return QComboBox::paintEvent(event);
    // The frame and the arrow only: the chosen text is the edit's.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // initStyleOption has just filled in the chosen text and icon, so they are emptied after it,
    // not before.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
  }

 private:
  bool IsDropArrow() const { return property("duiRole").toString() == QLatin1String("dropArrow"); }
  // The shown sibling whose right edge meets this combo's left edge on the same row.
  const QWidget* EditBeside() const {
    const QWidget* parent = parentWidget();
    if (!parent) return nullptr;
    const QRect me = geometry();
    for (const QObject* child : parent->children()) {
      const auto* w = qobject_cast<const QWidget*>(child);
      // Child windows, such as popups, have screen positions, which cannot be compared with this
      // combo's position in its parent.
      if (!w || w == this || w->isWindow() || !w->isVisible()) continue;
      const QRect g = w->geometry();
      // QRect::right() is the last pixel inside, so right() + 1 is where a touching neighbour
      // starts. Up to 2 pixels of gap or overlap are accepted: an edit ending at 249 matches a
      // combo starting at 250 or 252, but not at 253. Sharing part of the height is enough to be
      // on the same row.
      if (std::abs(g.right() + 1 - me.left()) <= 2 && g.top() < me.bottom() &&
          g.bottom() > me.top())
        return w;
    }
    return nullptr;
  }
};

// Sends every widget of a form through Make, so that the form can name plain Qt classes and still
// get the kit's own.
class FormLoader : public QUiLoader {
 public:
  FormLoader() {
    setLanguageChangeEnabled(false);
    clearPluginPaths();
  }
  QWidget* createWidget(const QString& className, QWidget* parent,
                        const QString& name) override {
    QWidget* widget = Make(className, parent);
    if (!widget) return nullptr;  // not a class the skin uses
    // Make knows nothing of names. The name set here is what IsNamed tests at registration and
    // what DuiFindChild compares later.
    widget->setObjectName(name);
    return widget;
  }
};

// The classes forms may use, made here: the loader's own factory would load Designer's
// plugins, Qt WebEngine's among them, which must start only with the first chat.
QWidget* Make(const QString& className, QWidget* parent) {
  using Factory = QWidget* (*)(QWidget*);
  // Built once, at the first call. Several plain class names give a derived class: QLabel gives
  // SkinLabel and QComboBox gives SkinCombo. A widget class that a new form needs must be added
  // here, or Make returns null for it.
  static const std::unordered_map<std::string, Factory> factories = {
      {"QWidget", [](QWidget* p) -> QWidget* { return new QWidget(p); }},
      {"QFrame", [](QWidget* p) -> QWidget* { return new QFrame(p); }},
      {"QLabel", [](QWidget* p) -> QWidget* { return new SkinLabel(p); }},
      {"QPushButton", [](QWidget* p) -> QWidget* { return new SkinPushButton(p); }},
      {"QToolButton", [](QWidget* p) -> QWidget* { return new QToolButton(p); }},
      {"QCheckBox", [](QWidget* p) -> QWidget* { return new SkinCheckBox(p); }},
      {"QRadioButton", [](QWidget* p) -> QWidget* { return new SkinRadioButton(p); }},
      {"QLineEdit", [](QWidget* p) -> QWidget* { return new QLineEdit(p); }},
      {"QTextEdit", [](QWidget* p) -> QWidget* { return new QTextEdit(p); }},
      {"QPlainTextEdit", [](QWidget* p) -> QWidget* { return new QPlainTextEdit(p); }},
      {"QComboBox", [](QWidget* p) -> QWidget* { return new SkinCombo(p); }},
      {"QTabWidget", [](QWidget* p) -> QWidget* { return new QTabWidget(p); }},
      {"QStackedWidget", [](QWidget* p) -> QWidget* { return new QStackedWidget(p); }},
      {"QProgressBar", [](QWidget* p) -> QWidget* { return new QProgressBar(p); }},
      {"QScrollBar", [](QWidget* p) -> QWidget* { return new QScrollBar(p); }},
      {"QSlider", [](QWidget* p) -> QWidget* { return new QSlider(p); }},
      {"QSpinBox", [](QWidget* p) -> QWidget* { return new QSpinBox(p); }},
      {"QGroupBox", [](QWidget* p) -> QWidget* { return new QGroupBox(p); }},
      {"QScrollArea", [](QWidget* p) -> QWidget* { return new QScrollArea(p); }},
      {"SkinList", [](QWidget* p) -> QWidget* { return new SkinList(p); }},
  };
  auto it = factories.find(className.toStdString());
  return it == factories.end() ? nullptr : it->second(parent);
}

FormLoader& Loader() {
  static FormLoader* loader = [] {
    // The loader loads every Designer plugin found below the library paths as it is
    // made; with the paths hidden it finds none.
    const QStringList paths = QCoreApplication::libraryPaths();
    // The paths are hidden only while the loader is constructed and are put back right after,
    // since Qt looks for its other plugins through the same list.
    QCoreApplication::setLibraryPaths({});
    auto* made = new FormLoader;  // lives for the process, like the skin
    QCoreApplication::setLibraryPaths(paths);
    return made;
  }();
  return *loader;
}

}  // namespace

namespace {
// Kept apart from Elements although menus are widgets too: MenuOf accepts only what is in this
// set, and W only what is in the other.
std::unordered_set<const QObject*>& MenuObjects() {
  static std::unordered_set<const QObject*> menus;
  return menus;
}
}  // namespace

void RegisterMenuObject(QObject* menu) {
  MenuObjects().insert(menu);
  // By the time destroyed is emitted the derived parts of the object are gone, so the handler uses
  // the pointer as a key and nothing more.
  QObject::connect(menu, &QObject::destroyed, [](QObject* o) { MenuObjects().erase(o); });
}

bool IsMenuObject(const QObject* object) { return object && MenuObjects().count(object) > 0; }

// The look-up comes before the cast and reads nothing through the handle, so a handle whose widget
// has been destroyed and erased gives null. The cast to QWidget holds because RegisterTree, which
// fills the set, inserts only widgets.
QWidget* W(ISkinObjResBase* element) {
  auto* object = reinterpret_cast<QObject*>(element);
  if (!element || !Elements().count(object)) return nullptr;
  return static_cast<QWidget*>(object);
}

bool IsRegistered(const QObject* object) { return object && Elements().count(object) > 0; }

// Makes elements of the root and of every named widget below it. The host is written on the root
// alone; HostOf finds it from any widget underneath by climbing.
void RegisterTree(QWidget* root, HWND host) {
  root->setProperty("duiHost", QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(host)));
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    // The tree may be registered again after widgets were added to it. Those already wired are
    // passed over, so none gets a second input filter or a second connection.
    if (w->property("duiWired").toBool()) continue;
    w->setProperty("duiWired", true);
    // The filter goes on unnamed inner widgets too, although they do not become elements;
    // ElementAt leads from such a widget to the element around it.
    InstallInputFilter(w);
    if (w == root || IsNamed(w)) {
      // Entered before WireElement runs, so W already accepts the widget during the wiring.
      Elements().insert(w);
      QObject::connect(w, &QObject::destroyed, [](QObject* o) { Elements().erase(o); });
      WireElement(w);
    }
  }
}

// Gives the nearest registered widget, starting with the widget itself. A window is still tested,
// but the climb ends there and does not go on to the window's parent.
QWidget* ElementAt(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (IsRegistered(w)) return w;
    if (w->isWindow()) break;
  }
  return nullptr;
}

HWND HostOf(const QWidget* element) {
  // Unlike ElementAt, this climb does not end at a window, so a widget inside a popup can still
  // reach the host of the form that is the popup's ancestor.
  for (const QWidget* w = element; w; w = w->parentWidget()) {
    const QVariant host = w->property("duiHost");
    if (host.isValid()) return reinterpret_cast<HWND>(host.value<quintptr>());
  }
  return nullptr;
}

void SetHostWidget(HWND hwnd, QWidget* widget) {
  if (widget) {
    Hosts()[hwnd] = widget;
  } else {
    Hosts().erase(hwnd);
  }
}

QWidget* HostWidget(HWND hwnd) {
  auto it = Hosts().find(hwnd);
  // Null means either no entry or an entry whose widget is gone; the callers treat both as having
  // no host.
  return it == Hosts().end() ? nullptr : it->second.data();
}

HWND HwndOfHostWidget(const QWidget* widget) {
  // A plain search from widget to handle. It matches the host widget itself, not the widgets
  // inside it.
  for (const auto& [hwnd, w] : Hosts()) {
    if (w == widget) return hwnd;
  }
  return nullptr;
}

// Builds the widgets of a form but does not register them: the caller has to pass the result to
// RegisterTree before W accepts any of them, as DuiCreateForm does.
QWidget* LoadForm(const QString& name, QWidget* parent, bool keepSource) {
  if (!g_currentSkin) return nullptr;
  const QByteArray source = g_currentSkin->FormSource(name, keepSource);
  if (source.isEmpty()) return nullptr;
  QBuffer buffer;
  // The data must be set before the buffer is opened, as QBuffer does not take new data while
  // open.
  buffer.setData(source);
  buffer.open(QIODevice::ReadOnly);
  QWidget* form = Loader().load(&buffer, parent);
  if (!form) return nullptr;
  // A form without a name of its own gets the name it was loaded by, which DuiGetName then
  // reports.
  if (form->objectName().isEmpty()) form->setObjectName(name);
  // A one-character button (close, clear, arrows) is often narrower than the usual
  // padding: the style gives such glyphs the whole button.
  for (QPushButton* b : form->findChildren<QPushButton*>()) {
    if (b->text().size() == 1) b->setProperty("duiGlyph", true);
  }
  // A text button the form leaves empty shows what the program sets: a name (SkinButton).
  for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
    if (b->text().isEmpty() && dynamic_cast<NameButton*>(b)) b->setProperty("duiNameText", true);
  }
  return form;
}

bool IsItem(const QWidget* widget) { return widget && widget->property("duiItem").toBool(); }

// The item counterpart of ElementAt: from any part of a row to the row itself, with the same stop
// at a window.
QWidget* ItemOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (IsItem(w)) return w;
    if (w->isWindow()) break;
  }
  return nullptr;
}

QWidget* ListOfItem(const QWidget* item) {
  // The climb starts at the parent, so an item that is itself a list gives the list around it, not
  // itself.
  for (QWidget* w = item ? item->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (dynamic_cast<SkinList*>(w)) return w;
  }
  return nullptr;
}

}  // namespace skin

using namespace skin;

DuiSkin* OpenSkinW(const CString& duiFile, const CString& sknFile, int, int, int) {
  auto resolve = [](const CString& file) {
    QString path = Q(file);
    // A relative path is taken from the program's folder, not from the current directory, which
    // depends on how the program was started.
    if (QFileInfo(path).isRelative()) path = QCoreApplication::applicationDirPath() + "/" + path;
    return path;
  };
  auto skinObject = std::make_unique<DuiSkin>(resolve(duiFile), resolve(sknFile));
  // When opening fails, the new object is destroyed here and the skin opened before stays current.
  if (!skinObject->Open()) return nullptr;
  g_currentSkin = skinObject.get();
  return skinObject.release();
}

void FreeSkin(DuiSkin* skinObject) {
  if (!skinObject) return;
  // Only the current skin takes the kit's own hosts down with it. The order matters: CurrentSkin()
  // is already null while the hosts and their forms are destroyed, and the skin object outlives
  // them. Any other skin is just deleted.
  if (g_currentSkin == skinObject) {
    g_currentSkin = nullptr;
    OwnedHosts().clear();
  }
  delete skinObject;
}

DuiSkin* CurrentSkin() { return g_currentSkin; }

bool DuiHasForm(const CString& formName, DuiSkin* skinObject) {
  // A skin that is no longer the current one answers false, because DuiCreateForm would refuse it
  // as well.
  return skinObject && skinObject == g_currentSkin && g_currentSkin->HasForm(Q(formName));
}

ISkinObjResBase* DuiCreateForm(const CString& formName, HWND host, DuiSkin* skinObject) {
  if (!skinObject || skinObject != g_currentSkin || !IsWindow(host)) return nullptr;
  QWidget* hostWidget = HostWidget(host);
  // A window that has no widget yet gets a frameless one, kept in OwnedHosts. A host set earlier
  // through SetHostWidget is used as it is and stays with its owner.
  if (!hostWidget) {
    auto made = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    hostWidget = made.get();
    OwnedHosts()[host] = std::move(made);
    SetHostWidget(host, hostWidget);
  }
  // One form for each host: a second call for the same window returns null and leaves the first
  // form in place.
  if (hostWidget->property("duiForm").isValid()) return nullptr;
  QWidget* form = LoadForm(Q(formName), hostWidget, false);
  if (!form) return nullptr;
  // With no margins or spacing the form covers the host entirely and follows its size; the resize
  // below gives the host the size designed for the form.
  auto* layout = new QVBoxLayout(hostWidget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(form);
  hostWidget->resize(form->size());
  // Until the program names the window, the window manager shows the form's title, not
  // the program's file name.
  if (hostWidget->windowTitle().isEmpty()) hostWidget->setWindowTitle(form->windowTitle());
  hostWidget->setProperty("duiForm", QVariant::fromValue<QWidget*>(form));
  form->setProperty("duiFormRoot", true);
  // Registration comes last but before the return, so the returned handle and every named widget
  // of the form can be used at once.
  RegisterTree(form, host);
  return E(form);
}

namespace {

// Collects the named widgets nearest below the parent, in child order. In parent > unnamed frame >
// "ok" > "icon", "ok" is collected as if it were a child, and "icon" is not, because the search
// stops at a named widget.
void DirectElements(QWidget* parent, std::vector<QWidget*>& out) {
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow()) continue;
    if (IsNamed(w)) {
      out.push_back(w);
    } else {
      DirectElements(w, out);  // unnamed inner widgets are see-through
    }
  }
}

// Asked for each part of each line of a list refilled at every key: the widget test is
// the object's own flag, not a cast through its class's description.
QWidget* FindDeep(QWidget* parent, const QString& caption) {
  for (QObject* child : parent->children()) {
    if (!child->isWidgetType()) continue;
    auto* w = static_cast<QWidget*>(child);
    if (w->isWindow()) continue;
    // A widget with the right name that is not registered is not returned, but the search still
    // goes on among its children. Each child's whole subtree is searched before the next sibling,
    // so with repeated names the first in that order wins.
    if (w->objectName() == caption && IsRegistered(w)) return w;
    if (QWidget* found = FindDeep(w, caption)) return found;
  }
  return nullptr;
}

}  // namespace

ISkinObjResBase* DuiFindChild(ISkinObjResBase* parent, const CString& caption, bool deep) {
  QWidget* p = W(parent);
  // An empty caption is refused, as it would equal the name of every unnamed widget.
  if (!p || caption.IsEmpty()) return nullptr;
  const QString name = Q(caption);
  if (deep) return E(FindDeep(p, name));
  std::vector<QWidget*> direct;
  DirectElements(p, direct);
  for (QWidget* w : direct) {
    if (w->objectName() == name && IsRegistered(w)) return E(w);
  }
  return nullptr;
}

// The result carries no type of its own: the caller must cast it by the type it asked for, as
// DuiGetImage and DuiGetMenu do.
void* DuiGetResObject(DuiSkin* skinObject, int type, const CString& name, void* parent,
                      bool deep) {
  if (!skinObject) return nullptr;
  // These three types share one look-up by name among the skin's images.
  if (type == DUIOBJTYPE_IMAGEBASE || type == DUIOBJTYPE_DAYSTYLE || type == DUIOBJTYPE_COLOR) {
    return skinObject->Image(Q(name));
  }
  if (type == DUIOBJTYPE_PLUGIN) {
    // Without a parent the name is looked up among the skin's menus. With one, it is compared with
    // the object names of the submenus, and deep decides whether those below the first level
    // count.
    if (!parent) return skinObject->Menu(Q(name));
    QMenu* menu = MenuOf(static_cast<ISkinMenu*>(parent));
    if (!menu) return nullptr;
    return deep ? menu->findChild<QMenu*>(Q(name), Qt::FindChildrenRecursively)
                : menu->findChild<QMenu*>(Q(name), Qt::FindDirectChildrenOnly);
  }
  return nullptr;
}

ISkinImage* DuiGetImage(DuiSkin* skinObject, const CString& name) {
  return static_cast<ISkinImage*>(DuiGetResObject(skinObject, DUIOBJTYPE_IMAGEBASE, name));
}

ISkinMenu* DuiGetMenu(DuiSkin* skinObject, const CString& name) {
  return static_cast<ISkinMenu*>(DuiGetResObject(skinObject, DUIOBJTYPE_PLUGIN, name));
}

HWND DuiGetHostWindow(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return w ? HostOf(w) : nullptr;
}

CString DuiGetName(ISkinObjResBase* element) {
  QWidget* w = W(element);
  return w ? C(w->objectName()) : CString();
}

// Only looks the address up, so it may be asked about a handle kept from earlier, even after the
// element was destroyed.
bool DuiIsElement(ISkinObjResBase* element) { return W(element) != nullptr; }
