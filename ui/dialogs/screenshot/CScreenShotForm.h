#pragma once
// The screenshot tool: a full-screen window over a frozen, dimmed copy of the whole
// desktop (every screen, through QScreen::grabWindow), in which the user drags a
// selection with eight resize handles, draws on it with the tool bar's tools and copies
// the result to the clipboard (as an image; the window that was active is then told
// with message 4028) or saves it as a picture file. Created hidden once and reused.
// The tool bar and the pen-style panel are child windows inside it: they are hidden
// and destroyed with it. UI thread.

#include <QImage>
#include <QRect>

#include <array>
#include <memory>
#include <vector>

#include "platform/skin/Dialog.h"
#include "ui/dialogs/screenshot/ScreenShotShapes.h"

class CScreenShotToolForm;
class CScreenShotStyleForm;
class QWidget;

class CScreenShotForm : public CDialog {
 public:
  static constexpr UINT kTemplateId = 195;
  static constexpr UINT kToolMessage = 5025;
  static constexpr UINT kScreenshotReady = 4028;
  static constexpr char16_t kClassName[] = u"ZALV_ScreenShot";

  // Made on first use; null when it cannot be made (the frame picture is missing).
  static CScreenShotForm* Instance();
  static CScreenShotForm* Existing();
  static void DestroyInstance();

  ~CScreenShotForm() override;

  // Freezes the desktop and shows the window; `previous` is told (4028) after a copy.
  void StartCapture(HWND previous = nullptr);
  void EndCapture();

  // The mouse and keys as the window receives them (window coordinates).
  void OnLButtonDown(int x, int y);
  void OnMouseMove(int x, int y, bool leftDown);
  void OnLButtonUp(int x, int y);
  void OnLButtonDblClk(int x, int y);
  void OnRButtonUp();
  void OnEscape();

  void SelectTool(int index);
  void ResetTools();
  int HitTestHandle(int x, int y) const;
  void CopyToClipboard();
  // True when a file was written (the capture then ends).
  bool SaveAs();

  // State, for tests and the tool bar.
  bool SelectionDone() const { return selectionDone_; }
  QRect Selection() const;  // normalised, inclusive corners
  bool DrawingMode() const { return drawingMode_; }
  int CurrentTool() const { return currentTool_; }
  ScreenShotTool& Tool(int index) { return tools_[static_cast<size_t>(index)]; }
  const std::vector<ScreenShotShape>& Shapes() const { return shapes_; }
  const QImage& DesktopCopy() const { return desktop_; }
  const QImage& Display() const { return display_; }
  // The selection as copying or saving gives it (picture and drawings only).
  QImage RenderSelection() const;
  QRect ScreenRect() const { return screen_; }
  CScreenShotToolForm* ToolBar() const { return toolBar_.get(); }
  CScreenShotStyleForm* StylePanel() const { return style_.get(); }
  // Bytes held by the frozen and composed pictures.
  size_t PictureBytes() const;

 protected:
  int OnCreate() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CScreenShotForm();
  void LoadDCByDesktop();
  void DimAll();
  void Compose();
  void Present();
  void BeginResize(int hit);
  void PlaceToolBar();
  void PlaceStylePanel();
  void ClearSelection();
  friend class ScreenShotCanvas;
  void Paint(QWidget* canvas);

  QImage desktop_;
  QImage display_;
  QColor frameColor_;
  QRect screen_;  // the virtual desktop in screen coordinates
  bool selectionDone_ = false;
  int x1_ = -1, y1_ = -1, x2_ = -1, y2_ = -1;
  HWND previous_ = nullptr;
  int resizeAxis_ = 0;
  bool leftDown_ = false;

  bool drawingMode_ = false;
  int currentTool_ = -1;
  std::array<ScreenShotTool, 6> tools_;
  std::vector<ScreenShotShape> shapes_;
  bool drawing_ = false;

  QWidget* canvas_ = nullptr;
  std::unique_ptr<CScreenShotToolForm> toolBar_;
  std::unique_ptr<CScreenShotStyleForm> style_;
};

// The tool bar: six tool buttons (text and mosaic disabled), save, cancel, confirm.
class CScreenShotToolForm : public CDialog {
 public:
  static constexpr char16_t kFormName[] = u"DuiScreenTool";
  explicit CScreenShotToolForm(HWND parent);
  ISkinObjResBase* Element(const CString& name) const;
  void ClearToolButtons();
  ISkinObjResBase* CheckedTool() const { return checked_; }
  QWidget* Host() const { return HostWidgetForKit(); }

 protected:
  int OnCreate() override;
  BOOL PreTranslateMessage(MSG* msg) override { return FALSE; }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Enter is 完成 and Esc ends the capture, as in the screenshot window.
  void OnOK() override {}
  void OnEnterKey() override;
  void OnCancel() override;

 private:
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  std::array<ISkinObjResBase*, 6> tools_{};
  ISkinObjResBase* save_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* checked_ = nullptr;
};

// The pen-style panel: three pen sizes and sixteen colours for the current tool.
class CScreenShotStyleForm : public CDialog {
 public:
  static constexpr char16_t kFormName[] = u"DuiScreenStyle";
  static constexpr std::array<ColorRef, 16> kPalette = {
      0x000000, 0x808080, 0x000080, 0x3A88F7, 0x308430, 0xD35A38, 0x800080, 0x999900,
      0xFFFFFF, 0xC0C0C0, 0x3838FB, 0x00FFFF, 0x00CC99, 0xE49438, 0xF31BF3, 0xDCDC16};
  explicit CScreenShotStyleForm(HWND parent);
  ISkinObjResBase* Element(const CString& name) const;
  // The tool whose settings the panel edits.
  void SetTool(ScreenShotTool* tool);
  ScreenShotTool* Tool() const { return tool_; }
  QWidget* Host() const { return HostWidgetForKit(); }

 protected:
  int OnCreate() override;
  BOOL PreTranslateMessage(MSG* msg) override { return FALSE; }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnOK() override {}
  void OnCancel() override;

 private:
  void ShowColor(ColorRef color);
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* small_ = nullptr;
  ISkinObjResBase* middle_ = nullptr;
  ISkinObjResBase* large_ = nullptr;
  ISkinObjResBase* selectColor_ = nullptr;
  ISkinObjResBase* select_ = nullptr;
  ISkinObjResBase* colors_ = nullptr;
  ScreenShotTool* tool_ = nullptr;
};

// The chat's screenshot button and the hot key: starts a capture unless one runs.
void StartScreenshotFrom(HWND previous);

// The picture file type a save path names ("PNG", "JPG", "BMP", "GIF"); a path with
// any other extension gets ".png" added and is written as PNG.
struct ScreenShotSaveTarget {
  CString path;
  const char* format;
};
ScreenShotSaveTarget ScreenShotSaveTargetOf(const CString& chosen);
// Writes the picture in that format (GIF through our own encoder); false on failure.
bool WriteScreenShotPicture(const QImage& picture, const ScreenShotSaveTarget& target);
