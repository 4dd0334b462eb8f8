/*
 * Checks how a workbook's reference tables load, shift, read back as text and save. Small helpers
 * assemble little-endian record bodies by hand, Chain turns them into record objects with their
 * CONTINUE records, and TReferences receives them in file order: a SUPBOOK first, then its
 * EXTERNNAME records, then the EXTERNSHEET entries that point at SUPBOOKs by index. Capture then
 * saves the result into a workbook stream, so that whole byte sequences and TotalSize can be
 * compared. Failures are compared by exact message text through Fails. The last test repeats the
 * round trip over a folder of real files and is skipped where that folder does not exist.
 */
#include "records/UXlsReferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "tests/records/RecordTestUtil.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns an outcome into a string, so one EXPECT_EQ covers both success and failure. Only the
// library's Exception is caught; anything else, such as std::out_of_range from FakeGlobals,
// escapes to the test framework and fails the test there.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
// Low byte first, as the records store their words: 0x0401 becomes 01 04.
Bytes W(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// A BIFF8 string with a 16-bit count, 8-bit characters.
Bytes Str16(const std::string& s) {
  Bytes r = Cat({W(static_cast<uint16_t>(s.size())), {0}});
  r.insert(r.end(), s.begin(), s.end());
  return r;
}
// The size field has 16 bits, so a body above 65535 bytes would wrap here. Larger tables have to
// go through Split before they become records.
Bytes Header(uint16_t id, size_t size) { return Cat({W(id), W(static_cast<uint16_t>(size))}); }
Bytes Rec(uint16_t id, const Bytes& body) { return Cat({Header(id, body.size()), body}); }

// A record of class T whose first body is its own and each further one a CONTINUE.
template <class T = TBaseRecord>
std::unique_ptr<T> Chain(uint16_t id, const std::vector<Bytes>& bodies) {
  // The first body must exist: at(0) throws on an empty list, which makes the plain bodies[0]
  // beside it valid.
  auto r = std::make_unique<T>(id, TRecordData(bodies.at(0).data(), bodies[0].size()));
  TBaseRecord* tail = r.get();
  for (size_t i = 1; i < bodies.size(); ++i) {
    auto c = std::make_unique<TContinueRecord>(xlr_CONTINUE, TRecordData(bodies[i].data(), bodies[i].size()));
    // The raw pointer is taken before the move, because c is empty afterwards. Each CONTINUE is
    // hung on the one before it and not on the head record, so three bodies give head -> first ->
    // second.
    TContinueRecord* next = c.get();
    tail->AddContinue(std::move(c));
    tail = next;
  }
  return r;
}

// What Write puts into a new workbook stream.
Bytes Capture(const std::function<void(TOle2File&)>& Write) {
  const Bytes& tpl = QurEmptySheet();
  return recordtest::CaptureWrite(tpl, Write);
}

struct FakeGlobals {
  std::vector<std::u16string> Sheets;
  std::vector<std::u16string> Names;
  std::u16string GetSheetName(int32_t i) const {
    // A negative index becomes a huge size_t and takes the "?" branch as well, so this lookup does
    // not throw. NameText differs: at() throws for a bad index.
    return static_cast<size_t>(i) < Sheets.size() ? Sheets[static_cast<size_t>(i)] : u"?";
  }
  int32_t NameCount() const { return static_cast<int32_t>(Names.size()); }
  std::u16string NameText(int32_t i) const { return Names.at(static_cast<size_t>(i)); }
};

// Four bytes: the sheet count, then the word 0x0401 where an external book would have its path.
// The tests expect a SUPBOOK of this form to be taken as the workbook itself; the add-in bodies
// below have 0x3A01 in the same place.
Bytes LocalSupBookBody(uint16_t sheets) { return Cat({W(sheets), W(0x0401)}); }
// Sheet count, encoded path, then one string per sheet. The count comes from the list and so
// agrees with the strings; a test that needs a mismatch has to overwrite the first word
// afterwards.
Bytes ExternSupBookBody(const std::string& path, const std::vector<std::string>& sheets) {
  Bytes b = Cat({W(static_cast<uint16_t>(sheets.size())), Str16(path)});
  for (const std::string& s : sheets) b = Cat({b, Str16(s)});
  return b;
}
// EXTERNNAME: options, two reserved words, the name, a #REF! formula.
Bytes ExternNameBody(const std::u16string& name, bool wide) {
  // The name's length is a single byte, followed by a flag byte that is 1 for 16-bit characters.
  // With the three words in front, the name starts at offset 8, which is also the shortest body
  // the record accepts.
  Bytes b = Cat({W(0), W(0), W(0), {static_cast<uint8_t>(name.size()), static_cast<uint8_t>(wide ? 1 : 0)}});
  for (char16_t c : name) {
    b.push_back(static_cast<uint8_t>(c));
    // With wide false the high byte is dropped, so characters above 0xFF need wide set to survive.
    if (wide) b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return Cat({b, W(2), {0x1C, 0x17}});
}
// Lays out a count word and then six bytes per entry, so n entries take 2 + 6 * n bytes: three
// entries give 20. No limit on the record size is applied here.
Bytes ExternSheetBody(const std::vector<TExternRef>& refs) {
  Bytes b = W(static_cast<uint16_t>(refs.size()));
  for (const TExternRef& r : refs) {
    for (uint16_t v : {r.SupBookRecord, r.FirstSheet, r.LastSheet}) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return b;
}

// Split into bodies of at most 8224 bytes, as a file would hold it.
std::vector<Bytes> Split(const Bytes& b) {
  std::vector<Bytes> parts;
  // The parts.empty() condition lets an empty input through once, so the result has at least one
  // body, as Chain requires. The cut ignores entry borders: a table body has 8222 bytes after the
  // count, which is 1370 entries and 2 bytes of the next, so a longer table reaches the reader
  // with an entry split over two records.
  for (size_t p = 0; p < b.size() || parts.empty(); p += 8224) {
    parts.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(p),
                       b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), p + 8224)));
  }
  return parts;
}

// Appends to the entries already in refs. The record is destroyed on return, so what later lookups
// see is what AddExternRef took out of it.
void LoadExternSheet(TReferences& refs, const std::vector<TExternRef>& entries) {
  auto es = Chain<TExternSheetRecord>(xlr_EXTERNSHEET, Split(ExternSheetBody(entries)));
  refs.AddExternRef(*es);
}

// "C:\dir\book.xls" as an encoded path.
const std::string kBookPath = "\x01\x01" "Cdir\x03" "book.xls";

// --- Loading and saving ------------------------------------------------------

TEST(References, LoadedRecordsSaveBackByteForByte) {
  // Three SUPBOOKs of different kinds: this workbook, an external book with two names, and an
  // add-in with one.
  const Bytes local = LocalSupBookBody(3);
  const Bytes ext = ExternSupBookBody(kBookPath, {"Jan", "Feb"});
  const Bytes name1 = ExternNameBody(u"Rate", false);
  // The first letter, U+0436, does not fit in eight bits, so this name has to be stored wide.
  const Bytes name2 = ExternNameBody(u"\u0436Tax", true);
  const Bytes addin = Cat({W(1), W(0x3A01)});
  const Bytes name3 = ExternNameBody(u"EOMONTH", false);
  const std::vector<TExternRef> entries = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {2, 0xFFFE, 0xFFFE}};

  TReferences refs;
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {local}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ext}));
  // AddExternName takes no book index: a name belongs to the SUPBOOK added last. Both names here
  // go to book 1 and EOMONTH goes to book 2, so changing the order of these calls would change the
  // owners.
  refs.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {name1}));
  refs.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {name2}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {addin}));
  refs.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {name3}));
  LoadExternSheet(refs, entries);

  EXPECT_EQ(refs.LocalSupBook(), 0);
  EXPECT_TRUE(refs.SupBooks().SupBook(2)->IsAddIn());
  // Saving interleaves each SUPBOOK with its own names and puts the EXTERNSHEET table after all of
  // them.
  const Bytes expected = Cat({Rec(xlr_SUPBOOK, local), Rec(xlr_SUPBOOK, ext), Rec(xlr_EXTERNNAME, name1),
                              Rec(xlr_EXTERNNAME, name2), Rec(xlr_SUPBOOK, addin), Rec(xlr_EXTERNNAME, name3),
                              Rec(xlr_EXTERNSHEET, ExternSheetBody(entries))});
  const Bytes written = Capture([&](TOle2File& f) { refs.SaveToStream(f); });
  EXPECT_EQ(written, expected);
  EXPECT_EQ(refs.TotalSize(), static_cast<int64_t>(written.size()));

  // A copy of a SUPBOOK carries its names.
  std::unique_ptr<TBaseRecord> copy = refs.SupBooks().SupBook(1)->CopyTo();
  EXPECT_EQ(Capture([&](TOle2File& f) { copy->SaveToStream(f); }),
            Cat({Rec(xlr_SUPBOOK, ext), Rec(xlr_EXTERNNAME, name1), Rec(xlr_EXTERNNAME, name2)}));
  // Each of the three records adds a 4-byte header to its body. The bodies are 32, 16 and 20
  // bytes, so TotalSizeNoHeaders is 68 and TotalSize is 80.
  EXPECT_EQ(copy->TotalSize(), static_cast<int64_t>(4 + ext.size() + 4 + name1.size() + 4 + name2.size()));
  EXPECT_EQ(copy->TotalSizeNoHeaders(), static_cast<int64_t>(ext.size() + name1.size() + name2.size()));

  // After Clear no local SUPBOOK is known, shown by -1, and an empty table writes no record at all
  // instead of an EXTERNSHEET with count 0.
  refs.Clear();
  EXPECT_EQ(refs.LocalSupBook(), -1);
  EXPECT_EQ(refs.TotalSize(), 0);
  EXPECT_TRUE(Capture([&](TOle2File& f) { refs.SaveToStream(f); }).empty());
}

TEST(References, ExternSheetEntriesAreReadAcrossContinueRecords) {
  // Three entries whose second is cut in the middle by a CONTINUE.
  const Bytes all = ExternSheetBody({{0, 1, 1}, {0, 2, 3}, {0, 4, 4}});
  // Eleven bytes are the count (2), the first entry (6) and 3 bytes of the second. The cut
  // therefore falls inside the FirstSheet word itself, so a reader that only joins whole words
  // would get it wrong.
  const Bytes first(all.begin(), all.begin() + 11), rest(all.begin() + 11, all.end());
  TReferences refs;
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(5)}));
  refs.AddExternRef(*Chain<TExternSheetRecord>(xlr_EXTERNSHEET, {first, rest}));
  ASSERT_EQ(refs.ExternRefs().Count(), 3u);
  EXPECT_EQ(refs.ExternRefs()[1].FirstSheet, 2);
  EXPECT_EQ(refs.ExternRefs()[1].LastSheet, 3);
  EXPECT_EQ(refs.GetSheet(2), 4);

  // A count beyond the data fails and adds nothing.
  Bytes damaged = ExternSheetBody({{0, 7, 7}});
  // The count now says two while the body holds one entry. The first entry is readable, yet it
  // must not stay in the table when the second one fails, hence the unchanged count of 3 below.
  damaged[0] = 2;
  EXPECT_EQ(Fails([&] { refs.AddExternRef(*Chain<TExternSheetRecord>(xlr_EXTERNSHEET, {damaged})); }),
            "Error reading record");
  EXPECT_EQ(refs.ExternRefs().Count(), 3u);
}

// Entries N; every record written is checked against the layout.
TEST(References, ExternSheetTableIsSplitIntoContinueRecordsOf1370Entries) {
  // The sizes lie on both sides of each split: 1370 entries fill one record, 2740 fill two, and
  // 65535 is the most the count word can hold. Zero entries load nothing and must write nothing.
  for (size_t n : {0u, 1u, 1369u, 1370u, 1371u, 2740u, 2741u, 65535u}) {
    SCOPED_TRACE(n);
    std::vector<TExternRef> entries(n);
    // The three fields vary at different rates, so a skipped, repeated or swapped entry shows up
    // in the comparison. No SUPBOOK is added: loading and saving the table do not require the
    // indexes to resolve.
    for (size_t i = 0; i < n; ++i) entries[i] = {static_cast<uint16_t>(i % 3), static_cast<uint16_t>(i), static_cast<uint16_t>(i >> 3)};
    TReferences refs;
    if (n > 0) LoadExternSheet(refs, entries);
    const Bytes out = Capture([&](TOle2File& f) { refs.SaveToStream(f); });
    ASSERT_EQ(refs.TotalSize(), static_cast<int64_t>(out.size()));
    if (n == 0) continue;
    // Walk the records: EXTERNSHEET first, then CONTINUE records.
    size_t p = 0, entry = 0, records = 0;
    while (p < out.size()) {
      const uint16_t id = GetWord(out.data(), p), size = GetWord(out.data(), p + 2);
      size_t q = p + 4;
      if (records == 0) {
        EXPECT_EQ(id, xlr_EXTERNSHEET);
        EXPECT_EQ(GetWord(out.data(), q), n);
        // The count word is present in the first record only; a CONTINUE starts directly with an
        // entry.
        q += 2;
      } else {
        EXPECT_EQ(id, xlr_CONTINUE);
      }
      // Body bytes from q to the end of the record, in entries of six bytes. A saved record has to
      // end on an entry border, unlike the bodies that Split feeds in.
      const size_t inRecord = (p + 4 + size - q) / 6;
      EXPECT_EQ(inRecord, std::min<size_t>(n - entry, 1370));
      for (size_t k = 0; k < inRecord; ++k, q += 6, ++entry) {
        ASSERT_EQ(GetWord(out.data(), q), entries[entry].SupBookRecord);
        ASSERT_EQ(GetWord(out.data(), q + 2), entries[entry].FirstSheet);
        ASSERT_EQ(GetWord(out.data(), q + 4), entries[entry].LastSheet);
      }
      p += 4 + size;
      ++records;
    }
    EXPECT_EQ(entry, n);
    // This is 6 * n bytes of entries divided by 8220 per record, rounded up: 1370 gives 1 + 8219 /
    // 8220 = 1, 1371 gives 1 + 8225 / 8220 = 2, and 2741 gives 3.
    EXPECT_EQ(records, 1 + (6 * n - 1) / 8220);
    if (n == 1371) {
      // 4 + 8222 for the full EXTERNSHEET and 4 + 6 for the CONTINUE with the last entry. The
      // second header therefore starts at 8226, with its size word two bytes further on.
      EXPECT_EQ(out.size(), 8236u);
      EXPECT_EQ(GetWord(out.data(), 2), 8222);
      EXPECT_EQ(GetWord(out.data(), 8226 + 2), 6);
    }
  }
}

TEST(References, TableDoesNotGrowPastItsSixteenBitCount) {
  TReferences refs;
  // One entry from AddSheet and 65534 loaded ones fill the table to exactly 65535.
  refs.AddSheet(1, 0, 0);
  LoadExternSheet(refs, std::vector<TExternRef>(65534));
  // A full table still answers for a sheet it already holds, because entry 0 is reused. Only a
  // sheet that needs a new entry hits the limit, and the refused calls below leave the count as it
  // was.
  EXPECT_EQ(refs.SetSheet(0), 0);
  EXPECT_EQ(Fails([&] { refs.SetSheet(1); }), "Too many entries for this kind of record (65536 out of a maximum of 65535)");
  EXPECT_EQ(Fails([&] { LoadExternSheet(refs, {{0, 1, 1}}); }),
            "Too many entries for this kind of record (65536 out of a maximum of 65535)");
  EXPECT_EQ(refs.ExternRefs().Count(), 65535u);
}

// The shortest accepted bodies are 4 bytes for SUPBOOK, 2 for EXTERNSHEET and 8 for EXTERNNAME.
// The checks run in the constructors, and the message carries the id the record was built with, so
// EXTERNNAME2 reports 0x223.
TEST(References, RecordsRefuseBodiesTooShortForTheirFields) {
  struct Case {
    const char* What;
    std::function<void()> Make;
    const char* Message;
  };
  const Case cases[] = {
      {"SUPBOOK of 3 bytes", [] { TSupBookRecord(xlr_SUPBOOK, TRecordData(3)); }, "Record with ID 0x1AE is invalid"},
      {"EXTERNSHEET of 1 byte", [] { TExternSheetRecord(xlr_EXTERNSHEET, TRecordData(1)); },
       "Record with ID 0x17 is invalid"},
      {"EXTERNNAME of 7 bytes", [] { TExternNameRecord(xlr_EXTERNNAME, TRecordData(7)); },
       "Record with ID 0x23 is invalid"},
      {"EXTERNNAME whose name runs past the body",
       [] {
         Bytes b = ExternNameBody(u"Abc", true);
         // Three wide characters need 6 bytes after the 8 in front of the name. Five are left, so
         // the last character is cut in half although the fixed fields are complete.
         b.resize(8 + 5);
         TExternNameRecord(xlr_EXTERNNAME2, TRecordData(b.data(), b.size()));
       },
       "Record with ID 0x223 is invalid"},
      {"EXTERNNAME with an empty name", [] { TExternNameRecord(xlr_EXTERNNAME, TRecordData(8)); }, "<no error>"},
      {"SUPBOOK of 4 bytes", [] { TSupBookRecord(xlr_SUPBOOK, TRecordData(4)); }, "<no error>"},
      {"EXTERNSHEET without entries", [] { TExternSheetRecord(xlr_EXTERNSHEET, TRecordData(2)); }, "<no error>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fails(c.Make), c.Message) << c.What;
}

// --- Sheet lookups -----------------------------------------------------------

TEST(References, AddSheetCreatesTheLocalSupBookOnceAndReusesEntries) {
  TReferences refs;
  EXPECT_EQ(refs.TotalSize(), 0);
  // The arguments are the workbook's sheet count and the first and last sheet; the result is the
  // index of the entry. The count matters only when this call has to create the local SUPBOOK.
  EXPECT_EQ(refs.AddSheet(3, 1, 1), 0);
  EXPECT_EQ(refs.AddSheet(7, 1, 1), 0);  // the SUPBOOK exists: its sheet count stays 3
  EXPECT_EQ(refs.AddSheet(3, 0, 2), 1);
  EXPECT_EQ(refs.SetSheet(1), 0);
  // No entry covers just sheet 2, as the range 0 to 2 does not match a single sheet, so a third
  // entry is appended.
  EXPECT_EQ(refs.SetSheet(2), 2);
  EXPECT_EQ(refs.GetSheet(0), 1);
  EXPECT_EQ(refs.GetSheet(1), -1);  // a range
  EXPECT_EQ(refs.GetSheet(2), 2);
  const Bytes out = Capture([&](TOle2File& f) { refs.SaveToStream(f); });
  EXPECT_EQ(out, Cat({Rec(xlr_SUPBOOK, LocalSupBookBody(3)),
                      Rec(xlr_EXTERNSHEET, ExternSheetBody({{0, 1, 1}, {0, 0, 2}, {0, 2, 2}}))}));
  EXPECT_EQ(refs.TotalSize(), static_cast<int64_t>(out.size()));

  EXPECT_EQ(Fails([&] { refs.GetSheet(3); }), "The index \"3\" of the property \"Sheet Reference\" is not in the range 0-2");
  EXPECT_EQ(Fails([&] { refs.GetSheet(-1); }), "The index \"-1\" of the property \"Sheet Reference\" is not in the range 0-2");
}

TEST(References, LookupsOnlyMatchEntriesOfTheLocalSupBook) {
  TReferences refs;
  // The external book comes first, which gives the local SUPBOOK index 1. Code that took index 0
  // for this workbook would fail the lookups below.
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody(kBookPath, {"Jan", "Feb"})}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(4)}));
  LoadExternSheet(refs, {{0, 2, 2}, {1, 3, 3}});
  EXPECT_EQ(refs.LocalSupBook(), 1);
  EXPECT_EQ(refs.GetSheet(0), -1);
  EXPECT_EQ(refs.GetSheet(1), 3);
  EXPECT_EQ(refs.SetSheet(2), 2);  // entry 0 is sheet 2 of the other workbook
  EXPECT_EQ(refs.SetSheet(3), 1);
  // AddSheet finds the entry that SetSheet(2) has just appended, so both share the same entries.
  EXPECT_EQ(refs.AddSheet(4, 2, 2), 2);
}

// --- Sheet insertion and deletion --------------------------------------------

TEST(References, DeletingAndInsertingSheetsShiftsOnlyLocalEntries) {
  // Before is the first sheet affected and a negative Count deletes. Expected pairs up by position
  // with the entries in start, since shifting neither removes nor reorders entries.
  struct Case {
    int32_t Before, Count;
    std::vector<TExternRef> Expected;  // for the entries below
    uint16_t SheetCount;
  };
  // Single sheets at, above and below the change, two ranges, two entries of the external book 1,
  // and one with 0xFFFE. The external entries and the 0xFFFE one must come out unchanged in each
  // case, while a deleted sheet becomes 0xFFFF. Each end of a range moves by itself: deleting
  // sheet 2 turns 2 to 4 into 0xFFFF to 3.
  const std::vector<TExternRef> start = {{0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 1, 1},     {0, 0, 4},
                                         {0, 2, 4}, {1, 2, 2}, {1, 3, 3}, {0, 0xFFFE, 0xFFFE}};
  const Case cases[] = {
      // Deleting sheet 2 of five.
      {2, -1,
       {{0, 0xFFFF, 0xFFFF}, {0, 2, 2}, {0, 3, 3}, {0, 1, 1}, {0, 0, 3}, {0, 0xFFFF, 3}, {1, 2, 2}, {1, 3, 3},
        {0, 0xFFFE, 0xFFFE}},
       4},
      // Deleting sheets 1 and 2.
      {1, -2,
       {{0, 0xFFFF, 0xFFFF}, {0, 1, 1}, {0, 2, 2}, {0, 0xFFFF, 0xFFFF}, {0, 0, 2}, {0, 0xFFFF, 2}, {1, 2, 2},
        {1, 3, 3}, {0, 0xFFFE, 0xFFFE}},
       3},
      // Inserting two sheets before sheet 2.
      {2, 2,
       {{0, 4, 4}, {0, 5, 5}, {0, 6, 6}, {0, 1, 1}, {0, 0, 6}, {0, 4, 6}, {1, 2, 2}, {1, 3, 3}, {0, 0xFFFE, 0xFFFE}},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Before << " " << c.Count);
    TReferences refs;
    refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(5)}));
    refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody(kBookPath, {"a", "b", "c", "d"})}));
    LoadExternSheet(refs, start);
    // Entry 1 is found here under its old sheet number, before anything shifts. The lookup is
    // repeated after the shift with the new number (2, 1 or 5 in the three cases), so an answer
    // remembered from before would be caught.
    const int32_t refToSheet3 = refs.SetSheet(3);
    refs.InsertSheets(c.Before, c.Count);
    ASSERT_EQ(refs.ExternRefs().Count(), c.Expected.size());
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(refs.ExternRefs()[i].SupBookRecord, c.Expected[i].SupBookRecord) << i;
      EXPECT_EQ(refs.ExternRefs()[i].FirstSheet, c.Expected[i].FirstSheet) << i;
      EXPECT_EQ(refs.ExternRefs()[i].LastSheet, c.Expected[i].LastSheet) << i;
    }
    EXPECT_EQ(refs.SupBooks().SupBook(0)->SheetCount(), c.SheetCount);
    // Lookups follow the shifted entries.
    const int32_t moved = refs.GetSheet(refToSheet3);
    EXPECT_EQ(refs.SetSheet(moved), refToSheet3);
    // SetSheet found the shifted entry; a failed match would have appended one more.
    EXPECT_EQ(refs.ExternRefs().Count(), c.Expected.size());
  }
}

TEST(References, ShiftingBeyondTheSheetLimitFails) {
  TReferences refs;
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(3)}));
  // 64999 + 2 = 65001 goes over the limit of 65000. The harmless entry stands first on purpose:
  // shifting entry by entry and failing at the second would leave it at 3 instead of 1.
  LoadExternSheet(refs, {{0, 1, 1}, {0, 64999, 64999}});
  EXPECT_EQ(Fails([&] { refs.InsertSheets(0, 2); }), "Too many entries for this kind of record (65001 out of a maximum of 65000)");
  // Refused, it changed nothing: neither the entry before nor the count.
  EXPECT_EQ(refs.ExternRefs()[0].FirstSheet, 1);
  EXPECT_EQ(refs.SupBooks().SupBook(0)->SheetCount(), 3);
  // A count stored too small stops at 0 when sheets go, rather than refusing
  // after the sheets went.
  TReferences small;
  small.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(1)}));
  LoadExternSheet(small, {{0, 4, 4}});
  // Deletes sheets 1 to 3, so the entry for sheet 4 moves to 1 while the count of 1 would fall to
  // -2 and is held at 0.
  small.InsertSheets(1, -3);
  EXPECT_EQ(small.SupBooks().SupBook(0)->SheetCount(), 0);
  EXPECT_EQ(small.ExternRefs()[0].FirstSheet, 1);

  TReferences counts;
  // There are no entries here, so the refusal comes from the SUPBOOK's own sheet count: 64999 + 2.
  counts.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(64999)}));
  EXPECT_EQ(Fails([&] { counts.InsertSheets(0, 2); }), "Too many entries for this kind of record (65001 out of a maximum of 65000)");
  EXPECT_EQ(Fails([] {
              // An external SUPBOOK refuses a change of its sheet count, because its sheets belong
              // to another workbook.
              const Bytes body = ExternSupBookBody("x", {});
              TSupBookRecord ext(xlr_SUPBOOK, TRecordData(body.data(), body.size()));
              ext.InsertSheets(1);
            }),
            "Error reading Excel records. File invalid");

  // Without a SUPBOOK for this workbook nothing shifts and nothing fails.
  TReferences none;
  none.InsertSheets(0, 3);
  EXPECT_EQ(none.TotalSize(), 0);
}

// --- Texts of references ------------------------------------------------------

TEST(References, SheetPartOfAReference) {
  FakeGlobals g{{u"Data", u"Jan", u"Sheet3"}, {}};
  TReferences refs;
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(3)}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody(kBookPath, {"Jan", "Feb"})}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody("\x01\x01" "Dx.xls", {"S"})}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody("plain.xls", {"P"})}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody("o'k.xls", {"Bob's"})}));
  // The position in this list is the reference number used in the cases below. Entry 8 points at
  // SUPBOOK 9, which does not exist, and is left out of the cases because it throws instead of
  // giving text.
  LoadExternSheet(refs, {{0, 0, 0},
                         {0, 1, 2},
                         {1, 0, 1},
                         {1, 1, 1},
                         {1, 0xFFFE, 0xFFFE},
                         {2, 0, 0},
                         {3, 0, 0},
                         {0, 0xFFFF, 0xFFFF},
                         {9, 0, 0},
                         {0, 1, 0xFFFF},
                         {0, 5, 5},
                         {4, 0, 0}});
  // The whole prefix is quoted even for a plain name like Data. For another workbook the brackets
  // go around the file name, after the folder. Reference 10 asks for sheet 5 of a SUPBOOK that
  // counts three; the fake globals would have answered "?", so that text must not appear.
  const std::pair<int32_t, std::u16string> cases[] = {
      {0, u"'Data'!"},
      {1, u"'Jan:Sheet3'!"},
      {2, u"'C:\\dir\\[book.xls]Jan:Feb'!"},
      {3, u"'C:\\dir\\[book.xls]Feb'!"},
      {4, u"'C:\\dir\\book.xls'!"},  // the workbook itself: no brackets
      {5, u"'D:\\[x.xls]S'!"},
      {6, u"'[plain.xls]P'!"},
      {7, u"#REF!"},  // a deleted sheet: not a reference to the formula's own sheet
      {9, u"#REF!"},  // a range ending on a deleted sheet
      {10, u"#REF!"},  // past the workbook's sheets
      {11, u"'[o''k.xls]Bob''s'!"},  // a quote inside is doubled
  };
  for (const auto& [ref, text] : cases) EXPECT_EQ(refs.GetSheetName(ref, g), text) << ref;
  // The reported index is the missing SUPBOOK's number, 9, and not the reference number 8. A
  // reference number past the table, as in the next check, gets a different message.
  EXPECT_EQ(Fails([&] { refs.GetSheetName(8, g); }), "The index \"9\" of the property \"idx\" is not in the range 0-4");
  EXPECT_EQ(Fails([&] { refs.GetSheetName(12, g); }),
            "The index \"12\" of the property \"Sheet Reference\" is not in the range 0-11");
}

TEST(References, BookNamesDecodePathCodes) {
  const std::pair<std::string, std::u16string> cases[] = {
      {kBookPath, u"C:\\dir\\book.xls"},
      {"\x01\x01@srv\x03share\x03" "f.xls", u"\\\\srv\\share\\f.xls"},  // 0x40: a network path
      {"\x01\x02" "top.xls", u"\\top.xls"},
      {"\x01\x04\x04up.xls", u"..\\..\\up.xls"},
      {"\x01\x05\x12" "http://srv/folder/f.xls", u"http://srv/folder/f.xls"},  // a whole volume
      {"\x01\x06" "start.xls", u"start.xls"},  // the start-up folder
      {"\x01" "a\x01", u"a"},                 // no control character is kept
      {"MTX\x03" "DATA", u"MTX\\DATA"},      // codes in a path without its mark
      {"\x02", u""},  // this workbook
      {"", u""},
      {"book.xls", u"book.xls"},
  };
  for (const auto& [path, name] : cases) {
    const Bytes body = ExternSupBookBody(path, {});
    TSupBookRecord sb(xlr_SUPBOOK, TRecordData(body.data(), body.size()));
    EXPECT_EQ(sb.BookName(), name);
  }
  const Bytes addinBody = Cat({W(1), W(0x3A01)});
  TSupBookRecord addin(xlr_SUPBOOK, TRecordData(addinBody.data(), addinBody.size()));
  EXPECT_EQ(addin.BookName(), u"");
  // The add-in SUPBOOK counts one sheet but holds no strings, so asking for sheet 0 gives an empty
  // name instead of a read error.
  EXPECT_EQ(addin.ExternSheetName(0), u"");
}

TEST(References, SupBookStringsAreReadAcrossContinueRecords) {
  // "Second" starts 8-bit in the SUPBOOK and goes on 16-bit in a CONTINUE.
  Bytes body = Cat({W(2), Str16("book.xls"), Str16("First"), W(6), {0}, {'S', 'e'}});
  Bytes cont = {1, 'c', 0, 'o', 0, 'n', 0, 'd', 0};
  TReferences refs;
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {body, cont}));
  LoadExternSheet(refs, {{0, 0, 1}});
  FakeGlobals g;
  EXPECT_EQ(refs.GetSheetName(0, g), u"'[book.xls]First:Second'!");
  const Bytes out = Capture([&](TOle2File& f) { refs.SaveToStream(f); });
  // The records are written with the same cut they were loaded with, flag byte included, and are
  // not joined again.
  EXPECT_EQ(out, Cat({Rec(xlr_SUPBOOK, body), Rec(xlr_CONTINUE, cont), Rec(xlr_EXTERNSHEET, ExternSheetBody({{0, 0, 1}}))}));
  EXPECT_EQ(refs.TotalSize(), static_cast<int64_t>(out.size()));

  // A SUPBOOK that names more sheets than it holds fails cleanly.
  const Bytes shortBody = ExternSupBookBody("b", {"One"});
  TSupBookRecord damaged(xlr_SUPBOOK, TRecordData(shortBody.data(), shortBody.size()));
  // The count is raised after construction, so it now promises three sheets with one string
  // present. Names are read on request: sheet 0 still works, and sheet 2 passes the count but runs
  // out of data.
  SetWord(damaged.Data.data(), 0, 3);
  EXPECT_EQ(damaged.ExternSheetName(0), u"One");
  EXPECT_EQ(Fails([&] { damaged.ExternSheetName(2); }), "Error reading record");
}

TEST(References, NamesOfThisWorkbookAndOfExternalBooks) {
  FakeGlobals g{{u"S1"}, {u"Total", u"Rate"}};
  TReferences refs;
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {LocalSupBookBody(1)}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {Cat({W(1), W(0x3A01)})}));
  refs.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {ExternNameBody(u"EOMONTH", false)}));
  refs.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {ExternNameBody(u"\u00e9\u0416x", true)}));
  refs.AddSupBook(Chain<TSupBookRecord>(xlr_SUPBOOK, {ExternSupBookBody("o.xls", {"A"})}));
  refs.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {ExternNameBody(u"\u00e9t\u00e9", false)}));
  // One entry each for this workbook, the add-in and the external book; the last one points at
  // SUPBOOK 5, which does not exist.
  LoadExternSheet(refs, {{0, 0, 0}, {1, 0xFFFE, 0xFFFE}, {2, 0, 0}, {5, 0, 0}});

  // A reference of -1 means a name of this workbook without any entry, and an entry of the local
  // SUPBOOK leads to the same list. Otherwise the name comes from the EXTERNNAME records of the
  // entry's book. The name index counts from 0 in both.
  EXPECT_EQ(refs.GetName(-1, 1, g), u"Rate");
  EXPECT_EQ(refs.GetName(0, 0, g), u"Total");
  EXPECT_EQ(refs.GetName(1, 0, g), u"EOMONTH");
  EXPECT_EQ(refs.GetName(1, 1, g), u"\u00e9\u0416x");
  EXPECT_EQ(refs.GetName(2, 0, g), u"\u00e9t\u00e9");  // 8-bit characters widened one to one
  EXPECT_EQ(Fails([&] { refs.GetName(-1, 2, g); }), "The index \"2\" of the property \"Name Index\" is not in the range 0-1");
  EXPECT_EQ(Fails([&] { refs.GetName(1, 2, g); }), "The index \"2\" of the property \"Name Index\" is not in the range 0-1");
  EXPECT_EQ(Fails([&] { refs.GetName(3, 0, g); }), "The index \"5\" of the property \"idx\" is not in the range 0-2");
  EXPECT_EQ(Fails([&] { refs.GetName(4, 0, g); }),
            "The index \"4\" of the property \"Sheet Reference\" is not in the range 0-3");

  // With no SUPBOOK there is nothing for the name to belong to, so it is refused.
  TReferences empty;
  EXPECT_EQ(Fails([&] { empty.AddExternName(Chain<TExternNameRecord>(xlr_EXTERNNAME, {ExternNameBody(u"x", false)})); }),
            "Error reading Excel records. File invalid");
}

// --- Real files --------------------------------------------------------------

struct RawRecord {
  uint16_t Id;
  Bytes Body;
};

// The records of the globals section of a corpus file, or none when the file
// does not open.
std::vector<RawRecord> GlobalsRecords(const std::filesystem::path& file) {
  std::ifstream is(file, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
  std::vector<RawRecord> recs;
  try {
    TMemoryViewStream s(data.data(), data.size());
    TOle2File ole(&s);
    ole.SelectStream(u"Workbook");
    Bytes wb(static_cast<size_t>(ole.Length()));
    ole.ReadMem(wb.data(), static_cast<int64_t>(wb.size()));
    for (size_t p = 0; p + 4 <= wb.size();) {
      const uint16_t id = GetWord(wb.data(), p), size = GetWord(wb.data(), p + 2);
      // A record whose size runs past the stream ends the walk; the complete records before it are
      // kept.
      if (p + 4 + size > wb.size()) break;
      recs.push_back({id, Bytes(wb.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                wb.begin() + static_cast<std::ptrdiff_t>(p + 4 + size))});
      p += 4 + size;
      // The first EOF closes the globals section and is itself kept. Going on would mix in the
      // records of the sheets that follow.
      if (id == xlr_EOF) break;
    }
  } catch (const Exception&) {
    recs.clear();
  }
  return recs;
}

// Maps file name to kind from tab-separated lines; size and sha are read merely to step over them.
// A manifest that cannot be opened gives an empty map, which the corpus test turns into a failure
// through its minimum count.
std::map<std::string, std::string> CorpusKinds() {
  std::map<std::string, std::string> kinds;
  std::ifstream m(std::filesystem::path(ROWVAULT_CORPUS_DIR) / "MANIFEST.tsv");
  std::string line;
  while (std::getline(m, line)) {
    std::istringstream ls(line);
    std::string name, size, sha, kind;
    std::getline(ls, name, '\t');
    std::getline(ls, size, '\t');
    std::getline(ls, sha, '\t');
    std::getline(ls, kind);
    kinds[name] = kind;
  }
  return kinds;
}

TEST(ReferencesCorpus, ReferenceRecordsOfRealFilesSaveBackUnchanged) {
  namespace fs = std::filesystem;
  if (!fs::exists(ROWVAULT_CORPUS_DIR)) GTEST_SKIP() << "no corpus";
  int withRefs = 0;
  for (const auto& [name, kind] : CorpusKinds()) {
    if (kind != "biff8") continue;
    SCOPED_TRACE(name);
    const std::vector<RawRecord> recs = GlobalsRecords(fs::path(ROWVAULT_CORPUS_DIR) / name);
    TReferences refs;
    FakeGlobals g;
    Bytes expected;         // SUPBOOK and EXTERNNAME records with their CONTINUE records
    std::vector<TExternRef> entries;  // of every EXTERNSHEET record, in order
    std::string err = Fails([&] {
      for (size_t i = 0; i < recs.size(); ++i) {
        const RawRecord& r = recs[i];
        // Sheet names are invented as sheet0, sheet1 and so on, one per BOUNDSHEET. The texts are
        // not compared; the globals just need an answer for each sheet.
        if (r.Id == xlr_BOUNDSHEET) g.Sheets.push_back(u"sheet" + Utf8ToUtf16(std::to_string(g.Sheets.size())));
        if (r.Id != xlr_SUPBOOK && r.Id != xlr_EXTERNNAME && r.Id != xlr_EXTERNSHEET) continue;
        std::vector<Bytes> bodies = {r.Body};
        while (i + 1 < recs.size() && recs[i + 1].Id == xlr_CONTINUE) bodies.push_back(recs[++i].Body);
        // Rebuilds the records with their headers from the bytes read, so the expected output does
        // not depend on the classes under test.
        Bytes raw = Rec(r.Id, r.Body);
        for (size_t k = 1; k < bodies.size(); ++k) raw = Cat({raw, Rec(xlr_CONTINUE, bodies[k])});
        if (r.Id == xlr_SUPBOOK) refs.AddSupBook(Chain<TSupBookRecord>(r.Id, bodies));
        if (r.Id == xlr_EXTERNNAME) refs.AddExternName(Chain<TExternNameRecord>(r.Id, bodies));
        if (r.Id == xlr_EXTERNSHEET) {
          // This comes before the direct reading below: it throws when the count exceeds the data,
          // so the loop over the entries stays inside the joined bytes.
          refs.AddExternRef(*Chain<TExternSheetRecord>(r.Id, bodies));
          Bytes all;
          // The bodies are joined first because an entry may straddle two records.
          for (const Bytes& b : bodies) all.insert(all.end(), b.begin(), b.end());
          for (size_t k = 0; k < GetWord(all.data(), 0); ++k) {
            const uint8_t* e = all.data() + 2 + 6 * k;
            entries.push_back({GetWord(e, 0), GetWord(e, 2), GetWord(e, 4)});
          }
        } else {
          // EXTERNSHEET entries are collected apart from these records, since saving merges them
          // into a single table after the last SUPBOOK.
          expected = Cat({expected, raw});
        }
      }
    });
    if (err != "<no error>") {
      // Records the failure and goes on, so one bad file does not hide the results of the others.
      ADD_FAILURE() << err;
      continue;
    }
    if (refs.SupBooks().Count() == 0 && refs.ExternRefs().Count() == 0) continue;
    ++withRefs;
    // All entries come out as one table.
    ASSERT_LE(entries.size(), 1370u);
    if (!entries.empty()) expected = Cat({expected, Rec(xlr_EXTERNSHEET, ExternSheetBody(entries))});
    const Bytes out = Capture([&](TOle2File& f) { refs.SaveToStream(f); });
    EXPECT_EQ(out, expected);
    EXPECT_EQ(refs.TotalSize(), static_cast<int64_t>(out.size()));
    // Every entry of a SUPBOOK that names its sheets gives a sheet part.
    for (size_t i = 0; i < refs.ExternRefs().Count(); ++i) {
      const TExternRef& e = refs.ExternRefs()[i];
      // GetSheetName throws for an entry whose SUPBOOK does not exist, so such entries are passed
      // over here; they were still part of the byte comparison above.
      if (e.SupBookRecord >= refs.SupBooks().Count()) continue;
      std::string what = Fails([&] { refs.GetSheetName(static_cast<int32_t>(i), g); });
      EXPECT_EQ(what, "<no error>") << "entry " << i;
    }
  }
  // Files that do not open, or that hold no references, are passed over silently. This minimum
  // keeps the test from succeeding when hardly any file was compared.
  EXPECT_GT(withRefs, 100);
}

}  // namespace
}  // namespace rowvault
