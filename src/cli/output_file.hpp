#pragma once
// The files norvyn-cli writes at the operator's word: --output's rows and
// --log's lines. Each is tried before any miner is asked, so that a file
// that cannot be written (a CSV that Excel holds open, a folder that does
// not exist) costs no scan and no upload; its error is the system's own
// reason, in UTF-8.
//
// Thread-safety: none; an OutputFile belongs to one caller. Move-only; the
// destructor closes the file.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/arguments.hpp"
#include "error.hpp"

namespace cli {

// Before a CSV written to a file: Excel reads a CSV without it in the
// system's ANSI code page, and Chinese names come out garbled.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// What a file given to --output holds for `text` in `format`: a CSV begins
// with the byte-order mark, the other forms are `text` as it stands.
std::string fileText(Format format, std::string text);

class OutputFile {
 public:
  // Creates `path`, or empties the file there, for writing in binary.
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `text`, then closes the file: a full disk or a lost
  // network share shows here, not after the program has said it is done.
  Status writeAndClose(std::string_view text);

 private:
  explicit OutputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_ = nullptr;
};

// Whether `path` can be appended to (made when missing, as a log is): the
// system's reason when not.
Status checkAppendable(const std::string& path);

}  // namespace cli
