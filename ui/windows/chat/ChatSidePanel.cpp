/*
 * Folds the panel by shifting its rectangle, with shown_ stopping a second shift in the same
 * direction, while expanded_ keeps the user's choice and hiddenByChat_ marks a fold made by a tab.
 */
#include "ui/windows/chat/ChatSidePanel.h"

#include "platform/skin/SkinHelpers.h"

void ChatSidePanel::Bind(ISkinObjResBase* content, ISkinObjResBase* panel, ISkinObjResBase* list,
                         ISkinObjResBase* separate, ISkinObjResBase* check, int width) {
  content_ = content;
  panel_ = panel;
  list_ = list;
  separate_ = separate;
  check_ = check;
  width_ = width;
}

void ChatSidePanel::Close(bool flag) {
  if (flag) expanded_ = 0;
  if (!shown_ || !panel_) return;
  shown_ = false;
  DuiRelayout(content_);
  RECT r = DuiGetRect(panel_);
  // With a width of 200, a left edge at 600 moves to 800, and Open brings it back to 600.
  r.left += width_;
  DuiSetRect(panel_, r);
  DuiSetVisible(list_, false);
  DuiSetVisible(separate_, false);
  DuiRelayout(content_);
  DuiRefresh(panel_);
}

void ChatSidePanel::Open(bool flag) {
  if (flag) expanded_ = 1;
  if (shown_ || !panel_) return;
  shown_ = true;
  RECT r = DuiGetRect(panel_);
  r.left -= width_;
  DuiSetRect(panel_, r);
  DuiSetVisible(list_, true);
  DuiSetVisible(separate_, true);
  DuiRelayout(content_);
  DuiRefresh(panel_);
}

void ChatSidePanel::OnCheck() {
  if (DuiGetCheckState(check_) == 1) {
    Open(true);
  } else {
    Close(true);
  }
}

void ChatSidePanel::HideForTab() {
  DuiSetVisible(check_, false);
  // A panel the user has closed is not marked, so ShowForTab leaves it closed.
  if (expanded_ && !hiddenByChat_) {
    hiddenByChat_ = 1;
    DuiSetCheckState(check_, 0);
    Close(false);
  }
}

void ChatSidePanel::ShowForTab() {
  DuiSetVisible(check_, true);
  if (expanded_ && hiddenByChat_) {
    hiddenByChat_ = 0;
    DuiSetCheckState(check_, 1);
    Open(false);
  }
}
