#include "session/bgtask/CBGTask.h"

#include "core/app/IApp.h"
#include "core/app/ProcessGlobals.h"
#include "core/archive/UploadFileByPut.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/file/FolderTree.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "core/xml/XmlRead.h"
#include "platform/crash/CrashHandler.h"
#include "session/bgtask/CrashDumpUpload.h"
#include "session/bgtask/LogPack.h"
#include "session/bgtask/ServerTimeOffset.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

struct CBGTask::PackLogContext : AsyContext {
  CString zipPath;
  CString uploadUrl;
  CString packFolder;
  std::shared_ptr<WorkState> work;
};

namespace {

struct CrashDumpTask {
  CrashDumpJob job;
  std::shared_ptr<CBGTask::WorkState> work;
};

}  // namespace

CBGTask::CBGTask()
    : clock_([] { return Poco::LocalDateTime(); }), work_(std::make_shared<WorkState>()) {}

void CBGTask::Init() {
  session_ = GetModule<ICtrl_UserSession>();
  data_ = GetModule<IData_UserSession>();
  dispatcher_ = GetModule<ITrdDispatch>();
  client_ = GetModule<IRuvClient>();
  timer_ = GetModule<ITimer>();
  app_ = GetModule<IApp>();
  client_->OnMsg.Connect(MakeDelegate(this, &CBGTask::OnMsg));
  session_->OnConnect.Connect(MakeDelegate(this, &CBGTask::OnConnect));
  session_->OnLogin.Connect(MakeDelegate(this, &CBGTask::OnLogin));
  session_->OnLogout.Connect(MakeDelegate(this, &CBGTask::OnLogout));
  session_->OnDataPrepared.Connect(MakeDelegate(this, &CBGTask::OnDataPrepared));
}

void CBGTask::OnConnect() { SyncServerTime(1); }

void CBGTask::SyncServerTime(int32_t report) {
  const CString iq =
      FormatIqRequest(kIqGet, kServiceUtils, data_->GetLoginInfo().Domain, kNsUtils, u"<getTime/>");
  client_->SendIq(iq, MakeDelegate(this, &CBGTask::OnTimeAnswer), new TimeContext(report, clock_()),
                  kIqTimeoutMs);
}

void CBGTask::OnTimeAnswer(AsyContext* context, void* result) {
  const auto* request = static_cast<const TimeContext*>(context);
  const auto* answer = static_cast<const IqResult*>(result);
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/getTime", code);
  CString utc;
  GetChildText(payload, "UTC", utc);
  bool synced = false;
  if (!utc.IsEmpty()) {
    const Poco::LocalDateTime serverTime = IsoTextToLocalDateTime(utc);
    // Text that names no time reads as the epoch; taking it would date everything
    // the client stamps decades back.
    if (serverTime != MinLocalDateTime()) {
      data_->GetServerInfo().ServerTimeOffset =
          ComputeServerTimeOffset(request->sendTime, clock_(), serverTime);
      synced = true;
    }
  }
  if (!synced) LogText(u"Get Server Time Fail!");
  // Reported either way: the login must not wait for its watchdog over a clock
  // answer; a failed request keeps the earlier offset.
  if (request->value == 1) session_->DataPrePared(kDataServerTime);
}

void CBGTask::OnLogin() {
  auto* task = new CrashDumpTask{
      CrashDumpJob{CrashDumpPath(GetStateRoot()), data_->GetLoginInfo().UserName,
                   ProgramVersionText(), data_->GetServerInfo().CurrentServerAddr},
      work_};
  if (!dispatcher_->Post(TaskDelegate(nullptr, &CBGTask::UploadCrashDump), NewThread, task,
                         TaskDelegate(), UiThread)) {
    delete task;
  }
  if (trimTimerId_) timer_->KillTimer(trimTimerId_);
  trimTimerId_ = timer_->SetTimer(trimIntervalMs_, MakeDelegate(this, &CBGTask::TrimMemory),
                                  ITimer::kRepeatForever, nullptr);
}

void CBGTask::OnLogout(int) {
  if (settleTrimTimerId_) timer_->KillTimer(settleTrimTimerId_);
  settleTrimTimerId_ = 0;
  if (!trimTimerId_) return;
  timer_->KillTimer(trimTimerId_);
  trimTimerId_ = 0;
}

void CBGTask::TrimMemory(AsyContext*, const TimerInfo*) { TrimWhenLarge(probe_); }

// Loading a large directory at login frees about as much as it keeps (rows, parse
// copies, grown lists), in pages between the records it keeps, which the heap cannot
// give back by itself. They are handed back once the login's data is in, after every
// handler of that event (the search index, the main window) has run.
void CBGTask::OnDataPrepared(int graph, int event) {
  if (event != 1 || (graph != kLoginGraph && graph != kReconnectGraph)) return;
  if (loadTrimTimerId_) timer_->KillTimer(loadTrimTimerId_);
  loadTrimTimerId_ = timer_->SetTimer(0, MakeDelegate(this, &CBGTask::TrimAfterLoad), 1, nullptr);
}

void CBGTask::TrimAfterLoad(AsyContext*, const TimerInfo*) {
  loadTrimTimerId_ = 0;
  probe_.trim();
  // Once more when what the filled window starts has settled: left to the periodic
  // trim, an idle program kept megabytes freed by then until it grew past 200 MB.
  if (settleTrimTimerId_) timer_->KillTimer(settleTrimTimerId_);
  settleTrimTimerId_ =
      timer_->SetTimer(settleTrimMs_, MakeDelegate(this, &CBGTask::TrimAfterSettle), 1, nullptr);
}

void CBGTask::TrimAfterSettle(AsyContext*, const TimerInfo*) {
  settleTrimTimerId_ = 0;
  probe_.trim();
}

void CBGTask::UploadCrashDump(void*, void* argument) {
  std::unique_ptr<CrashDumpTask> task(static_cast<CrashDumpTask*>(argument));
  UploadCrashDumpFile(task->job);
  ++task->work->dumpUploadsDone;
}

bool CBGTask::IsFromOwnUtilsService(const CString& from) const {
  return IsFromOwnService(from, data_->GetLoginInfo().Domain, kServiceUtils, false);
}

void CBGTask::OnMsg(const StanzaHeader* header, const TiXmlElement* stanza, const CString*) {
  if (header->Namespace != kNsUtils) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event || tag != u"uploadBlackBox") return;
  // The push makes the client send every log it has: only the own server may ask.
  if (!IsFromOwnUtilsService(header->From)) {
    LogPrint(u"Ignored uploadBlackBox from %s", header->From);
    return;
  }
  CString folderUrl;
  GetChildText(event, "uploadDir", folderUrl);
  PackAndUploadLogs(folderUrl);
}

void CBGTask::PackAndUploadLogs(const CString& uploadFolderUrl) {
  if (work_->packing.exchange(true)) return;
  const CString name = LogPackName(ProgramVersionText(), data_->GetLoginInfo().UserName, clock_());
  auto context = std::make_unique<PackLogContext>();
  if (!MakeLogPackUrl(uploadFolderUrl, data_->GetServerInfo().CurrentServerAddr, name,
                      context->uploadUrl)) {
    LogText(u"uploadBlackBox without a usable upload folder");
    work_->packing = false;
    return;
  }
  const CString root = GetStateRoot();
  context->zipPath = BuildLogPack(root, name);
  context->packFolder = LogPackFolder(root);
  context->work = work_;
  PackLogContext* raw = context.release();
  if (!dispatcher_->Post(TaskDelegate(nullptr, &CBGTask::UploadLogPack), NewThread, raw,
                         TaskDelegate(), UiThread)) {
    DeleteDirectoryContents(raw->packFolder);
    work_->packing = false;
    delete raw;
  }
}

void CBGTask::UploadLogPack(void*, void* argument) {
  std::unique_ptr<PackLogContext> context(static_cast<PackLogContext*>(argument));
  UploadFileByPut(context->zipPath, context->uploadUrl);
  DeleteDirectoryContents(context->packFolder);
  ++context->work->logPacksDone;
  context->work->packing = false;
}
