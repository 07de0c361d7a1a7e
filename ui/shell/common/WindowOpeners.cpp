/*
 * Holds the one set of openers in a function static, and skips an empty JID or an unset opener.
 */
#include "ui/shell/common/WindowOpeners.h"

#include "ui/shell/common/DisplayHelpers.h"

WindowOpeners& GetWindowOpeners() {
  static WindowOpeners openers;
  return openers;
}

void OpenMemberInfo(const CString& jid) {
  if (jid.IsEmpty()) return;
  WindowOpeners& open = GetWindowOpeners();
  if (IsMyself(jid)) {
    if (open.ownProfile) open.ownProfile();
  } else if (open.contactCard) {
    open.contactCard(jid);
  }
}
