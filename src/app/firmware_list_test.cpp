#include "app/firmware_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "recording_view.hpp"
#include "working_folder.hpp"

namespace app {
namespace {

class FirmwareListTest : public testing_support::WorkingFolderTest {
 protected:
  static void touch(const std::string& name) { std::ofstream(name) << "firmware"; }
};

TEST_F(FirmwareListTest, OffersRegularFilesWhoseNamesHoldTheExtensionsInByteOrder) {
  for (const char* name : {"b.auth", "a.qzv", "notes.txt", "fw.qzv.bak", "UPPER.QZV", "Z.auth",
                           "q\"uo\\te.qzv", "固件 1.qzv", "Mixed.Auth", "fw.qz"}) {
    touch(name);
  }
  std::filesystem::create_directory("x.qzv");
  std::filesystem::create_symlink("a.qzv", "link.qzv");

  // The suffix in any letter case: a file named on Windows may be "FW.QZV".
  EXPECT_EQ(firmwareFiles("."),
            (std::vector<std::string>{"Mixed.Auth", "UPPER.QZV", "Z.auth", "a.qzv", "b.auth",
                                      "fw.qzv.bak", "q\"uo\\te.qzv", "固件 1.qzv"}));
  testing_support::RecordingView view;
  refresh_firmware_list(view);
  EXPECT_EQ(view.calls(),
            (std::vector<std::string>{
                "lowerOverlay()",
                "offerFirmware(Mixed.Auth|UPPER.QZV|Z.auth|a.qzv|b.auth|fw.qzv.bak|q\"uo\\te.qzv|"
                "固件 1.qzv)",
            }));
}

TEST_F(FirmwareListTest, WithoutFirmwareAsksForItAfterTheOverlayGoesOff) {
  touch("readme.txt");
  std::filesystem::create_directory("dir.qzv");
  const std::vector<std::string> expected = {"lowerOverlay()", "askForFirmware()"};
  testing_support::RecordingView view;
  refresh_firmware_list(view);
  EXPECT_EQ(view.calls(), expected);

  // A working folder that can no longer be listed reads as one without firmware.
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove("../gone");
  testing_support::RecordingView second;
  refresh_firmware_list(second);
  EXPECT_EQ(second.calls(), expected);
}

TEST_F(FirmwareListTest, OnlyNamesTheListCouldOfferCount) {
  touch("a.qzv");
  touch("FW.QZV");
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
      {"FW.QZV", true},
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
