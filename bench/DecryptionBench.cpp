// Throughput of encrypted workbooks: the decryption layer over a record stream
// read as the loader reads it (a header, then a body), for each scheme, next
// to copying the same bytes; and whole workbooks opened and saved encrypted
// next to plain ones.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "crypto/UXlsFilePass.h"
#include "crypto/UXlsRecordCrypt.h"
#include "util/UQurStreams.h"
#include "util/UQurVariant.h"

using namespace rowvault;

namespace {

using Bytes = std::vector<uint8_t>;

// 16 MB of records of 20 to 200 bytes, as cells and strings make them.
const Bytes& RecordStream() {
  static const Bytes s = [] {
    Bytes b;
    b.reserve(16u << 20);
    for (uint32_t i = 0; b.size() < (16u << 20); ++i) {
      const uint16_t size = static_cast<uint16_t>(20 + (i * 37) % 180);
      const uint8_t h[4] = {0x03, 0x02, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
      b.insert(b.end(), h, h + 4);
      for (uint16_t k = 0; k < size; ++k) b.push_back(static_cast<uint8_t>(i + k));
    }
    return b;
  }();
  return s;
}

void BM_Layer(benchmark::State& state, TXlsEncryptionKind kind) {
  const Bytes& src = RecordStream();
  TXlsEncryptionScheme scheme;
  scheme.Kind = kind;
  Bytes body;
  TXlsRecordCrypt layer(NewFilePass(scheme, u"password", body), false);
  Bytes out(src.size());
  for (auto _ : state) {
    layer.Start(0);
    size_t at = 0;
    while (at + 4 <= src.size()) {
      std::memcpy(out.data() + at, src.data() + at, 4);
      layer.Process(out.data() + at, static_cast<int64_t>(at), 4);
      const size_t n = src[at + 2] | (src[at + 3] << 8);
      std::memcpy(out.data() + at + 4, src.data() + at + 4, n);
      layer.Process(out.data() + at + 4, static_cast<int64_t>(at + 4), n);
      at += 4 + n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK_CAPTURE(BM_Layer, xor, TXlsEncryptionKind::Xor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Layer, rc4, TXlsEncryptionKind::Rc4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Layer, rc4_cryptoapi, TXlsEncryptionKind::Rc4CryptoApi)->Unit(benchmark::kMillisecond);

void BM_CopyOnly(benchmark::State& state) {
  const Bytes& src = RecordStream();
  Bytes out(src.size());
  for (auto _ : state) {
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);

// A workbook of 200,000 numbers and texts, plain or encrypted.
const Bytes& Workbook(bool Encrypted) {
  static const Bytes plain = [] {
    TXLSAdapter a;
    TXLSFile f(&a, true);
    f.Connect();
    f.NewFile(1);
    for (int32_t r = 1; r <= 50000; ++r)
      for (int32_t c = 1; c <= 4; ++c)
        f.SetCellValue(r, c, c % 2 ? TVariant(r * 1.25 + c) : TVariant(u"text " + std::u16string(1, u'a' + r % 26)));
    TMemoryStream out;
    f.SaveAsXls(u"", &out);
    return out.TakeData();
  }();
  static const Bytes encrypted = [] {
    TXLSAdapter a;
    TXLSFile f(&a, true);
    f.Connect();
    TMemoryViewStream in(plain.data(), plain.size());
    f.LoadFromStream(in);
    f.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, u"password");
    TMemoryStream out;
    f.SaveAsXls(u"", &out);
    return out.TakeData();
  }();
  return Encrypted ? encrypted : plain;
}

void BM_OpenWorkbook(benchmark::State& state, bool Encrypted) {
  const Bytes& doc = Workbook(Encrypted);
  TXLSAdapter a;
  for (auto _ : state) {
    TXLSFile f(&a, true);
    f.Connect();
    if (Encrypted) f.SetOpenPassword(u"password");
    TMemoryViewStream in(doc.data(), doc.size());
    f.LoadFromStream(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK_CAPTURE(BM_OpenWorkbook, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenWorkbook, rc4_cryptoapi, true)->Unit(benchmark::kMillisecond);

void BM_SaveWorkbook(benchmark::State& state, bool Encrypted) {
  const Bytes& doc = Workbook(false);
  TXLSAdapter a;
  TXLSFile f(&a, true);
  f.Connect();
  TMemoryViewStream in(doc.data(), doc.size());
  f.LoadFromStream(in);
  if (Encrypted) f.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, u"password");
  for (auto _ : state) {
    TMemoryStream out;
    f.SaveAsXls(u"", &out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK_CAPTURE(BM_SaveWorkbook, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveWorkbook, rc4_cryptoapi, true)->Unit(benchmark::kMillisecond);

}  // namespace
