/*
 * Looks up a web address in the server's general configuration, or takes one directly, and opens
 * it. The lookup's answer arrives later at the global sink, so it does not depend on the dialog
 * that asked.
 */
#include "ui/dialogs/login/WebPages.h"

#include "core/module/ModuleRegistry.h"
#include "core/log/Log.h"
#include "platform/web/WebEngine.h"
#include "session/accountmanage/IProto_AccountManage.h"

namespace {

struct ConfigSink {
  void OnAnswer(AsyContext*, const GeneralConfigAnswer* answer) {
    // An error, a missing answer and a setting without a value all end here, with no page opened.
    if (!answer || answer->Code != 0 || answer->Properties.empty()) return;
    OpenServerWebPage(answer->Properties.front().second);
  }
};
ConfigSink g_sink;

}  // namespace

void OpenConfiguredWebPage(const CString& propName) {
  IProto_AccountManage* accounts = GetModule<IProto_AccountManage>();
  if (!accounts) return;
  accounts->GetGeneralConfig({propName}, ResultDelegate(&g_sink, &ConfigSink::OnAnswer), nullptr);
}

bool OpenServerWebPage(const CString& url) {
  if (OpenExternalLink(url)) return true;
  LogPrint(u"web page not opened: %s", url);
  return false;
}
