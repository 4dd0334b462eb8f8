// Shared by the worksheet tests: written bytes split back into records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/records/RecordTestUtil.h"

namespace rowvault::sheettest {

using recordtest::Bytes;

struct TRawRecord {
  uint16_t Id;
  Bytes Body;
  bool operator==(const TRawRecord&) const = default;
};

// Fails the test on a torn record.
inline std::vector<TRawRecord> SplitRecords(const Bytes& b) {
  std::vector<TRawRecord> r;
  size_t p = 0;
  while (p < b.size()) {
    if (p + 4 > b.size()) {
      ADD_FAILURE() << "torn record header at " << p;
      break;
    }
    const uint16_t id = GetWord(b.data(), p), size = GetWord(b.data(), p + 2);
    if (p + 4 + size > b.size()) {
      ADD_FAILURE() << "torn record body at " << p;
      break;
    }
    r.push_back({id, Bytes(b.begin() + static_cast<std::ptrdiff_t>(p + 4),
                           b.begin() + static_cast<std::ptrdiff_t>(p + 4 + size))});
    p += 4 + size;
  }
  return r;
}

// Failures show records as "id:body" in hex.
inline void PrintTo(const TRawRecord& r, std::ostream* os) {
  static const char hex[] = "0123456789abcdef";
  *os << std::hex << r.Id << std::dec << ":";
  for (size_t i = 0; i < r.Body.size() && i < 48; ++i) *os << hex[r.Body[i] >> 4] << hex[r.Body[i] & 15];
  if (r.Body.size() > 48) *os << "...(" << r.Body.size() << ")";
}

// A rectangle of cells as a user writes it: 1-based first row, first column,
// last row, last column.
struct TUserRect {
  int R1, C1, R2, C2;
  bool operator==(const TUserRect&) const = default;
};
inline void PrintTo(const TUserRect& r, std::ostream* os) { *os << r.R1 << "," << r.C1 << ":" << r.R2 << "," << r.C2; }

inline std::vector<uint16_t> Ids(const std::vector<TRawRecord>& recs) {
  std::vector<uint16_t> ids;
  for (const TRawRecord& r : recs) ids.push_back(r.Id);
  return ids;
}

}  // namespace rowvault::sheettest
