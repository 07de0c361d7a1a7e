/*
 * Runs the modal cropping dialog and hands back the path of the picture it wrote. A chosen file
 * becomes source_, an opaque image at full size; LoadPicture works out its displayed size and the
 * factor scale_, and the crop square (left_, top_, side_) is kept in displayed pixels. WindowProc
 * turns mouse messages into OnPress and OnMove, which change the square and redraw both pictures.
 * OnConfirm multiplies the square by scale_ to cut it from source_ and sets result_, which
 * ShowSetPhotoForm reads after DoModal returns. OnInitDialog has to run before LoadPicture, since
 * the fit divides by the area measured there.
 */
#include "ui/dialogs/avatar/CSetPhotoForm.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include <algorithm>

#include "core/app/ProcessGlobals.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIUtilities.h"

namespace {

void (*g_shownHook)(CSetPhotoForm*) = nullptr;
CString g_resultFolder;

QString Q(const CString& s) { return QString::fromStdString(CStringToUtf8(s)); }
CString C(const QString& s) { return Utf8ToCString(s.toStdString()); }

// Encodes in memory, since the skin elements are given their pictures as PNG bytes; the result is
// empty when encoding fails.
std::vector<unsigned char> PngBytes(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return std::vector<unsigned char>(png.begin(), png.end());
}

// The user's own folder (never the program's): the logged-in user's data folder, else
// the user's cache.
CString ResultFolder() {
  // A folder set through SetResultFolderForTests comes before the logged-in user's. With neither,
  // XDG_CACHE_HOME is the base, or .cache under the home directory when that variable is unset or
  // empty.
  CString folder = g_resultFolder.IsEmpty() ? CurrentUserFolder() : g_resultFolder;
  if (folder.IsEmpty()) {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
    folder = C(base + QStringLiteral("/zalvo"));
  }
  // Creates missing parents too. The outcome is not looked at here: a folder that could not be
  // made shows up as a failed save in OnConfirm.
  QDir().mkpath(Q(folder));
  return folder;
}

}  // namespace

CString CSetPhotoForm::ShowSetPhotoForm(HWND owner) {
  CSetPhotoForm form(owner);
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) form.SetAgentBundle(ui->GetAgentBundle());
  form.DoModal();
  return form.ResultPath();
}

void CSetPhotoForm::SetShownHook(void (*hook)(CSetPhotoForm*)) { g_shownHook = hook; }
void CSetPhotoForm::SetResultFolderForTests(const CString& folder) { g_resultFolder = folder; }

CSetPhotoForm::CSetPhotoForm(HWND owner) : CDialog(kTemplateId, owner) { RegisterForm(kFormSetPhoto, this); }

CSetPhotoForm::~CSetPhotoForm() {
  // The entry is removed only while it still names this form, so another one registered under the
  // same id since then keeps its place.
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormSetPhoto) == this) {
    ui->UnregisterForm(kFormSetPhoto);
  }
  DestroyWindow();
}

ISkinObjResBase* CSetPhotoForm::Element(const CString& name) const { return DuiFindChild(root_, name, true); }

// Looks the elements up once; WindowProc later tells the buttons and the picture apart by
// comparing these pointers with the one in the message.
int CSetPhotoForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  ISkinObjResBase* back = DuiFindChild(root_, u"UifBack", false);
  ISkinObjResBase* left = DuiFindChild(back, u"UifLeft", true);
  preview_ = DuiFindChild(DuiFindChild(left, u"UifPreview", false), u"HwndPreview", false);
  original_ = DuiFindChild(left, u"LogoOriginal", true);
  pictureBox_ = DuiFindChild(back, u"UifPicture", true);
  picture_ = DuiFindChild(pictureBox_, u"HwndPicture", false);
  load_ = DuiFindChild(DuiFindChild(back, u"UifEdit", true), u"BtnLoad", false);
  close_ = DuiFindChild(DuiFindChild(back, u"UifTitle", false), u"BtnClose", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  return 0;
}

BOOL CSetPhotoForm::OnInitDialog() {
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"设置头像");
  const RECT area = DuiGetRect(picture_);
  // At least 1 both ways: LoadPicture divides by these sizes and Redraw makes an image of them.
  areaW_ = std::max(1, static_cast<int>(area.Width()));
  areaH_ = std::max(1, static_cast<int>(area.Height()));
  drag_ = kNone;
  result_.Empty();
  // The picture area keeps the pointer: it shows where a press moves or resizes the frame.
  DuiTrackMouse(picture_);
  DuiTrackMouse(pictureBox_);
  if (IData_UserSession* data = GetModule<IData_UserSession>()) {
    SetHeadImage(original_, data->GetLoginInfo().BareJid);
  }
  Redraw();
  CenterWindow();
  if (g_shownHook) {
    const HWND self = GetSafeHwnd();
    // Runs from the event loop, after this method has returned. The handle is captured instead of
    // the pointer, so the form is looked up again then, and the hook is tested again because it
    // may have been reset meanwhile.
    QTimer::singleShot(0, [self] {
      if (auto* form = dynamic_cast<CSetPhotoForm*>(CDialog::FromHandle(self)); form && g_shownHook)
        g_shownHook(form);
    });
  }
  return TRUE;
}

bool CSetPhotoForm::LoadPicture(const CString& path) {
  QImage image(Q(path));
  // A file without pixels cannot be fitted: the dialog stays as it was.
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
  // Drawn on white, as transparent parts of a head picture show.
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  // The temporary painter ends with this statement, so flat is finished before source_ takes it.
  QPainter(&flat).drawImage(0, 0, image);
  source_ = flat;
  sourcePath_ = path;
  // Source pixels per displayed pixel, both ways; the larger ratio wins so that the whole picture
  // fits. A 1200 x 800 picture in a 300 x 300 area gives qh 2.67 and qw 4: it is shown 300 x 200
  // with scale_ 4. Small pictures are enlarged the same way, with a scale_ below 1.
  const double qh = static_cast<double>(source_.height()) / areaH_;
  const double qw = static_cast<double>(source_.width()) / areaW_;
  if (qh <= qw) {
    dispW_ = areaW_;
    scale_ = qw;
    // A very flat picture would round down to nothing: 3000 x 5 at qw 10 gives 0.5, cut to 0, and
    // is shown 1 pixel high.
    dispH_ = std::max(1, static_cast<int>(source_.height() / qw));
  } else {
    dispH_ = areaH_;
    scale_ = qh;
    dispW_ = std::max(1, static_cast<int>(source_.width() / qh));
  }
  // The frame starts as the largest square that fits, in the top left corner. From here on side_
  // is at most dispW_ and dispH_, which the clamps in OnMove rely on.
  side_ = std::min(dispW_, dispH_);
  left_ = top_ = 0;
  drag_ = kNone;
  Redraw();
  return true;
}

void CSetPhotoForm::Redraw() {
  // The picture is drawn from the area's top left corner, not centred, so a mouse position
  // relative to the element is also a position in the picture.
  QImage canvas(areaW_, areaH_, QImage::Format_RGB32);
  canvas.fill(QColor(0xF4, 0xF6, 0xF9));
  QImage preview(kPreviewSide, kPreviewSide, QImage::Format_RGB32);
  preview.fill(Qt::white);
  if (!source_.isNull()) {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, dispW_, dispH_), source_);
    // Outside the square the picture is dimmed; the frame is white on a dark edge, so
    // it shows on any picture, with a handle in each corner.
    const QRect square(left_, top_, side_, side_);
    QRegion outside(QRect(0, 0, dispW_, dispH_));
    outside -= QRegion(square);
    p.setClipRegion(outside);
    p.fillRect(QRect(0, 0, dispW_, dispH_), QColor(0, 0, 0, 90));
    // The white frame and the handles lie inside the square, which the clip region leaves out.
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.setBrush(Qt::NoBrush);
    // A 1-pixel pen covers one pixel more than the rectangle's width and height. This outline
    // therefore runs just outside the square, and the white one below, a pixel smaller than the
    // square, covers its outermost pixels.
    p.drawRect(square.adjusted(-1, -1, 0, 0));
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(square.adjusted(0, 0, -1, -1));
    const int h = 7;
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    for (const QPoint& c : {QPoint(left_, top_), QPoint(left_ + side_ - h, top_),
                            QPoint(left_, top_ + side_ - h), QPoint(left_ + side_ - h, top_ + side_ - h)}) {
      p.drawRect(c.x(), c.y(), h - 1, h - 1);
    }
    p.end();
    QPainter q(&preview);
    q.setRenderHint(QPainter::SmoothPixmapTransform);
    // Cut from the full-size source, not from the shrunken canvas: left_ 30 and side_ 170 at
    // scale_ 4 read 680 source pixels from 120 on.
    q.drawImage(QRect(0, 0, kPreviewSide, kPreviewSide), source_,
                QRectF(left_ * scale_, top_ * scale_, side_ * scale_, side_ * scale_));
  }
  DuiSetImageData(picture_, PngBytes(canvas));
  DuiSetImageData(preview_, PngBytes(preview));
}

void CSetPhotoForm::OnPress(POINT at) {
  drag_ = kNone;
  if (source_.isNull()) return;
  const int x = at.x, y = at.y;
  const int right = left_ + side_, bottom = top_ + side_;
  if (x < left_ || x > right || y < top_ || y > bottom) return;
  const bool nearLeft = x - left_ <= kHandleZone, nearRight = right - x <= kHandleZone;
  const bool nearTop = y - top_ <= kHandleZone, nearBottom = bottom - y <= kHandleZone;
  // In a small frame the corner zones overlap and the first match wins, the bottom right one
  // before the others. CursorAt tests the same zones and has to change together with this.
  if (nearRight && nearBottom) drag_ = kBottomRight;
  else if (nearLeft && nearTop) drag_ = kTopLeft;
  else if (nearLeft && nearBottom) drag_ = kBottomLeft;
  else if (nearRight && nearTop) drag_ = kTopRight;
  else drag_ = kMove;
  last_ = at;
}

void CSetPhotoForm::OnMove(POINT at, bool buttonDown) {
  if (!buttonDown) {
    drag_ = kNone;
    return;
  }
  if (drag_ == kNone || source_.isNull()) return;
  if (drag_ == kMove) {
    // Movement counts on an axis only while the pointer is over the picture on that axis, yet
    // last_ follows it everywhere, so what it travels outside is not made up for later.
    if (at.x >= 0 && at.x < dispW_) left_ += at.x - last_.x;
    if (at.y >= 0 && at.y < dispH_) top_ += at.y - last_.y;
    left_ = std::clamp(left_, 0, dispW_ - side_);
    top_ = std::clamp(top_, 0, dispH_ - side_);
    last_ = at;
    Redraw();
    return;
  }
  // Clamped to the picture, so pulling beyond its edge counts as pulling to the edge.
  POINT p{std::clamp(static_cast<int>(at.x), 0, dispW_), std::clamp(static_cast<int>(at.y), 0, dispH_)};
  const int dx = p.x - last_.x, dy = p.y - last_.y;
  int left = left_, top = top_, side = side_;
  // Horizontal movement alone sets the side, which keeps the frame square; vertical movement
  // shifts the top edge for the two upper handles. From frame (0, 0) with side 200, dragging the
  // top left handle by (30, 20) gives (30, 20) with side 170.
  if (drag_ == kBottomRight || drag_ == kTopRight) {
    side += dx;
  } else {
    side -= dx;
    left += dx;
  }
  if (drag_ == kTopLeft || drag_ == kTopRight) top += dy;
  if (side < kMinSide) return;  // refused: the frame stays with the last accepted point
  // The square stays inside the picture: it never reads outside the source.
  side = std::min(side, dispH_ - top);
  side = std::min(side, dispW_ - left);
  // Also refused is a corner pulled out of the picture: with left_ 3, a press at x 8 dragged to 0
  // would put the left edge at -5. last_ stays put, so the next move is measured from the last
  // accepted point.
  if (left < 0 || top < 0 || side < kMinSide) return;
  last_ = p;
  left_ = left;
  top_ = top;
  side_ = side;
  Redraw();
}

// Without a picture this just closes the dialog, and result_ stays empty.
void CSetPhotoForm::OnConfirm() {
  if (!source_.isNull()) {
    const CString path = ResultFolder() + u"/TempLogo.png";
    QImage result(kResultSide, kResultSide, QImage::Format_RGB32);
    result.fill(Qt::white);
    QPainter p(&result);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, kResultSide, kResultSide), source_,
                QRectF(left_ * scale_, top_ * scale_, side_ * scale_, side_ * scale_));
    p.end();
    // The earlier result goes first, so a failed save cannot leave an old picture under this name.
    QFile::remove(Q(path));
    if (result.save(Q(path), "PNG")) {
      result_ = path;
    } else {
      // Never handed on as a path: the profile would save a picture that is not there.
      QFile::remove(Q(path));
      LogPrint(u"head picture not written: %s", path);
      ShowMessageBox(GetSafeHwnd(), u"头像保存失败，请重新选择图片", 1, 0);
    }
  }
  OnCancel();
}

// A cancelled file dialog changes nothing. The filter is just an offer: whether a file is usable
// is decided by LoadPicture, and a refused one leaves the previous picture and frame in place.
void CSetPhotoForm::ChooseFile() {
  FileDialogRequest request;
  request.filter = u"ALL (*.jpg,*.bmp,*.png)|*.jpg;*.bmp;*.png|";
  const std::vector<CString> chosen = DuiRunFileDialog(GetSafeHwnd(), request);
  if (chosen.empty()) return;
  if (!LoadPicture(chosen.front())) {
    LogPrint(u"head picture not readable: %s", chosen.front());
    ShowMessageBox(GetSafeHwnd(), PictureNotReadableText(chosen.front()), 1, 0);
  }
}

int CSetPhotoForm::CursorAt(POINT at) const {
  if (drag_ != kNone && drag_ != kMove) return cursor_;  // a resize keeps its shape
  if (source_.isNull()) return IDC_ARROW;
  const int right = left_ + side_, bottom = top_ + side_;
  if (at.x < left_ || at.x > right || at.y < top_ || at.y > bottom) return IDC_ARROW;
  const bool nearLeft = at.x - left_ <= kHandleZone, nearRight = right - at.x <= kHandleZone;
  const bool nearTop = at.y - top_ <= kHandleZone, nearBottom = bottom - at.y <= kHandleZone;
  if ((nearRight && nearBottom) || (nearLeft && nearTop)) return IDC_SIZENWSE;
  if ((nearRight && nearTop) || (nearLeft && nearBottom)) return IDC_SIZENESW;
  return IDC_SIZEALL;
}

POINT CSetPhotoForm::PictureOrigin() const {
  const RECT screen = DuiGetScreenRect(picture_);
  return DuiScreenToClient(GetSafeHwnd(), POINT{screen.left, screen.top});
}

// Enter is the confirm button (the framed part is kept), Esc the cancel button.
BOOL CSetPhotoForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_RETURN) {
    OnConfirm();
    return TRUE;
  }
  if (msg->wParam == VK_ESCAPE) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CSetPhotoForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONDOWN: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if ((element == picture_ || element == pictureBox_) && HasPicture()) {
        const POINT origin = PictureOrigin();
        const POINT cursor = DuiScreenToClient(GetSafeHwnd(), DuiGetCursorPos());
        OnPress(POINT{cursor.x - origin.x, cursor.y - origin.y});
        // With the capture held, moves keep arriving when the drag leaves the window.
        if (drag_ != kNone) DuiSetCapture(GetSafeHwnd());
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT origin = PictureOrigin();
      // Read as signed 16-bit values, since under capture the pointer can be left of or above the
      // window: 0xFFFB is -5, not 65531.
      const int x = static_cast<short>(lParam & 0xFFFF), y = static_cast<short>((lParam >> 16) & 0xFFFF);
      const bool down = (wParam & 0x0001) != 0;
      const POINT at{x - origin.x, y - origin.y};
      // Before CursorAt, which depends on the drag mode that a move without the button resets.
      OnMove(at, down);
      cursor_ = CursorAt(at);
      DuiSetCursor(picture_, cursor_);
      DuiSetCursor(pictureBox_, cursor_);
      // The capture is given up here, at the first move without the button, not in the button-up
      // case.
      if (!down && DuiGetCapture() == GetSafeHwnd()) DuiReleaseCapture();
      return 0;
    }
    case DUISM_LBUTTONUP: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (element == load_) ChooseFile();
      else if (element == confirm_) OnConfirm();
      else if (element == close_ || element == cancel_) OnCancel();
      return 0;
    }
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
