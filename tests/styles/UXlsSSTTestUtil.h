// Shared by the string and string-table tests: record chains built in memory,
// capture of what a writer puts into a workbook stream, and an SST decoder that
// is independent of the engine's reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UXlsBaseRecords.h"
#include "tests/records/RecordTestUtil.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault::testutil {

using Bytes = std::vector<uint8_t>;

using recordtest::Concat;
using recordtest::Long;
using recordtest::MakeChain;
using recordtest::Word;

inline Bytes Latin(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Utf16(const std::u16string& s) {
  Bytes r;
  for (char16_t c : s) {
    r.push_back(static_cast<uint8_t>(c));
    r.push_back(static_cast<uint8_t>(c >> 8));
  }
  return r;
}

// Exactly the bytes Write puts into a new "Workbook" stream of the empty workbook.
inline Bytes CaptureWrite(const std::function<void(TOle2File&)>& Write) {
  return recordtest::CaptureWrite(QurEmptySheet(), Write);
}

struct TRawRecord {
  uint16_t Id;
  Bytes Body;
  size_t Pos;  // of the header in the byte block
};

// Splits a byte block into records; fails the test on a torn record.
inline std::vector<TRawRecord> SplitRecords(const Bytes& b) {
  std::vector<TRawRecord> r;
  size_t p = 0;
  while (p < b.size()) {
    if (p + 4 > b.size()) {
      ADD_FAILURE() << "torn record header at " << p;
      break;
    }
    uint16_t id = GetWord(b.data(), p), size = GetWord(b.data(), p + 2);
    if (p + 4 + size > b.size()) {
      ADD_FAILURE() << "torn record body at " << p;
      break;
    }
    r.push_back({id, Bytes(b.begin() + static_cast<std::ptrdiff_t>(p + 4),
                           b.begin() + static_cast<std::ptrdiff_t>(p + 4 + size)),
                 p});
    p += 4 + size;
  }
  return r;
}

struct TDecodedString {
  std::u16string Text;
  uint8_t Flags = 0;  // as in the string's own header
  Bytes Runs;
  Bytes FarEast;
  size_t Record = 0;     // index of the record where the string starts
  size_t RecordPos = 0;  // offset from that record's header
  bool operator==(const TDecodedString&) const = default;
};

// Decodes the strings of SST (records[0]) and its CONTINUE records, following
// the BIFF8 continuation rules on its own.
inline std::vector<TDecodedString> DecodeSST(const std::vector<TRawRecord>& recs, uint32_t& cstTotal,
                                             uint32_t& cstUnique) {
  std::vector<TDecodedString> out;
  if (recs.empty() || recs[0].Id != 0x00FC || recs[0].Body.size() < 8) {
    ADD_FAILURE() << "no SST record";
    return out;
  }
  cstTotal = GetLongWord(recs[0].Body.data(), 0);
  cstUnique = GetLongWord(recs[0].Body.data(), 4);
  size_t ri = 0, pos = 8;
  bool bad = false;
  auto next = [&]() {
    ++ri;
    pos = 0;
    if (ri >= recs.size() || recs[ri].Id != 0x003C) {
      bad = true;
      return false;
    }
    return true;
  };
  auto byte = [&]() -> uint8_t {
    while (!bad && pos >= recs[ri].Body.size())
      if (!next()) return 0;
    return bad ? 0 : recs[ri].Body[pos++];
  };
  for (uint32_t i = 0; i < cstUnique && !bad; ++i) {
    while (pos >= recs[ri].Body.size())
      if (!next()) break;
    if (bad) break;
    TDecodedString s;
    s.Record = ri;
    s.RecordPos = pos + 4;
    uint16_t count = byte();
    count |= static_cast<uint16_t>(byte() << 8);
    s.Flags = byte();
    bool wide = s.Flags & 1;
    uint16_t runs = 0;
    uint32_t fe = 0;
    if (s.Flags & 8) {
      runs = byte();
      runs |= static_cast<uint16_t>(byte() << 8);
    }
    if (s.Flags & 4)
      for (int k = 0; k < 4; ++k) fe |= static_cast<uint32_t>(byte()) << (8 * k);
    for (uint16_t c = 0; c < count && !bad; ++c) {
      if (pos >= recs[ri].Body.size()) {
        if (!next()) break;
        wide = (recs[ri].Body.at(0) & 1) != 0;
        pos = 1;
      }
      if (wide) {
        if (pos + 2 > recs[ri].Body.size()) {
          ADD_FAILURE() << "character split across records";
          bad = true;
          break;
        }
        s.Text.push_back(static_cast<char16_t>(GetWord(recs[ri].Body.data(), pos)));
        pos += 2;
      } else {
        s.Text.push_back(recs[ri].Body[pos++]);
      }
    }
    for (uint32_t k = 0; k < 4u * runs && !bad; ++k) {
      size_t before = ri;
      s.Runs.push_back(byte());
      if (ri != before && k % 4 != 0) ADD_FAILURE() << "a run split across records";
    }
    for (uint32_t k = 0; k < fe && !bad; ++k) s.FarEast.push_back(byte());
    if (!bad) out.push_back(std::move(s));
  }
  if (bad) ADD_FAILURE() << "SST chain ends inside a string";
  return out;
}

}  // namespace rowvault::testutil
