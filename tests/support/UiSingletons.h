#pragma once
// The windowed program's UI singletons (agents, data modules, menus, image cache, saved
// settings), released in the order tests that made a main window tear them down.

#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

inline void DestroyUiSingletons() {
  GroupAgent::DestroyInstance();
  OrgAgent::DestroyInstance();
  SubscribeAgent::DestroyInstance();
  UIAgentImpl::DestroyInstance();
  UIAgent_FileTransfer::DestroyInstance();
  UIDataModule::DestroyInstance();
  PopupMenuManager::DestroyInstance();
  SkinImageCache::DestroyInstance();
  DataModule_IniConfig::DestroyInstance();
}
