#include "platform/path_identity.hpp"

#include <windows.h>

#include "platform/wide_text.hpp"

namespace platform {
namespace {

// The answer of one of the path calls that take a buffer and say what size
// they need; `path` itself when the call fails.
template <class Call>
std::wstring through(const std::wstring& path, Call call) {
  const DWORD size = call(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring answer(size, L'\0');
  const DWORD length = call(path.c_str(), answer.data(), size);
  if (length == 0 || length >= size) return path;
  answer.resize(length);
  return answer;
}

}  // namespace

std::string pathIdentity(const std::string& path) {
  if (path.empty()) return path;
  // Either separator, repeated ones, "." and "..", a relative path.
  std::wstring wide = through(widen(path), [](const wchar_t* in, wchar_t* out, DWORD size) {
    return GetFullPathNameW(in, size, out, nullptr);
  });
  // "C:\PROGRA~2\..." as the registry may give it; only an existing path
  // has its long name found, which is all a candidate is.
  wide = through(wide, [](const wchar_t* in, wchar_t* out, DWORD size) {
    return GetLongPathNameW(in, out, size);
  });
  // NTFS compares names by upper-casing them, whatever the user's locale.
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(),
                                   static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  if (length > 0) {
    std::wstring upper(static_cast<std::size_t>(length), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(),
                      static_cast<int>(wide.size()), upper.data(), length, nullptr, nullptr,
                      0) == length) {
      wide = std::move(upper);
    }
  }
  return narrow(wide);
}

}  // namespace platform
