/*
 * Wires the main window's pages to the agent layer and routes window messages to them.
 * ConnectTabPages fills shared hook tables with callbacks, and DisconnectTabPages empties the same
 * six entries, so the two must change together. QueryConferenceRecords sends a query whose answer
 * returns through OnConferenceRecords to the conference list. OfferToPages asks the pages in a
 * fixed order and reports whether one took the message.
 */
#include "core/module/ModuleRegistry.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/CallsPage.h"
#include "ui/shell/mainwindow/ConferenceListPanel.h"
#include "ui/shell/mainwindow/SettingsPage.h"

namespace {
// The server's conference list, asked for when the tab opens. The agent has stored it:
// the list shows the stored records, under the keys that a double click looks up.
void OnConferenceRecords(void*, AsyContext*, const ConfListResult*) {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->RefreshConferenceList();
}
}  // namespace

// The agent layer reaches the calls and conferences tabs through its hooks while this
// window exists.
void CDovraDlg::ConnectTabPages() {
  // The callbacks capture nothing and look up the window and its page at each call, so a call that
  // comes when either is gone does nothing.
  UIWindowHooks& ui = UIAgentImpl::Windows();
  ui.reloadCallList = [] {
    if (CDovraDlg* main = CDovraDlg::Existing(); main && main->calls_) main->calls_->ReloadCallList();
  };
  ui.markCallTab = [] {
    if (CDovraDlg* main = CDovraDlg::Existing(); main && main->calls_) main->calls_->MarkCallTab();
  };
  ui.addCallNotice = [](const CString& number, const CString& text) {
    if (CDovraDlg* main = CDovraDlg::Existing()) main->AddCallNotice(number, text);
  };
  ui.markConfTab = [] {
    if (CDovraDlg* main = CDovraDlg::Existing(); main && main->confList_) main->confList_->MarkTab();
  };
  ui.selectBindItem = [](int item) {
    if (CDovraDlg* main = CDovraDlg::Existing(); main && main->calls_) main->calls_->SelectBindItem(item);
  };
  GetConfWindowHooks().fillConferenceList = [](const std::vector<ConfInfo>& list) {
    if (ConferenceListPanel* panel = ConferenceListPanel::Existing()) panel->FillConferenceList(list);
  };
}

void CDovraDlg::DisconnectTabPages() {
  UIWindowHooks& ui = UIAgentImpl::Windows();
  ui.reloadCallList = nullptr;
  ui.markCallTab = nullptr;
  ui.markConfTab = nullptr;
  ui.addCallNotice = nullptr;
  ui.selectBindItem = nullptr;
  GetConfWindowHooks().fillConferenceList = nullptr;
}

void CDovraDlg::QueryConferenceRecords() {
  // The current bundle is preferred, then an existing one, and likewise for the agent; with no
  // agent nothing is asked.
  AgentBundle* bundle = GetAgentBundle() ? GetAgentBundle() : AgentBundle::Existing();
  UCAgentImpl_Conf* agent = bundle && bundle->confAgent ? bundle->confAgent : UCAgentImpl_Conf::Existing();
  if (agent) agent->QueryConfRecords(ResultDelegate(nullptr, &OnConferenceRecords));
}

void CDovraDlg::InitSettingsPage() {
  if (settings_) settings_->InitSettingsPage();
}

bool CDovraDlg::OfferToPages(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A timer message ends here even if no page claims its id.
  if (msg == WM_TIMER) return (settings_ && settings_->OnTimer(wParam)) || (calls_ && calls_->OnTimer(wParam));
  if (confList_ && confList_->OnKitMessage(msg, wParam, lParam)) return true;
  if (calls_ && calls_->OnKitMessage(msg, wParam, lParam)) return true;
  // The settings page gets a click only after the conference list and the calls page have declined
  // it.
  if (msg == DUISM_LBUTTONUP && settings_) return settings_->OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
  return false;
}
