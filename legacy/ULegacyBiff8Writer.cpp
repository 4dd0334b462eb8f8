/*
 * Builds BIFF8 bytes in memory. Little-endian appenders fill a body, which the builder frames with
 * an id and a length and appends to one growing buffer. The string table takes texts through Add,
 * which returns the index a cell has to store. Write belongs after the last Add, because its
 * header holds the final counts.
 */
#include "legacy/ULegacyBiff8Writer.h"

#include <algorithm>
#include <cstddef>

namespace rowvault {

namespace {

constexpr uint16_t xlr_CONTINUE = 0x003C;
constexpr uint16_t xlr_SST = 0x00FC;

bool Compressible(const std::u16string& S) {
  return std::all_of(S.begin(), S.end(), [](char16_t c) { return c < 0x100; });
}

void PutHeader(std::vector<uint8_t>& D, uint16_t Id, size_t Len) {
  Put16(D, Id);
  Put16(D, static_cast<uint16_t>(Len));
}

}  // namespace

void Put8(std::vector<uint8_t>& B, uint8_t V) { B.push_back(V); }
void Put16(std::vector<uint8_t>& B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  Put16(B, static_cast<uint16_t>(V));
  Put16(B, static_cast<uint16_t>(V >> 16));
}

void PutUnicodeChars(std::vector<uint8_t>& B, const std::u16string& S) {
  const bool Narrow = Compressible(S);
  Put8(B, Narrow ? 0 : 1);
  for (char16_t c : S) {
    if (Narrow) Put8(B, static_cast<uint8_t>(c));
    else Put16(B, c);
  }
}

void PutUnicodeString(std::vector<uint8_t>& B, const std::u16string& S, bool Cch16) {
  if (Cch16) Put16(B, static_cast<uint16_t>(S.size()));
  else Put8(B, static_cast<uint8_t>(S.size()));
  PutUnicodeChars(B, S);
}

void TBiff8Builder::Record(uint16_t Id, const std::vector<uint8_t>& Body) {
  size_t At = 0;
  // The loop runs once even for an empty body, so a record such as EOF still gets its header. A
  // body of 10000 bytes gives records of 8224 and 1776.
  do {
    const size_t n = std::min(MaxBody, Body.size() - At);
    PutHeader(FData, At == 0 ? Id : xlr_CONTINUE, n);
    FData.insert(FData.end(), Body.begin() + static_cast<std::ptrdiff_t>(At), Body.begin() + static_cast<std::ptrdiff_t>(At + n));
    At += n;
  } while (At < Body.size());
}

// Overwrites four bytes that are already in the buffer, so Pos + 3 must lie inside it.
void TBiff8Builder::Patch32(size_t Pos, uint32_t Value) {
  for (int i = 0; i < 4; ++i) FData[Pos + i] = static_cast<uint8_t>(Value >> (8 * i));
}

uint32_t TLegacySST::Add(const std::u16string& S, const std::vector<TLegacyRun>& Runs) {
  // Counts uses, repeats included; the table's header holds this beside the number of stored
  // entries.
  ++FTotal;
  if (Runs.empty()) {
    // The size is taken before the push below, so it is the index the new entry will get.
    auto [it, added] = FPlain.try_emplace(S, static_cast<uint32_t>(FEntries.size()));
    if (added) FEntries.push_back({S, {}});
    return it->second;
  }
  // Texts with runs skip the lookup and get a new entry, so a plain cell cannot pick up their
  // formatting.
  FEntries.push_back({S, Runs});
  return static_cast<uint32_t>(FEntries.size() - 1);
}

void TLegacySST::Write(TBiff8Builder& Out) const {
  // Records are cut by hand: a string's header never splits, and characters
  // split at a character with the flags byte repeated in the next record.
  std::vector<uint8_t> Body;
  bool First = true;
  auto Flush = [&]() {
    Out.Record(First ? xlr_SST : xlr_CONTINUE, Body);
    First = false;
    Body.clear();
  };
  Put32(Body, FTotal);
  Put32(Body, static_cast<uint32_t>(FEntries.size()));
  for (const TEntry& e : FEntries) {
    const bool Narrow = Compressible(e.Text);
    const size_t Head = 3 + (e.Runs.empty() ? 0 : 2);
    // The first character is counted with the header, so both land in the same record.
    if (Body.size() + Head + (e.Text.empty() ? 0 : (Narrow ? 1 : 2)) > TBiff8Builder::MaxBody) Flush();
    Put16(Body, static_cast<uint16_t>(e.Text.size()));
    Put8(Body, static_cast<uint8_t>((Narrow ? 0 : 1) | (e.Runs.empty() ? 0 : 8)));
    if (!e.Runs.empty()) Put16(Body, static_cast<uint16_t>(e.Runs.size()));
    for (char16_t c : e.Text) {
      if (Body.size() + (Narrow ? 1 : 2) > TBiff8Builder::MaxBody) {
        Flush();
        Put8(Body, Narrow ? 0 : 1);
      }
      if (Narrow) Put8(Body, static_cast<uint8_t>(c));
      else Put16(Body, c);
    }
    for (const TLegacyRun& r : e.Runs) {
      // A run's four bytes stay together, and no flags byte is repeated before runs.
      if (Body.size() + 4 > TBiff8Builder::MaxBody) Flush();
      Put16(Body, r.FirstChar);
      Put16(Body, r.Font);
    }
  }
  Flush();
}

}  // namespace rowvault
