#pragma once
// The side panel of a chat window (a chat room's members, a consultation's visitor
// card): a list beside the conversation behind a separator, opened and closed by its
// check box, and folded away while the chat shows its files or pictures tab. Closing
// moves the panel's left edge right by its width and hides the list and separator;
// opening undoes it. UI thread.

#include "platform/skin/SkinTypes.h"

class ChatSidePanel {
 public:
  // `content` holds `panel`, whose list, separator and check box these are.
  void Bind(ISkinObjResBase* content, ISkinObjResBase* panel, ISkinObjResBase* list,
            ISkinObjResBase* separate, ISkinObjResBase* check, int width);
  // With `flag` the user's choice is kept (expanded); without, only the geometry moves.
  void Close(bool flag);
  void Open(bool flag);
  // The check box was pressed.
  void OnCheck();
  // The files or pictures tab takes the content (the check box goes too), and gives it back.
  void HideForTab();
  void ShowForTab();

  int IsExpanded() const { return expanded_; }
  int IsHiddenByChat() const { return hiddenByChat_; }
  ISkinObjResBase* Check() const { return check_; }

 private:
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* panel_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* separate_ = nullptr;
  ISkinObjResBase* check_ = nullptr;
  int width_ = 0;
  int expanded_ = 0;
  int hiddenByChat_ = 0;
  bool shown_ = true;  // what the panel's geometry shows now
};
