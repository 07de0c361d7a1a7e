#include "platform/crash/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/base/TextConv.h"
#include "platform/crash/SignalSafeWriter.h"

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 128;
constexpr size_t kPathBytes = 4096;
// Room for the handler when the crash is a stack overflow.
constexpr size_t kAltStackBytes = 64 * 1024;

// Built at installation; the handler only reads them.
char g_dumpDir[kPathBytes];
char g_dumpFile[kPathBytes];
char g_program[kPathBytes];
char g_noticeProgram[kPathBytes];
std::atomic<void (*)()> g_flush{nullptr};
char g_noticeArgument[kPathBytes];
alignas(16) char g_altStack[kAltStackBytes];

// The thread writing the dump; 0 while none is.
std::atomic<pid_t> g_crashingThread{0};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "?";
  }
}

void WriteRegisters(SignalSafeWriter& out, const void* context) {
  if (!context) return;
  const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
  out.Text("registers:\n");
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
               {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
               {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
               {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
               {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
  for (const auto& reg : kRegs) {
    out.Text("  ")
        .Text(reg.name)
        .Text(" ")
        .Hex(static_cast<uint64_t>(m.gregs[reg.index]), 16)
        .Text("\n");
  }
#elif defined(__aarch64__)
  out.Text("  pc ").Hex(m.pc, 16).Text("\n  sp ").Hex(m.sp, 16).Text("\n");
  for (int i = 0; i < 31; ++i) out.Text("  x").Dec(i).Text(" ").Hex(m.regs[i], 16).Text("\n");
#else
  (void)m;
  out.Text("  (not recorded on this architecture)\n");
#endif
}

// Creates the folder and its missing parents, like mkdir -p, for the user alone.
void MakeFolders(const char* folder) {
  char path[kPathBytes];
  size_t i = 0;
  for (; folder[i] && i + 1 < kPathBytes; ++i) {
    path[i] = folder[i];
    if (folder[i] == '/' && i > 0) {
      path[i] = '\0';
      ::mkdir(path, 0700);
      path[i] = '/';
    }
  }
  path[i] = '\0';
  ::mkdir(path, 0700);
}

void WriteDump(int sig, const siginfo_t* info, const void* context, pid_t thread) {
  // Made now, not at start-up: the logger may have emptied the log folder since.
  MakeFolders(g_dumpDir);
  const int fd = ::open(g_dumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  SignalSafeWriter out(fd);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out.Text("Zalvo crash dump\nprogram: ").Text(g_program).Text("\n");
  out.Text("time: ").Dec(now.tv_sec).Text(" (seconds since 1970-01-01 UTC)\n");
  out.Text("pid: ").Dec(::getpid()).Text("\nthread: ").Dec(thread).Text("\n");
  out.Text("signal: ").Dec(sig).Text(" (").Text(SignalName(sig)).Text(")\n");
  if (info) {
    out.Text("code: ").Dec(info->si_code).Text("\n");
    out.Text("fault address: ").Hex(reinterpret_cast<uintptr_t>(info->si_addr)).Text("\n");
  }
  WriteRegisters(out, context);
  out.Text("backtrace:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  // Frames above are absolute addresses; the map turns them into module offsets.
  out.Text("memory map:\n").File("/proc/self/maps");
  ::fsync(fd);
  ::close(fd);
}

// Runs the notice program and waits for it (fork, execv and waitpid are
// async-signal-safe).
void TellUser() {
  if (!g_noticeProgram[0]) return;
  const pid_t child = ::fork();
  if (child == 0) {
    char* const argv[] = {g_noticeProgram, g_noticeArgument, nullptr};
    ::execv(g_noticeProgram, argv);
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void OnCrashSignal(int sig, siginfo_t* info, void* context) {
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t writer = 0;
  if (!g_crashingThread.compare_exchange_strong(writer, self)) {
    // A fault inside the handler ends at once; another thread's fault waits for the
    // thread already writing, which ends the process.
    if (writer == self) ::_exit(kCrashExitCode);
    for (;;) ::pause();
  }
  const int savedErrno = errno;
  if (void (*flush)() = g_flush.load()) flush();
  WriteDump(sig, info, context, self);
  TellUser();
  errno = savedErrno;
  ::_exit(kCrashExitCode);
}

bool CopyPath(char (&target)[kPathBytes], const std::string& text) {
  if (text.size() + 1 > kPathBytes) return false;
  std::memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

CString CrashDumpPath(const CString& stateRoot) {
  CString root = stateRoot;
  while (root.GetLength() > 1 && root[root.GetLength() - 1] == u'/') {
    root = root.Left(root.GetLength() - 1);
  }
  return root + u"/" + kCrashDumpRelativePath;
}

bool InstallCrashHandler(const CString& stateRoot) {
  const std::string dumpFile = CStringToUtf8(CrashDumpPath(stateRoot));
  const std::filesystem::path dumpPath(dumpFile);
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (program.size() + 1 > kPathBytes) program.resize(kPathBytes - 1);
  if (!CopyPath(g_dumpFile, dumpFile) || !CopyPath(g_dumpDir, dumpPath.parent_path().string()) ||
      !CopyPath(g_program, program)) {
    return false;
  }

  // The first backtrace loads the unwinder; that must not happen inside the handler.
  void* frame[1];
  ::backtrace(frame, 1);

  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  // SA_NODEFER: a fault inside the handler reaches it again and ends the process
  // with the crash code instead of the kernel's default action.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (int sig : kCrashSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) ok = false;
  }
  return ok;
}

void SetCrashFlush(void (*flush)()) { g_flush.store(flush); }

bool SetCrashNoticeCommand(const std::string& program, const std::string& argument) {
  if (program.size() + 1 > kPathBytes || argument.size() + 1 > kPathBytes) return false;
  // Argument first: the handler only looks at the program to decide.
  g_noticeProgram[0] = '\0';
  CopyPath(g_noticeArgument, argument);
  CopyPath(g_noticeProgram, program);
  return true;
}
