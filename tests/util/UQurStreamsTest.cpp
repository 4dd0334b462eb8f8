// A file stream gathers small writes before they reach the file; whatever the
// mix of writes, seeks, reads and size queries, it must behave as the memory
// stream does.
#include "util/UQurStreams.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tests/TestScratchDir.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public TScratchDirTest {
protected:
  std::vector<uint8_t> Contents(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

TEST_F(FileStreamTest, BehavesAsAMemoryStreamUnderAnyMixOfOperations) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    const fs::path path = Dir / ("s" + std::to_string(round));
    TFileStream file(Utf8ToUtf16(path.string()), TFileMode::fmCreate);
    TMemoryStream memory;
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(rng());
    for (int op = 0; op < 400; ++op) {
      const uint32_t kind = rng() % 10;
      if (kind < 6) {
        // Mostly record-sized writes, sometimes one larger than the buffer.
        const int64_t n = kind == 0 ? static_cast<int64_t>(rng() % 200000) : static_cast<int64_t>(rng() % 40);
        const size_t from = rng() % (data.size() - static_cast<size_t>(n));
        file.Write(data.data() + from, n);
        memory.Write(data.data() + from, n);
      } else if (kind < 8) {
        // Anywhere up to a little past the end: a later write fills the gap.
        const int64_t pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(memory.Size() + 100));
        file.Seek(pos);
        memory.Seek(pos);
      } else if (kind == 8) {
        ASSERT_EQ(file.Size(), memory.Size()) << "round " << round << " op " << op;
      } else {
        std::vector<uint8_t> a(64), b(64);
        const int64_t na = file.Read(a.data(), 64);
        const int64_t nb = memory.Read(b.data(), 64);
        ASSERT_EQ(na, nb) << "round " << round << " op " << op;
        a.resize(static_cast<size_t>(na));
        b.resize(static_cast<size_t>(nb));
        ASSERT_EQ(a, b);
      }
      ASSERT_EQ(file.Position(), memory.Position());
    }
    ASSERT_EQ(file.Size(), memory.Size());
    file.Close();
    EXPECT_EQ(Contents(path), memory.Data()) << "round " << round;
  }
}

TEST_F(FileStreamTest, PendingBytesReachTheFileWithoutClose) {
  const fs::path path = Dir / "pending";
  {
    TFileStream file(Utf8ToUtf16(path.string()), TFileMode::fmCreate);
    file.Write("abc", 3);
  }
  EXPECT_EQ(Contents(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// A directory opens for reading on Linux, then fails every read: that is an
// error naming the file, never an empty file.
TEST_F(FileStreamTest, AReadErrorIsAnErrorNotTheEnd) {
  TFileStream dir(Utf8ToUtf16(Dir.string()), TFileMode::fmOpenRead);
  char buf[16];
  try {
    dir.Read(buf, sizeof buf);
    FAIL() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Can't read the file \"" + Dir.string() + "\": ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace rowvault
