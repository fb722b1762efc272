#include "app/firmware_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "recording_page.hpp"
#include "working_folder.hpp"

namespace app {
namespace {

const std::string kView = "window.miner_app.$children[0].upgradeComponent";

class FirmwareListTest : public testing_support::WorkingFolderTest {
 protected:
  static void touch(const std::string& name) { std::ofstream(name) << "firmware"; }
};

TEST_F(FirmwareListTest, OffersRegularFilesWhoseNamesHoldTheExtensionsInByteOrder) {
  for (const char* name : {"b.auth", "a.qzv", "notes.txt", "fw.qzv.bak", "UPPER.QZV", "Z.auth",
                           "q\"uo\\te.qzv", "固件 1.qzv"}) {
    touch(name);
  }
  std::filesystem::create_directory("x.qzv");
  std::filesystem::create_symlink("a.qzv", "link.qzv");

  EXPECT_EQ(firmwareFiles("."), (std::vector<std::string>{"Z.auth", "a.qzv", "b.auth", "fw.qzv.bak",
                                                          "q\"uo\\te.qzv", "固件 1.qzv"}));
  testing_support::RecordingPage page;
  refresh_firmware_list(page);
  EXPECT_EQ(
      page.expressions(),
      (std::vector<std::string>{
          kView + ".overlay = false",
          kView +
              R"(.firmware_file_list = [{"firmware_name":"Z.auth"},{"firmware_name":"a.qzv"},)"
              R"({"firmware_name":"b.auth"},{"firmware_name":"fw.qzv.bak"},)"
              R"({"firmware_name":"q\"uo\\te.qzv"},{"firmware_name":"固件 1.qzv"}];)" +
              kView + ".firmware_file_select = true",
      }));
}

TEST_F(FirmwareListTest, WithoutFirmwareAsksForItAfterTheOverlayGoesOff) {
  touch("readme.txt");
  std::filesystem::create_directory("dir.qzv");
  const std::vector<std::string> expected = {
      kView + ".overlay = false",
      kView + ".dialog_text = " + kView + ".$t('message.put_firmware');" + kView +
          ".dialogVisible = true",
  };
  testing_support::RecordingPage page;
  refresh_firmware_list(page);
  EXPECT_EQ(page.expressions(), expected);

  // A working folder that can no longer be listed reads as one without firmware.
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove("../gone");
  testing_support::RecordingPage second;
  refresh_firmware_list(second);
  EXPECT_EQ(second.expressions(), expected);
}

TEST_F(FirmwareListTest, OnlyNamesTheListCouldOfferCount) {
  touch("a.qzv");
  touch("plain.bin");
  std::filesystem::create_directory("sub");
  std::ofstream("sub/b.qzv") << "x";
  std::filesystem::create_directory("d.qzv");
  std::filesystem::create_symlink("a.qzv", "link.qzv");
  struct Case {
    std::string name;
    bool offered;
  };
  const Case cases[] = {
      {"a.qzv", true},
      {"plain.bin", false},
      {"", false},
      {".", false},
      {"..", false},
      {"sub/b.qzv", false},
      {"../a.qzv", false},
      {"d.qzv", false},
      {"link.qzv", false},
      {"missing.qzv", false},
      {std::string("a.qzv\0.txt", 10), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOfferedFirmware(c.name), c.offered) << c.name;
}

}  // namespace
}  // namespace app
