#pragma once
// Writing a small file whole, so that whoever reads it (this program at its
// next start, say) finds the old content or the new one, never a mixture or
// a cut-off list, even when the program or the machine stops half-way.
// Thread-safe; two writers of the same file leave one of the two contents.

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace platform {

// Makes `bytes` the whole content of `path`: writes them to a new temporary
// file beside it, flushes that to the disk and renames it over `path` (which
// may exist). The folder must exist. On failure `path` is as it was and the
// temporary file is gone; the error names the step, the path and the
// system's text.
Status replaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
