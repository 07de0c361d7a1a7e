/*
 * Fills the module registry. Apart from the first two, each call ties an interface to the class
 * that serves it, and other code reaches the module through GetModule by the interface alone. Both
 * shells run this before CMyApp::Start and call InitAllModules only once Start succeeds, so a
 * second instance ends with its modules registered but not initialised. The position of a call
 * sets its place in the order; the number behind it is just a comment to keep in step.
 */
#include "ui/shell/ModuleList.h"

#include "session/bgtask/CBGTask.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "filetransfer/store/CStorage_FileTransfer.h"
#include "filetransfer/window/CTrans_FileTransfer.h"
#include "im/cmnconv/CCtrl_CmnConversation.h"
#include "im/cmnconv/CProto_CmnConversation.h"
#include "im/cmnconv/CStorage_CmnConversation.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/schedule/CCtrl_Schedule.h"
#include "im/schedule/CProto_Schedule.h"
#include "im/schedule/CStorage_Schedule.h"
#include "im/storage/CStorage_Im.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/group/CCtrl_Group.h"
#include "org/group/CProto_Group.h"
#include "org/group/CStorage_Group.h"
#include "org/proto/CProto_Org.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "org/publicaccount/CProto_PublicAccount.h"
#include "org/search/CSearch.h"
#include "org/storage/CStorage_Org.h"
#include "org/subscribe/CCtrl_Subscribe.h"
#include "org/subscribe/CProto_Subscribe.h"
#include "session/accountmanage/CProto_AccountManage.h"
#include "session/loginweb/CProto_LoginWeb.h"
#include "session/update/CCtrl_Update.h"
#include "session/update/CProto_Update.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "telephony/call/CProto_Call.h"
#include "telephony/call/CStorage_Call.h"
#include "telephony/call/Ctrl_Call.h"
#include "telephony/conf/CCtrl_Conf.h"
#include "telephony/conf/CData_Conf.h"
#include "telephony/conf/CProto_Conf.h"

void RegisterAllModules() {
  // Names three interfaces that are registered only further down, at 21, 22 and 16, so GetModule
  // cannot be expected to find them while this line runs.
  RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();  // 1
  // The same holds here for ICtrl_UserSession at 21 and ICtrl_Org at 16.
  RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();                  // 2
  // The windowed shell calls CHz2Py::DeferLoading between this registration and InitAllModules, so
  // that the pinyin table is not parsed beside the login dialog.
  RegisterModule<IHz2Py, CHz2Py>();                                          // 3
  RegisterModule<IJsonRpc, CJsonRpc>();                                      // 4
  RegisterModule<ITrdDispatch, CTrdDispatcher>();                            // 5
  RegisterModule<ITimer, CTimer>();                                          // 6
  RegisterModule<IBGTask, CBGTask>();                                        // 7
  // Stands ahead of the IProto_ modules, so its Init has run by the time theirs start.
  RegisterModule<IRuvClient, GlooxApi>();                                    // 8
  RegisterModule<IProto_LoginWeb, CProto_LoginWeb>();                        // 9
  // Here and in the runs below, the controller comes before the protocol, data and storage modules
  // of its feature. Its Init therefore runs first and cannot count on theirs having run.
  RegisterModule<ICtrl_Group, CCtrl_Group>();                                // 10
  RegisterModule<IProto_Group, CProto_Group>();                              // 11
  RegisterModule<IStorage_Group, CStorage_Group>();                          // 12
  RegisterModule<ICtrl_CmnConversation, CCtrl_CmnConversation>();            // 13
  RegisterModule<IProto_CmnConversation, CProto_CmnConversation>();          // 14
  RegisterModule<IStorage_CmnConversation, CStorage_CmnConversation>();      // 15
  RegisterModule<ICtrl_Org, CCtrl_Org>();                                    // 16
  RegisterModule<IProto_Org, CProto_Org>();                                  // 17
  RegisterModule<IStorage_Org, CStorage_Org>();                              // 18
  RegisterModule<ICtrl_Subscribe, CCtrl_Subscribe>();                        // 19
  RegisterModule<IProto_Subscribe, CProto_Subscribe>();                      // 20
  RegisterModule<ICtrl_UserSession, CCtrl_UserSession>();                    // 21
  RegisterModule<IData_UserSession, CData_UserSession>();                    // 22
  RegisterModule<IProto_UserSession, CProto_UserSession>();                  // 23
  RegisterModule<ISearch, CSearch>();                                        // 24
  RegisterModule<ICtrl_Conf, CCtrl_Conf>();                                  // 25
  RegisterModule<IData_Conf, CData_Conf>();                                  // 26
  RegisterModule<IProto_Conf, CProto_Conf>();                                // 27
  // Ctrl_Call lacks the leading C that the other controller classes have.
  RegisterModule<ICtrl_Call, Ctrl_Call>();                                   // 28
  RegisterModule<IProto_Call, CProto_Call>();                                // 29
  RegisterModule<IStorage_Call, CStorage_Call>();                            // 30
  RegisterModule<ICtrl_PublicAccount, CCtrl_PublicAccount>();                // 31
  RegisterModule<IProto_PublicAccount, CProto_PublicAccount>();              // 32
  // The file-transfer run is seven long, 33 to 39, and the controller's Init precedes the rest,
  // HttpServer included.
  RegisterModule<ICtrl_FileTransfer, CCtrl_FileTransfer>();                  // 33
  RegisterModule<IData_FileTransfer, CData_FileTransfer>();                  // 34
  RegisterModule<IFileTransfer, FileTransfer>();                             // 35
  RegisterModule<IHttpServer, HttpServer>();                                // 36
  RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();                // 37
  RegisterModule<IStorage_FileTransfer, CStorage_FileTransfer>();            // 38
  RegisterModule<ITrans_FileTransfer, CTrans_FileTransfer>();                // 39
  RegisterModule<ICtrl_Im, CCtrl_Im>();                                      // 40
  RegisterModule<IProto_Im, CProto_Im>();                                    // 41
  RegisterModule<IStorage_Im, CStorage_Im>();                                // 42
  // No include above is named after CCtrl_AccountManage: its declaration arrives through another
  // header, so dropping an include that looks unneeded can break this line.
  RegisterModule<ICtrl_AccountManage, CCtrl_AccountManage>();                // 43
  RegisterModule<IProto_AccountManage, CProto_AccountManage>();              // 44
  RegisterModule<ICtrl_Update, CCtrl_Update>();                              // 45
  RegisterModule<IProto_Update, CProto_Update>();                            // 46
  RegisterModule<IStorage_LastConv, CStorage_LastConv>();                    // 47
  // Looked up as IScheduleService, not under an ICtrl_ name. Without this line HeadlessSchedules
  // finds no service and reports the schedules as not available.
  RegisterModule<IScheduleService, CCtrl_Schedule>();                        // 48
  RegisterModule<IProto_Schedule, CProto_Schedule>();                        // 49
  // A module added after this one leaves the existing order as it is; placed higher up, it shifts
  // everything below it and the numbers too.
  RegisterModule<IStorage_Schedule, CStorage_Schedule>();                    // 50
}
