#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/tray/TrayIcon.h"

// The notification mode changed on the settings page: the tray flashes the waiting
// senders (2), or the tip shows them in the corner (3).
void CDovraDlg::ApplyNotifyType() {
  const int type = GetSessionGlobals().MsgNotifyType;
  if (type == 2) {
    if (tip_) tip_->ShowWindow(SW_HIDE);
    if (NewestNotifiable() < 0) return;
    std::vector<CString> senders;
    for (size_t i = 0; i < unread_.Size(); ++i) {
      UnreadList::Entry& e = unread_.At(i);
      if (e.Notifiable() && NotifyTypeOf(e.sessionId) != 1) senders.push_back(e.sessionId);
    }
    if (tray_) tray_->SetSenders(senders);
  } else if (type == 3) {
    if (tray_) tray_->ClearSenders();
    ShowTipInCorner();
  }
}
