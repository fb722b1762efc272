#include "platform/remove_tree.hpp"

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/wide_text.hpp"

namespace platform {
namespace {

// Folders below the top that the walk enters; a browser profile goes about
// a dozen deep. Deeper folders are reported rather than risking the stack.
constexpr int kDeepest = 256;

// The "\\?\" form of the full path, so that entries whose path is longer
// than MAX_PATH (a profile's cache under a long temporary folder) are
// reached too.
std::wstring extendedPath(const std::wstring& path) {
  if (path.empty() || path.starts_with(L"\\\\?\\")) return path;
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (full.starts_with(L"\\\\.\\")) return full;  // a device: left as it is
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The path as the operator would write it, for messages.
std::string shown(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + narrow(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return narrow(path.substr(4));
  return narrow(path);
}

bool isGone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// An open handle, closed on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens the entry itself: a link, not what it points to.
HANDLE openEntry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Where the system says an open entry is; empty when it does not say.
std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct Entry {
  std::wstring name;
  DWORD attributes;
};

// Walks one tree, removing bottom-up, and keeps the first failure; every
// entry is tried once, whatever happened to the others.
//
// Each entry is removed through a handle to the entry itself, and only
// when that handle is where the walk expects it: in the folder being
// walked, under the name the listing gave. Windows opens a link itself
// here, so its links pass and go. Wine opens a Linux link's target
// instead, shows a link to a file as a plain file, and removing through
// such a handle removes the target and leaves the link: such an entry is
// reported and left alone.
class Remover {
 public:
  // `parent` is the final path of the folder holding `path`, or empty
  // where it is not known (then the entry is removed unchecked).
  void remove(const std::wstring& path, const std::wstring& parent, std::wstring_view name,
              DWORD attributes, int depth) {
    // A reparse point (symbolic link, junction, mount point) is an entry of
    // this tree; its target is not.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && !link) {
      // Checked before its entries go, and by a handle closed again: the
      // listing cannot open a folder this process holds open for deletion.
      std::wstring here;
      {
        Handle look(openEntry(path, FILE_READ_ATTRIBUTES));
        if (!isWhereExpected(look, path, parent, name)) return;
        here = finalPath(look.get());
      }
      if (depth >= kDeepest) {
        note(path, "folders nested too deep");
        return;
      }
      for (const Entry& inner : list(path)) {
        remove(path + L"\\" + inner.name, here, inner.name, inner.attributes, depth + 1);
      }
    }
    Handle entry(openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    if (!isWhereExpected(entry, path, parent, name)) return;
    // Marking for deletion fails on a read-only entry.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      FILE_BASIC_INFO basic{};  // times of 0 stay as they are
      basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      const DWORD code = GetLastError();
      if (!isGone(code)) note(path, systemErrorText(code));
    }
  }

  // Whether the handle opened and is on the entry the walk means; notes why
  // not where that is a failure.
  bool isWhereExpected(const Handle& entry, const std::wstring& path, const std::wstring& parent,
                       std::wstring_view name) {
    if (!entry.valid()) {
      const DWORD code = GetLastError();
      if (!isGone(code)) note(path, systemErrorText(code));
      return false;
    }
    if (parent.empty()) return true;
    const std::wstring here = finalPath(entry.get());
    if (here.empty() || samePath(here, parent + L"\\" + std::wstring(name))) return true;
    note(path, "a link this system cannot remove without removing what it points to");
    return false;
  }

  Status result() const {
    if (first_) return std::unexpected(*first_);
    return {};
  }

 private:
  // The folder's entries, read in full before any goes, so that the
  // listing's handle on the folder is closed before the folder is removed.
  std::vector<Entry> list(const std::wstring& folder) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (!isGone(code)) note(folder, systemErrorText(code));
      return entries;
    }
    do {
      const std::wstring_view name(data.cFileName);
      if (name == L"." || name == L"..") continue;
      entries.push_back({std::wstring(name), data.dwFileAttributes});
    } while (FindNextFileW(find, &data));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) note(folder, systemErrorText(code));
    return entries;
  }

  void note(std::wstring_view path, const std::string& text) {
    if (!first_) first_ = Error{"remove " + shown(path) + ": " + text};
  }

  std::optional<Error> first_;
};

// The final path of the folder holding `path`, to check the top entry as
// the walk checks every other one; empty when it cannot be opened. The
// folder is opened through a link, unlike every entry: %TEMP% itself may be
// a junction or symbolic link (a RAM disk, a moved profile), and the top
// entry's final path runs through its target.
std::wstring parentFinalPath(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 >= path.size()) return {};
  Handle parent(CreateFileW(path.substr(0, slash).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return parent.valid() ? finalPath(parent.get()) : std::wstring();
}

}  // namespace

Status removeTree(const std::string& path) {
  const std::wstring top = extendedPath(widen(path));
  const DWORD attributes = GetFileAttributesW(top.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (isGone(code)) return {};
    return fail("remove " + path + ": " + systemErrorText(code));
  }
  const auto slash = top.find_last_of(L'\\');
  const std::wstring_view name = slash == std::wstring::npos
                                     ? std::wstring_view(top)
                                     : std::wstring_view(top).substr(slash + 1);
  Remover remover;
  remover.remove(top, parentFinalPath(top), name, attributes, 0);
  return remover.result();
}

}  // namespace platform
