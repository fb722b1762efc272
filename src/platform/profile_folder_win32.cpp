#include "platform/profile_folder.hpp"

#include <windows.h>
// after windows.h
#include <sddl.h>

#include <random>
#include <utility>
#include <vector>

#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"

namespace platform {

struct ProfileFolder::Lock {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Lock() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

ProfileFolder::ProfileFolder(std::filesystem::path path, std::unique_ptr<Lock> lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

ProfileFolder::~ProfileFolder() { release(); }

void ProfileFolder::release() { lock_.reset(); }

namespace {

std::string lastErrorText(const std::string& what) {
  return what + ": " + systemErrorText(GetLastError());
}

// The process's user as an SDDL SID ("S-1-5-21-...").
Result<std::wstring> currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail(lastErrorText("OpenProcessToken"));
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL got = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD code = GetLastError();
  CloseHandle(token);
  if (!got) return fail("GetTokenInformation: " + systemErrorText(code));
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail(lastErrorText("ConvertSidToStringSid"));
  }
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// The security descriptor whose DACL grants the user full control of the
// folder and of everything made in it, and nobody anything else: protected
// (P), so nothing is inherited from a shared parent such as C:\Temp, whose
// ACL lets every user read what others make.
class OwnerOnly {
 public:
  static Result<OwnerOnly> make() {
    auto sddl = detail::ownerOnlySecurity();
    if (!sddl) return std::unexpected(sddl.error());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return fail(lastErrorText("ConvertStringSecurityDescriptorToSecurityDescriptor"));
    }
    return OwnerOnly(descriptor);
  }
  OwnerOnly(OwnerOnly&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  OwnerOnly(const OwnerOnly&) = delete;
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  SECURITY_ATTRIBUTES attributes() const {
    return {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
  }

 private:
  explicit OwnerOnly(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  PSECURITY_DESCRIPTOR descriptor_;
};

}  // namespace

Result<std::unique_ptr<ProfileFolder>> ProfileFolder::make(const std::filesystem::path& parent,
                                                           const std::string& prefix) {
  auto ownerOnly = OwnerOnly::make();
  if (!ownerOnly) return std::unexpected(ownerOnly.error());
  SECURITY_ATTRIBUTES attributes = ownerOnly->attributes();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto path = parent / pathFromUtf8(prefix + std::to_string(random() % 10000000000ULL));
    if (!CreateDirectoryW(path.c_str(), &attributes)) {
      const DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS) continue;
      return fail("mkdir " + utf8FromPath(path) + ": " + systemErrorText(code));
    }
    // Made and held in one call, shared with nobody: a sweep that opens it
    // meets a sharing violation for as long as this handle is open.
    auto lock = std::make_unique<Lock>();
    const auto file = path / pathFromUtf8(kProfileLockName);
    lock->file = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock->file == INVALID_HANDLE_VALUE) {
      const std::string error = lastErrorText("open " + utf8FromPath(file));
      RemoveDirectoryW(path.c_str());
      return fail(error);
    }
    return std::unique_ptr<ProfileFolder>(new ProfileFolder(std::move(path), std::move(lock)));
  }
  return fail("mkdir " + utf8FromPath(parent / pathFromUtf8(prefix)) + "*: too many attempts");
}

namespace detail {

Result<std::wstring> ownerOnlySecurity() {
  auto sid = currentUserSid();
  if (!sid) return std::unexpected(sid.error());
  return L"D:P(A;OICI;FA;;;" + *sid + L")";
}

LockState profileLockState(const std::filesystem::path& folder) {
  const auto file = folder / pathFromUtf8(kProfileLockName);
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return LockState::free;
  }
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
      return LockState::held;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return LockState::missing;
    default:  // another user's folder, among others
      return LockState::unknown;
  }
}

}  // namespace detail

}  // namespace platform
