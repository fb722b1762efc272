#include "firmware/container.hpp"
#include "firmware/container_steps.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "container_writer.hpp"
#include "firmware/container_test_support.hpp"
#include "open_files.hpp"

namespace firmware {
namespace {

namespace fs = std::filesystem;
using namespace container_tests;
using fixtures::ContainerItem;
using fixtures::ContainerLayout;

const std::string A = pattern(1000, 1);
const std::string B = pattern(700, 2);
const std::string C = pattern(300, 3);
const std::string Big = pattern(600000, 4);
const std::string Chunk = pattern(chunkSize, 5);

struct ExtractCase {
  const char* name;
  std::function<std::string()> file;
  std::string chip, board, miner;
  std::string image;  // expected on success
  std::string error;  // expected error; empty when the image is expected
  ErrorKind kind = ErrorKind::other;  // the expected error's kind
};

TEST(ContainerTest, ExtractOutcomes) {
  const ExtractCase cases[] = {
      // Reading the header and the table.
      {"empty file", [] { return std::string(); }, "", "B", "M", "", "EOF"},
      {"one byte", [] { return std::string(1, '\xAB'); }, "", "B", "M", "", "invaild header"},
      {"35 bytes", [] { return build({}).substr(0, 35); }, "", "B", "M", "", "invaild header"},
      {"36 bytes, wrong checksum", [] { return fixtures::buildContainer({.wrongCrc = true}); }, "",
       "B", "M", "", "checksum error", ErrorKind::corruption},
      {"wrong checksum",
       [] {
         return fixtures::buildContainer({.items = {item("", "B", "M", A)}, .wrongCrc = true});
       },
       "", "B", "M", "", "checksum error", ErrorKind::corruption},
      {"container cut short", [] { return build({item("", "B", "M", A)}).substr(0, 16384 + 999); },
       "", "B", "M", "", "checksum error", ErrorKind::corruption},
      {"record cut short",
       [] { return build({item("", "B", "M", "")}, {.itemCount = 2}, std::string(171, 'x')); }, "",
       "B", "M", "", "invaild header"},
      {"record starting at the end of the file",
       [] { return build({item("", "B", "M", "")}, {.itemCount = 2}); }, "", "B", "M", "", "EOF"},
      {"header sizes, mark and version are not checked",
       [] {
         return build({item("", "B", "M", A)},
                      {.magic = 0, .version = 7, .hdrSize = 99, .itemSize = 3, .dataOffset = 1});
       },
       "", "B", "M", A, ""},

      // Matching.
      {"item count 0", [] { return build({}); }, "c", "b", "m", "",
       "cant match file, info: c, b, m", ErrorKind::notFound},
      {"no match", [] { return build({item("", "B", "M", A)}); }, "", "B", "M2", "",
       "cant match file, info: , B, M2", ErrorKind::notFound},
      {"the matching record among others",
       [] {
         return build({item("", "B", "M1", A), item("", "B1", "M", C), item("", "B", "M", B)});
       },
       "", "B", "M", B, ""},
      {"empty chip selector skips a labelled chip",
       [] {
         return build({item("X", "B", "M", A), item("", "B", "M", B)});
       },
       "", "B", "M", B, ""},
      {"empty chip selector and only labelled chips",
       [] { return build({item("X", "B", "M", A)}); }, "", "B", "M", "",
       "cant match file, info: , B, M", ErrorKind::notFound},
      {"chip selector",
       [] {
         return build({item("", "B", "M", A), item("X", "B", "M", B)});
       },
       "X", "B", "M", B, ""},
      {"labels keep their case", [] { return build({item("", "B", "M", A)}); }, "", "b", "M", "",
       "cant match file, info: , b, M", ErrorKind::notFound},
      {"a label is not a prefix", [] { return build({item("", "B1", "M", A)}); }, "", "B", "M", "",
       "cant match file, info: , B, M", ErrorKind::notFound},
      {"bytes behind a label's length are ignored",
       [] { return build({with(item("", "B1", "M", A), [](auto& i) { i.boardLen = 1; })}); }, "",
       "B", "M", A, ""},
      {"first of two matching records",
       [] {
         return build({item("", "B", "M", A), item("", "B", "M", B)});
       },
       "", "B", "M", A, ""},
      {"first of two matching records is cut short",
       [] {
         return build({with(item("", "B", "M", A), [](auto& i) { i.size = 1 << 20; }),
                       item("", "B", "M", B)});
       },
       "", "B", "M", "", "check write total size failed"},

      // Label lengths outside their arrays, on labels the match looks at.
      {"chip length -1",
       [] { return build({with(item("", "B", "M", A), [](auto& i) { i.chipLen = -1; })}); }, "",
       "B", "M", "", "invalid chip model length -1 in item 0"},
      {"chip length 33",
       [] {
         return build(
             {item("", "B", "M", A), with(item("", "B", "M", A), [](auto& i) { i.chipLen = 33; })});
       },
       "", "B", "M2", "", "invalid chip model length 33 in item 1"},
      {"board length 33",
       [] { return build({with(item("", "B", "M", A), [](auto& i) { i.boardLen = 33; })}); }, "",
       "B", "M", "", "invalid control board model length 33 in item 0"},
      {"miner length -128",
       [] { return build({with(item("", "B", "M", A), [](auto& i) { i.minerLen = -128; })}); }, "",
       "B", "M", "", "invalid miner model length -128 in item 0"},
      {"lengths the match never looks at",
       [] {
         return build({with(item("X", "B", "M", A), [](auto& i) { i.boardLen = 40; }),
                       with(item("", "B", "M", B), [](auto& i) { i.nameLen = 100; })});
       },
       "", "B", "M", B, ""},

      // Images.
      {"size 0 where another image begins",
       [] {
         return build({item("", "Z", "M", ""), item("", "B", "M", B)});
       },
       "", "Z", "M", "", ""},
      {"size 0 past the end of the file", [] { return build({item("", "Z", "M", "")}); }, "", "Z",
       "M", "", ""},
      {"read runs on into the next image",
       [] {
         return build({item("", "A", "M", A), item("", "B", "M", B), item("", "C", "M", C)});
       },
       "", "A", "M", A, ""},
      {"read runs on into the next image and trailing bytes",
       [] {
         return build({item("", "A", "M", A), item("", "B", "M", B)}, {}, "trailing");
       },
       "", "B", "M", B, ""},
      {"image over several chunks",
       [] {
         return build({item("", "A", "M", Big), item("", "B", "M", B)});
       },
       "", "A", "M", Big, ""},
      {"image behind the first chunk",
       [] {
         return build({item("", "A", "M", Big), item("", "B", "M", B)});
       },
       "", "B", "M", B, ""},
      {"image of exactly one chunk",
       [] {
         return build({item("", "A", "M", Chunk), item("", "B", "M", B)});
       },
       "", "A", "M", Chunk, ""},
      {"images in reverse order",
       [] {
         return build({with(item("", "A", "M", A), [](auto& i) { i.offset = 20000; }),
                       with(item("", "B", "M", B), [](auto& i) { i.offset = 17000; })});
       },
       "", "A", "M", A, ""},
      {"image over the item table",
       [] {
         return build({with(item("", "B", "M", ""), [](auto& i) {
           i.offset = 36;
           i.size = 4;
         })});
       },
       "", "B", "M", std::string("\0\0\1\1", 4), ""},
      {"image runs past the end of the file",
       [] { return build({with(item("", "B", "M", A), [](auto& i) { i.size = 1001; })}); }, "", "B",
       "M", "", "check write total size failed"},
      {"image beyond the end of the file",
       [] {
         return build({with(item("", "B", "M", ""), [](auto& i) {
           i.offset = 1 << 24;
           i.size = 1;
         })});
       },
       "", "B", "M", "", "check write total size failed"},
      {"negative size",
       [] { return build({with(item("", "B", "M", A), [](auto& i) { i.size = -5; })}); }, "", "B",
       "M", "", "invalid image size -5"},

      // No selector: every image is read, none returned.
      {"no selector",
       [] {
         return build({item("", "A", "M", A), item("", "B", "M", Big)});
       },
       "", "", "", "", "firmware not found", ErrorKind::notFound},
      {"no selector, second image damaged",
       [] {
         return build({item("", "A", "M", A), with(item("", "B", "M", ""), [](auto& i) {
                         i.offset = 1 << 24;
                         i.size = 1;
                       })});
       },
       "", "", "", "", "check write total size failed"},
      {"no selector, negative size",
       [] { return build({with(item("", "A", "M", A), [](auto& i) { i.size = -1; })}); }, "", "",
       "", "", "invalid image size -1"},
      {"no selector, label lengths not looked at",
       [] { return build({with(item("", "A", "M", A), [](auto& i) { i.chipLen = -1; })}); }, "", "",
       "", "", "firmware not found", ErrorKind::notFound},
  };

  auto dir = freshDir();
  const std::size_t descriptors = testing_support::openFiles();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " (selectors \"" << c.chip << "\", \"" << c.board
                                      << "\", \"" << c.miner << "\")");
    auto path = dir / (std::to_string(n++) + ".qzv");
    fixtures::writeFile(path, c.file());
    auto container = NewContainer(0, path.string(), "./");
    auto result = container.Extract(c.chip, c.board, c.miner);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_TRUE(*result == c.image)
          << "got " << result->size() << " bytes, want " << c.image.size();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(result.error().kind, c.kind);
    }
    EXPECT_FALSE(container.isOpen());
    EXPECT_EQ(container.openflag(), FlagAppend);
  }
  EXPECT_EQ(testing_support::openFiles(), descriptors);
}

TEST(ContainerTest, ReadsALayoutWrittenByHand) {
  // One record (name "n", chip "", board "B1", miner "M22") and the image
  // "hello" at 208; the checksum was computed with another CRC-32 tool.
  std::string file(213, '\0');
  const unsigned char header[] = {0xAB, 0xAB, 0xAB, 0xAB, 0,    0,    0,    0,   36, 0,
                                  0,    0,    1,    0,    0,    0,    172,  0,   0,  0,
                                  208,  0,    0,    0,    0x34, 0x70, 0xB1, 0x22};
  std::memcpy(file.data(), header, sizeof header);
  file[36] = 1, file[37] = 0, file[38] = 2, file[39] = 3;
  file[40] = 'n';
  file.replace(136, 2, "B1");
  file.replace(168, 3, "M22");
  file[200] = static_cast<char>(208);
  file[204] = 5;
  file.replace(208, 5, "hello");

  auto path = freshDir() / "hand.qzv";
  fixtures::writeFile(path, file);
  auto container = NewContainer(0, path.string(), "");
  auto image = container.Extract("", "B1", "M22");
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(*image, "hello");
  EXPECT_EQ(container.header().ItemCount, 1u);
  EXPECT_EQ(container.header().Crc32, 0x22B17034u);
  EXPECT_EQ(fixtures::containerCrc(file), 0x22B17034u);
}

// `file` fed to a ContainerCheck in pieces of 1, 2, 3, ... bytes, so that
// the header's end falls inside a piece.
ContainerCheck checkedInPieces(std::string_view file) {
  ContainerCheck check;
  for (std::size_t piece = 1; !file.empty(); ++piece) {
    const std::size_t n = std::min(piece * piece, file.size());
    check.update(file.substr(0, n));
    file.remove_prefix(n);
  }
  return check;
}

TEST(ContainerTest, ChecksumCoversEveryByteButItsOwn) {
  // Header, table, the gap before the images, an image in its second chunk,
  // and the trailing bytes.
  const std::string base = build({item("", "A", "M", Big), item("", "B", "M", B)}, {}, "tail");
  const std::size_t offsets[] = {0,  4,  8,  16,           20,    24,     27,
                                 28, 35, 40, 36 + 172 + 5, 16000, 300000, base.size() - 1};
  auto path = freshDir() / "crc.qzv";
  for (std::size_t offset : offsets) {
    SCOPED_TRACE(::testing::Message() << "byte " << offset);
    std::string file = base;
    file[offset] = static_cast<char>(file[offset] ^ 0x10);
    fixtures::writeFile(path, file);
    auto container = NewContainer(0, path.string(), "");
    auto result = container.Extract("", "B", "M");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "checksum error");
    // The check fed in uneven pieces agrees with the reader, and still sees
    // the mark unless the flipped byte is in it.
    const bool inMark = offset < 4 || (offset >= 8 && offset < 12) || (offset >= 16 && offset < 20);
    EXPECT_FALSE(checkedInPieces(file).checksumHolds());
    EXPECT_EQ(checkedInPieces(file).marked(), !inMark);

    // The same bytes with their own checksum stored are a sound container.
    fixtures::seal(file);
    fixtures::writeFile(path, file);
    result = container.Extract("", "B", "M");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(*result == B);
    EXPECT_TRUE(checkedInPieces(file).checksumHolds());
  }
  // A plain image is no container, whatever its first byte; neither is a
  // file too short for a header.
  for (const std::string& plain :
       {"\xAB" + pattern(5000, 6), std::string(35, '\xAB'), std::string()}) {
    EXPECT_FALSE(checkedInPieces(plain).checksumHolds()) << plain.size();
    EXPECT_FALSE(checkedInPieces(plain).marked()) << plain.size();
  }
}

TEST(ContainerTest, CheckHdrWithGenReturnsTheComputedValue) {
  std::string file = fixtures::buildContainer({.items = {item("", "B", "M", A)}, .wrongCrc = true});
  auto path = freshDir() / "gen.qzv";
  fixtures::writeFile(path, file);
  auto container = NewContainer(0, path.string(), "");
  ASSERT_TRUE(ContainerSteps::open(container, ""));
  ASSERT_EQ(ContainerSteps::readHdr(container).error().message, "checksum error");
  auto computed = ContainerSteps::checkHdr(container, true);
  ASSERT_TRUE(computed.has_value());
  EXPECT_EQ(*computed, fixtures::containerCrc(file));
  EXPECT_NE(*computed, container.header().Crc32);
}

TEST(ContainerTest, MissingFileIsCreatedEmpty) {
  auto path = freshDir() / "missing.qzv";
  auto container = NewContainer(0, path.string(), "");

  auto first = container.Extract("", "B", "M");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "file not existed");
  EXPECT_EQ(container.openflag(), FlagNew);
  EXPECT_FALSE(container.isOpen());
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  auto second = container.Extract("", "B", "M");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "EOF");
  EXPECT_EQ(container.openflag(), FlagAppend);
}

TEST(ContainerTest, EveryExtractReadsTheFileAnew) {
  auto path = freshDir() / "again.qzv";
  auto container = NewContainer(0, path.string(), "");
  fixtures::writeFile(path, build({item("", "B", "M", A)}));
  ASSERT_TRUE(container.Extract("", "B", "M").value() == A);

  fixtures::writeFile(path, build({item("", "B", "M", B)}));
  ASSERT_TRUE(container.Extract("", "B", "M").value() == B);

  fixtures::writeFile(
      path, fixtures::buildContainer({.items = {item("", "B", "M", B)}, .wrongCrc = true}));
  EXPECT_EQ(container.Extract("", "B", "M").error().message, "checksum error");
}

TEST(ContainerTest, ExtractIntoAppendsOnlyOnSuccess) {
  auto dir = freshDir();
  auto sound = dir / "sound.qzv";
  auto cut = dir / "cut.qzv";
  fixtures::writeFile(sound, build({item("", "B", "M", Big)}));
  // The image starts in the file and runs past its end, so bytes are taken
  // before the failure shows.
  fixtures::writeFile(cut, build({with(item("", "B", "M", Big), [](auto& i) {
                        i.size = static_cast<std::int32_t>(Big.size() + 1);
                      })}));

  std::string out = "HEAD";
  auto ok = NewContainer(0, sound.string(), "").ExtractInto("", "B", "M", out);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_TRUE(out == "HEAD" + Big);
  EXPECT_GE(out.capacity(), out.size() + spareRoom);

  // An empty image whose offset lies past the end of the file is read the
  // slow way; the room behind it is promised all the same.
  auto pastEnd = dir / "past-end.qzv";
  fixtures::writeFile(pastEnd,
                      build({with(item("", "B", "M", ""), [](auto& i) { i.offset = 1u << 20; })}));
  out = "HEAD";
  ok = NewContainer(0, pastEnd.string(), "").ExtractInto("", "B", "M", out);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(out, "HEAD");
  EXPECT_GE(out.capacity(), out.size() + spareRoom);

  const struct {
    fs::path file;
    std::string board;
    std::string error;
    ErrorKind kind;
  } failures[] = {
      {cut, "B", "check write total size failed", ErrorKind::other},
      {sound, "X", "cant match file, info: , X, M", ErrorKind::notFound},
      {dir / "missing.qzv", "B", "file not existed", ErrorKind::other},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.error);
    out = "HEAD";
    auto status = NewContainer(0, f.file.string(), "").ExtractInto("", f.board, "M", out);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, f.error);
    EXPECT_EQ(status.error().kind, f.kind);
    EXPECT_EQ(out, "HEAD");
  }
}

TEST(ContainerTest, NewContainerDefaults) {
  auto container = NewContainer(-2, "dir/x.qzv", "./out");
  EXPECT_EQ(container.header().Magic, 0xABABABABu);
  EXPECT_EQ(container.header().Version, 0xFFFFFFFEu);
  EXPECT_EQ(container.header().HdrSize, 36u);
  EXPECT_EQ(container.header().ItemCount, 0u);
  EXPECT_EQ(container.header().ItemSize, 172u);
  EXPECT_EQ(container.header().DataOffset, 16384u);
  EXPECT_EQ(container.header().Crc32, 0u);
  EXPECT_EQ(container.path(), "dir/x.qzv");
  EXPECT_FALSE(container.isOpen());
  EXPECT_EQ(container.openflag(), "");
}

TEST(ContainerTest, WriteOffersTheRestUntilTheSinkTookAll) {
  const std::string data = "0123456789";
  struct Case {
    const char* name;
    std::size_t num;
    std::size_t perCall;  // most bytes the sink takes in one call
    bool failing;
    std::string error;
  } cases[] = {
      {"takes all", 10, 100, false, ""},        {"takes three at a time", 10, 3, false, ""},
      {"part of the buffer", 4, 3, false, ""},  {"nothing to write", 0, 0, false, ""},
      {"sink fails", 10, 3, true, "disk full"}, {"sink takes nothing", 10, 0, false, "short write"},
  };
  Container container;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    int calls = 0;
    ByteSink sink = [&](std::string_view bytes) -> Result<std::size_t> {
      if (++calls > 100) return fail("looping");
      if (c.failing && calls == 2) return fail("disk full");
      auto n = std::min(bytes.size(), c.perCall);
      got.append(bytes.substr(0, n));
      return n;
    };
    auto status = ContainerSteps::write(container, data.data(), c.num, sink);
    if (c.error.empty()) {
      ASSERT_TRUE(status.has_value()) << status.error().message;
      EXPECT_EQ(got, data.substr(0, c.num));
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace firmware
