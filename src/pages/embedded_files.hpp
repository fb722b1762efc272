#pragma once
// The files of the page build, linked into the program by the build
// (cmake/embed_assets.cmake). The views point into read-only data that lives
// as long as the process.

#include <span>
#include <string_view>

namespace pages {

struct EmbeddedFile {
  std::string_view path;      // relative to the build's output folder, with a leading "/"
  std::string_view contents;  // the file's bytes
};

// Every file of the page build, sorted by path.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace pages
