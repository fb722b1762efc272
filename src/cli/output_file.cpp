#include "cli/output_file.hpp"

#include <utility>

#include "platform/utf8_path.hpp"

namespace cli {

std::string fileText(Format format, std::string text) {
  if (format != Format::csv) return text;
  return std::string(kUtf8ByteOrderMark) + text;
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  auto opened = platform::openStdioFile(path, "wb");
  if (!opened) return std::unexpected(opened.error());
  return OutputFile(*opened);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Status OutputFile::writeAndClose(std::string_view text) {
  if (file_ == nullptr) return fail("the file is closed");
  std::FILE* file = std::exchange(file_, nullptr);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                       std::fflush(file) == 0;
  if (!written) {
    const std::string why = platform::stdioErrorText();
    std::fclose(file);
    return fail(why);
  }
  if (std::fclose(file) != 0) return fail(platform::stdioErrorText());
  return {};
}

Status checkAppendable(const std::string& path) {
  auto opened = platform::openStdioFile(path, "ab");
  if (!opened) return std::unexpected(opened.error());
  std::fclose(*opened);
  return {};
}

}  // namespace cli
