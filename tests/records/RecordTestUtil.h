// Shared by the record tests: raw record bytes, record chains, a workbook
// stream inside a minimal compound document (no mini stream, so the stream is
// exactly as long as its bytes) and the capture of what a writer puts into a
// new workbook stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "records/UXlsBaseRecords.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault::recordtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
inline Bytes Word(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes Long(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
inline Bytes Fill(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}
// Header and body of one record.
inline Bytes Rec(uint16_t Id, const Bytes& Body) {
  return Concat({Word(Id), Word(static_cast<uint16_t>(Body.size())), Body});
}
inline Bytes BodyOf(const TBaseRecord& r) { return Bytes(r.Data.data(), r.Data.data() + r.DataSize()); }
inline TRecordData DataOf(const Bytes& b) { return TRecordData(b.data(), b.size()); }

// A record of id Id with one body per element: the first is the record's own,
// each further one a CONTINUE record of the chain.
template <class T = TBaseRecord>
std::unique_ptr<T> MakeChain(uint16_t Id, const std::vector<Bytes>& Bodies) {
  auto r = std::make_unique<T>(Id, DataOf(Bodies.at(0)));
  TBaseRecord* tail = r.get();
  for (size_t i = 1; i < Bodies.size(); ++i) {
    auto c = std::make_unique<TContinueRecord>(xlr_CONTINUE, DataOf(Bodies[i]));
    TContinueRecord* next = c.get();
    tail->AddContinue(std::move(c));
    tail = next;
  }
  return r;
}

// A version 3 compound document whose only stream, "Workbook", holds Stream.
// The mini stream cutoff is 0, so even a short stream lives in regular sectors
// and keeps its exact length (also when rewritten).
inline Bytes MakeDocument(const Bytes& Stream) {
  constexpr uint32_t End = 0xFFFFFFFE, Free = 0xFFFFFFFF, FatSect = 0xFFFFFFFD, None = 0xFFFFFFFF;
  const uint32_t S = static_cast<uint32_t>((Stream.size() + 511) / 512);
  uint32_t F = 1;
  while (F * 128 < F + 1 + S) ++F;
  if (F > 109) ADD_FAILURE() << "test stream too long";
  Bytes d(512 + 512 * static_cast<size_t>(F + 1 + S), 0);
  uint8_t* h = d.data();
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(sig, sig + 8, h);
  SetWord(h, 24, 0x3E);
  SetWord(h, 26, 3);
  SetWord(h, 28, 0xFFFE);
  SetWord(h, 30, 9);
  SetWord(h, 32, 6);
  SetLongWord(h, 44, F);
  SetLongWord(h, 48, F);  // directory
  SetLongWord(h, 56, 0);  // mini stream cutoff
  SetLongWord(h, 60, End);
  SetLongWord(h, 68, End);
  for (uint32_t i = 0; i < 109; ++i) SetLongWord(h, 76 + 4 * i, i < F ? i : Free);
  auto sector = [&](uint32_t n) { return h + 512 + 512 * static_cast<size_t>(n); };
  for (uint32_t i = 0; i < F * 128; ++i) {
    uint32_t v = Free;
    if (i < F) v = FatSect;
    else if (i == F) v = End;
    else if (i < F + 1 + S) v = (i + 1 < F + 1 + S) ? i + 1 : End;
    SetLongWord(sector(i / 128), 4 * (i % 128), v);
  }
  uint8_t* dir = sector(F);
  auto entry = [&](size_t id, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    uint8_t* p = dir + 128 * id;
    for (size_t k = 0; k < name.size(); ++k) SetWord(p, 2 * k, name[k]);
    SetWord(p, 64, static_cast<uint16_t>(name.empty() ? 0 : (name.size() + 1) * 2));
    p[66] = type;
    p[67] = 1;
    SetLongWord(p, 68, None);
    SetLongWord(p, 72, None);
    SetLongWord(p, 76, child);
    SetLongWord(p, 116, start);
    SetLongWord(p, 120, size);
  };
  entry(0, u"Root Entry", 5, 1, End, 0);
  entry(1, u"Workbook", 2, None, S > 0 ? F + 1 : End, static_cast<uint32_t>(Stream.size()));
  entry(2, u"", 0, None, 0, 0);
  entry(3, u"", 0, None, 0, 0);
  std::copy(Stream.begin(), Stream.end(), sector(F + 1));
  return d;
}

// The "Workbook" stream of a document, open for reading.
class TStreamReader {
public:
  explicit TStreamReader(Bytes aDocument)
      : FDocument(std::move(aDocument)), FStream(FDocument.data(), FDocument.size()), File(&FStream) {
    File.SelectStream(u"Workbook");
  }
  // The first header, read as the workbook reads it.
  TRecordHeader FirstHeader() {
    TRecordHeader h;
    ReadNextHeader(File, h);
    return h;
  }

private:
  Bytes FDocument;
  TMemoryViewStream FStream;

public:
  TOle2File File;
};

inline std::unique_ptr<TStreamReader> ReaderOf(const Bytes& Stream) {
  return std::make_unique<TStreamReader>(MakeDocument(Stream));
}

// Loads every record of the selected stream until it is used up. After the
// last record LoadRecords makes up an EOF header without reading one; that
// header is no record of the file.
inline std::vector<std::unique_ptr<TBaseRecord>> LoadStream(TOle2File& File) {
  std::vector<std::unique_ptr<TBaseRecord>> result;
  if (File.NextEof(3)) return result;
  TRecordHeader h;
  ReadNextHeader(File, h);
  for (;;) {
    const int64_t start = File.Position();
    result.push_back(LoadRecords(File, h));
    int64_t bodies = 0;
    for (const TBaseRecord* r = result.back().get(); r != nullptr; r = r->Continue())
      bodies += r->DataSize() + (r != result.back().get() ? 4 : 0);
    if (File.Position() - start == bodies) break;  // no header was read
  }
  return result;
}

inline std::vector<std::unique_ptr<TBaseRecord>> LoadAll(const Bytes& Stream) {
  auto reader = ReaderOf(Stream);
  return LoadStream(reader->File);
}

// Runs Write on a compound document prepared for writing a new "Workbook"
// stream and returns exactly the bytes it wrote, read back from the finished
// document. Source is the document the writer copies the other streams from.
inline Bytes CaptureWrite(const Bytes& Source, const std::function<void(TOle2File&)>& Write) {
  TMemoryViewStream Src(Source.data(), Source.size());
  // Declared before the document: a writer that throws leaves the document to
  // finish itself into Out when it is destroyed.
  TMemoryStream Out;
  TOle2File Ole(&Src);
  Ole.PrepareForWrite(&Out, u"Workbook", {});
  const int64_t Start = Ole.Position();
  Write(Ole);
  const int64_t Count = Ole.Position() - Start;
  Ole.Close();
  TMemoryViewStream Back(Out.Data().data(), Out.Data().size());
  TOle2File Reader(&Back);
  Reader.SelectStream(u"Workbook");
  Bytes Result(static_cast<size_t>(Count));
  if (Start > 0) Reader.SeekForward(Start);
  if (Count > 0) Reader.ReadMem(Result.data(), Count);
  return Result;
}

inline Bytes CaptureWrite(const std::function<void(TOle2File&)>& Write) {
  static const Bytes Empty = MakeDocument(Bytes());
  return CaptureWrite(Empty, Write);
}

// The engine's message of a failure, as UTF-8.
template <class F>
std::string FailureOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no failure>";
}

}  // namespace rowvault::recordtest
