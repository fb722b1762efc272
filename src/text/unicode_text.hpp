#pragma once
// Text files as Windows tools write them, read back as UTF-8. Windows
// PowerShell 5.1's ">" writes UTF-16 LE with a byte-order mark, Notepad
// and "Out-File -Encoding utf8" UTF-8 with one; a file without a mark is
// taken as UTF-8 already. Pure; thread-safe.

#include <string>
#include <string_view>

namespace text {

// `bytes` as UTF-8: a UTF-8 byte-order mark dropped, UTF-16 (LE or BE, told
// by its mark) converted. A lone surrogate or a dangling last byte of UTF-16
// turns into U+FFFD; bytes without a mark come back unchanged.
std::string utf8FromMarkedText(std::string_view bytes);

}  // namespace text
