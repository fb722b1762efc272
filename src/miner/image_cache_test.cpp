#include "miner/image_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "container_writer.hpp"
#include "platform/crypto.hpp"

namespace miner {
namespace {

namespace fs = std::filesystem;

std::string sha256(std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  return platform::sha256Hex(pieces).value();
}

class ImageCacheTest : public ::testing::Test {
 protected:
  ImageCacheTest() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("norvyn-images-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~ImageCacheTest() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::unique_ptr<ImageCache> opened(const std::string& file,
                                            ImageCache::Options options = {}) {
    auto cache = ImageCache::open(file, options);
    EXPECT_TRUE(cache) << cache.error().message;
    return cache ? std::move(*cache) : nullptr;
  }

 private:
  fs::path dir_;
};

// unchangedOnDisk, an error failing the test.
bool onDisk(ImageCache& cache) {
  auto unchanged = cache.unchangedOnDisk();
  EXPECT_TRUE(unchanged) << unchanged.error().message;
  return unchanged.value_or(false);
}

const fixtures::ContainerLayout kTwoModels = {
    .items = {{.board = "CB1", .miner = "S1", .image = "one"},
              {.board = "CB2", .miner = "S2", .image = "two"}}};

// Many uploads of one model at once share one read of its image; models the
// container lacks share one read of the whole file.
TEST_F(ImageCacheTest, EachDistinctImageIsReadOnceAndShared) {
  const std::string file = path("multi.qzv");
  fixtures::writeContainer(file, kTwoModels);
  const std::string bytes = fixtures::buildContainer(kTwoModels);
  auto cache = opened(file);
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->isContainer());
  EXPECT_EQ(cache->fingerprint().size, bytes.size());
  EXPECT_EQ(cache->fingerprint().sha256, sha256(bytes));
  const mtype models[] = {{"S1", "CB1"}, {"S2", "CB2"}, {"S8", "CB8"}, {"S9", "CB9"}};
  std::vector<Result<FirmwareImage>> got(16);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = cache->imageFor(models[i % 4]); });
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i]) << i << ": " << got[i].error().message;
    EXPECT_EQ(got[i]->bytes.get(), got[i % 4]->bytes.get()) << "one buffer per image, " << i;
  }
  EXPECT_EQ(*got[0]->bytes, "one");
  EXPECT_FALSE(got[0]->wholeFile);
  EXPECT_EQ(*got[1]->bytes, "two");
  EXPECT_TRUE(got[2]->wholeFile);
  EXPECT_TRUE(*got[2]->bytes == bytes);
  EXPECT_EQ(got[2]->bytes.get(), got[3]->bytes.get()) << "the whole file is held once";
  const auto noImage = cache->containerError({"S8", "CB8"});
  ASSERT_TRUE(noImage);
  EXPECT_TRUE(noImage->message.starts_with("cant match file")) << noImage->message;
  EXPECT_TRUE(noImage->isNotFound());
  EXPECT_FALSE(cache->containerError({"S1", "CB1"}));
  EXPECT_FALSE(cache->changed());
  EXPECT_TRUE(onDisk(*cache));
}

// The file replaced or rewritten after the batch began: what was read before
// is still what is sent; a read afterwards gives nothing, for good, and says
// why; the file on disk no longer counts as unchanged.
TEST_F(ImageCacheTest, AFileChangedDuringTheBatchNeverReachesAMiner) {
  const fixtures::ContainerLayout other = {
      .items = {{.board = "CB1", .miner = "S1", .image = "ONE, new"},
                {.board = "CB2", .miner = "S2", .image = "TWO, new"},
                {.board = "CB7", .miner = "S7", .image = "seven"}}};
  struct Case {
    std::string name;
    std::string first;      // the file when the batch begins
    std::string second;     // what replaces it after the first read
    bool inPlace;           // rewritten where it is, or a new file renamed over it
    mtype later;            // the model read after the change
    bool readFirst = true;  // a model read before the change
  };
  const std::string plain = "\xAB" + std::string(4095, 'p');
  const std::vector<Case> cases = {
      {"container rewritten, new model's image",
       fixtures::buildContainer(kTwoModels),
       fixtures::buildContainer(other),
       true,
       {"S2", "CB2"}},
      {"container replaced, model it gains",
       fixtures::buildContainer(kTwoModels),
       fixtures::buildContainer(other),
       false,
       {"S7", "CB7"}},
      {"container replaced by a plain file",
       fixtures::buildContainer(kTwoModels),
       plain,
       false,
       {"S2", "CB2"}},
      {"plain file rewritten before its first read",
       plain,
       "\xAB" + std::string(4095, 'q'),
       true,
       {"S9", "CB9"},
       false},
      {"container rewritten, whole file first read after",
       fixtures::buildContainer(kTwoModels),
       fixtures::buildContainer(other),
       true,
       {"S8", "CB8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("fw.qzv");
    fixtures::writeFile(file, c.first);
    auto cache = opened(file);
    ASSERT_TRUE(cache);
    Result<FirmwareImage> before = std::unexpected(Error{"not read"});
    if (c.readFirst) {
      before = cache->imageFor({"S1", "CB1"});
      ASSERT_TRUE(before) << before.error().message;
    }
    if (c.inPlace) {
      fixtures::writeFile(file, c.second);
    } else {
      fixtures::writeFile(path("new.qzv"), c.second);
      fs::rename(path("new.qzv"), file);
    }
    auto after = cache->imageFor(c.later);
    ASSERT_FALSE(after) << "sent " << after->bytes->size() << " bytes of the new file";
    EXPECT_EQ(after.error().message,
              "the firmware file changed after the batch began (its SHA-256 was " +
                  sha256(c.first) + "); nothing read from it since is sent");
    EXPECT_TRUE(cache->changed());
    EXPECT_EQ(cache->imageFor(c.later).error().message, after.error().message) << "for good";
    if (c.readFirst) {
      auto again = cache->imageFor({"S1", "CB1"});
      ASSERT_TRUE(again);
      EXPECT_EQ(again->bytes.get(), before->bytes.get()) << "what was read before still goes";
    }
    EXPECT_FALSE(onDisk(*cache));
  }

  // The same bytes written again (a new modification time) are no change;
  // a file that is gone is an error.
  const std::string file = path("same.qzv");
  fixtures::writeFile(file, plain);
  auto cache = opened(file);
  ASSERT_TRUE(cache);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
  EXPECT_TRUE(onDisk(*cache));
  EXPECT_TRUE(cache->imageFor({"S1", "CB1"}));
  EXPECT_FALSE(cache->changed());
  fs::remove(file);
  EXPECT_FALSE(cache->unchangedOnDisk());
}

TEST_F(ImageCacheTest, AFileThatFailsTheTypeTestsGivesItsErrorToEveryModel) {
  fixtures::writeFile(path("short.qzv"), "\xAB short");
  auto cache = opened(path("short.qzv"));
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->isContainer());
  EXPECT_EQ(cache->imageFor({"S1", "CB1"}).error().message, "firmware type err");
  // Now a file that passes the type tests: the verdict stands, as it was
  // read once.
  fixtures::writeFile(path("short.qzv"), "{type:pool} plain image");
  EXPECT_EQ(cache->imageFor({"S2", "CB2"}).error().message, "firmware type err");
  EXPECT_EQ(cache->imageFor({"S1", "CB1"}).error().message, "firmware type err");
}

// What opening refuses, and what a sound container gives a model it has no
// image for when the whole container is not to be sent.
TEST_F(ImageCacheTest, OpeningRefusesADamagedContainer) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: opens
  };
  const std::vector<Case> cases = {
      {"damaged container", fixtures::buildContainer({.items = kTwoModels.items, .wrongCrc = true}),
       "checksum error"},
      {"plain image", "\xAB" + std::string(4095, 'p'), ""},
      {"plain image with a container's first bytes", "\xAB\xAB\xAB\xAB" + std::string(4092, 'p'),
       ""},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::writeFile(path("fw.qzv"), c.bytes);
    auto cache = ImageCache::open(path("fw.qzv"));
    EXPECT_EQ(cache ? "" : cache.error().message, c.error);
  }
  EXPECT_EQ(ImageCache::open(path("absent.qzv")).error().message.substr(0, 5), "open ");

  fixtures::writeContainer(path("multi.qzv"), kTwoModels);
  auto cache = opened(path("multi.qzv"), {.wholeContainer = false});
  ASSERT_TRUE(cache);
  const auto none = cache->imageFor({"S8", "CB8"});
  ASSERT_FALSE(none) << none->bytes->size() << " bytes";
  EXPECT_EQ(none.error().message, "no image for S8 / CB8 in the container");
  EXPECT_TRUE(none.error().isNotFound());
  EXPECT_EQ(*cache->imageFor({"S2", "CB2"})->bytes, "two");
}

}  // namespace
}  // namespace miner
