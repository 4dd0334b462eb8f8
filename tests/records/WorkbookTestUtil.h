// Shared by the globals and workbook tests: the embedded empty workbook's stream
// cut into records, streams rebuilt from edited records, and the records of
// what a section writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "tests/records/RecordTestUtil.h"
#include "util/UQurStreams.h"

namespace rowvault::workbooktest {

using recordtest::Bytes;

struct TRaw {
  uint16_t Id = 0;
  Bytes Body;
  bool operator==(const TRaw&) const = default;
};
using TRaws = std::vector<TRaw>;

// Records up to the end, or up to the first zero id (the padding of a stream).
inline TRaws Split(const Bytes& b) {
  TRaws r;
  size_t p = 0;
  while (p + 4 <= b.size()) {
    const uint16_t id = GetWord(b.data(), p), size = GetWord(b.data(), p + 2);
    if (id == 0) break;
    if (p + 4 + size > b.size()) {
      ADD_FAILURE() << "torn record at " << p;
      break;
    }
    r.push_back({id, Bytes(b.begin() + static_cast<std::ptrdiff_t>(p + 4),
                           b.begin() + static_cast<std::ptrdiff_t>(p + 4 + size))});
    p += 4 + size;
  }
  return r;
}

inline Bytes Join(const TRaws& recs) {
  Bytes b;
  for (const TRaw& r : recs) {
    const Bytes one = recordtest::Rec(r.Id, r.Body);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

inline std::vector<uint16_t> Ids(const TRaws& recs) {
  std::vector<uint16_t> ids;
  for (const TRaw& r : recs) ids.push_back(r.Id);
  return ids;
}

inline size_t IndexOf(const TRaws& recs, uint16_t Id, size_t From = 0) {
  for (size_t i = From; i < recs.size(); ++i)
    if (recs[i].Id == Id) return i;
  return recs.size();
}

// The whole "Workbook" stream of a compound document.
inline Bytes StreamOf(const Bytes& Document) {
  TMemoryViewStream s(Document.data(), Document.size());
  TOle2File f(&s);
  f.SelectStream(u"Workbook");
  Bytes b(static_cast<size_t>(f.Length()));
  if (!b.empty()) f.ReadMem(b.data(), static_cast<int64_t>(b.size()));
  return b;
}

// The embedded empty workbook's records: the globals section, then the sheet.
inline const TRaws& TemplateRecords() {
  static const TRaws r = Split(StreamOf(QurEmptySheet()));
  return r;
}
inline TRaws TemplateGlobals() {
  const TRaws& all = TemplateRecords();
  return TRaws(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(IndexOf(all, 0x000A) + 1));
}
inline TRaws TemplateSheet() {
  const TRaws& all = TemplateRecords();
  return TRaws(all.begin() + static_cast<std::ptrdiff_t>(IndexOf(all, 0x000A) + 1), all.end());
}

// BOUNDSHEET body: offset, option flags, name with an 8-bit count (8-bit characters).
inline Bytes BoundSheetBody(const std::string& Name, uint16_t Options = 0, uint32_t Offset = 0) {
  Bytes b =
      recordtest::Concat({recordtest::Long(Offset), recordtest::Word(Options), {static_cast<uint8_t>(Name.size()), 0}});
  b.insert(b.end(), Name.begin(), Name.end());
  return b;
}

// A BOF body of the given substream type, BIFF8.
inline Bytes BofBody(uint16_t Type) {
  Bytes b = TemplateRecords().front().Body;
  SetWord(b.data(), 2, Type);
  return b;
}

// A compound document's "Workbook" stream loaded into a workbook.
struct TOpened {
  explicit TOpened(const Bytes& aDocument)
      : Document(aDocument), Source(Document.data(), Document.size()), Ole(&Source) {
    Ole.SelectStream(u"Workbook");
    W.LoadFromStream(Ole);
  }
  Bytes Document;
  TMemoryViewStream Source;
  TOle2File Ole;
  TWorkbook W;
};

}  // namespace rowvault::workbooktest
