/*
 * Fills the module registry for a test or benchmark by binding each interface to its real class.
 * The application object starts first, then the config and database modules are bound, followed by
 * the services and the user session that every caller gets. The flags in the argument add feature
 * groups between and after these. The registration sequence is shared by all combinations, so a
 * flag only leaves entries out and never reorders the rest.
 */
#include "tests/support/ClientModules.h"

#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/cmnconv/CCtrl_CmnConversation.h"
#include "im/cmnconv/CProto_CmnConversation.h"
#include "im/cmnconv/CStorage_CmnConversation.h"
#include "im/ctrl/ImModules.h"
#include "org/ctrl/CCtrl_Org.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "filetransfer/store/CStorage_FileTransfer.h"
#include "filetransfer/window/CTrans_FileTransfer.h"
#include "org/group/CCtrl_Group.h"
#include "org/group/CProto_Group.h"
#include "org/group/CStorage_Group.h"
#include "org/proto/CProto_Org.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "org/publicaccount/CProto_PublicAccount.h"
#include "org/storage/CStorage_Org.h"
#include "org/subscribe/CCtrl_Subscribe.h"
#include "org/subscribe/CProto_Subscribe.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"

void RegisterClientModules(const ClientModules& which) {
  CMyApp::Instance()->Start();
  // The interfaces named here are bound further down, and ICtrl_Org only when the org flag is set,
  // so with default flags this runs without an organisation controller ever being registered.
  RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
  RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
  if (which.cmnconv) RegisterModule<IHz2Py, CHz2Py>();  // the sort key of the list
  RegisterModule<IJsonRpc, CJsonRpc>();
  RegisterModule<ITrdDispatch, CTrdDispatcher>();
  RegisterModule<ITimer, CTimer>();
  RegisterModule<IRuvClient, GlooxApi>();
  // The contacts flag is tested in three separate places because its modules are interleaved with
  // the conversation, organisation and session modules; merging the blocks would change the
  // registration order.
  if (which.contacts) {
    RegisterModule<ICtrl_Group, CCtrl_Group>();
    RegisterModule<IProto_Group, CProto_Group>();
    RegisterModule<IStorage_Group, CStorage_Group>();
  }
  if (which.cmnconv) {
    RegisterModule<ICtrl_CmnConversation, CCtrl_CmnConversation>();
    RegisterModule<IProto_CmnConversation, CProto_CmnConversation>();
    RegisterModule<IStorage_CmnConversation, CStorage_CmnConversation>();
  }
  if (which.org) {
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<IProto_Org, CProto_Org>();
    RegisterModule<IStorage_Org, CStorage_Org>();
  }
  if (which.contacts) {
    RegisterModule<ICtrl_Subscribe, CCtrl_Subscribe>();
    RegisterModule<IProto_Subscribe, CProto_Subscribe>();
  }
  // Not tied to a flag: with the default argument these three, the four services above and the
  // config and database modules are the whole set.
  RegisterModule<ICtrl_UserSession, CCtrl_UserSession>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<IProto_UserSession, CProto_UserSession>();
  if (which.contacts) {
    RegisterModule<ICtrl_PublicAccount, CCtrl_PublicAccount>();
    RegisterModule<IProto_PublicAccount, CProto_PublicAccount>();
  }
  if (which.fileDownload) {
    RegisterModule<ICtrl_FileTransfer, CCtrl_FileTransfer>();
    RegisterModule<IData_FileTransfer, CData_FileTransfer>();
    RegisterModule<IFileTransfer, FileTransfer>();
    RegisterModule<IHttpServer, HttpServer>();
    RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
    RegisterModule<IStorage_FileTransfer, CStorage_FileTransfer>();
    RegisterModule<ITrans_FileTransfer, CTrans_FileTransfer>();
  }
  // Comes last, after the modules of every other flag.
  if (which.im) RegisterImModules();
}
