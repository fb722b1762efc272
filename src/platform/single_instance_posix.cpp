#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/single_instance.hpp"
#include "platform/utf8_path.hpp"

namespace platform {

namespace {

std::unexpected<Error> systemError(const std::string& what, const std::filesystem::path& path) {
  return fail(what + " " + utf8FromPath(path) + ": " + std::generic_category().message(errno));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The FIFO at `path`, opened for reading and writing without blocking:
// opened so, it never blocks for want of the other end and never reads an
// end of file while this process has it open, and what another process
// writes stays in it while this one does, even before it reads. Anything
// else of that name (a file left by hand) is replaced.
Result<int> openFifo(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return systemError("mkfifo", path);
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemError("open", path);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return fd;
    ::close(fd);
    if (attempt > 0 || ::unlink(path.c_str()) != 0) {
      errno = EEXIST;
      return systemError("mkfifo", path);
    }
  }
}

}  // namespace

struct InstanceClaim::State {
  int lock = -1;  // holds the flock while held
  int fifo = -1;  // the requests
  bool held = false;
  int stopPipe[2] = {-1, -1};  // written to stop the listener
  std::thread listener;

  ~State() {
    closeFd(lock);
    closeFd(fifo);
  }
};

Result<InstanceClaim> InstanceClaim::claim(const std::string& name,
                                           const std::filesystem::path& folder) {
  if (folder.empty()) return fail("no folder to hold the claim in");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot make " + utf8FromPath(folder) + ": " + ec.message());
  auto state = std::make_unique<State>();
  // Opened before the lock is tried: whoever finds the lock held knows that
  // its holder has the FIFO open, so a byte written there is not lost.
  auto fifo = openFifo(folder / (name + ".front"));
  if (!fifo) return std::unexpected(fifo.error());
  state->fifo = *fifo;
  const auto lockPath = folder / (name + ".lock");
  // Close-on-exec: a browser that inherited it would hold the claim after
  // norvyn had gone.
  state->lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state->lock < 0) return systemError("open", lockPath);
  int locked;
  do {
    locked = ::flock(state->lock, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    state->held = true;
  } else if (errno == EWOULDBLOCK) {
    closeFd(state->lock);
  } else {
    return systemError("flock", lockPath);
  }
  return InstanceClaim(std::move(state));
}

Status InstanceClaim::askToFront() {
  const char byte = 1;
  for (;;) {
    if (::write(state_->fifo, &byte, 1) == 1) return {};
    // A full FIFO already holds requests enough.
    if (errno == EAGAIN) return {};
    if (errno != EINTR) return fail(std::string("write to the front request: ") +
                                    std::generic_category().message(errno));
  }
}

void InstanceClaim::onFrontRequest(std::function<void()> handler) {
  stopListening();
  if (::pipe2(state_->stopPipe, O_CLOEXEC) != 0) return;
  state_->listener = std::thread([fifo = state_->fifo, stop = state_->stopPipe[0],
                                  handler = std::move(handler)] {
    for (;;) {
      pollfd fds[2] = {{fifo, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      char buffer[64];
      while (::read(fifo, buffer, sizeof buffer) > 0) {
      }
      handler();
    }
  });
}

void InstanceClaim::stopListening() {
  if (!state_) return;
  if (state_->listener.joinable()) {
    const char byte = 0;
    while (::write(state_->stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    state_->listener.join();
  }
  closeFd(state_->stopPipe[0]);
  closeFd(state_->stopPipe[1]);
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
