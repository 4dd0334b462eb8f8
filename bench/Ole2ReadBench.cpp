// Reading a large workbook stream record by record, as the loader does, next to
// copying the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "util/XlsMessages.h"

using namespace rowvault;

namespace {

using Bytes = std::vector<uint8_t>;

// A minimal document: header, an 8-sector "Workbook", the FAT, the directory.
Bytes SeedDocument() {
  // The header takes the first 512 bytes and sector s starts at 512 + 512 * s, so sectors 0 to 7
  // hold the stream, 8 the FAT and 9 the directory, 5632 bytes in all.
  Bytes d(512 + 10 * 512, 0);
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(d.data(), sig, 8);
  SetWord(d.data(), 24, 0x3E);
  SetWord(d.data(), 26, 3);
  SetWord(d.data(), 28, 0xFFFE);
  SetWord(d.data(), 30, 9);
  SetWord(d.data(), 32, 6);
  SetLongWord(d.data(), 44, 1);
  SetLongWord(d.data(), 48, 9);
  // Streams shorter than this cutoff would live in the mini stream. The seed's "Workbook" is
  // exactly 4096 bytes, so it stays in ordinary sectors and the document needs no mini FAT.
  SetLongWord(d.data(), 56, 4096);
  SetLongWord(d.data(), 60, TOle2Header::ENDOFCHAIN);
  SetLongWord(d.data(), 68, TOle2Header::ENDOFCHAIN);
  // The 109 FAT sector slots (436 bytes) start out as free. The next line fills the first with
  // sector 8, matching the count of 1 at offset 44.
  std::memset(d.data() + 76, 0xFF, 436);
  SetLongWord(d.data(), 76, 8);
  uint8_t* fat = d.data() + 512 + 8 * 512;
  std::memset(fat, 0xFF, 512);
  // Each entry names the sector that follows it, so the stream runs 0, 1, 2 up to 7, where the
  // next line ends the chain.
  for (uint32_t s = 0; s < 7; ++s) SetLongWord(fat, 4 * s, s + 1);
  SetLongWord(fat, 4 * 7, TOle2Header::ENDOFCHAIN);
  SetLongWord(fat, 4 * 8, TOle2Header::FATSECT);
  SetLongWord(fat, 4 * 9, TOle2Header::ENDOFCHAIN);
  uint8_t* dir = d.data() + 512 + 9 * 512;
  auto entry = [&](size_t i, const char16_t* name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    uint8_t* e = dir + 128 * i;
    size_t n = std::char_traits<char16_t>::length(name);
    for (size_t k = 0; k < n; ++k) SetWord(e, 2 * k, name[k]);
    // The length is in bytes and counts the closing zero: "Workbook" gives 2 * 9 = 18, and an
    // unused entry gives 0.
    SetWord(e, 64, static_cast<uint16_t>(n ? 2 * (n + 1) : 0));
    e[66] = type;
    e[67] = DECOLOR_BLACK;
    SetLongWord(e, 68, 0xFFFFFFFF);
    SetLongWord(e, 72, 0xFFFFFFFF);
    SetLongWord(e, 76, child);
    SetLongWord(e, 116, start);
    SetLongWord(e, 120, size);
  };
  entry(0, u"Root Entry", STGTY_ROOT, 1, TOle2Header::ENDOFCHAIN, 0);
  entry(1, u"Workbook", STGTY_STREAM, 0xFFFFFFFF, 0, 4096);
  // A directory sector holds four 128-byte entries, so two empty ones fill it up.
  entry(2, u"", 0, 0xFFFFFFFF, 0, 0);
  entry(3, u"", 0, 0xFFFFFFFF, 0, 0);
  return d;
}

// Records with bodies of 20 to 400 bytes, about MB megabytes in all.
Bytes Records(size_t MB) {
  Bytes r;
  r.reserve(MB << 20);
  uint32_t x = 1;
  while (r.size() < (MB << 20)) {
    // The fixed start value and the wrapping 32-bit product give the same records on every run.
    x = x * 1103515245u + 12345u;
    // The remainder is 0 to 380. The first x is 1103527590, whose upper half 16838 leaves 74, so
    // the first body has 94 bytes.
    uint16_t len = static_cast<uint16_t>(20 + (x >> 16) % 381);
    uint8_t h[4];
    SetWord(h, 0, static_cast<uint16_t>(x));
    SetWord(h, 2, len);
    r.insert(r.end(), h, h + 4);
    r.resize(r.size() + len, static_cast<uint8_t>(x >> 8));
  }
  return r;
}

struct TFixture {
  Bytes Workbook;
  Bytes Document;
};

const TFixture& Fixture(size_t MB) {
  // Map nodes don't move, so references handed out earlier stay valid when another size is added.
  static std::map<size_t, TFixture> cache;
  auto it = cache.find(MB);
  if (it != cache.end()) return it->second;
  TFixture f;
  f.Workbook = Records(MB);
  Bytes seed = SeedDocument();
  TMemoryViewStream in(seed.data(), seed.size());
  TMemoryStream out;
  TOle2File w(&in);
  w.PrepareForWrite(&out, u"Workbook", {});
  w.WriteMem(f.Workbook.data(), static_cast<int64_t>(f.Workbook.size()));
  w.Close();
  // The bytes are taken only after Close, when the writer has finished with out.
  f.Document = out.TakeData();
  return cache.emplace(MB, std::move(f)).first->second;
}

void BM_ReadRecords(benchmark::State& state) {
  const TFixture& f = Fixture(static_cast<size_t>(state.range(0)));
  // A length is a 16-bit word, at most 65535, so any body fits without a check.
  Bytes body(65536);
  for (auto _ : state) {
    // The stream and reader are made anew in each pass, so opening the document and selecting the
    // stream count in the time.
    TMemoryViewStream s(f.Document.data(), f.Document.size());
    TOle2File r(&s);
    r.SelectStream(u"Workbook");
    uint8_t h[4];
    while (!r.NextEof(3)) {
      r.ReadMem(h, 4);
      r.ReadMem(body.data(), GetWord(h, 2));
    }
    benchmark::DoNotOptimize(body.data());
  }
  // This counts the record bytes, not the larger document around them, so the rate compares
  // directly with the memcpy benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.Workbook.size()));
}

void BM_MemcpyWhole(benchmark::State& state) {
  const TFixture& f = Fixture(static_cast<size_t>(state.range(0)));
  Bytes dst(f.Workbook.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), f.Workbook.data(), f.Workbook.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.Workbook.size()));
}

void BM_MemcpyRecords(benchmark::State& state) {
  const TFixture& f = Fixture(static_cast<size_t>(state.range(0)));
  Bytes body(65536);
  for (auto _ : state) {
    const uint8_t* p = f.Workbook.data();
    const uint8_t* end = p + f.Workbook.size();
    uint8_t h[4];
    // A header needs 4 bytes. Records appends only whole records, so p lands exactly on end.
    while (end - p > 3) {
      std::memcpy(h, p, 4);
      p += 4;
      uint16_t len = GetWord(h, 2);
      std::memcpy(body.data(), p, len);
      p += len;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.Workbook.size()));
}

}  // namespace

// The argument is the size in megabytes. Fixture runs before the timed loop, so building the data
// isn't measured.
BENCHMARK(BM_ReadRecords)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyWhole)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRecords)->Arg(32)->Unit(benchmark::kMillisecond);
