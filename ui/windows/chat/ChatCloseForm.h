#pragma once
// The close-chats prompt: when the chat container closes with several chats and the
// user has not chosen to always close all, it asks whether to close all chats, only
// the current one, or none. Modal, run by the container. UI thread.

#include "platform/skin/SkinForm.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CChatCloseForm : public CSkinForm, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiCloseChatForm";
  enum Answer : int { kNothing = 0, kCloseAll = 1, kCloseCurrent = 2 };

  // Runs the prompt over `parent` and returns the answer; 0 without a prompt when the
  // parent window is disabled (a modal window of it is open).
  static int ShowChatCloseForm(HWND parent);

  explicit CChatCloseForm(HWND parent);

  // Test hook: called with each prompt once it is shown, inside its modal loop.
  static void SetShownHook(void (*hook)(CChatCloseForm* form));

 protected:
  // Return answers with the default button, 关闭所有会话.
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnAlwaysCloseAll();

  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* massage_ = nullptr;
  ISkinObjResBase* closeAll_ = nullptr;
  ISkinObjResBase* closeNow_ = nullptr;
  ISkinObjResBase* always_ = nullptr;
};
