#pragma once
// The avatar dialog: the user picks a picture file and chooses a square of it with a
// movable, resizable crop frame while a 100 x 100 preview follows; confirming writes
// the square as a 600 x 600 PNG ("TempLogo.png") into the user's own folder, which the
// own profile then saves as the new head picture. A file that gives no picture, and a
// picture that cannot be encoded, are reported; then no path is returned. Modal. UI thread.

#include <QImage>

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CSetPhotoForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 167;
  static constexpr char16_t kFormName[] = u"DuiSetPhoto";
  static constexpr int kResultSide = 600;
  static constexpr int kPreviewSide = 100;
  static constexpr int kMinSide = 10;
  static constexpr int kHandleZone = 8;
  enum Drag { kNone = 0, kTopLeft = 1, kBottomRight = 2, kTopRight = 3, kBottomLeft = 4, kMove = 5 };

  // Runs the dialog; the written picture's path, empty unless one was confirmed.
  static CString ShowSetPhotoForm(HWND owner);
  static void SetShownHook(void (*hook)(CSetPhotoForm* form));

  explicit CSetPhotoForm(HWND owner);
  ~CSetPhotoForm() override;
  ISkinObjResBase* Element(const CString& name) const;

  // Loads a picture and fits it into the picture area; false (no picture) when the
  // file gives no image.
  bool LoadPicture(const CString& path);
  void OnConfirm();
  const CString& ResultPath() const { return result_; }
  bool HasPicture() const { return !source_.isNull(); }

  // Geometry in displayed pixels of the picture area.
  int AreaWidth() const { return areaW_; }
  int AreaHeight() const { return areaH_; }
  int DisplayWidth() const { return dispW_; }
  int DisplayHeight() const { return dispH_; }
  double Scale() const { return scale_; }
  int CropLeft() const { return left_; }
  int CropTop() const { return top_; }
  int CropSide() const { return side_; }
  int DragMode() const { return drag_; }

  // The mouse in picture coordinates: pressed, moved (with the button held or not).
  void OnPress(POINT at);
  void OnMove(POINT at, bool buttonDown);
  // The pointer's shape at a point of the picture (an IDC_ id).
  int CursorAt(POINT at) const;

  // Where the result goes: the user's folder; tests may name another.
  static void SetResultFolderForTests(const CString& folder);

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  void Redraw();
  POINT PictureOrigin() const;
  void ChooseFile();

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* picture_ = nullptr;
  ISkinObjResBase* pictureBox_ = nullptr;
  ISkinObjResBase* preview_ = nullptr;
  ISkinObjResBase* original_ = nullptr;
  ISkinObjResBase* load_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;

  CString sourcePath_;
  CString result_;
  QImage source_;
  int areaW_ = 0, areaH_ = 0;
  int dispW_ = 0, dispH_ = 0;
  double scale_ = 1.0;
  int left_ = 0, top_ = 0, side_ = 0;
  int drag_ = kNone;
  POINT last_{0, 0};
  int cursor_ = IDC_ARROW;
};
