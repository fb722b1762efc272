#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace platform {

struct ChildProcess::Native {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // kill-on-close: the child dies with us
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
  DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = what + ": " + (text != nullptr ? text : std::to_string(code));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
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

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native, int pid)
    : native_(std::move(native)), pid_(pid) {}

ChildProcess::~ChildProcess() {
  kill();
  wait();
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("exec: no command");
  std::wstring commandLine;
  for (const auto& arg : argv) {
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += quote(widen(arg));
  }

  auto native = std::make_unique<Native>();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE stderrWrite = nullptr;
  if (!CreatePipe(&native->stderrRead, &stderrWrite, &inherit, 0))
    return fail(lastErrorText("pipe"));
  SetHandleInformation(native->stderrRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);

  native->job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (native->job != nullptr) {
    SetInformationJobObject(native->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = stderrWrite;
  PROCESS_INFORMATION info{};
  std::wstring program = widen(argv.front());
  BOOL started =
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  std::string error = started ? "" : lastErrorText("fork/exec " + argv.front());
  CloseHandle(stderrWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return fail(error);
  if (native->job != nullptr) AssignProcessToJobObject(native->job, info.hProcess);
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
  if (native_->job == nullptr || !TerminateJobObject(native_->job, 1)) {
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
  lock.lock();
  exitCode_ = static_cast<int>(code);
  reaped_ = true;
  reapedChanged_.notify_all();
  return exitCode_;
}

}  // namespace platform
