// The BIFF8 stream that an older workbook is upgraded into: records appended
// one after another, long bodies continued in CONTINUE records, and the shared
// string table that the older formats' in-cell strings are gathered into.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace rowvault {

// A formatting run of a rich string: from character FirstChar on, font Font.
struct TLegacyRun {
  uint16_t FirstChar = 0;
  uint16_t Font = 0;
};

class TBiff8Builder {
public:
  static constexpr size_t MaxBody = 8224;

  // Bodies longer than MaxBody go on in CONTINUE records.
  void Record(uint16_t Id, const std::vector<uint8_t>& Body);
  void Append(const TBiff8Builder& Other) { FData.insert(FData.end(), Other.FData.begin(), Other.FData.end()); }
  size_t Size() const { return FData.size(); }
  void Patch32(size_t Pos, uint32_t Value);
  std::vector<uint8_t>& Data() { return FData; }

private:
  std::vector<uint8_t> FData;
};

// Appenders of the pieces BIFF8 bodies are made of.
void Put8(std::vector<uint8_t>& B, uint8_t V);
void Put16(std::vector<uint8_t>& B, uint16_t V);
void Put32(std::vector<uint8_t>& B, uint32_t V);
// A string with a 1-byte (Cch16 false) or 2-byte character count, a flags byte,
// and the characters: one byte each when every one fits, else two.
void PutUnicodeString(std::vector<uint8_t>& B, const std::u16string& S, bool Cch16);
// The flags byte and the characters, without a count.
void PutUnicodeChars(std::vector<uint8_t>& B, const std::u16string& S);

// The shared strings: each distinct text (with its runs) once, in order of first use.
class TLegacySST {
public:
  uint32_t Add(const std::u16string& S, const std::vector<TLegacyRun>& Runs = {});
  // SST, its CONTINUE records, split where BIFF8 allows.
  void Write(TBiff8Builder& Out) const;

private:
  struct TEntry {
    std::u16string Text;
    std::vector<TLegacyRun> Runs;
  };
  std::vector<TEntry> FEntries;
  std::unordered_map<std::u16string, uint32_t> FPlain;  // strings without runs
  uint32_t FTotal = 0;
};

}  // namespace rowvault
