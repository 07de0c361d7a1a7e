// VmtSipUA::Instance(): an agent that loads the SIP library (libzalvo_sip.so, liblinphone
// and its media stack, some 180 libraries) only when an operation needs it. The listener
// and the start settings are kept until then; the login dialog and an idle program
// without calls never load it.

#include <mutex>
#include <string>
#include <thread>

#include "platform/sip/SipLoader.h"
#include "platform/base/ProgramLibrary.h"
#include "platform/sip/VmtSipUA.h"

namespace WY {
namespace {

constexpr char kLibrary[] = "libzalvo_sip.so";
constexpr char kEntry[] = "ZalvoSipUserAgent";

class LazySipUA : public VmtSipUA {
 public:
  void RegisterListener(VmtSipUaListener* listener) override {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
    if (real_) real_->RegisterListener(listener);
  }
  // The settings Start hands to the loaded agent (later changes wait for the next run,
  // as with the agent itself).
  VmtUaCfg* Config() override { return &config_; }
  UAStatus Start() override {
    if (!Real()) return -1;
    *real_->Config() = config_;
    return real_->Start();
  }
  UAStatus AddAccount(int account, const char* server, const char* user, const char* password) override {
    return Real() ? real_->AddAccount(account, server, user, password) : -1;
  }
  VmtSipAcc* Account(int account) override { return Real() ? real_->Account(account) : nullptr; }
  UAStatus ActiveAccount(int account) override { return Real() ? real_->ActiveAccount(account) : -1; }
  UAStatus DelAccount(int account) override { return Real() ? real_->DelAccount(account) : -1; }
  UAStatus MakeCall(int account, const char* number, int* dlgId) override {
    return Real() ? real_->MakeCall(account, number, dlgId) : -1;
  }
  UAStatus AnswerCall(int dlgId) override { return Real() ? real_->AnswerCall(dlgId) : -1; }
  UAStatus EndCall(int dlgId) override { return Real() ? real_->EndCall(dlgId) : -1; }
  UAStatus HoldCall(int dlgId) override { return Real() ? real_->HoldCall(dlgId) : -1; }
  UAStatus UnholdCall(int dlgId) override { return Real() ? real_->UnholdCall(dlgId) : -1; }
  UAStatus SendDtmf(int dlgId, const char* digits) override { return Real() ? real_->SendDtmf(dlgId, digits) : -1; }
  UAStatus Mute(int dlgId, bool mute) override { return Real() ? real_->Mute(dlgId, mute) : -1; }
  std::string RemoteUri(int dlgId) override { return Real() ? real_->RemoteUri(dlgId) : std::string(); }
  SipMediaStats MediaStats(int dlgId) override { return Real() ? real_->MediaStats(dlgId) : SipMediaStats{}; }
  std::string ReceivedDtmf(int dlgId) override { return Real() ? real_->ReceivedDtmf(dlgId) : std::string(); }

  // Loads the library once (any thread); false when it cannot be loaded.
  bool Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tried_) return real_ != nullptr;
    tried_ = true;
    using Entry = VmtSipUA* (*)();
    if (auto entry = reinterpret_cast<Entry>(LoadProgramLibraryEntry(kLibrary, kEntry))) real_ = entry();
    if (!real_) return false;
    if (listener_) real_->RegisterListener(listener_);
    return true;
  }

 private:
  VmtSipUA* Real() { return Load() ? real_ : nullptr; }

  std::mutex mutex_;
  bool tried_ = false;
  VmtSipUA* real_ = nullptr;
  VmtSipUaListener* listener_ = nullptr;
  VmtUaCfg config_;
};

LazySipUA* Lazy() {
  static LazySipUA* ua = new LazySipUA;  // never destroyed, as the agent it stands for
  return ua;
}

}  // namespace

VmtSipUA* VmtSipUA::Instance() { return Lazy(); }

void PreloadSipLibrary() {
  std::thread([] { Lazy()->Load(); }).detach();
}

}  // namespace WY
