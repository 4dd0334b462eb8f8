// rowvault pictures as a user meets it: the pictures of a workbook as files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestUtil.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using namespace clitest;

// The tests run rowvault pictures on a corpus workbook with one picture of each of four kinds,
// then check the printed table, the leading bytes of each file written and the number of files in
// the folder. Failures give status 1 with a message, a missing argument gives 2.
class PicturesCommand : public TCliTest {};

const std::string Corpus = ROWVAULT_CORPUS_DIR;

TEST_F(PicturesCommand, WritesEachPictureAsAFileOfItsKind) {
  const std::string file = Corpus + "/poi-SimpleWithImages.xls";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus";
  const fs::path out = Dir / "out" / "pictures";  // made with its parents
  const TCliResult r = Run({"pictures", file, out.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A file name is made of the sheet number, the picture's number on that sheet, both from 1, and
  // its top left cell; a JPEG ends in .jpg.
  EXPECT_EQ(r.Out,
            "sheet1-1-A1.jpg\tSheet1\tA1\tD11\t0,0,0,90\n"
            "sheet1-2-E2.png\tSheet1\tE2\tJ19\t704,60,384,226\n"
            "sheet1-3-B21.wmf\tSheet1\tB21\tD32\t0,90,848,196\n"
            "sheet1-4-F25.emf\tSheet1\tF25\tI33\t176,181,688,181\n");
  // The leading bytes prove that the content fits the ending. The last entry needs its explicit
  // length: it holds zero bytes, and without the length it would shrink to one byte.
  const struct {
    const char* name;
    std::string magic;
  } files[] = {{"sheet1-1-A1.jpg", "\xFF\xD8\xFF"},
               {"sheet1-2-E2.png", "\x89PNG"},
               {"sheet1-3-B21.wmf", "\xD7\xCD\xC6\x9A"},
               {"sheet1-4-F25.emf", std::string("\x01\x00\x00\x00", 4)}};
  for (const auto& f : files) {
    const std::string data = ReadFile(out / f.name);
    EXPECT_EQ(data.substr(0, f.magic.size()), f.magic) << f.name;
  }
  // Nothing but the pictures is left there.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4);
}

TEST_F(PicturesCommand, FailuresAndWrongArguments) {
  EXPECT_EQ(Run({"pictures", "only-one"}).Status, 2);
  const TCliResult help = Run({"pictures", "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("OUTDIR"), std::string::npos);
  const TCliResult missing = Run({"pictures", (Dir / "none.xls").string(), (Dir / "o").string()});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_FALSE(missing.Err.empty());
  // The message is searched for and not compared whole, so text around it is accepted. Without the
  // corpus file this check is left out.
  const std::string damaged = Corpus + "/poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4977868385681408.xls";
  if (fs::exists(damaged)) {
    const TCliResult r = Run({"pictures", damaged, (Dir / "o").string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("Error reading Excel records. File invalid"), std::string::npos) << r.Err;
  }
}

// A damaged picture is named by its file, sheet, number and kind: the
// catalogue's metafile message says WMF for an EMF as well.
TEST_F(PicturesCommand, ADamagedPictureIsNamed) {
  const std::string file = Corpus + "/poi-SimpleWithImages.xls";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus";
  std::string doc = ReadFile(file);
  const size_t emf = doc.find(std::string("\x40\x3D\x1A\xF0", 4));  // the EMF's record in the picture store
  ASSERT_NE(emf, std::string::npos);
  // Its compressed bytes, after the record header, the picture's id and the metafile header.
  for (size_t k = emf + 8 + 16 + 34 + 4; k < emf + 8 + 16 + 34 + 20; ++k) doc[k] = static_cast<char>(~doc[k]);
  const std::string damaged = (Dir / "damaged.xls").string();
  WriteFile(damaged, doc);
  const TCliResult r = Run({"pictures", damaged, (Dir / "o").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("rowvault: " + damaged + ": sheet 1, picture 4 (an EMF metafile): Wmf file is invalid"),
            std::string::npos)
      << r.Err;
}

}  // namespace
}  // namespace rowvault
