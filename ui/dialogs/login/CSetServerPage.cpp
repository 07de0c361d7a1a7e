/*
 * Lets the user edit the WAN host, LAN host and port of the server and stores them as one list in
 * the session globals and the settings store. Show fills the fields from that list and remembers
 * them in shown_; OnSave validates, stores and refreshes shown_, and GoBack compares against it to
 * notice unsaved edits. Init must run before the other methods, since it finds the elements and
 * binds the buttons to their handlers. Messages for the user wait in a queue and fade in and out
 * one at a time, driven by a timer on the owner's window.
 */
#include "ui/dialogs/login/CSetServerPage.h"

#include "core/util/HostPortList.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

CSetServerPage::CSetServerPage(CDialog* owner, std::function<void()> done)
    : owner_(owner), done_(std::move(done)) {}

void CSetServerPage::Init(ISkinObjResBase* container) {
  container_ = container;
  wan_ = DuiFindChild(container, u"EdtWanIP", false);
  lan_ = DuiFindChild(container, u"EdtLanIP", false);
  port_ = DuiFindChild(container, u"EdtPort", false);
  unencrypted_ = DuiFindChild(container, u"CkbUnencrypted", false);
  save_ = DuiFindChild(container, u"BtnSave", false);
  back_ = DuiFindChild(container, u"BtnReturnLogin", false);
  tip_ = DuiFindChild(container, u"StaSaveTip", false);
  handlers_[save_] = &CSetServerPage::OnSave;
  handlers_[back_] = &CSetServerPage::GoBack;
}

ISkinObjResBase* CSetServerPage::Element(const CString& name) const {
  return DuiFindChild(container_, name, false);
}

void CSetServerPage::Show() {
  const SessionGlobals& g = GetSessionGlobals();
  HostPortList list;
  ParseHostPortList(g.XmppServerAddr, list);
  const auto& entries = list.Entries();
  DuiSetText(wan_, u"");
  DuiSetText(lan_, u"");
  DuiSetText(port_, u"");
  // Ticked only when it was saved for the servers shown.
  DuiSetCheckState(unencrypted_,
                   !entries.empty() && g.UnencryptedXmppServerAddr == g.XmppServerAddr ? 1 : 0);
  // A single server is shown as the WAN host. With two or more, the first is the LAN host and the
  // second the WAN host, the order BuildServerList writes; the port comes from the first, and
  // further entries are not shown.
  if (entries.size() == 1) {
    DuiSetText(wan_, entries[0].host);
    DuiSetText(port_, CString::Formatted(u"%d", entries[0].port));
  } else if (entries.size() >= 2) {
    DuiSetText(lan_, entries[0].host);
    DuiSetText(port_, CString::Formatted(u"%d", entries[0].port));
    DuiSetText(wan_, entries[1].host);
  }
  DuiSetFocus(wan_);
  // Taken after the fields are filled, so an untouched page compares equal in GoBack.
  shown_ = Fields();
}

// The texts are trimmed, so added outer spaces do not count as a change; the check box takes part
// as a number.
std::array<CString, 4> CSetServerPage::Fields() const {
  return {DuiGetText(wan_).Trim(), DuiGetText(lan_).Trim(), DuiGetText(port_).Trim(),
          CString::Formatted(u"%d", DuiGetCheckState(unencrypted_))};
}

void CSetServerPage::GoBack() {
  // Typed and not saved: the user decides whether it goes.
  const HWND owner = owner_ ? owner_->GetSafeHwnd() : nullptr;
  constexpr char16_t kDropTyped[] = u"服务器设置尚未保存，返回登录将不保留所作修改。确定返回吗？";
  if (Fields() != shown_ && ShowMessageBox(owner, kDropTyped, 1, 1) != IDOK) return;
  // The owner's window is tested again because the question box ran its own message loop, during
  // which it may have closed.
  if (IsWindow(owner) && done_) done_();
}

bool CSetServerPage::IsIpText(const CString& text) {
  if (text.IsEmpty()) return true;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (!(c == u'.' || (c >= u'0' && c <= u'9'))) return true;  // a host name
  }
  int parts = 0;
  int i = 0;
  const int n = text.GetLength();
  while (i < n) {
    while (i < n && text[i] == u'.') ++i;  // a run of dots is one separator
    if (i >= n) break;
    long value = 0;
    int digits = 0;
    while (i < n && text[i] != u'.') {
      // Only the first nine digits are added up, which keeps the value within a 32-bit long
      // however much is typed.
      if (digits < 9) value = value * 10 + (text[i] - u'0');
      ++digits;
      ++i;
    }
    if (value > 255) return false;
    ++parts;
  }
  return parts == 4;
}

bool CSetServerPage::IsPortText(const CString& text) {
  if (text.IsEmpty()) return false;
  long value = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    // Checking after each digit also prevents overflow: the value never exceeds 65535 * 10 + 9
    // before it is refused.
    if (value > 65535) return false;
  }
  return true;
}

// Joins the hosts with the LAN first: LAN "a", WAN "b" and port 5222 give "a:5222;b:5222;", and
// without a WAN "a:5222;;". On a refusal the list is empty and the reason goes to `refusal`, which
// may be null; on success the reason is empty.
CString CSetServerPage::BuildServerList(const CString& wan, const CString& lan, const CString& port,
                                        CString* refusal) {
  CString why;
  if (!IsIpText(wan) || !IsIpText(lan)) {
    why = u"IP格式有误";
  } else if (wan.IsEmpty() && lan.IsEmpty()) {
    why = u"IP不能都为空";
  } else if (!IsPortText(port)) {
    why = u"端口格式有误";
  }
  if (refusal) *refusal = why;
  if (!why.IsEmpty()) return CString();
  CString list;
  if (!lan.IsEmpty()) list += lan + u":" + port + u";";
  list += wan.IsEmpty() ? CString(u";") : wan + u":" + port + u";";
  return list;
}

void CSetServerPage::OnSave() {
  CString refusal;
  const CString list =
      BuildServerList(DuiGetText(wan_).Trim(), DuiGetText(lan_).Trim(), DuiGetText(port_).Trim(), &refusal);
  // A refused input returns before anything is stored, so the previous servers stay in force.
  if (!refusal.IsEmpty()) {
    ShowTip(refusal);
    return;
  }
  SessionGlobals& g = GetSessionGlobals();
  g.XmppServerAddr = list;
  // The allowance names the servers it was given for: another address needs it again.
  g.UnencryptedXmppServerAddr = DuiGetCheckState(unencrypted_) == 1 ? list : CString();
  // The server list is the program's own setting; the UC agent is not needed to keep it.
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(1, g);
  // The saved state becomes the new reference, so GoBack no longer asks.
  shown_ = Fields();
  ShowTip(u"设置已保存！");
}

void CSetServerPage::ShowTip(const CString& text) {
  tips_.push_back(text);
  // pending_ counts the tip on show as well as the waiting ones, so the timer starts only for the
  // first; later tips join the queue.
  if (pending_ == 0 && owner_) owner_->SetTimer(kTipTimer, 100);
  ++pending_;
}

void CSetServerPage::OnTipTimer() {
  if (tick_ == 0 && !tips_.empty()) {
    DuiSetText(tip_, tips_.front());
    tips_.pop_front();
  }
  const int t = ++tick_;
  // Ten ticks of 100 ms make about a second per tip: opacity rises 85, 170, 255, holds through
  // tick 7, then falls 170, 85, 0.
  const int alpha = t <= 3 ? t * 255 / 3 : (t <= 7 ? 255 : (10 - t) * 85);
  DuiSetOpacity(tip_, alpha);
  DuiSetVisible(tip_, false);
  DuiSetVisible(tip_, true);
  if (t >= 10) {
    --pending_;
    tick_ = 0;
    if (pending_ <= 0) {
      pending_ = 0;
      if (owner_) owner_->KillTimer(kTipTimer);
      DuiSetText(tip_, u"");
    }
  }
}

bool CSetServerPage::OnWndMsg(UINT msg, WPARAM wParam, LPARAM) {
  if (msg == DUISM_LBUTTONUP) {
    auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
    auto it = handlers_.find(element);
    // Clicks on elements without a handler are passed back, so the login form can treat them.
    if (!element || it == handlers_.end()) return false;
    if (it->second) {
      (this->*(it->second))();
    } else if (done_) {
      done_();
    }
    return true;
  }
  if (msg == WM_TIMER && wParam == kTipTimer) {
    OnTipTimer();
    return true;
  }
  return false;
}

bool CSetServerPage::PreTranslate(const MSG& msg) {
  // The save button's visibility stands for the page's: while hidden, it takes no keys.
  if (msg.message != WM_KEYDOWN || !DuiIsVisible(save_)) return false;
  if (msg.wParam == VK_RETURN) {
    // Enter is consumed even when saving is disabled, so it cannot trigger the login form's own
    // Enter handling.
    if (DuiIsEnabled(save_)) OnSave();
    return true;
  }
  if (msg.wParam == VK_ESCAPE) {
    GoBack();
    return true;
  }
  if (msg.wParam == VK_TAB) {
    // Tab goes from WAN to LAN to port, and from anywhere else back to WAN.
    ISkinObjResBase* next = wan_;
    if (DuiHasFocus(wan_)) next = lan_;
    else if (DuiHasFocus(lan_)) next = port_;
    DuiSetFocus(next);
    return true;
  }
  return false;
}
