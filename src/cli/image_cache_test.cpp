#include "cli/image_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "container_writer.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

class ImageCacheTest : public ::testing::Test {
 protected:
  ImageCacheTest() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("norvyn-cli-images-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~ImageCacheTest() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// Many uploads of one model at once share one read of its image; models the
// container lacks share one read of the whole file. A file changed after its
// reads is not read again, not even for a model seen for the first time.
TEST_F(ImageCacheTest, EachDistinctImageIsReadOnceAndShared) {
  const std::string file = path("multi.qzv");
  fixtures::writeContainer(file, {.items = {{.board = "CB1", .miner = "S1", .image = "one"},
                                            {.board = "CB2", .miner = "S2", .image = "two"}}});
  const auto firstSize = fs::file_size(file);
  ImageCache cache(file);
  const miner::mtype models[] = {{"S1", "CB1"}, {"S2", "CB2"}, {"S8", "CB8"}, {"S9", "CB9"}};
  std::vector<Result<FirmwareImage>> got(16);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = cache.imageFor(models[i % 4]); });
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i]) << i << ": " << got[i].error().message;
    EXPECT_EQ(got[i]->bytes.get(), got[i % 4]->bytes.get()) << "one buffer per image, " << i;
  }
  EXPECT_EQ(*got[0]->bytes, "one");
  EXPECT_FALSE(got[0]->wholeFile);
  EXPECT_EQ(*got[1]->bytes, "two");
  EXPECT_TRUE(got[2]->wholeFile);
  EXPECT_EQ(got[2]->bytes->size(), firstSize);
  EXPECT_EQ(got[2]->bytes.get(), got[3]->bytes.get()) << "the whole file is held once";

  fixtures::writeContainer(file, {.items = {{.board = "CB1", .miner = "S1", .image = "ONE, new"},
                                            {.board = "CB7", .miner = "S7", .image = "seven"}}});
  auto again = cache.imageFor(models[0]);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes.get(), got[0]->bytes.get());
  auto unseen = cache.imageFor({"S6", "CB6"});
  ASSERT_TRUE(unseen);
  EXPECT_EQ(unseen->bytes.get(), got[2]->bytes.get()) << "the whole file, as first read";
}

TEST_F(ImageCacheTest, AFileThatFailsTheTypeTestsGivesItsErrorToEveryModel) {
  fixtures::writeFile(path("short.qzv"), "\xAB short");
  ImageCache cache(path("short.qzv"));
  EXPECT_EQ(cache.imageFor({"S1", "CB1"}).error().message, "firmware type err");
  // Now a file that passes the type tests: the verdict stands, as it was
  // read once.
  fixtures::writeFile(path("short.qzv"), "{type:pool} plain image");
  EXPECT_EQ(cache.imageFor({"S2", "CB2"}).error().message, "firmware type err");
  EXPECT_EQ(cache.imageFor({"S1", "CB1"}).error().message, "firmware type err");
}

}  // namespace
}  // namespace cli
