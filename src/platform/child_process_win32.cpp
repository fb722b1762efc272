#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/wide_text.hpp"

namespace platform {

struct ChildProcess::Native {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // kill-on-close (from spawn()): the child dies with us
  HANDLE stderrRead = nullptr;
  std::atomic<bool> stopped{false};

  ~Native() {
    for (HANDLE handle : {stderrRead, process, job}) {
      if (handle != nullptr) CloseHandle(handle);
    }
  }
};

namespace {

std::string lastErrorText(const std::string& what) {
  return what + ": " + systemErrorText(GetLastError());
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      quoted.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(slashes * 2 + 1, L'\\');
    } else {
      quoted.append(slashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

// How many processes the job holds; 0 when it cannot be asked.
DWORD activeProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr)) {
    return 0;
  }
  return info.ActiveProcesses;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native, int pid)
    : native_(std::move(native)), pid_(pid) {}

ChildProcess::~ChildProcess() {
  kill();
  wait();
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail(lastErrorText("CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const std::string error = lastErrorText("SetInformationJobObject");
    CloseHandle(job);
    return fail(error);
  }
  return spawnInJob(argv, job);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawnInJob(const std::vector<std::string>& argv,
                                                               void* job) {
  auto native = std::make_unique<Native>();
  native->job = job;
  if (argv.empty()) return fail("exec: no command");
  std::wstring commandLine;
  for (const auto& arg : argv) {
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += quote(widen(arg));
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE stderrWrite = nullptr;
  if (!CreatePipe(&native->stderrRead, &stderrWrite, &inherit, 0))
    return fail(lastErrorText("pipe"));
  SetHandleInformation(native->stderrRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);

  // Only the two handles meant for the child go to it: not the sockets
  // and pipes other threads hold open, nor the pipe of a browser another
  // thread starts at the same time (its end would never come).
  HANDLE inherited[] = {nul, stderrWrite};
  SIZE_T attributesSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
  std::vector<unsigned char> attributesBuffer(attributesSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesBuffer.data());
  bool listed = nul != INVALID_HANDLE_VALUE &&
                InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize) &&
                UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = stderrWrite;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  std::wstring program = widen(argv.front());
  BOOL started =
      listed && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                               nullptr, nullptr, &startup.StartupInfo, &info);
  std::string error = started ? "" : lastErrorText("fork/exec " + argv.front());
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(stderrWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return fail(error);
  // Assigned while suspended, so that everything it starts is in the job.
  // A child outside it would outlive this process (a crash, Task Manager):
  // it is ended before it has run at all.
  if (!AssignProcessToJobObject(native->job, info.hProcess)) {
    const std::string assignError = lastErrorText("AssignProcessToJobObject");
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return fail(assignError);
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  native->process = info.hProcess;
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(std::move(native), static_cast<int>(info.dwProcessId)));
}

Result<std::size_t> ChildProcess::readStderr(std::span<char> buffer) {
  // Anonymous pipes have no overlapped reads: peek, so stopReading() is seen.
  for (;;) {
    if (native_->stopped) return 0;
    DWORD available = 0;
    if (!PeekNamedPipe(native_->stderrRead, nullptr, 0, nullptr, &available, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return fail(lastErrorText("read"));
    }
    if (available == 0) {
      Sleep(20);
      continue;
    }
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), available));
    if (!ReadFile(native_->stderrRead, buffer.data(), want, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return fail(lastErrorText("read"));
    }
    return got;
  }
}

void ChildProcess::stopReading() { native_->stopped = true; }

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  if (!TerminateJobObject(native_->job, 1)) {
    TerminateProcess(native_->process, 1);
  }
}

int ChildProcess::wait() {
  std::unique_lock lock(mutex_);
  if (waiting_ || reaped_) {
    reapedChanged_.wait(lock, [this] { return reaped_; });
    return exitCode_;
  }
  waiting_ = true;
  lock.unlock();
  WaitForSingleObject(native_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(native_->process, &code);
  // The child is gone only when its job is empty: a browser that relaunches
  // itself, or a launcher, hands over to a process it started and exits.
  // Everything it starts stays in the job (no breakaway is allowed).
  while (native_->job != nullptr && activeProcesses(native_->job) > 0) Sleep(50);
  lock.lock();
  exitCode_ = static_cast<int>(code);
  reaped_ = true;
  reapedChanged_.notify_all();
  return exitCode_;
}

}  // namespace platform
