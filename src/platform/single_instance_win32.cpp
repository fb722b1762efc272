#include <windows.h>
// after windows.h
#include <sddl.h>

#include <thread>

#include "platform/single_instance.hpp"
#include "platform/wide_text.hpp"

namespace platform {

namespace {

std::unexpected<Error> systemError(const std::string& what) {
  return fail(what + ": " + systemErrorText(GetLastError()));
}

void closeHandle(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

// The user's SID as text ("S-1-5-21-..."): Local\ keeps terminal-server
// sessions apart, the SID the users of one session (a program started with
// "Run as different user"). Empty when the token cannot be read; the
// session still keeps the claim apart from other users' sessions.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

}  // namespace

struct InstanceClaim::State {
  HANDLE mutex = nullptr;  // owned by the claiming thread while held
  HANDLE front = nullptr;  // the requests: an auto-reset event
  HANDLE stop = nullptr;   // set to stop the listener
  bool held = false;
  std::thread listener;

  ~State() {
    if (held) ReleaseMutex(mutex);
    closeHandle(mutex);
    closeHandle(front);
    closeHandle(stop);
  }
};

Result<InstanceClaim> InstanceClaim::claim(const std::string& name,
                                           const std::filesystem::path&) {
  const std::wstring base = L"Local\\" + widen(name) + L"-" + userSid();
  auto state = std::make_unique<State>();
  // Made or opened before the mutex is tried: whoever finds the claim held
  // finds the event there too. Left unset, it keeps a request until the
  // holder waits for it.
  state->front = CreateEventW(nullptr, FALSE, FALSE, (base + L"-front").c_str());
  if (!state->front) return systemError("CreateEvent");
  // Not inherited (no security attributes): the browser must not keep the
  // claim alive after norvyn.exe has gone.
  state->mutex = CreateMutexW(nullptr, TRUE, base.c_str());
  if (!state->mutex) return systemError("CreateMutex");
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    state->held = true;
  } else {
    // The mutex outlives its holder while another start still has it open
    // for a moment: a holder that released it or died leaves it free.
    const DWORD waited = WaitForSingleObject(state->mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      state->held = true;
    } else if (waited == WAIT_TIMEOUT) {
      closeHandle(state->mutex);
    } else {
      return systemError("WaitForSingleObject");
    }
  }
  return InstanceClaim(std::move(state));
}

Status InstanceClaim::askToFront() {
  // The foreground lock lets only the process the user works with raise a
  // window; this start has just been launched by the user and may pass
  // that on. The holder's browser, which raises the window, is not known
  // here, so any process may.
  AllowSetForegroundWindow(ASFW_ANY);
  if (!SetEvent(state_->front)) return systemError("SetEvent");
  return {};
}

void InstanceClaim::onFrontRequest(std::function<void()> handler) {
  stopListening();
  state_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state_->stop) return;
  state_->listener = std::thread([front = state_->front, stop = state_->stop,
                                  handler = std::move(handler)] {
    const HANDLE handles[2] = {stop, front};
    for (;;) {
      const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (waited != WAIT_OBJECT_0 + 1) return;
      handler();
    }
  });
}

void InstanceClaim::stopListening() {
  if (!state_) return;
  if (state_->listener.joinable()) {
    SetEvent(state_->stop);
    state_->listener.join();
  }
  closeHandle(state_->stop);
}

bool InstanceClaim::held() const { return state_->held; }

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept {
  if (this != &other) {
    stopListening();
    state_ = std::move(other.state_);
  }
  return *this;
}
InstanceClaim::~InstanceClaim() { stopListening(); }

}  // namespace platform
