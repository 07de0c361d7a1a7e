#pragma once
// The emoticon picker: a borderless tool window with a grid of the catalogue's base
// emoticons, opened by a chat window above its emoticon button. A click on a picture
// hides the picker and hands the picture's path to the window that opened it; losing
// the activation hides it and hands over an empty text. One picker serves all chat
// windows: each opening replaces the callback. UI thread.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/skin/Dialog.h"

class CSmileyForm : public CDialog {
 public:
  using Chosen = std::function<void(const CString& picturePath)>;

  // Made hidden on the first call.
  static CSmileyForm* Instance();
  static void DestroyInstance();

  // Left edge at x, bottom edge at y, size unchanged; shown; the callback remembered.
  void ShowSmileyForm(Chosen chosen, int x, int y);
  // Hides without a choice and without calling the callback (the opener closes it).
  void HideSmileyForm();
  int PressedIndex() const { return pressed_; }
  ISkinObjResBase* List() const { return list_; }

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Esc and Enter close the picker as losing the activation does, without a choice,
  // the opener told; the window that opened it has the keys again.
  void OnOK() override;
  void OnCancel() override;

 private:
  CSmileyForm();
  void Choose(const CString& key);
  int IndexOfElement(ISkinObjResBase* element) const;

  Chosen chosen_;
  QPointer<QWidget> opener_;  // the window that had the keys when the picker opened
  int pressed_ = -1;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* button_ = nullptr;
};
