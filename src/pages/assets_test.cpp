/*
 * Exercises the page file system over the files linked into the program: the table, the root `FS`
 * and opened files. Expected bytes come from `contentsOf`, which asks the table directly, while
 * the tested side goes through `mustOpen` and `readAll`, so two ways to the same data are held
 * against each other. The table itself is checked against `embeddedFiles()`. Where a test needs
 * known bytes at known positions, it builds a `file` over a short string instead.
 */
#include "pages/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pages/embedded_files.hpp"

namespace pages {
namespace {

using ::testing::UnorderedElementsAreArray;

// `at` throws for a path missing from the table, so a test naming an absent file fails instead of
// comparing against empty contents.
std::string_view contentsOf(std::string_view path) { return assets().at(path); }

// Reads everything from the position to the end in small steps.
std::string readAll(OpenObject& object) {
  std::string out;
  // A file longer than 700 bytes takes several reads, so the pieces join up only if the position
  // advances by exactly the count returned.
  char buffer[700];
  // The loop ends only when a read fails. It suits files but not the root, whose read succeeds
  // with 0 each time and would keep it running.
  for (;;) {
    auto n = object.read(buffer);
    if (!n) {
      EXPECT_TRUE(isEndOfData(n.error())) << n.error().message;
      return out;
    }
    out.append(buffer, *n);
  }
}

std::shared_ptr<OpenObject> mustOpen(std::string_view name) {
  auto opened = FS.open(name);
  // ASSERT macros need a function that returns void, so a failed open throws here; GoogleTest
  // reports the exception as a failure of the calling test.
  if (!opened)
    throw std::runtime_error("open " + std::string(name) + ": " + opened.error().message);
  return *opened;
}

TEST(AssetsTest, TableHoldsEveryPageFileWithoutCopies) {
  // Equal counts together with the lookups below rule out extra entries. Two embedded files
  // sharing a path would leave the table smaller and fail here.
  ASSERT_EQ(assets().size(), embeddedFiles().size());
  for (const EmbeddedFile& f : embeddedFiles()) {
    auto it = assets().find(f.path);
    ASSERT_NE(it, assets().end()) << f.path;
    // Comparing addresses, not text, shows that the table points at the linked bytes themselves.
    EXPECT_EQ(it->second.data(), f.contents.data()) << f.path;
    EXPECT_EQ(it->second.size(), f.contents.size()) << f.path;
  }
  EXPECT_TRUE(assets().contains("/index.html"));
}

TEST(FsTest, OpenLooksNamesUpExactly) {
  struct Case {
    std::string name;
    bool found;
  };
  // Folders such as "/js" occur only inside longer paths and have no entry of their own, so
  // opening one fails like any unknown name.
  const Case cases[] = {
      {"/", true},
      {"/index.html", true},
      {"/logo.png", true},
      {"/favicon.ico", true},
      {"", false},
      {"index.html", false},
      {"/INDEX.HTML", false},
      {"/Logo.png", false},
      {"/js", false},
      {"/js/", false},
      {"/css", false},
      {"/fonts", false},
      {"//index.html", false},
      {"/./index.html", false},
      {"/index.html/", false},
      {"/nothing", false},
  };
  for (const Case& c : cases) {
    auto opened = FS.open(c.name);
    if (c.found) {
      EXPECT_TRUE(opened.has_value()) << '"' << c.name << '"';
    } else {
      ASSERT_FALSE(opened.has_value()) << '"' << c.name << '"';
      EXPECT_EQ(opened.error().message, "file does not exist") << '"' << c.name << '"';
    }
  }
}

TEST(FsTest, RootAndFileDescribeThemselves) {
  auto root = mustOpen("/");
  EXPECT_EQ(root.get(), &FS);
  auto logo = mustOpen("/logo.png");
  struct Case {
    std::shared_ptr<OpenObject> object;
    std::string name;
    std::int64_t size;
    std::uint32_t mode;
    bool isDir;
  };
  // The modes are written in decimal: 493 is octal 0755 and 420 is octal 0644.
  const Case cases[] = {
      {root, "/", 0, 493, true},
      {logo, "/logo.png", static_cast<std::int64_t>(contentsOf("/logo.png").size()), 420, false},
  };
  for (const Case& c : cases) {
    const OpenObject& info = c.object->stat();
    EXPECT_EQ(&info, c.object.get()) << c.name;
    EXPECT_EQ(info.name(), c.name);
    EXPECT_EQ(info.size(), c.size) << c.name;
    EXPECT_EQ(info.mode(), c.mode) << c.name;
    EXPECT_EQ(info.modTime(), Time{}) << c.name;
    EXPECT_EQ(info.isDir(), c.isDir) << c.name;
    EXPECT_EQ(info.sys(), nullptr) << c.name;
    EXPECT_TRUE(c.object->close().has_value()) << c.name;
  }
}

TEST(FsTest, RootReadsAndSeeksNothing) {
  auto root = mustOpen("/");
  char buffer[16];
  auto n = root->read(buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  // Even a seek to 5 answers 0, since the root keeps no position.
  auto at = root->seek(5, seekStart);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, 0);
}

TEST(FsTest, ListingRootGivesEveryFileByFullPath) {
  auto root = mustOpen("/");
  std::vector<std::string> expected;
  for (const EmbeddedFile& f : embeddedFiles()) expected.emplace_back(f.path);
  for (int count : {-1, 0, 1}) {  // the count is ignored
    auto entries = root->readdir(count);
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
      names.push_back(entry->name());
      EXPECT_EQ(entry->size(), static_cast<std::int64_t>(contentsOf(entry->name()).size()));
      // Each listing makes new `file` objects at position 0, so the full contents can be read
      // again in every round.
      EXPECT_EQ(readAll(*entry), contentsOf(entry->name())) << entry->name();
    }
    // The table is a hash map without a fixed order, so the names are compared regardless of
    // order.
    EXPECT_THAT(names, UnorderedElementsAreArray(expected)) << "count " << count;
  }
}

TEST(FileTest, ListingAFileIsNotSupported) {
  auto entries = mustOpen("/index.html")->readdir(0);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message, "not supported");
}

TEST(FileTest, ReadsToTheEndThenReportsEndOfDataAndRereadsAfterSeekingToZero) {
  auto logo = mustOpen("/logo.png");
  EXPECT_EQ(readAll(*logo), contentsOf("/logo.png"));
  char buffer[8];
  // The second failing read shows that reporting the end can be repeated and doesn't disturb the
  // position.
  for (int again = 0; again < 2; ++again) {
    auto n = logo->read(buffer);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message, "EOF");
  }
  auto at = logo->seek(0, seekStart);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, 0);
  EXPECT_EQ(readAll(*logo), contentsOf("/logo.png"));
}

TEST(FileTest, TwoOpensHaveTheirOwnPositions) {
  auto a = mustOpen("/index.html");
  auto b = mustOpen("/index.html");
  char buffer[10];
  ASSERT_EQ(a->read(buffer).value_or(0), 10u);
  EXPECT_EQ(readAll(*b), contentsOf("/index.html"));
  // Reading `b` to its end must not move `a`, which goes on at byte 10.
  EXPECT_EQ(readAll(*a), contentsOf("/index.html").substr(10));
}

TEST(FileTest, SeekCountsFromStartPositionOrEnd) {
  const std::int64_t size = static_cast<std::int64_t>(contentsOf("/logo.png").size());
  struct Case {
    std::int64_t offset;
    int whence;
    std::int64_t expected;  // -1: fails
    std::string error;
  };
  // Every case starts at position 10.
  const Case cases[] = {
      {0, seekStart, 0, ""},
      {20, seekStart, 20, ""},
      {5, seekCurrent, 15, ""},
      {-10, seekCurrent, 0, ""},
      {0, seekEnd, size, ""},
      {-1, seekEnd, size - 1, ""},
      {100, seekEnd, size + 100, ""},  // past the end is allowed
      {-1, seekStart, -1, "seek: negative position"},
      {-11, seekCurrent, -1, "seek: negative position"},
      {-size - 1, seekEnd, -1, "seek: negative position"},
      {INT64_MAX, seekEnd, -1, "seek: position out of range"},
      {0, 3, -1, "seek: invalid whence"},
      {0, -1, -1, "seek: invalid whence"},
  };
  // Each case opens the file anew, so no position carries over. Adding INT64_MAX to the size of a
  // non-empty file would overflow, hence its own error rather than a wrapped, negative position.
  for (const Case& c : cases) {
    std::string label = std::to_string(c.offset) + " whence " + std::to_string(c.whence);
    auto logo = mustOpen("/logo.png");
    ASSERT_EQ(logo->seek(10, seekStart).value_or(-1), 10);
    auto at = logo->seek(c.offset, c.whence);
    std::int64_t position = c.expected;
    if (c.expected < 0) {
      ASSERT_FALSE(at.has_value()) << label;
      EXPECT_EQ(at.error().message, c.error) << label;
      position = 10;  // unchanged
    } else {
      ASSERT_TRUE(at.has_value()) << label << ": " << at.error().message;
      EXPECT_EQ(*at, c.expected) << label;
    }
    // `substr` throws for a start beyond the size, so a position past the end gets an empty rest
    // directly. `readAll` yields the same, because its first read already fails with the end of
    // data.
    std::string_view expectedRest =
        position < size ? contentsOf("/logo.png").substr(static_cast<std::size_t>(position)) : "";
    EXPECT_EQ(readAll(*logo), expectedRest) << label;
  }
}

TEST(FileTest, ReadByteAndStepBack) {
  file f("/t", "ab");
  auto unread = f.unreadByte();
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().message, "unread byte: at beginning of file");
  EXPECT_EQ(f.readByte().value_or(0), 'a');
  EXPECT_EQ(f.readByte().value_or(0), 'b');
  auto end = f.readByte();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().message, "EOF");
  // The failed read left the position at 2, so one step back lands on 1, the "b".
  ASSERT_TRUE(f.unreadByte().has_value());
  EXPECT_EQ(f.readByte().value_or(0), 'b');
  // Past the end, stepping back still moves one byte.
  ASSERT_EQ(f.seek(5, seekStart).value_or(-1), 5);
  ASSERT_TRUE(f.unreadByte().has_value());
  // Seeking by 0 from the current position reports it without moving: 5 became 4 although the file
  // has two bytes.
  EXPECT_EQ(f.seek(0, seekCurrent).value_or(-1), 4);
}

TEST(FileTest, ReadRuneDecodesUtf8) {
  struct Case {
    std::string bytes;
    char32_t rune;
    int size;
  };
  // Three-byte example: E2 82 AC carries the bits 2, 02 and 2C, giving 0x2000 + 0x80 + 0x2C =
  // U+20AC. The zero byte needs an explicit length, as a plain literal would end before it.
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {std::string("\0", 1), U'\0', 1},
      {"\x80", U'\uFFFD', 1},              // continuation byte alone
      {"\xC0\x80", U'\uFFFD', 1},          // overlong
      {"\xE0\x80\x80", U'\uFFFD', 1},      // overlong
      {"\xED\xA0\x80", U'\uFFFD', 1},      // surrogate
      {"\xF4\x90\x80\x80", U'\uFFFD', 1},  // above U+10FFFF
      {"\xE2\x82", U'\uFFFD', 1},          // cut short
      {"\xE2\x41\x41", U'\uFFFD', 1},      // bad continuation
      {"\xFF", U'\uFFFD', 1},
  };
  for (const Case& c : cases) {
    // The `file` only views `c.bytes`, which must outlive it; the case table does.
    file f("/t", c.bytes);
    auto r = f.readRune();
    ASSERT_TRUE(r.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(static_cast<std::uint32_t>(r->value), static_cast<std::uint32_t>(c.rune))
        << testing::PrintToString(c.bytes);
    EXPECT_EQ(r->size, c.size) << testing::PrintToString(c.bytes);
    // A bad sequence uses up one byte even when more follow: after E2 41 41 the position is 1, so
    // the next character read would be "A".
    EXPECT_EQ(f.seek(0, seekCurrent).value_or(-1), c.size) << testing::PrintToString(c.bytes);
  }
  file empty("/t", "");
  auto r = empty.readRune();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "EOF");
}

TEST(FileTest, WriteToHandsOverTheRestAndMovesToTheEnd) {
  auto page = mustOpen("/index.html");
  // `writeTo` belongs to `file`, not to `OpenObject`. The cast is valid because opening a table
  // path gives a `file`; it would not be for "/".
  auto& f = static_cast<file&>(*page);
  ASSERT_TRUE(f.seek(7, seekStart).has_value());

  auto failing = f.writeTo([](std::string_view) -> Status { return fail("sink broke"); });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message, "sink broke");
  // The failed sink must leave the position at 7, so that the second attempt below hands over the
  // same bytes.
  EXPECT_EQ(f.seek(0, seekCurrent).value_or(-1), 7);

  std::string written;
  auto n = f.writeTo([&](std::string_view bytes) -> Status {
    written += bytes;
    return {};
  });
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(written, contentsOf("/index.html").substr(7));
  EXPECT_EQ(*n, static_cast<std::int64_t>(written.size()));
  EXPECT_EQ(f.seek(0, seekCurrent).value_or(-1), f.size());
  // With nothing left the sink must not run at all: its failure would turn the result into -1
  // instead of 0.
  EXPECT_EQ(f.writeTo([](std::string_view) -> Status { return fail("not called"); }).value_or(-1),
            0);
}

}  // namespace
}  // namespace pages
