#pragma once
// The skin helpers: the only way window code reaches its form. A form is bound to a
// window by name; its elements are found by caption; texts, states, list and tree
// items with key strings, popup menus and pictures are read and set through these
// functions. None fails loudly: a null or stale element, an absent name or a wrong
// element kind yields null, an empty text, false or 0, and a setter then does nothing.
//
// UI thread only: the forms belong to the thread that created them.

#include <functional>
#include <vector>

#include "platform/skin/SkinTypes.h"

// --- skin files ---
// Opens "Zalvo.dui" (forms and menus) and "Zalvo.skn" (style and pictures); relative
// names are taken from the program's folder. Null when either file cannot be opened.
DuiSkin* OpenSkinW(const CString& duiFile, const CString& sknFile, int = 0, int = 0, int = 0);
void FreeSkin(DuiSkin* skin);
// The skin most recently opened and not yet freed (the application object's).
DuiSkin* CurrentSkin();

// --- forms and look-up ---
// Binds the named form to the window: the form fills the window's client area and the
// window is sized to the form. Returns the form's root element, null when the form is
// unknown, the window does not exist or already holds a form.
ISkinObjResBase* DuiCreateForm(const CString& formName, HWND host, DuiSkin* skin);
// Whether the skin, the current one, holds the named form (made later by DuiCreateForm).
bool DuiHasForm(const CString& formName, DuiSkin* skin);
// The element named `caption` among the direct children of `parent` or, with `deep`,
// anywhere below it: the first in pre-order (children in form order, each child's
// subtree before its next sibling).
ISkinObjResBase* DuiFindChild(ISkinObjResBase* parent, const CString& caption, bool deep);
// Images (DUIOBJTYPE_IMAGEBASE) and popup menus (DUIOBJTYPE_PLUGIN) by name; `parent`
// (a menu) and `deep` scope a menu look-up to a menu's child menus. Returns an
// ISkinImage* or ISkinMenu* as void*, null when absent.
void* DuiGetResObject(DuiSkin* skin, int type, const CString& name, void* parent = nullptr,
                      bool deep = true);
ISkinImage* DuiGetImage(DuiSkin* skin, const CString& name);
ISkinMenu* DuiGetMenu(DuiSkin* skin, const CString& name);
// The window a form element belongs to.
HWND DuiGetHostWindow(ISkinObjResBase* element);
// The element's caption (its name in the form) and its category ("UIForm", "Static",
// "Button", "Edit", "List", "ListItem", "Combo", "Image", "Check", "Radio", "Tab",
// "Progress", "ScrollBar").
CString DuiGetName(ISkinObjResBase* element);
CString DuiGetCategory(ISkinObjResBase* element);
bool DuiIsElement(ISkinObjResBase* element);

// --- texts ---
void DuiSetText(ISkinObjResBase* element, const CString& text);
void DuiSetTextRedraw(ISkinObjResBase* element, const CString& text, bool redraw);
CString DuiGetText(ISkinObjResBase* element);
void DuiSetCaption(ISkinObjResBase* element, const CString& text);
CString DuiGetCaption(ISkinObjResBase* element);
void DuiSetHintText(ISkinObjResBase* element, const CString& text);
CString DuiGetHintText(ISkinObjResBase* element);
void DuiSetToolTipText(ISkinObjResBase* element, const CString& text);
CString DuiGetToolTipText(ISkinObjResBase* element);
// A further string property of the element, by the kit's property number.
CString DuiGetString94(ISkinObjResBase* element);
void DuiSetString94(ISkinObjResBase* element, const CString& text);

// --- state ---
bool DuiSetFocus(ISkinObjResBase* element);
bool DuiHasFocus(ISkinObjResBase* element);
// Takes the focus from the element when it has it (its kill-focus message follows).
void DuiKillFocus(ISkinObjResBase* element);
// Visible: the element and all its containers up to the form are shown.
bool DuiIsVisible(ISkinObjResBase* element);
void DuiSetVisible(ISkinObjResBase* element, bool visible);
bool DuiIsEnabled(ISkinObjResBase* element);
void DuiSetEnabled(ISkinObjResBase* element, bool enabled);
int DuiGetCheckState(ISkinObjResBase* element);  // 1 = checked
void DuiSetCheckState(ISkinObjResBase* element, int state);
// A position or selection: combo index, tab index, progress or scroll position,
// current list item, an integer tag of a list item.
int DuiGetIntValue(ISkinObjResBase* element);
void DuiSetIntValue(ISkinObjResBase* element, int value);
// Items of a list, combo or tab element.
int DuiGetCount(ISkinObjResBase* element);
// State code 31: the item is selected.
constexpr int DUIITEM_SELECTED = 31;
bool DuiTestItemFlag(ISkinObjResBase* item, int flag);
void DuiSetReadOnly(ISkinObjResBase* element, bool readOnly);
void DuiSetPassword(ISkinObjResBase* element, bool password);
void DuiSelectAll(ISkinObjResBase* element);
// Types one character into the edit as its key would, after the current message: the
// window's key handling (PreTranslateMessage, input filters) sees it first, then it goes
// in at the caret, replacing the selection; backspace (8) deletes as its key does.
void DuiPostChar(ISkinObjResBase* edit, char16_t ch);
// Transparency 0 (invisible) to 255 (opaque), redrawn at once.
void DuiSetOpacity(ISkinObjResBase* element, int alpha);
int DuiGetOpacity(ISkinObjResBase* element);
// Progress bars and scroll bars: range and page.
void DuiSetRange(ISkinObjResBase* element, int minimum, int maximum);
int DuiGetRangeMax(ISkinObjResBase* element);
int DuiGetPageSize(ISkinObjResBase* element);

// --- geometry and drawing ---
// Rectangles are relative to the element's container.
RECT DuiGetRect(ISkinObjResBase* element);
// An element placed by its container's layout keeps its place and takes the size.
void DuiSetRect(ISkinObjResBase* element, const RECT& rect);
// At most this wide, at least nothing: a layout may give the element less (a name is
// then cut), never more.
void DuiSetMaxWidth(ISkinObjResBase* element, int width);
void DuiRelayout(ISkinObjResBase* element);
// The element's rectangle on the screen (for pointer tests against DuiGetCursorPos).
RECT DuiGetScreenRect(ISkinObjResBase* element);
// A screen point in the client coordinates of a window's form.
POINT DuiScreenToClient(HWND window, const POINT& screen);
void DuiSetRedraw(ISkinObjResBase* element, bool redraw);
void DuiRefresh(ISkinObjResBase* element);
// The element's text width in pixels with its own font.
int DuiMeasureText(ISkinObjResBase* element, const CString& text);
// The width at which the element shows its whole text (and picture) as its style draws
// them: its text, padding and frame.
int DuiGetPreferredWidth(ISkinObjResBase* element);
// The height the element (a form) asks for at that width: its wrapped texts' lines
// included, each as far as its label lets it grow.
int DuiGetHeightForWidth(ISkinObjResBase* element, int width);

// --- host elements ---
// Takes a hosted window out of its host element again (DuiHostWindow below); it stays
// hidden until it is hosted again.
void DuiUnhostWindow(ISkinObjResBase* host, HWND window);
// The window whose form holds the hosted `window`, null when it is not hosted.
HWND DuiGetHostingWindow(HWND window);

// Mouse capture: while a window holds it, the pointer's moves over the form it pressed
// reach that window as WM_MOUSEMOVE (wParam MK_LBUTTON while the left button is down,
// lParam the point in its client coordinates, x low and y high), and the release as a
// move without the button.
// Without a capture, a top-level window gets WM_MOUSEMOVE when the pointer enters it
// and WM_MOUSELEAVE when the pointer leaves it.
void DuiSetCapture(HWND window);
void DuiReleaseCapture();
HWND DuiGetCapture();

// --- pictures ---
void DuiSetImage(ISkinObjResBase* element, ISkinImage* image);
// The skin pictures of a state set: normal, hot, pressed, disabled (null keeps one).
void DuiSetStateImages(ISkinObjResBase* element, ISkinImage* normal, ISkinImage* hot,
                       ISkinImage* pressed, ISkinImage* disabled);
// A picture file or encoded picture bytes, scaled to the element; false when it
// cannot be decoded (the element then keeps its picture).
bool DuiSetImageFile(ISkinObjResBase* element, const CString& path);
bool DuiSetImageData(ISkinObjResBase* element, const std::vector<unsigned char>& bytes);
bool DuiHasImage(ISkinObjResBase* element);
CString DuiGetImageName(ISkinImage* image);
// An element style by name (a text style such as "lis_item_name_16px_red").
void DuiSetStyle(ISkinObjResBase* element, const CString& styleName);

// --- lists and trees ---
// Items come from item templates: forms of the skin whose root is the row. A list
// names its default template; `kind` 0 takes it, another kind the template the list
// names for that kind. `text` becomes the item's key string.
int DuiInsertItem(ISkinObjResBase* list, int kind, const CString& text,
                  ISkinObjResBase* parentItem = nullptr, bool expand = false);
ISkinObjResBase* DuiInsertItemFromTemplate(ISkinObjResBase* list, const CString& templateName,
                                           const CString& key, int index = -1);
ISkinObjResBase* DuiInsertRootItem(ISkinObjResBase* tree, int itemId, int parentId,
                                   const CString& text);
ISkinObjResBase* DuiInsertSubItem(ISkinObjResBase* tree, int itemId, int parentId,
                                  const CString& text);
ISkinObjResBase* DuiInsertChildItem(ISkinObjResBase* tree, int itemId, int parentId,
                                    const CString& text);
ISkinObjResBase* DuiGetTreeItem(ISkinObjResBase* tree, int itemId);
CString DuiGetItemName(ISkinObjResBase* item);
void DuiSetItemName(ISkinObjResBase* item, const CString& key);
ISkinObjResBase* DuiFindItem(ISkinObjResBase* list, const CString& key);
ISkinObjResBase* DuiGetItem(ISkinObjResBase* list, int index);
int DuiGetItemIndex(ISkinObjResBase* item);
ISkinObjResBase* DuiGetItemList(ISkinObjResBase* item);
bool DuiRemoveItem(ISkinObjResBase* item);
void DuiRemoveAllItems(ISkinObjResBase* list);
ISkinObjResBase* DuiGetSelectedItem(ISkinObjResBase* list);
void DuiSelectItem(ISkinObjResBase* item, bool ensureVisible = true);
int DuiGetItemTag(ISkinObjResBase* item);
void DuiSetItemTag(ISkinObjResBase* item, int tag);
bool DuiIsItemExpanded(ISkinObjResBase* item);
void DuiSetItemExpanded(ISkinObjResBase* item, bool expanded);
// The kit's slot 17 of a list element: (first, count, a, b) → the first item index
// visible after scrolling `first` into view; kept for the conference windows.
int DuiCallSlot17(ISkinObjResBase* list, int first, int count, int a, int b);

// --- combos ---
CString DuiGetComboText(ISkinObjResBase* combo);
void DuiSetComboText(ISkinObjResBase* combo, const CString& text);
int DuiAddComboItem(ISkinObjResBase* combo, const CString& text, int data = 0, int image = 0);
int DuiAddComboString(ISkinObjResBase* combo, int index, const CString& text);
int DuiGetComboSel(ISkinObjResBase* combo);
// Selects without a DUISM_COMBOSELCHANGE (only the user's choice sends one).
void DuiSetComboSel(ISkinObjResBase* combo, int index);
int DuiGetComboItemData(ISkinObjResBase* combo, int index);
void DuiShowComboDropDown(ISkinObjResBase* combo, bool show);
bool DuiIsComboDropped(ISkinObjResBase* combo);

// --- popup menus ---
// Command ids address items; child menus are found by DuiGetSubMenu.
ISkinMenu* DuiGetSubMenu(ISkinMenu* menu, int index);
void DuiShowMenuItem(ISkinMenu* menu, int id, bool visible);
bool DuiIsMenuItemVisible(ISkinMenu* menu, int id);
void DuiEnableMenuItem(ISkinMenu* menu, int id, bool enabled);
bool DuiIsMenuItemEnabled(ISkinMenu* menu, int id);
void DuiCheckMenuItem(ISkinMenu* menu, int id, bool checked);
bool DuiIsMenuItemChecked(ISkinMenu* menu, int id);
bool DuiHasVisibleItem(ISkinMenu* menu);
CString DuiGetMenuItemText(ISkinMenu* menu, int id);
// By position among the menu's items (separators count).
void DuiSetMenuItemText(ISkinMenu* menu, int index, const CString& text);
// Appends an item; `id` its command, `imageName` a skin picture or empty. Returns the
// new item's index, -1 for a null menu.
int DuiAddMenuItem(ISkinMenu* menu, int id, int reserved, const CString& text,
                   const CString& imageName, int reserved2, int reserved3, bool separator,
                   bool disabled);
void DuiRemoveAllMenuItems(ISkinMenu* menu);
std::vector<int> DuiGetMenuItemIds(ISkinMenu* menu);
// Pops up at the screen point; the chosen command reaches `owner` as DUISM_MENUCOMMAND.
// Returns at once. A menu without a visible item is not shown (false).
bool DuiPopupMenu(ISkinMenu* menu, HWND owner, int x, int y);
void DuiCloseMenu(ISkinMenu* menu);
bool DuiIsMenuOpen(ISkinMenu* menu);
POINT DuiGetCursorPos();
// The pointer's shape over the element (an IDC_ id of SkinTypes.h); DuiGetCursor reads
// it back, IDC_ARROW for any other shape.
void DuiSetCursor(ISkinObjResBase* element, int cursorId);
int DuiGetCursor(ISkinObjResBase* element);
// Pointer moves over the element reach its window as WM_MOUSEMOVE (client coordinates,
// wParam 1 with the left button held) also while no window holds the capture.
void DuiTrackMouse(ISkinObjResBase* element);

// --- native child windows ---
// Hosts a child window (a browser window) in a host element ("Hdo..." elements): the
// window moves into the element and takes its size from then on, also when the form is
// laid out again. False when either is unknown.
bool DuiHostWindow(ISkinObjResBase* hostElement, HWND child);
// Calls `done` once the window's top-level window is on the screen with its first
// frame drawn, so that work that holds the UI thread for long comes after what the user
// already sees; at the latest after `boundMs` (a window never mapped, minimised or
// hidden). Nothing when the window is destroyed meanwhile.
void DuiAfterShown(HWND window, std::function<void()> done, int boundMs = 1000);

// --- for tests and tools: user input as the kit receives it ---
// Synthetic input at the element's centre (or on a list item).
void DuiSimulateClick(ISkinObjResBase* element);
void DuiSimulateDoubleClick(ISkinObjResBase* element);
void DuiSimulateRightClick(ISkinObjResBase* element);
void DuiSimulateTyping(ISkinObjResBase* edit, const CString& text);
void DuiSimulateComboChoice(ISkinObjResBase* combo, int index);
void DuiSimulateTabChoice(ISkinObjResBase* tab, int index);
void DuiSimulateMenuChoice(ISkinMenu* menu, int id);
// A key press delivered to the window's focused element.
void DuiSimulateFocus(ISkinObjResBase* element, bool in);
void DuiSimulateKey(HWND host, UINT vk, bool ctrl = false);
// The user drags the window by the element (a title area) until the pointer is at
// the screen point, and lets go: the moves go through the kit's window dragging.
void DuiSimulateDrag(ISkinObjResBase* element, const POINT& to);
// A fixed pointer position for DuiGetCursorPos, and a fixed screen and work area for
// CDialog::GetScreenRect and CDialog::GetWorkArea; null returns to the real ones.
void DuiSetCursorPosForTests(const POINT* pos);
void DuiSetScreenForTests(const RECT* screen, const RECT* workArea);
// Whether none of the top-level window's own recent placements still waits for the
// system's answer: a move reported from now on is taken for someone else's.
bool DuiOwnPlacementsAnswered(HWND window);

// --- for screenshot checks ---
// Draws the window as it is shown into a PNG file; false when there is no such window
// or the file cannot be written.
bool DuiSaveWindowPicture(HWND host, const CString& pngPath);
