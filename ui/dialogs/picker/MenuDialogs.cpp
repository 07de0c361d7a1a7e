/*
 * Hands the popup menus the callbacks that open their dialogs, and takes them back once those
 * dialogs are closed.
 */
#include "ui/dialogs/picker/MenuDialogs.h"

#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "ui/dialogs/picker/StartChat.h"
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"
#include "ui/dialogs/pubsearch/PubAccSearchAgent.h"
#include "ui/shell/menus/PopupMenuManager.h"

void ConnectMenuDialogs(PopupMenuManager* menus) {
  if (!menus) return;
  PopupMenuManager::DialogOpeners openers;
  // With `department` set, `subject` is a department id and is expanded to its people; otherwise
  // it is the one preselected contact.
  openers.startChat = [](const CString& subject, bool department) {
    StartChatWithPeople(nullptr, department ? DepartmentPreselection(subject)
                                            : std::vector<CString>{subject});
  };
  openers.groupSettings = [](const CString& room) { CGroupSetForm::ShowGroupSetForm(room); };
  openers.subscriberSearch = [](const CString& account) {
    CPubAccSearchUser::ShowPubAccSearchUser(account);
  };
  menus->SetDialogOpeners(std::move(openers));
}

void CloseMenuDialogs() {
  CGroupSetForm::CloseAll();
  if (CPubAccSearchUser* search = CPubAccSearchUser::Existing()) search->CloseForm();
  PubAccSearchAgent::DestroyInstance();
  // The empty set replaces the callbacks, so no menu command can open a dialog again.
  if (PopupMenuManager* menus = PopupMenuManager::Existing()) menus->SetDialogOpeners({});
}
