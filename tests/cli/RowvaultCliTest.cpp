// The rowvault tool as a user meets it: exit statuses, messages, and output
// files that appear only when a command succeeds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/cli/CliTestUtil.h"

namespace {

namespace fs = std::filesystem;

// Covers the general behaviour of the tool and its stream commands: streams lists a compound
// document, cat prints one stream and restream writes the document anew. The tests tell usage
// errors (status 2) from failed work (status 1) and compare messages, mostly in full. For restream
// they damage the input, alias it or use a full device, then look at what became of the output.
// Tests that need the corpus sample skip themselves when it is absent.
const fs::path kCorpus = ROWVAULT_CORPUS_DIR;
const char kSample[] = "poi-12561-1.xls";  // Workbook, SummaryInformation, DocumentSummaryInformation

using namespace rowvault::clitest;
using Result = TCliResult;

class RowvaultCli : public TCliTest {
protected:
  // An empty path means that the sample is not there; callers test for that before using it.
  fs::path Sample() {
    fs::path p = kCorpus / kSample;
    if (!fs::exists(p)) return {};
    return p;
  }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would end
// only the helper, and the test would run on.
#define REQUIRE_SAMPLE()                                      \
  if (Sample().empty()) GTEST_SKIP() << "corpus file missing: " << kSample

TEST_F(RowvaultCli, HelpListsTheCommandsAndUsageErrorsExitWithTwo) {
  Result help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  // The newline and spaces around each name tie the match to its row in the command list, so a
  // mention elsewhere in the help does not count.
  for (const char* name : {"\n  streams ", "\n  cat ", "\n  restream "})
    EXPECT_NE(help.Out.find(name), std::string::npos) << name;

  Result cmdHelp = Run({"restream", "--help"});
  EXPECT_EQ(cmdHelp.Status, 0);
  // Finding the text with rfind at position 0 means that the output starts with it.
  EXPECT_EQ(cmdHelp.Out.rfind("usage: rowvault restream IN OUT\n", 0), 0u) << cmdHelp.Out;

  EXPECT_EQ(Run({}).Status, 2);
  EXPECT_EQ(Run({"no-such-command"}).Status, 2);
  Result wrong = Run({"cat", "only-one-argument"});
  EXPECT_EQ(wrong.Status, 2);
  EXPECT_NE(wrong.Err.find("usage: rowvault cat FILE STREAM"), std::string::npos) << wrong.Err;
}

TEST_F(RowvaultCli, StreamsShowsSizesAndEscapedNames) {
  REQUIRE_SAMPLE();
  Result r = Run({"streams", Sample().string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Each line is the size, a tab and the name. The control character that starts the two summary
  // names is shown as the escape \x05.
  EXPECT_EQ(r.Out, "22855\tWorkbook\n4096\t\\x05SummaryInformation\n4096\t\\x05DocumentSummaryInformation\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(RowvaultCli, CatAcceptsEscapesAndIgnoresAsciiCase) {
  REQUIRE_SAMPLE();
  // The stream is stored as "Workbook".
  Result wb = Run({"cat", Sample().string(), "WORKBOOK"});
  EXPECT_EQ(wb.Status, 0) << wb.Err;
  ASSERT_EQ(wb.Out.size(), 22855u);
  EXPECT_EQ(wb.Out.substr(0, 2), std::string("\x09\x08", 2));  // BOF record first

  for (const char* name : {"\\x05SummaryInformation", "\\u0005summaryinformation", "\\X05SummaryInformation"}) {
    Result si = Run({"cat", Sample().string(), name});
    if (std::string(name).rfind("\\X", 0) == 0) {
      // Only \x and \u are escapes; "\X05..." is a name no entry has.
      EXPECT_EQ(si.Status, 1) << name;
      // The message repeats the name as it was typed.
      EXPECT_EQ(si.Err, "rowvault: " + Sample().string() + ": no stream \"" + name + "\" (The file \"\" is invalid)\n");
      continue;
    }
    EXPECT_EQ(si.Status, 0) << name << ": " << si.Err;
    ASSERT_EQ(si.Out.size(), 4096u) << name;
    // The explicit length keeps the zero bytes; without it the string would end at the first of
    // them.
    EXPECT_EQ(si.Out.substr(0, 4), std::string("\xFE\xFF\x00\x00", 4)) << name;
  }
}

TEST_F(RowvaultCli, FailuresPrintTheEngineMessageAndExitWithOne) {
  WriteFile(Dir / "text.xls", "this is no compound document, just text of some length ........."
                              "...............................................................");
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  };
  const std::string missing = (Dir / "missing.xls").string();
  // A file that cannot be found is named by the message itself. The invalid-file message has an
  // empty name in it, so the tool puts the path in front.
  const Case cases[] = {
      {{"streams", missing}, "rowvault: No such file or directory: " + missing + "\n"},
      {{"cat", missing, "Workbook"}, "rowvault: No such file or directory: " + missing + "\n"},
      {{"streams", (Dir / "text.xls").string()}, "rowvault: " + (Dir / "text.xls").string() + ": The file \"\" is invalid\n"},
      {{"cat", (Dir / "text.xls").string(), "Workbook"},
       "rowvault: " + (Dir / "text.xls").string() + ": The file \"\" is invalid\n"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, 1) << c.Args[0];
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
  }
  // Only this check needs the sample, so the test is not skipped without it.
  if (!Sample().empty()) {
    Result r = Run({"cat", Sample().string(), "NoSuchStream"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "rowvault: " + Sample().string() + ": no stream \"NoSuchStream\" (The file \"\" is invalid)\n");
  }
}

TEST_F(RowvaultCli, RestreamRewritesTheDocument) {
  REQUIRE_SAMPLE();
  const fs::path out = Dir / "out.xls";
  Result r = Run({"restream", Sample().string(), out.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  Result again = Run({"streams", out.string()});
  EXPECT_EQ(again.Out, "22855\tWorkbook\n4096\t\\x05SummaryInformation\n4096\t\\x05DocumentSummaryInformation\n");
  // The streams listing shows only names and sizes, so the workbook stream is also compared byte
  // by byte.
  Result before = Run({"cat", Sample().string(), "Workbook"});
  Result after = Run({"cat", out.string(), "Workbook"});
  EXPECT_EQ(before.Out, after.Out);
}

TEST_F(RowvaultCli, RestreamLeavesAnExistingOutputAloneWhenTheInputFails) {
  const fs::path out = Dir / "precious.xls";
  WriteFile(out, "keep me");
  WriteFile(Dir / "text.xls", std::string(1000, 'x'));
  WriteFile(Dir / "no-workbook.xls", "");
  const std::vector<std::string> inputs = {(Dir / "missing.xls").string(), (Dir / "text.xls").string()};
  for (const std::string& in : inputs) {
    Result r = Run({"restream", in, out.string()});
    // The output exists before each run, so its content shows whether restream opened it for
    // writing before it had read the input.
    EXPECT_EQ(r.Status, 1) << in;
    EXPECT_FALSE(r.Err.empty());
    EXPECT_EQ(ReadFile(out), "keep me") << in;
  }
  // A compound document without a workbook stream fails before the output is touched too.
  const fs::path book = kCorpus / "poi-BOOK_in_capitals.xls";
  if (fs::exists(book)) {
    Result r = Run({"restream", book.string(), out.string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "rowvault: " + book.string() + ": The file \"\" is invalid\n");
    EXPECT_EQ(ReadFile(out), "keep me");
  }
}

TEST_F(RowvaultCli, RestreamRefusesToOverwriteItsInput) {
  REQUIRE_SAMPLE();
  const fs::path in = Dir / "in.xls";
  // Works on a copy, because a failure of this test would overwrite the input.
  fs::copy_file(Sample(), in);
  const std::string original = ReadFile(in);
  // The extra "." makes the two paths differ as text while naming the same file, so comparing the
  // strings alone would not notice the clash.
  Result r = Run({"restream", in.string(), (Dir / "." / "in.xls").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "Can't write to file \"" + (Dir / "." / "in.xls").string() +
                       "\". Check it is not in use by another user\n");
  EXPECT_EQ(ReadFile(in), original);
}

TEST_F(RowvaultCli, RestreamDeletesAHalfWrittenOutput) {
  REQUIRE_SAMPLE();
  // Break the chain of the summary stream after its first sector: the workbook
  // still reads, but copying the other streams into the output fails.
  std::string doc = ReadFile(Sample());
  // Reads a little-endian number. Each byte goes through uint8_t first because char may be signed,
  // and a byte such as 0xF0 would otherwise spread ones over the higher bits.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(doc[at])) | static_cast<uint32_t>(static_cast<uint8_t>(doc[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(doc[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(doc[at + 3])) << 24;
  };
  // In the compound file header, offset 76 holds the first sector of the allocation table and
  // offset 48 the first sector of the directory.
  const uint32_t fatSector = u32(76), dirSector = u32(48);
  // The header takes 512 bytes and sectors of 512 follow, so sector n starts at 512 + 512 * n.
  // Directory entries are 128 bytes long and begin with the name in UTF-16, which is why the
  // search pattern has zero bytes between its characters.
  size_t entry = 512 + 512 * size_t{dirSector};
  while (doc.compare(entry, 4, std::string("\x05\0S\0", 4)) != 0) entry += 128;  // "\x05S..."
  const uint32_t start = u32(entry + 116);
  // One table sector holds 128 links of 4 bytes. A larger start would have its link in another
  // table sector, and the write below would hit the wrong place.
  ASSERT_LT(start, 128u);
  // The link for sector s is 4 * s bytes into the table: for s = 10, that is 40.
  const size_t link = 512 + 512 * size_t{fatSector} + 4 * size_t{start};
  // The next sector is now 0x7F000000, far past the end of the file. The stream's 4096 bytes fill
  // eight sectors, so reading it has to follow this link.
  doc.replace(link, 4, std::string("\x00\x00\x00\x7F", 4));
  const fs::path in = Dir / "broken.xls", out = Dir / "out.xls";
  WriteFile(in, doc);

  // Confirms that the damage spared the workbook stream, so the failure below comes from copying
  // another stream.
  ASSERT_EQ(Run({"cat", in.string(), "Workbook"}).Out.size(), 22855u);
  Result r = Run({"restream", in.string(), out.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_FALSE(r.Err.empty());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(RowvaultCli, RestreamToAFullDeviceFailsAndKeepsTheDevice) {
  REQUIRE_SAMPLE();
  // On Linux, every write to this device fails as if the disk were full.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Result r = Run({"restream", Sample().string(), "/dev/full"});
  EXPECT_EQ(r.Status, 1);
  // Only the start of the message is compared.
  EXPECT_EQ(r.Err.rfind("Can't write to file \"/dev/full\"", 0), 0u) << r.Err;
  // Removing a half-written output must not extend to a device that was there before the run.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

}  // namespace
