#pragma once
// What the kit's parts share: the element registry (so that a stale element pointer
// is recognised, not dereferenced), hosts, forms and conversions.

#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include "platform/skin/SkinTypes.h"

class QMenu;

namespace skin {

inline QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }
inline CString C(const QString& s) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()));
}

// A plain text as a tool tip: one that looks like markup is escaped, so Qt draws it as
// it stands.
inline QString PlainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// Combining marks kept after each character of a text an element shows. A name from
// outside may pile thousands of marks on one letter, and Qt lays such a cluster out in a
// time that grows with the square of its marks; no script needs more than a few.
constexpr int kMaxMarksShown = 16;
// The text with the marks past kMaxMarksShown in a row left out (set *cut when any
// were); one pass.
QString BoundMarks(const QString& text, bool* cut);

// Elements: widgets of bound forms and list items. Null for anything else.
QWidget* W(ISkinObjResBase* element);
inline ISkinObjResBase* E(QWidget* widget) { return reinterpret_cast<ISkinObjResBase*>(widget); }
bool IsRegistered(const QObject* object);
// Registers the widget and every named widget below it as elements of the host's form
// and routes their input to the host window.
void RegisterTree(QWidget* root, HWND host);
// The nearest element at or above the widget (an unnamed inner widget of a combo or a
// scroll area belongs to its element).
QWidget* ElementAt(QWidget* widget);
HWND HostOf(const QWidget* element);

// Host windows: the top-level widget that shows a window's form.
void SetHostWidget(HWND hwnd, QWidget* widget);
QWidget* HostWidget(HWND hwnd);
HWND HwndOfHostWidget(const QWidget* widget);

// Loads a form of the open skin (null when unknown); the caller owns the widget.
QWidget* LoadForm(const QString& name, QWidget* parent, bool keepSource = true);

// Posting to the host window; list notifications carry a heap record.
void PostElementMessage(QWidget* element, UINT msg, LPARAM lParam = 0);
void PostListNotify(QWidget* list, QWidget* item, int code, QWidget* child);

// List items.
bool IsItem(const QWidget* widget);
QWidget* ItemOf(QWidget* widget);  // the list item at or above the widget
QWidget* ListOfItem(const QWidget* item);

// Menus: those of the open skin, their child menus included.
QMenu* MenuOf(ISkinMenu* menu);
void RegisterMenuObject(QObject* menu);
bool IsMenuObject(const QObject* object);

// Top-level windows: a move or size the kit or the window makes; a move the user makes
// by dragging (the window procedure sees WM_MOVING first and may change the
// rectangle); a move event of a host window (a move the kit did not make is the window
// manager's: WM_MOVING after the fact, and a changed rectangle is applied).
void PlaceTopLevel(QWidget* window, const QRect& rect);
void MoveByUser(QWidget* window, const QRect& proposed);
void OnHostMoved(QWidget* window, const QPoint& at, bool spontaneous);

// The window holding the mouse capture (DuiSetCapture), null when none.
extern HWND g_capture;

// A distinct time stamp for synthetic input, so that it is never taken for the
// propagated copy of an earlier event.
unsigned long NextSyntheticTimestamp();

// Input.cpp: the input handling of an element the registry takes in.
void WireElement(QWidget* widget);
void InstallInputFilter(QWidget* widget);

}  // namespace skin

// Dialog.cpp: the Qt key of a virtual-key code.
Qt::Key QtKeyOfVk(UINT vk);
