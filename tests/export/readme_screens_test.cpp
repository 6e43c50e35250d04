// The README's pictures in doc/screens are the program's pictures as it is
// now: made again, they come out the same.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/pictures.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The script draws a fresh set into a folder named after the process id. The two folders are then
// compared both ways: a fresh file must match its committed twin, and a committed file must still
// be made.
TEST(ReadmeScreens, AreWhatTheProgramShowsNow) {
  const fs::path committed = fs::path(SOURCE_DIR) / "doc" / "screens";
  const fs::path made = fs::temp_directory_path() / ("bmdinfo_screens_" + std::to_string(getpid()));
  // A folder left by an earlier process with the same id would mix its files into the fresh set
  // and the counts.
  fs::remove_all(made);
  const std::string command =
      std::string(SOURCE_DIR) + "/scripts/make-screens.sh " + made.string() + " " + BMDINFO_PATH;
  const int raw = std::system(command.c_str());
  // Fatal, because a failed script may leave the folder missing or half filled, and
  // directory_iterator throws on a missing one.
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;

  const char* again = "; run `make screens` and commit doc/screens";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(made)) {
    ++files;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(committed / name)) << "doc/screens/" << name << " is missing" << again;
    if (entry.path().extension() == ".png") {
      // Compared as pictures, whatever the compression.
      const auto now = support::read_png(entry.path());
      const auto before = support::read_png(committed / name);
      // Two pictures without any pixels would compare equal below.
      ASSERT_GT(now.width, 0);
      EXPECT_TRUE(now.width == before.width && now.height == before.height && now.rgb == before.rgb)
          << "doc/screens/" << name << " is not what the program shows now" << again;
    } else {
      EXPECT_TRUE(read_all(entry.path()) == read_all(committed / name))
          << "doc/screens/" << name << " is not what the program shows now" << again;
    }
  }
  // An empty folder would pass the loop with nothing compared. The number has to change with the
  // set of screens the script makes.
  EXPECT_EQ(files, 6);
  int committed_files = 0;
  for (const auto& entry : fs::directory_iterator(committed)) {
    ++committed_files;
    EXPECT_TRUE(fs::exists(made / entry.path().filename()))
        << "doc/screens/" << entry.path().filename().string() << " is no longer made" << again;
  }
  EXPECT_EQ(committed_files, files);
  fs::remove_all(made);
}

}  // namespace
