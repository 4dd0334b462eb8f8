// rowvault edit's picture commands: pictures from files of each kind, at their
// own size or between two corners, given back by rowvault pictures; deleting
// them; files that are no pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/CliTestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace rowvault::clitest;

class EditPictureCommand : public TCliTest {
protected:
  fs::path Out() const { return Dir / "out.xls"; }
  // The lines of rowvault pictures for out.xls, the files in Dir/pics.
  std::string Pictures() {
    fs::remove_all(Dir / "pics");
    TCliResult r = Run({"pictures", Out().string(), (Dir / "pics").string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return r.Out;
  }
};

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG header that says 130 x 34 pixels; the engine stores any bytes after it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(130) + Be32(34) + "rest";

TEST_F(EditPictureCommand, PicturesComeBackAtTheirPlace) {
  WriteFile(Dir / "a.png", kPng);
  WriteFile(Dir / "b.bmp", std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0\x02\0\0\0\x01\0\0\0", 12) +
                               std::string(30, '\x07'));
  TCliResult e = Run({"edit", "--new", Out().string()},
                     "picture B2 " + (Dir / "a.png").string() + "\npicture d10 \"" + (Dir / "b.bmp").string() +
                         "\" F20\n");
  ASSERT_EQ(e.Status, 0) << e.Err;
  // 130 pixels from B2 in columns of 64 reach D; 34 in rows of 17 reach row 3.
  EXPECT_EQ(Pictures(),
            "sheet1-1-B2.png\tSheet1\tB2\tD3\t0,0,29,255\n"
            "sheet1-2-D10.bmp\tSheet1\tD10\tF20\t0,0,1023,255\n");
  EXPECT_EQ(ReadFile(Dir / "pics" / "sheet1-1-B2.png"), kPng);
  EXPECT_EQ(ReadFile(Dir / "pics" / "sheet1-2-D10.bmp").substr(14), ReadFile(Dir / "b.bmp").substr(14));

  ASSERT_EQ(Run({"edit", Out().string(), Out().string()}, "delete-picture 1\n").Status, 0);
  EXPECT_EQ(Pictures(), "sheet1-1-D10.bmp\tSheet1\tD10\tF20\t0,0,1023,255\n");

  // A file name with blanks, quoted, with and without the second corner.
  fs::create_directories(Dir / "with blank");
  WriteFile(Dir / "with blank" / "c.png", kPng);
  const std::string quoted = "\"" + (Dir / "with blank" / "c.png").string() + "\"";
  ASSERT_EQ(Run({"edit", Out().string(), Out().string()}, "picture A1 " + quoted + "\npicture A5 " + quoted + " B6\n")
                .Status,
            0);
  EXPECT_EQ(Pictures().substr(Pictures().find("sheet1-2")),
            "sheet1-2-A1.png\tSheet1\tA1\tC2\t0,0,29,255\nsheet1-3-A5.png\tSheet1\tA5\tB6\t0,0,1023,255\n");
}

TEST_F(EditPictureCommand, BadPicturesAndNumbersAreRefused) {
  WriteFile(Dir / "a.gif", "GIF89a....");
  WriteFile(Dir / "a.png", kPng);
  WriteFile(Dir / "nosize.wmf", std::string("\x01\0\x09\0", 4) + std::string(14, '\0'));
  const struct {
    std::string script, message;
  } cases[] = {
      {"picture A1 " + (Dir / "a.gif").string(), "is not a PNG, JPEG, BMP, WMF or EMF file"},
      {"picture A1 " + (Dir / "missing.png").string(), "missing.png"},
      {"picture A1 " + (Dir / "nosize.wmf").string(), "does not say its size: give the second corner"},
      {"picture C3 " + (Dir / "a.png").string() + " B2", "the second corner must lie below and right of the first"},
      {"picture A1 " + (Dir / "a.png").string() + " B2 C3", "usage: picture A1 FILE [B10]"},
      {"picture A1", "usage: picture A1 FILE [B10]"},
      {"delete-picture 1", "there is no picture 1 on this sheet (it has 0)"},
      {"delete-picture 0", "not a picture number (from 1): \"0\""},
      {"picture A1 " + Dir.string(), Dir.string() + ": is a directory, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TCliResult r = Run({"edit", "--new", Out().string()}, c.script + "\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("line 1: "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(Out()));
  }
  // A picture without a size of its own placed between two corners is fine.
  EXPECT_EQ(Run({"edit", "--new", Out().string()}, "picture A1 " + (Dir / "nosize.wmf").string() + " B2\n").Status, 0);
}

}  // namespace
