#include "ui/shell/common/MessageBoxForm.h"

#include <QTimer>
#include <map>

#include "platform/skin/SkinHelpers.h"

namespace {

// Owner -> its open box; one entry per owner (a second box over it is not listed).
std::map<HWND, CMessageBoxForm*>& OpenBoxes() {
  static auto* boxes = new std::map<HWND, CMessageBoxForm*>;  // never destroyed
  return *boxes;
}

void (*g_shownHook)(CMessageBoxForm*) = nullptr;

}  // namespace

CMessageBoxForm::CMessageBoxForm(HWND owner, const CString& text, int buttons, int centre)
    : CDialog(kTemplateId, owner), owner_(owner), text_(text), buttons_(buttons), centre_(centre) {
  OpenBoxes().emplace(owner, this);  // keeps an existing entry
  SetStyle(kTopMost);
}

CMessageBoxForm::~CMessageBoxForm() { RemoveOpenMessageBox(this); }

int CMessageBoxForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  back_ = DuiFindChild(root_, u"UifBack", false);
  title_ = DuiFindChild(back_, u"StaTitle", true);
  content_ = DuiFindChild(back_, u"StaContent", true);
  ok_ = DuiFindChild(back_, u"BtnOK", true);
  cancel_ = DuiFindChild(back_, u"BtnCancel", true);
  return 0;
}

BOOL CMessageBoxForm::OnInitDialog() {
  DuiSetText(content_, text_);
  SetWindowText(DuiGetText(title_));
  // A notice longer than the form's lines makes the box taller: the program's own
  // notices show whole; the content's lines are bounded, so a text from outside is cut.
  const RECT r = GetWindowRect();
  const int wanted = DuiGetHeightForWidth(root_, r.Width());
  if (wanted > r.Height()) MoveWindow(r.left, r.top, r.Width(), wanted, false);
  if (buttons_ != 1) {
    DuiSetText(cancel_, DuiGetText(ok_));
    DuiSetVisible(ok_, false);
  }
  CenterWindow(centre_ != 0);
  if (g_shownHook) {
    // Once the modal loop runs, so a test can act inside it.
    const HWND self = GetSafeHwnd();
    QTimer::singleShot(0, [self] {
      if (auto* box = static_cast<CMessageBoxForm*>(CDialog::FromHandle(self))) {
        if (g_shownHook) g_shownHook(box);
      }
    });
  }
  return TRUE;
}

ISkinObjResBase* CMessageBoxForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

void CMessageBoxForm::Finish(int result) {
  RemoveOpenMessageBox(this);
  EndDialog(result);
}

void CMessageBoxForm::CloseByOwner() { Finish(IDCANCEL); }

BOOL CMessageBoxForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    Finish(IDCANCEL);
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    // The default button: 确定 of a question, the only button of a notice.
    Finish(buttons_ == 1 ? IDOK : IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

LRESULT CMessageBoxForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == DUISM_LBUTTONUP && wParam) {
    auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
    if (element == cancel_) {
      Finish(IDCANCEL);
    } else if (element == ok_) {
      Finish(IDOK);
    }
    return 0;
  }
  if (msg == WM_CLOSE) {
    Finish(IDCANCEL);
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}

namespace {
int RunMessageBox(HWND owner, QWidget* ownerWidget, const CString& text, int buttons, int centre) {
  auto* box = new CMessageBoxForm(owner, text, buttons, centre);
  if (ownerWidget) box->SetOwnerWidget(ownerWidget);
  const int result = box->DoModal();
  delete box;
  return result == -1 ? IDCANCEL : result;
}
}  // namespace

int ShowMessageBox(HWND owner, const CString& text, int buttons, int centre) {
  return RunMessageBox(owner, nullptr, text, buttons, centre);
}

int ShowMessageBoxOver(QWidget* owner, const CString& text, int buttons) {
  return RunMessageBox(nullptr, owner, text, buttons, 0);
}

CMessageBoxForm* FindOpenMessageBox(HWND owner) {
  auto it = OpenBoxes().find(owner);
  return it == OpenBoxes().end() ? nullptr : it->second;
}

void RemoveOpenMessageBox(CMessageBoxForm* box) {
  for (auto it = OpenBoxes().begin(); it != OpenBoxes().end(); ++it) {
    if (it->second == box) {
      OpenBoxes().erase(it);
      return;
    }
  }
}

void SetMessageBoxShownHook(void (*hook)(CMessageBoxForm*)) { g_shownHook = hook; }
