#include "styles/UXlsSST.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/styles/UXlsSSTTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using namespace testutil;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return Utf16ToUtf8(e.Message());
  }
  return "(no exception)";
}

constexpr size_t RecordBuff = 8228;  // header + the most body bytes of one record

// What one SaveToStream wrote, taken apart.
struct TSaved {
  Bytes All;
  std::vector<TRawRecord> Recs;  // SST, CONTINUEs, EXTSST
  std::vector<TDecodedString> Strings;
  uint32_t Total = 0, Unique = 0;
  uint16_t Dsst = 0;
  std::vector<std::pair<uint32_t, uint16_t>> Buckets;  // stream position, record offset
};

// Saves the table and checks what holds for every save: the sizes announced
// beforehand, the record framing, and the EXTSST buckets.
TSaved Save(TSST& sst) {
  TSaved s;
  const int64_t sstSize = sst.SSTRecordSize(), extSize = sst.ExtSSTRecordSize();
  EXPECT_EQ(sst.TotalSize(), sstSize + extSize);
  s.All = CaptureWrite([&](TOle2File& f) { sst.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(s.All.size()), sstSize + extSize);
  s.Recs = SplitRecords(s.All);
  if (s.Recs.empty()) return s;
  const TRawRecord ext = s.Recs.back();
  s.Recs.pop_back();
  EXPECT_EQ(ext.Id, 0x00FF);
  EXPECT_EQ(ext.Pos, static_cast<size_t>(sstSize));
  EXPECT_EQ(static_cast<int64_t>(ext.Body.size()) + 4, extSize);
  for (size_t i = 0; i < s.Recs.size(); ++i) {
    EXPECT_EQ(s.Recs[i].Id, i == 0 ? 0x00FC : 0x003C) << i;
    EXPECT_LE(s.Recs[i].Body.size(), RecordBuff - 4) << i;
    EXPECT_FALSE(s.Recs[i].Body.empty() && i > 0) << i;
  }
  s.Strings = DecodeSST(s.Recs, s.Total, s.Unique);
  EXPECT_EQ(s.Unique, sst.Count());
  EXPECT_EQ(s.Strings.size(), sst.Count());
  if (ext.Body.size() >= 2) {
    s.Dsst = GetWord(ext.Body.data(), 0);
    for (size_t o = 2; o + 8 <= ext.Body.size(); o += 8) {
      s.Buckets.push_back({GetLongWord(ext.Body.data(), o), GetWord(ext.Body.data(), o + 4)});
      EXPECT_EQ(GetWord(ext.Body.data(), o + 6), 0);
    }
  }
  // Positions recorded while saving agree with where the strings really are.
  for (size_t i = 0; i < s.Strings.size() && i < sst.Count(); ++i) {
    const TDecodedString& d = s.Strings[i];
    const int32_t e = sst.Items(i);
    EXPECT_EQ(sst.PosInTable(e), i);
    EXPECT_EQ(sst.RecordStreamPos(e), d.RecordPos) << i;
    EXPECT_EQ(sst.AbsStreamPos(e), s.Recs[d.Record].Pos + d.RecordPos) << i;
    // A string's header always starts with 32 bytes of room.
    EXPECT_LE(d.RecordPos, RecordBuff - 32) << i;
  }
  for (size_t b = 0; b < s.Buckets.size(); ++b) {
    const size_t i = b * s.Dsst;
    if (i >= sst.Count()) {
      ADD_FAILURE() << "bucket beyond the strings";
      break;
    }
    EXPECT_EQ(s.Buckets[b].first, sst.AbsStreamPos(sst.Items(i)));
    EXPECT_EQ(s.Buckets[b].second, sst.RecordStreamPos(sst.Items(i)));
  }
  return s;
}

std::vector<std::u16string> Texts(const TSaved& s) {
  std::vector<std::u16string> r;
  for (const auto& d : s.Strings) r.push_back(d.Text);
  return r;
}

// The SST index a cell writes.
uint32_t SavedIndex(TLabelSSTRecord& cell) {
  Bytes b = CaptureWrite([&](TOle2File& f) { cell.SaveToStream(f); });
  EXPECT_EQ(b.size(), 14u);
  EXPECT_EQ(static_cast<int64_t>(b.size()), cell.TotalSize());
  return b.size() >= 14 ? GetLongWord(b.data(), 10) : 0xFFFFFFFF;
}

using Cells = std::vector<std::unique_ptr<TLabelSSTRecord>>;

std::unique_ptr<TLabelSSTRecord> NewCell(TSST& sst, std::u16string_view text, uint16_t row = 0, uint16_t col = 0) {
  auto c = std::make_unique<TLabelSSTRecord>(row, col, 15, &sst);
  c->SetAsString(text);
  return c;
}

// An SST record as a file holds it: counts, then the string images.
std::unique_ptr<TSSTRecord> MakeSSTRecord(uint32_t Total, uint32_t Unique, const std::vector<Bytes>& Bodies) {
  std::vector<Bytes> b = Bodies;
  b.at(0) = Concat({Long(Total), Long(Unique), b[0]});
  return MakeChain<TSSTRecord>(xlr_SST, b);
}

std::unique_ptr<TLabelSSTRecord> LoadedCell(uint32_t Index, uint16_t Row = 0) {
  Bytes body = Concat({Word(Row), Word(0), Word(15), Long(Index)});
  return std::make_unique<TLabelSSTRecord>(xlr_LABELSST, TRecordData(body.data(), body.size()));
}

// --- Sizes and order ---------------------------------------------------------

TEST(TSSTTest, EmptyTable) {
  TSST sst;
  EXPECT_EQ(sst.SSTRecordSize(), 12);
  EXPECT_EQ(sst.ExtSSTRecordSize(), 6);
  TSaved s = Save(sst);
  EXPECT_EQ(s.All, (Bytes{0xFC, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 2, 0, 8, 0}));
  // A table of a few strings does not reserve megabytes.
  sst.AddString(u"x", {});
  EXPECT_LE(sst.Mem().Capacity, 64u * 1024);
}

// The prefetch hints touch nothing: in every state of the table (empty, index
// dropped by a sort, built, texts too long for an image) the table saves the
// same bytes as one that never got them.
TEST(TSSTTest, PrefetchHintsChangeNothing) {
  const std::u16string longText(70000, u'x');
  const std::u16string texts[] = {u"", u"a", u"same", u"\u041F\u0440\u0438", longText.substr(0, 300)};
  auto fill = [&](TSST& sst, bool hint) {
    auto hintAll = [&] {
      if (!hint) return;
      for (const std::u16string& t : texts) sst.PrefetchEntry(sst.PrefetchSlot(t));
      sst.PrefetchEntry(sst.PrefetchSlot(longText));
      sst.PrefetchEntry(0xFFFFFFFFu);
    };
    hintAll();
    for (int round = 0; round < 3; ++round) {
      for (const std::u16string& t : texts)
        if (!t.empty()) sst.AddString(t + std::u16string(static_cast<size_t>(round), u'!'), {});
      hintAll();
      sst.Sort();
      hintAll();
    }
  };
  TSST plain, hinted;
  fill(plain, false);
  fill(hinted, true);
  EXPECT_EQ(hinted.Count(), plain.Count());
  EXPECT_EQ(Save(hinted).All, Save(plain).All);
}

// An add tries the hash PrefetchSlot remembered before hashing the text, and
// compares the text with the entries straight away. Whatever the hints (right,
// one ahead, for another text of the same length, a burst that overflows the
// ring, none) and whatever loaded entries look like the text without being its
// image (16-bit images of 8-bit texts, rich and far-east images), every add
// gets the entry an unhinted table gives, and a failed add changes nothing.
TEST(TSSTTest, HintsNeverChangeWhichEntryAnAddGets) {
  const Bytes loaded = Concat({
      Long(0), Long(6),
      Concat({Word(3), {0x01}, Utf16(u"abc")}),                  // 16-bit image of an 8-bit text
      Concat({Word(3), {0x08}, Word(1), Latin("abc"), Word(1), Word(0)}),  // rich
      Concat({Word(3), {0x04}, Long(2), Latin("abc"), {7, 7}}),  // far-east
      Concat({Word(6), {0x01}, Utf16(u"\u041F\u0440\u0438\u0432\u0435\u0442")}),
      Concat({Word(4), {0x00}, Latin("abcd")}),
      Concat({Word(9), {0x00}, Latin("abcdefghi")}),
  });
  const std::u16string tooLong(70000, u'x');
  const std::vector<std::u16string> texts = {
      u"abc", u"abd", u"\u041F\u0440\u0438\u0432\u0435\u0442", u"abcd", u"abcdefghi", u"abcdefghj",
      u"ab\u0100", u"abc", u"\u00E9t\u00E9", u"abcd", u"x", u"abd", u"\u041F\u0440\u0438\u0432\u0435\u0442",
      u"abcdefghi", u"a\u00E9", u"x"};
  enum THints { None, Exact, OneAhead, OtherText, Burst };
  auto run = [&](THints h) {
    TSST sst;
    TSSTRecord rec(xlr_SST, TRecordData(loaded.data(), loaded.size()));
    sst.Load(rec);
    if (h == Burst)
      for (int k = 0; k < 40; ++k) sst.PrefetchSlot(texts[static_cast<size_t>(k) % texts.size()]);
    std::vector<int32_t> entries;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (h == Exact) sst.PrefetchSlot(texts[i]);
      if (h == OneAhead && i + 1 < texts.size()) sst.PrefetchSlot(texts[i + 1]);
      if (h == OtherText) sst.PrefetchSlot(std::u16string(texts[i].size(), u'a'));
      if (i == 5) {
        // A failed add takes its hint along and leaves the table as it was.
        sst.PrefetchSlot(std::u16string(4, u'q'));
        const size_t count = sst.Count();
        EXPECT_THROW(sst.AddStringEntry(tooLong), Exception);
        EXPECT_EQ(sst.Count(), count);
      }
      entries.push_back(sst.AddStringEntry(texts[i]));
    }
    sst.FixRefs();  // the loaded entries no add found
    return std::make_pair(entries, Save(sst).All);
  };
  const auto reference = run(None);
  // Look-alikes are not matches: "abc" gets an 8-bit entry of its own, while
  // the loaded 16-bit Cyrillic text, "abcd" and "abcdefghi" are found.
  TSST probe;
  {
    TSSTRecord rec(xlr_SST, TRecordData(loaded.data(), loaded.size()));
    probe.Load(rec);
  }
  EXPECT_EQ(reference.first[0], probe.AddStringEntry(u"abc")) << "same offset in the same table";
  EXPECT_NE(reference.first[0], probe.Items(0));
  EXPECT_NE(reference.first[0], probe.Items(1));
  EXPECT_NE(reference.first[0], probe.Items(2));
  EXPECT_EQ(reference.first[2], probe.Items(3));
  EXPECT_EQ(reference.first[3], probe.Items(4));
  EXPECT_EQ(reference.first[4], probe.Items(5));
  EXPECT_EQ(reference.first[7], reference.first[0]);
  EXPECT_EQ(reference.first[15], reference.first[10]);
  for (THints h : {Exact, OneAhead, OtherText, Burst}) {
    SCOPED_TRACE(static_cast<int>(h));
    const auto got = run(h);
    EXPECT_EQ(got.first, reference.first);
    EXPECT_EQ(got.second, reference.second);
  }
}

// Texts are hashed straight from their characters when added, images when the
// index is rebuilt (after a load or a large sort): both must agree for every
// length and width, or a text added again would get a second entry.
TEST(TSSTTest, TextsAddedAgainAfterTheIndexIsRebuiltAreFound) {
  TSST sst;
  std::vector<std::u16string> texts;
  for (size_t len = 1; len <= 40; ++len)
    for (char16_t high : {u'\0', u'\u00E9', u'\u0416'}) {
      std::u16string t;
      for (size_t k = 0; k < len; ++k) t.push_back(static_cast<char16_t>(u'a' + (k * 7 + len) % 26));
      if (high != u'\0') t[len / 2] = high;
      texts.push_back(t);
    }
  for (const auto& t : texts) sst.AddString(t, {});
  const size_t count = sst.Count();
  ASSERT_EQ(count, texts.size());
  sst.Sort();  // every entry is new: the index is dropped and rebuilt from the images
  for (const auto& t : texts) {
    int64_t index = -1;
    EXPECT_TRUE(sst.Find(t, {}, index));
    EXPECT_EQ(sst.AddString(t, {}), index);
  }
  EXPECT_EQ(sst.Count(), count);
}

TEST(TSSTTest, TenCellsShareOneEntry) {
  TSST sst;
  Cells cells;
  for (int i = 0; i < 10; ++i) cells.push_back(NewCell(sst, u"same", static_cast<uint16_t>(i)));
  ASSERT_EQ(sst.Count(), 1u);
  EXPECT_EQ(sst.SSTRefs(sst.Items(0)), 10u);
  for (auto& c : cells) EXPECT_EQ(c->pSSTEntry, sst.Items(0));
  TSaved s = Save(sst);
  EXPECT_EQ(s.Total, 10u);
  EXPECT_EQ(s.Unique, 1u);
  EXPECT_EQ(Texts(s), std::vector<std::u16string>{u"same"});
  for (auto& c : cells) {
    EXPECT_EQ(SavedIndex(*c), 0u);
    EXPECT_EQ(c->GetValue(), TVariant(u"same"));
  }
}

TEST(TSSTTest, ReassignedTextsLeaveZeroRefsUntilFixRefs) {
  TSST sst;
  Cells cells;
  for (int i = 0; i < 6; ++i) cells.push_back(NewCell(sst, i < 3 ? u"old" : u"keep", static_cast<uint16_t>(i)));
  const int32_t old = cells[0]->pSSTEntry;
  for (int i = 0; i < 3; ++i) cells[i]->SetValue(TVariant(i == 1 ? u"new 1" : u"new"));
  EXPECT_EQ(sst.SSTRefs(old), 0u);
  EXPECT_EQ(sst.Count(), 4u);
  // Until FixRefs the unused entry is still found and reused.
  int64_t idx = -1;
  EXPECT_TRUE(sst.Find(u"old", {}, idx));
  EXPECT_EQ(sst.Items(static_cast<size_t>(idx)), old);

  // Assigning a cell its own text keeps the entry alive.
  const int32_t keep = cells[3]->pSSTEntry;
  cells[3]->SetAsString(u"keep");
  EXPECT_EQ(cells[3]->pSSTEntry, keep);
  EXPECT_EQ(sst.SSTRefs(keep), 3u);

  sst.FixRefs();
  EXPECT_EQ(sst.Count(), 3u);
  EXPECT_FALSE(sst.Find(u"old", {}, idx));
  TSaved s = Save(sst);
  EXPECT_EQ(s.Total, 6u);
  const auto texts = Texts(s);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"old"), 0);
  for (auto& c : cells) {
    uint32_t i = SavedIndex(*c);
    ASSERT_LT(i, texts.size());
    EXPECT_EQ(texts[i], c->AsString());
  }
  // A dropped string comes back as a new entry.
  cells[0]->SetAsString(u"old");
  EXPECT_EQ(sst.Count(), 4u);
  EXPECT_EQ(cells[0]->AsString(), u"old");
}

TEST(TSSTTest, SavedInEntryOrderNotInOrderOfUse) {
  TSST sst;
  Cells cells;
  // Entry order: image length first (count word included), then the bytes.
  for (const char16_t* t : {u"ab", u"aa", u"\u0100", u"b", u"", u"\u00e9"}) cells.push_back(NewCell(sst, t));
  auto rich = std::make_unique<TLabelSSTRecord>(0, 0, 15, &sst);
  rich->SetAsRichString({u"b", {{0, 1}}});
  TSaved s = Save(sst);
  EXPECT_EQ(Texts(s), (std::vector<std::u16string>{u"", u"b", u"\u00e9", u"\u0100", u"aa", u"ab", u"b"}));
  EXPECT_EQ(s.Strings.back().Flags, 0x08);
  EXPECT_EQ(s.Strings.back().Runs, (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(s.Strings[3].Flags, 0x01);
}

TEST(TSSTTest, AddStringAndFindIndexes) {
  TSST sst;
  std::vector<std::u16string> texts = {u"pear", u"fig", u"apple", u"kiwi", u"\u4e2d\u6587", u"plum"};
  for (const auto& t : texts) {
    int64_t i = sst.AddString(t, {});
    ASSERT_GE(i, 0);
    EXPECT_EQ(sst.GetSSTValue(sst.Items(static_cast<size_t>(i))), t);
  }
  // A repeat returns the same entry with one more reference.
  int64_t i = sst.AddString(u"kiwi", {});
  EXPECT_EQ(sst.SSTRefs(sst.Items(static_cast<size_t>(i))), 2u);
  EXPECT_EQ(sst.Count(), texts.size());

  // Find works in entry order; a missing string gets its insertion index.
  sst.Sort();
  for (size_t k = 1; k < sst.Count(); ++k) EXPECT_LT(sst.CompareSSTEntry(sst.Items(k - 1), sst.Items(k)), 0);
  std::vector<std::u16string> probes = {u"", u"a", u"fig", u"figs", u"zzzz", u"\uffff", u"apple"};
  for (const auto& p : probes) {
    int64_t at = -1;
    bool found = sst.Find(p, {}, at);
    ASSERT_GE(at, 0);
    ASSERT_LE(at, static_cast<int64_t>(sst.Count()));
    bool present = std::find(texts.begin(), texts.end(), p) != texts.end();
    EXPECT_EQ(found, present) << Utf16ToUtf8(p);
    if (found) {
      EXPECT_EQ(sst.GetSSTValue(sst.Items(static_cast<size_t>(at))), p);
    }
  }
  EXPECT_EQ(sst.Count(), texts.size());  // Find adds nothing

  // Rich text and plain text of the same characters are two entries.
  TRTFRunList runs = {{0, 2}, {3, 1}}, got;
  int64_t r = sst.AddString(u"pear", runs);
  EXPECT_EQ(sst.Count(), texts.size() + 1);
  EXPECT_EQ(sst.GetSSTValue(sst.Items(static_cast<size_t>(r)), got), u"pear");
  EXPECT_EQ(got, runs);
}

// Strings that share long prefixes, added in rounds with sorts in between (the
// later rounds merge into the sorted list): the result is strict entry order.
TEST(TSSTTest, SortOrderWithSharedPrefixesAndLaterAdditions) {
  TSST sst;
  std::mt19937 rng(11);
  std::vector<std::pair<std::u16string, TRTFRunList>> added;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 700; ++i) {
      std::u16string t(static_cast<size_t>(rng() % 3) * 17, u'p');  // prefixes of 0, 17, 34 characters
      for (unsigned k = rng() % 6; k > 0; --k) t.push_back(static_cast<char16_t>(u'a' + rng() % 3));
      if (rng() % 4 == 0) t.push_back(u'\u0101');
      TRTFRunList runs;
      if (rng() % 5 == 0) runs.push_back({0, static_cast<uint16_t>(rng() % 3)});
      sst.AddString(t, runs);
      added.push_back({t, runs});
    }
    sst.Sort();
    for (size_t k = 1; k < sst.Count(); ++k)
      ASSERT_LT(sst.CompareSSTEntry(sst.Items(k - 1), sst.Items(k)), 0) << "round " << round << " at " << k;
    for (size_t k = 0; k < sst.Count(); ++k) ASSERT_EQ(sst.PosInTable(sst.Items(k)), k);
  }
  for (const auto& [t, runs] : added) {
    int64_t idx = -1;
    ASSERT_TRUE(sst.Find(t, runs, idx));
    TRTFRunList got;
    EXPECT_EQ(sst.GetSSTValue(sst.Items(static_cast<size_t>(idx)), got), t);
    EXPECT_EQ(got, runs);
  }

  // Equal images from a file keep their file order.
  Bytes body = Concat({Long(0), Long(4), {1, 0, 0, 'x', 1, 0, 0, 'a', 1, 0, 0, 'x', 1, 0, 0, 'x'}});
  TSSTRecord rec(xlr_SST, TRecordData(body.data(), body.size()));
  TSST dup;
  dup.Load(rec);
  std::vector<int32_t> fileOrder = {dup.Items(0), dup.Items(2), dup.Items(3)};
  dup.Sort();
  EXPECT_EQ(dup.GetSSTValue(dup.Items(0)), u"a");
  EXPECT_EQ((std::vector<int32_t>{dup.Items(1), dup.Items(2), dup.Items(3)}), fileOrder);
}

// The hash index must stay consistent when FixRefs removes entries from it.
TEST(TSSTTest, LookupAfterManyRemovals) {
  TSST sst;
  Cells cells;
  const int n = 5000;
  for (int i = 0; i < n; ++i) cells.push_back(NewCell(sst, u"s" + Utf8ToUtf16(std::to_string(i * 7919 % 100003))));
  std::mt19937 rng(7);
  std::vector<bool> alive(n, true);
  for (int i = 0; i < n; ++i) {
    if (rng() % 3 == 0) {
      cells[i].reset();
      alive[i] = false;
    }
  }
  sst.FixRefs();
  size_t liveCount = static_cast<size_t>(std::count(alive.begin(), alive.end(), true));
  ASSERT_EQ(sst.Count(), liveCount);
  for (int i = 0; i < n; ++i) {
    std::u16string t = u"s" + Utf8ToUtf16(std::to_string(i * 7919 % 100003));
    int64_t idx;
    EXPECT_EQ(sst.Find(t, {}, idx), static_cast<bool>(alive[i])) << i;
  }
  for (int i = 0; i < n; ++i) {
    if (alive[i]) cells.push_back(NewCell(sst, cells[i]->AsString()));
  }
  EXPECT_EQ(sst.Count(), liveCount);
}

// --- Splitting into CONTINUE records -------------------------------------------

TEST(TSSTTest, Long8BitStringContinuesWithFlagsByteZero) {
  TSST sst;
  std::u16string text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char16_t>('a' + i % 26));
  auto cell = NewCell(sst, text);
  TSaved s = Save(sst);
  ASSERT_EQ(s.Recs.size(), 2u);
  EXPECT_EQ(s.Recs[0].Body.size(), 8224u);  // 8 + 3 + 8,213 characters
  ASSERT_EQ(s.Recs[1].Body.size(), 1u + 10000 - 8213);
  EXPECT_EQ(s.Recs[1].Body[0], 0);
  EXPECT_EQ(Texts(s), std::vector<std::u16string>{text});
}

TEST(TSSTTest, WideEntryIsWrittenCompressedWhereItCan) {
  struct Case {
    const char* Name;
    size_t Narrow;  // characters below U+0100 before one wide character
    std::vector<size_t> BodySizes;
    std::vector<uint8_t> Flags;  // bit 0 of each segment: the string's own, then each CONTINUE's
  };
  const std::vector<Case> cases = {
      // The compressible run ends the chunk although the record has room.
      {"5,000 + 1", 5000, {8 + 3 + 5000, 1 + 2}, {0, 1}},
      // The run fills the record; the rest (787 narrow + 1 wide) is shorter
      // in 16-bit form than the run, so it goes 16-bit in one piece.
      {"9,000 + 1", 9000, {8224, 1 + 2 * 788}, {0, 1}},
      // Too short a run to pay off: everything 16-bit.
      {"3 + 1", 3, {8 + 3 + 8}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSST sst;
    std::u16string text(c.Narrow, u'n');
    text.push_back(u'\u0416');
    auto cell = NewCell(sst, text);
    TSaved s = Save(sst);
    ASSERT_EQ(s.Recs.size(), c.BodySizes.size());
    for (size_t i = 0; i < s.Recs.size(); ++i) {
      EXPECT_EQ(s.Recs[i].Body.size(), c.BodySizes[i]) << i;
      EXPECT_EQ((i == 0 ? s.Recs[0].Body[10] : s.Recs[i].Body[0]) & 1, c.Flags[i]) << i;
    }
    EXPECT_EQ(Texts(s), std::vector<std::u16string>{text});
  }
}

TEST(TSSTTest, StringHeaderStartsWithAtLeast32BytesOfRoom) {
  struct Case {
    size_t Filler;  // characters of the first string
    size_t SecondRecord;
    size_t SecondPos;
  };
  // The first string ends 31, 32 and 33 bytes before the end of the SST record.
  for (const Case& c : {Case{8182, 1, 4}, Case{8181, 0, 8196}, Case{8180, 0, 8195}}) {
    SCOPED_TRACE(c.Filler);
    TSST sst;
    Cells cells;
    cells.push_back(NewCell(sst, std::u16string(c.Filler, u'f')));
    cells.push_back(NewCell(sst, std::u16string(8190, u's')));  // longer, so second
    TSaved s = Save(sst);
    ASSERT_EQ(s.Strings.size(), 2u);
    EXPECT_EQ(s.Strings[1].Record, c.SecondRecord);
    EXPECT_EQ(s.Strings[1].RecordPos, c.SecondPos);
    EXPECT_EQ(sst.RecordStreamPos(sst.Items(1)), c.SecondPos);
    EXPECT_EQ(Texts(s)[1], std::u16string(8190, u's'));
  }
}

TEST(TSSTTest, ExtSSTBuckets) {
  struct Case {
    size_t Count;
    uint16_t Dsst;
    size_t Buckets;
  };
  for (const Case& c : {Case{1, 8, 1}, Case{8, 8, 1}, Case{9, 8, 2}, Case{1023, 8, 128}, Case{1024, 9, 114},
                        Case{3000, 24, 125}}) {
    SCOPED_TRACE(c.Count);
    TSST sst;
    for (size_t i = 0; i < c.Count; ++i) {
      // Lengths vary so that strings straddle records.
      std::u16string t = Utf8ToUtf16(std::to_string(i)) + std::u16string(i * 37 % 90, u'x');
      if (i % 5 == 0) t.push_back(u'\u20ac');
      sst.AddString(t, {});
    }
    EXPECT_EQ(sst.ExtSSTRecordSize(), static_cast<int64_t>(6 + 8 * c.Buckets));
    TSaved s = Save(sst);
    EXPECT_EQ(s.Dsst, c.Dsst);
    EXPECT_EQ(s.Buckets.size(), c.Buckets);
  }
}

// Sizes announced before saving equal the bytes written wherever runs,
// far-east blocks and characters meet a record boundary.
TEST(TSSTTest, SizesMatchWrittenBytesAcrossBoundaries) {
  // Loaded strings with far-east data (the engine never makes them itself).
  auto image = [](const std::u16string& t, bool wide, const Bytes& runs, const Bytes& fe) {
    uint8_t flags = (wide ? 1 : 0) | (runs.empty() ? 0 : 8) | (fe.empty() ? 0 : 4);
    Bytes b = Concat({Word(static_cast<uint16_t>(t.size())), {flags}});
    if (!runs.empty()) b = Concat({b, Word(static_cast<uint16_t>(runs.size() / 4))});
    if (!fe.empty()) b = Concat({b, Long(static_cast<uint32_t>(fe.size()))});
    if (wide)
      b = Concat({b, Utf16(t)});
    else
      for (char16_t ch : t) b.push_back(static_cast<uint8_t>(ch));
    return Concat({b, runs, fe});
  };
  Bytes fe(37);
  for (size_t i = 0; i < fe.size(); ++i) fe[i] = static_cast<uint8_t>(i * 5 + 1);
  Bytes runs;
  for (uint16_t i = 0; i < 11; ++i) runs = Concat({runs, Word(i), Word(static_cast<uint16_t>(i + 1))});

  for (size_t filler = 8150; filler < 8215; ++filler) {
    SCOPED_TRACE(filler);
    // Every string after the filler is longer, so it follows in entry order.
    std::vector<std::pair<Bytes, TDecodedString>> loaded;
    auto add = [&](const std::u16string& t, bool wide, const Bytes& r, const Bytes& f) {
      TDecodedString d;
      d.Text = t;
      d.Flags = static_cast<uint8_t>((wide ? 1 : 0) | (r.empty() ? 0 : 8) | (f.empty() ? 0 : 4));
      d.Runs = r;
      d.FarEast = f;
      loaded.push_back({image(t, wide, r, f), d});
    };
    add(std::u16string(filler, u'f'), false, {}, {});
    add(std::u16string(8300, u'a'), false, runs, {});
    add(std::u16string(8400, u'b'), false, {}, fe);
    add(std::u16string(4200, u'\u0444'), true, runs, fe);
    add(std::u16string(8500, u'c') + u"\u0444", true, runs, fe);
    Bytes all = Concat({Long(5), Long(5)});
    for (auto& l : loaded) all = Concat({all, l.first});
    // One oversized in-memory record loads like a chain.
    auto rec = std::make_unique<TSSTRecord>(xlr_SST, TRecordData(all.data(), all.size()));
    TSST sst;
    sst.Load(*rec);
    for (size_t i = 0; i < sst.Count(); ++i) sst.AddSSTRef(sst.Items(i));
    sst.Sort();
    // Plus strings the engine builds, rich and plain.
    sst.AddString(std::u16string(9000, u'r'), {{0, 1}, {5, 2}, {9, 3}});
    add(std::u16string(9000, u'r'), false, Bytes{0, 0, 1, 0, 5, 0, 2, 0, 9, 0, 3, 0}, {});
    sst.AddString(std::u16string(9100, u'w') + u"\u0444", {});
    add(std::u16string(9100, u'w') + u"\u0444", true, {}, {});
    TSaved s = Save(sst);
    ASSERT_EQ(s.Strings.size(), loaded.size());
    for (const TDecodedString& got : s.Strings) {
      auto want = std::find_if(loaded.begin(), loaded.end(), [&](auto& l) { return l.second.Text == got.Text; });
      ASSERT_NE(want, loaded.end());
      // Bit 0 of the first segment depends on how the characters were split.
      EXPECT_EQ(got.Flags & ~1, want->second.Flags & ~1);
      EXPECT_EQ(got.Runs, want->second.Runs);
      EXPECT_EQ(got.FarEast, want->second.FarEast);
    }
    if (HasFailure()) break;
  }
}

// --- Exact output of generated tables ------------------------------------------
// Hashes of the SST and EXTSST bytes and of the positions recorded while
// saving, taken from the writer as first built: reworking the table's storage,
// lookup, sort or size computation must not change a byte.

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Saves the table (with every check of Save) and hashes what came out.
uint64_t SavedHash(TSST& sst, uint64_t h = 0xCBF29CE484222325ull) {
  TSaved s = Save(sst);
  h = Fnv(h, s.All.data(), s.All.size());
  for (size_t i = 0; i < sst.Count(); ++i) {
    const int32_t e = sst.Items(i);
    const uint32_t v[3] = {sst.PosInTable(e), sst.AbsStreamPos(e), sst.RecordStreamPos(e)};
    h = Fnv(h, reinterpret_cast<const uint8_t*>(v), sizeof v);
  }
  return h;
}

// Text number n of a delimited export: a word and a number, mostly ASCII, some
// Latin-1 and some Cyrillic.
std::u16string ExportText(size_t n) {
  static const char16_t* const Words[] = {u"alpha",      u"Bravo",    u"charlie",    u"Delta echo",
                                          u"foxtrot",    u"Golf",     u"hotel-india", u"Juliett",
                                          u"kilo",       u"Lima mike", u"Cr\u00e8me", u"Gr\u00f6\u00dfe",
                                          u"\u041f\u0440\u0438\u0432\u0435\u0442", u"na\u00efve",
                                          u"OSCAR PAPA", u"quebec"};
  return std::u16string(Words[n % 16]) + u" " + Utf8ToUtf16(std::to_string(n));
}

// Cell k holds text (k * 7919) mod Distinct, as the export benchmark's input does.
void AddExportCells(TSST& sst, Cells& cells, size_t Count, size_t Distinct) {
  for (size_t k = 0; k < Count; ++k)
    cells.push_back(NewCell(sst, ExportText(k * 7919 % Distinct), static_cast<uint16_t>(k / 16),
                            static_cast<uint16_t>(k % 16)));
}

// An image as a file holds it: any of 16-bit storage, runs and far-east data.
Bytes Image(const std::u16string& t, bool Wide, const Bytes& Runs, const Bytes& FarEast) {
  const uint8_t flags = (Wide ? 1 : 0) | (Runs.empty() ? 0 : 8) | (FarEast.empty() ? 0 : 4);
  Bytes b = Concat({Word(static_cast<uint16_t>(t.size())), {flags}});
  if (!Runs.empty()) b = Concat({b, Word(static_cast<uint16_t>(Runs.size() / 4))});
  if (!FarEast.empty()) b = Concat({b, Long(static_cast<uint32_t>(FarEast.size()))});
  if (Wide)
    b = Concat({b, Utf16(t)});
  else
    for (char16_t ch : t) b.push_back(static_cast<uint8_t>(ch));
  return Concat({b, Runs, FarEast});
}

// Characters below U+0100 with a wide one now and then, in runs of any length.
std::u16string MixedText(std::mt19937& rng, size_t Length, unsigned WideEvery) {
  std::u16string t;
  for (size_t i = 0; i < Length; ++i)
    t.push_back(rng() % WideEvery == 0 ? static_cast<char16_t>(0x100 + rng() % 0x5000)
                                       : static_cast<char16_t>(0x20 + rng() % 0xDF));
  return t;
}

TEST(TSSTOutputTest, GeneratedTablesKeepTheirBytes) {
  struct Case {
    const char* Name;
    std::function<uint64_t()> Run;
    uint64_t Hash;
  };
  const std::vector<Case> cases = {
      {"empty", [] {
         TSST sst;
         return SavedHash(sst);
       }, 1273746344659362644ull},
      {"export", [] {
         TSST sst;
         Cells cells;
         AddExportCells(sst, cells, 300'000, 100'000);
         sst.FixRefs();
         return SavedHash(sst);
       }, 7734671160960255469ull},
      {"rich text", [] {
         TSST sst;
         std::mt19937 rng(21);
         for (int i = 0; i < 3000; ++i) {
           std::u16string t = MixedText(rng, rng() % 3 == 0 ? rng() % 3000 : rng() % 40, i % 4 == 0 ? 9 : 100000);
           TRTFRunList runs;
           for (unsigned k = rng() % 4 == 0 ? rng() % 700 : rng() % 4; k > 0; --k)
             runs.push_back({static_cast<uint16_t>(rng() % (t.size() + 1)), static_cast<uint16_t>(rng() % 9)});
           sst.AddString(t, runs);
           if (i % 7 == 0) sst.AddString(t, {});
         }
         return SavedHash(sst);
       }, 10932155168261664243ull},
      {"16-bit", [] {
         TSST sst;
         std::mt19937 rng(5);
         for (int i = 0; i < 600; ++i) {
           const unsigned every = i % 3 == 0 ? 2 : (i % 3 == 1 ? 50 : 4000);
           sst.AddString(MixedText(rng, rng() % 2 == 0 ? rng() % 20000 : rng() % 200, every), {});
         }
         return SavedHash(sst);
       }, 38866705553205581ull},
      {"long 8-bit", [] {
         TSST sst;
         std::mt19937 rng(8);
         for (int i = 0; i < 300; ++i) {
           std::u16string t(i % 2 == 0 ? 7000 + rng() % 25000 : 1 + rng() % 300, u' ');
           for (auto& c : t) c = static_cast<char16_t>(0x21 + rng() % 0xDE);
           sst.AddString(t, {});
         }
         return SavedHash(sst);
       }, 6876306240450996451ull},
      {"string starts near every record end", [] {
         TSST sst;
         std::mt19937 rng(3);
         for (int i = 0; i < 6000; ++i) {
           std::u16string t = Utf8ToUtf16(std::to_string(i)) + std::u16string(rng() % 60, u'x');
           if (i % 11 == 0) t.push_back(u'\u20ac');
           sst.AddString(t, i % 13 == 0 ? TRTFRunList{{0, 1}} : TRTFRunList{});
         }
         return SavedHash(sst);
       }, 11105983109210574543ull},
      {"far-east, loaded", [] {
         std::mt19937 rng(13);
         TSST sst;
         // Records hold at most 65,535 bytes here; the table takes several.
         std::vector<Bytes> images;
         auto load = [&] {
           Bytes all = Concat({Long(0), Long(static_cast<uint32_t>(images.size()))});
           for (const Bytes& b : images) all = Concat({all, b});
           TSSTRecord rec(xlr_SST, TRecordData(all.data(), all.size()));
           sst.Load(rec);
           images.clear();
         };
         size_t pending = 0;
         for (int i = 0; i < 400; ++i) {
           const bool wide = rng() % 2 == 0;
           // Some 16-bit strings hold only characters below U+0100.
           std::u16string t = MixedText(rng, rng() % 3 == 0 ? rng() % 9000 : rng() % 30, wide && i % 4 ? 7 : 1u << 30);
           Bytes runs, fe;
           for (unsigned k = rng() % 3 == 0 ? rng() % 900 : 0; k > 0; --k)
             runs = Concat({runs, Word(static_cast<uint16_t>(rng())), Word(static_cast<uint16_t>(rng() % 8))});
           fe.resize(rng() % 2 == 0 ? rng() % 5000 : rng() % 7);
           for (auto& b : fe) b = static_cast<uint8_t>(rng());
           Bytes img = Image(t, wide, runs, fe);
           if (pending + img.size() > 60'000) {
             load();
             pending = 0;
           }
           pending += img.size();
           images.push_back(std::move(img));
         }
         load();
         for (size_t i = 0; i < sst.Count(); ++i) sst.AddSSTRef(sst.Items(i));
         sst.Sort();
         return SavedHash(sst);
       }, 14735578685601379903ull},
      {"edited between saves", [] {
         TSST sst;
         Cells cells;
         AddExportCells(sst, cells, 40'000, 15'000);
         sst.Sort();
         for (size_t k = 0; k < 5000; ++k) cells.push_back(NewCell(sst, ExportText(20'000 + k * 31 % 9000)));
         int64_t at = 0;
         for (size_t k = 0; k < 100; ++k) sst.Find(ExportText(k * 997 % 40'000), {}, at);
         for (size_t k = 0; k < cells.size(); k += 3) cells[k].reset();
         sst.FixRefs();
         uint64_t h = SavedHash(sst);
         for (size_t k = 0; k < 3000; ++k) cells.push_back(NewCell(sst, ExportText(k * 13 % 50'000)));
         cells[1]->SetAsRichString({cells[1]->AsString(), {{0, 3}}});
         sst.FixRefs();
         h = SavedHash(sst, h);
         // Saved again with one more string and no FixRefs in between.
         cells.push_back(NewCell(sst, u"one more"));
         return SavedHash(sst, h);
       }, 13067408584704164062ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Run(), c.Hash);
  }
}

// Entry order over the whole list, equal images by offset, and PosInTable.
void ExpectEntryOrder(const TSST& sst) {
  for (size_t k = 0; k < sst.Count(); ++k) {
    ASSERT_EQ(sst.PosInTable(sst.Items(k)), k);
    if (k == 0) continue;
    const int c = sst.CompareSSTEntry(sst.Items(k - 1), sst.Items(k));
    ASSERT_TRUE(c < 0 || (c == 0 && sst.Items(k - 1) < sst.Items(k))) << "at " << k;
  }
}

// Large tables take other ways through the sort than small ones: groups of
// one length, images long enough to share a group across lengths, more keys
// of one length than the sort's scratch holds, and bytes shared far beyond
// the first eight.
TEST(TSSTTest, LargeTablesSortInEntryOrder) {
  struct Case {
    const char* Name;
    std::function<void(TSST&, std::mt19937&)> Fill;
  };
  const std::vector<Case> cases = {
      {"70,000 strings of one length",
       [](TSST& sst, std::mt19937& rng) {
         for (int i = 0; i < 70'000; ++i) {
           std::u16string t = u"ab";
           for (int k = 0; k < 8; ++k) t.push_back(static_cast<char16_t>(u'a' + rng() % (k < 3 ? 2 : 20)));
           sst.AddString(t, {});
         }
       }},
      {"lengths up to 6,000, long shared prefixes",
       [](TSST& sst, std::mt19937& rng) {
         for (int i = 0; i < 3000; ++i) {
           const size_t len = i % 3 == 0 ? 4000 + rng() % 2000 : rng() % 40;
           std::u16string t(len, u'p');
           for (size_t k = len / 2; k < len; ++k) t[k] = static_cast<char16_t>(u'a' + rng() % 2);
           if (rng() % 4 == 0 && len > 0) t[rng() % len] = u'\u0444';
           sst.AddString(t, rng() % 7 == 0 ? TRTFRunList{{0, 1}} : TRTFRunList{});
         }
       }},
      {"equal images loaded many times",
       [](TSST& sst, std::mt19937& rng) {
         std::vector<Bytes> images;
         // Stored as the engine would store them, so that Find builds the same images.
         for (int i = 0; i < 300; ++i) {
           const std::u16string t = MixedText(rng, 1 + rng() % 20, 6);
           images.push_back(Image(t, std::any_of(t.begin(), t.end(), [](char16_t ch) { return ch > 0xFF; }), {}, {}));
         }
         Bytes all = Concat({Long(0), Long(1500)});
         for (int i = 0; i < 1500; ++i) all = Concat({all, images[rng() % images.size()]});
         TSSTRecord rec(xlr_SST, TRecordData(all.data(), all.size()));
         sst.Load(rec);
         for (size_t i = 0; i < sst.Count(); ++i) sst.AddSSTRef(sst.Items(i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSST sst;
    std::mt19937 rng(17);
    c.Fill(sst, rng);
    sst.Sort();
    ExpectEntryOrder(sst);
    // Every string is still found, at its place.
    for (size_t k = 0; k < sst.Count(); ++k) {
      TRTFRunList runs;
      const std::u16string t = sst.GetSSTValue(sst.Items(k), runs);
      int64_t at = -1;
      ASSERT_TRUE(sst.Find(t, runs, at)) << k;
      ASSERT_EQ(sst.CompareSSTEntry(sst.Items(static_cast<size_t>(at)), sst.Items(k)), 0) << k;
    }
    Save(sst);
  }
}

// Of several equal images from a file, the first one loaded takes the new
// references, before and after sorting.
TEST(TSSTTest, DuplicatesFromAFileResolveToTheFirst) {
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted);
    Bytes body = Concat({Long(0), Long(5), {2, 0, 0, 'q', 'q', 1, 0, 0, 'x', 2, 0, 0, 'q', 'q', 1, 0, 0, 'y'},
                         {2, 0, 0, 'q', 'q'}});
    TSSTRecord rec(xlr_SST, TRecordData(body.data(), body.size()));
    TSST sst;
    sst.Load(rec);
    const int32_t first = sst.Items(0);
    if (sorted) sst.Sort();
    auto cell = NewCell(sst, u"qq");
    EXPECT_EQ(cell->pSSTEntry, first);
    EXPECT_EQ(sst.Count(), 5u);
  }
}

// The size announced before a save must follow every change of the list.
TEST(TSSTTest, SizeFollowsEveryChangeOfTheList) {
  TSST sst;
  Cells cells;
  std::vector<int64_t> sizes;
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    sizes.push_back(sst.TotalSize());
    Save(sst);  // checks the size against the bytes, twice over
  };
  // Long strings, so that a change moves the record boundaries.
  for (int i = 0; i < 40; ++i)
    cells.push_back(NewCell(sst, std::u16string(100 + i * 500, static_cast<char16_t>(u'a' + i % 26))));
  check("added");
  cells.push_back(NewCell(sst, cells[3]->AsString()));
  check("a repeated string");
  EXPECT_EQ(sizes[1], sizes[0]);
  cells.push_back(NewCell(sst, u"short one"));
  check("one more string");
  EXPECT_GT(sizes[2], sizes[1]);
  // An unused entry stays in the list (and in the size) until FixRefs.
  cells[10].reset();
  EXPECT_EQ(sst.TotalSize(), sizes[2]);
  cells[20]->SetAsString(u"\u0444 wide now");
  EXPECT_GT(sst.TotalSize(), sizes[2]);
  sst.FixRefs();
  check("FixRefs");
  EXPECT_LT(sizes[3], sizes[2]);
  Bytes body = Concat({Long(0), Long(2), {3, 0, 0, 'o', 'n', 'e', 3, 0, 1, 'T', 0, 'w', 0, 'o', 0}});
  TSSTRecord rec(xlr_SST, TRecordData(body.data(), body.size()));
  sst.Load(rec);
  for (size_t i = sst.Count() - 2; i < sst.Count(); ++i) sst.AddSSTRef(sst.Items(i));
  check("loaded");
  EXPECT_EQ(sst.Count(), 42u);
  cells.clear();
  sst.Clear();
  check("cleared");
  EXPECT_EQ(sizes.back(), 12 + 6);
}

// --- Reference counts ----------------------------------------------------------

TEST(TSSTTest, StringSharedByMoreThan65535CellsSurvives) {
  TSST sst;
  Cells cells;
  for (int i = 0; i < 100000; ++i) cells.push_back(NewCell(sst, u"shared", static_cast<uint16_t>(i % 65536)));
  const int32_t e = cells[0]->pSSTEntry;
  EXPECT_EQ(sst.SSTRefs(e), 100000u);
  // Past 65,536 releases a 16-bit count would have reached 0.
  cells.resize(100000 - 65536);
  EXPECT_EQ(sst.SSTRefs(e), 100000u - 65536);
  sst.FixRefs();
  ASSERT_EQ(sst.Count(), 1u);
  TSaved s = Save(sst);
  EXPECT_EQ(s.Total, 100000u - 65536);
  EXPECT_EQ(SavedIndex(*cells.back()), 0u);
  cells.clear();
  EXPECT_EQ(sst.SSTRefs(e), 0u);
  sst.FixRefs();
  EXPECT_EQ(sst.Count(), 0u);
}

TEST(TSSTTest, CopiedCellSharesTheEntry) {
  TSST sst;
  auto cell = NewCell(sst, u"copy me", 3, 4);
  auto copy = CopyRecord(cell.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->SST, &sst);
  EXPECT_EQ(copy->pSSTEntry, cell->pSSTEntry);
  EXPECT_EQ(sst.SSTRefs(cell->pSSTEntry), 2u);
  EXPECT_EQ(copy->GetRow(), 3);
  EXPECT_EQ(copy->GetColumn(), 4);
  EXPECT_EQ(copy->AsString(), u"copy me");
  copy->SetAsString(u"changed");
  EXPECT_EQ(cell->AsString(), u"copy me");
  EXPECT_EQ(sst.SSTRefs(cell->pSSTEntry), 1u);
  copy.reset();
  EXPECT_EQ(sst.SSTRefs(cell->pSSTEntry), 1u);

  // A cell without a string copies without touching the table.
  TLabelSSTRecord blank(0, 0, 15, &sst);
  auto c2 = CopyRecord(&blank);
  EXPECT_EQ(c2->pSSTEntry, -1);
  EXPECT_EQ(c2->AsString(), u"");

  // A cell destroyed after its table was emptied writes nothing (the
  // sanitizer build checks it).
  sst.Clear();
  cell.reset();
}

TEST(TSSTTest, RichStringOfACell) {
  TSST sst;
  TLabelSSTRecord cell(1, 2, 15, &sst);
  TRichString r{u"bold then plain", {{0, 5}, {4, 0}}};
  cell.SetAsRichString(r);
  EXPECT_EQ(cell.AsRichString(), r);
  EXPECT_EQ(cell.AsString(), r.Value);
  EXPECT_EQ(cell.GetValue(), TVariant(r.Value));
  cell.SetValue(TVariant(42.5));
  EXPECT_EQ(cell.AsRichString(), (TRichString{u"42.5", {}}));
  EXPECT_EQ(sst.SSTRefs(sst.Items(0)), 0u);
}

// --- Loading ---------------------------------------------------------------------

TEST(TSSTTest, LoadAttachSortAndSave) {
  // File order: "zeta", "ab" + "\u0416" continued 16-bit, "a", a duplicate of
  // "a", and "abc" stored 16-bit.
  auto rec = MakeSSTRecord(9, 5,
                           {Concat({{4, 0, 0}, Latin("zeta"), {3, 0, 0}, Latin("ab")}),
                            Concat({{1}, Utf16(u"\u0416"), {1, 0, 0, 'a', 1, 0, 0, 'a', 3, 0, 1}, Utf16(u"abc")})});
  EXPECT_EQ(rec->TotalCount(), 9u);
  EXPECT_EQ(rec->UniqueCount(), 5u);
  TSST sst;
  sst.Load(*rec);
  ASSERT_EQ(sst.Count(), 5u);
  Cells cells;
  const std::vector<uint32_t> idx = {1, 0, 2, 3, 4, 1};
  const std::vector<std::u16string> want = {u"ab\u0416", u"zeta", u"a", u"a", u"abc", u"ab\u0416"};
  for (size_t i = 0; i < idx.size(); ++i) {
    cells.push_back(LoadedCell(idx[i], static_cast<uint16_t>(i)));
    cells.back()->AttachToSST(&sst);
  }
  EXPECT_EQ(sst.SSTRefs(sst.Items(1)), 2u);
  sst.Sort();
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i]->AsString(), want[i]) << i;

  // The same text 8-bit is a new entry beside the 16-bit one from the file.
  auto plain = NewCell(sst, u"abc");
  EXPECT_EQ(sst.Count(), 6u);
  // A duplicate from the file is reused, not added again.
  auto again = NewCell(sst, u"a");
  EXPECT_EQ(sst.Count(), 6u);

  sst.FixRefs();
  TSaved s = Save(sst);
  EXPECT_EQ(s.Total, 8u);
  auto texts = Texts(s);
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(texts.at(SavedIndex(*cells[i])), want[i]) << i;
  EXPECT_EQ(texts.at(SavedIndex(*plain)), u"abc");
  EXPECT_NE(SavedIndex(*plain), SavedIndex(*cells[4]));

  // What was written loads back to the same strings.
  std::vector<Bytes> bodies;
  for (const auto& r : s.Recs) bodies.push_back(r.Body);
  auto back = MakeChain<TSSTRecord>(xlr_SST, bodies);
  TSST sst2;
  sst2.Load(*back);
  ASSERT_EQ(sst2.Count(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(sst2.GetSSTValue(sst2.Items(i)), texts[i]);
}

// Cells attached through the attacher end up as AttachToSST leaves them,
// whatever the flushes between them; a bad index fails at once and leaves the
// cells before it to the next flush.
TEST(TSSTTest, AttacherBindsEveryCellLate) {
  constexpr uint32_t Strings = 40;
  Bytes body;
  for (uint32_t i = 0; i < Strings; ++i) {
    const std::string t = "s" + std::to_string(i);
    body = Concat({body, {static_cast<uint8_t>(t.size()), 0, 0}, Latin(t)});
  }
  auto rec = MakeSSTRecord(Strings, Strings, {body});
  TSST sst;
  sst.Load(*rec);
  ASSERT_EQ(sst.Count(), Strings);
  Cells cells;
  std::vector<uint32_t> refs(Strings, 0);
  TSSTAttacher attacher(&sst);
  // Flushes after fewer cells than the lag, exactly at it and at the ring's
  // size, and one past it; then a long run.
  const std::vector<size_t> flushAfter = {3, 11, 27, 44, 45};
  for (size_t k = 0; k < 120; ++k) {
    const uint32_t idx = static_cast<uint32_t>((k * 7919) % Strings);
    cells.push_back(LoadedCell(idx, static_cast<uint16_t>(k)));
    attacher.Add(*cells.back());
    ++refs[idx];
    if (std::find(flushAfter.begin(), flushAfter.end(), k + 1) != flushAfter.end()) attacher.Flush();
  }
  auto bad = LoadedCell(Strings);
  EXPECT_EQ(MessageOf([&] { attacher.Add(*bad); }), "Error reading Excel records. File invalid");
  EXPECT_EQ(bad->pSSTEntry, -1);
  attacher.Flush();
  attacher.Flush();  // nothing left: changes nothing
  for (size_t k = 0; k < cells.size(); ++k) {
    const uint32_t idx = static_cast<uint32_t>((k * 7919) % Strings);
    EXPECT_EQ(cells[k]->pSSTEntry, sst.Items(idx)) << k;
    const std::string digits = std::to_string(idx);
    EXPECT_EQ(cells[k]->AsString(), u"s" + std::u16string(digits.begin(), digits.end())) << k;
  }
  for (uint32_t i = 0; i < Strings; ++i) EXPECT_EQ(sst.SSTRefs(sst.Items(i)), refs[i]) << i;
  cells.clear();
  for (uint32_t i = 0; i < Strings; ++i) EXPECT_EQ(sst.SSTRefs(sst.Items(i)), 0u) << i;
}

TEST(TSSTTest, DamagedInputFails) {
  {
    auto rec = MakeSSTRecord(1, 1, {{1, 0, 0, 'a'}});
    TSST sst;
    sst.Load(*rec);
    for (uint32_t bad : {1u, 2u, 0xFFFFFFFFu}) {
      auto cell = LoadedCell(bad);
      EXPECT_EQ(MessageOf([&] { cell->AttachToSST(&sst); }), "Error reading Excel records. File invalid");
      EXPECT_EQ(cell->pSSTEntry, -1);
    }
    EXPECT_EQ(sst.SSTRefs(sst.Items(0)), 0u);
  }
  const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
      {"more strings announced than present", {Concat({Long(3), Long(3), {1, 0, 0, 'a'}})}},
      {"string cut by the end of the chain", {Concat({Long(1), Long(1), {5, 0, 0, 'a', 'b'}}), {0, 'c'}}},
      {"no unique count", {{0, 0, 0, 0, 1}}},
      {"empty record", {{}}},
      {"absurd count, no strings", {Concat({Long(0), Long(0xFFFFFFFF)})}},
  };
  for (const auto& [name, bodies] : cases) {
    SCOPED_TRACE(name);
    auto rec = MakeChain<TSSTRecord>(xlr_SST, bodies);
    TSST sst;
    EXPECT_EQ(MessageOf([&] { sst.Load(*rec); }), "Error reading record");
  }
  // A LABELSST body too short for its index.
  Bytes shortBody = {0, 0, 0, 0, 15, 0, 1, 0};
  EXPECT_EQ(MessageOf([&] { TLabelSSTRecord r(xlr_LABELSST, TRecordData(shortBody.data(), shortBody.size())); }),
            Utf16ToUtf8(FormatMsg(msg::ErrInvalidRecordId, {int64_t{0xFD}})));
}

// --- LABEL and RSTRING ---------------------------------------------------------------

TEST(TSSTTest, LabelAndRStringRecords) {
  const Bytes head = Concat({Word(2), Word(3), Word(15)});
  {
    // LABEL whose text goes on in a CONTINUE record as 16-bit.
    auto label = MakeChain<TLabelRecord>(xlr_LABEL, {Concat({head, {4, 0, 0}, Latin("ab")}),
                                                     Concat({{1}, Utf16(u"\u0416d")})});
    EXPECT_EQ(label->GetValue(), TVariant(u"ab\u0416d"));
    EXPECT_EQ(label->GetXF(), 15);
    // Written back unchanged.
    Bytes out = CaptureWrite([&](TOle2File& f) { label->SaveToStream(f); });
    EXPECT_EQ(static_cast<int64_t>(out.size()), label->TotalSize());
    auto copy = CopyRecord(label.get());
    EXPECT_EQ(copy->GetValue(), TVariant(u"ab\u0416d"));
  }
  {
    auto rs = MakeChain<TRStringRecord>(
        xlr_RSTRING, {Concat({head, {3, 0, 0}, Latin("xyz"), Word(2), Word(0), Word(1), Word(2)}), Word(4)});
    EXPECT_EQ(rs->GetValue(), TVariant(u"xyz"));
    EXPECT_EQ(rs->GetAsRichString(), (TRichString{u"xyz", {{0, 1}, {2, 4}}}));
    auto cut = MakeChain<TRStringRecord>(xlr_RSTRING, {Concat({head, {3, 0, 0}, Latin("xyz"), Word(2), Word(0)})});
    EXPECT_EQ(cut->GetValue(), TVariant(u"xyz"));
    EXPECT_EQ(MessageOf([&] { cut->GetAsRichString(); }), "Error reading record");
  }
}

// --- An independent reader -------------------------------------------------------------

// The empty workbook's stream with the table and cells spliced in, read by xlrd.
TEST(TSSTTest, XlrdReadsTheWrittenTable) {
  TSST sst;
  Cells cells;
  std::vector<std::u16string> texts;
  std::u16string longNarrow;
  for (int i = 0; i < 10000; ++i) longNarrow.push_back(static_cast<char16_t>(0x21 + i % 90));
  texts.push_back(longNarrow);
  texts.push_back(std::u16string(5000, u'n') + u"\u0416");
  texts.push_back(std::u16string(9000, u'\u00e9') + u"\u4e2d\u6587" + std::u16string(3000, u'z'));
  for (int i = 0; i < 1500; ++i)
    texts.push_back(u"row " + Utf8ToUtf16(std::to_string(i)) + (i % 3 ? u"" : u" \u20ac") + std::u16string(i % 41, u'-'));
  for (size_t i = 0; i < texts.size(); ++i)
    cells.push_back(NewCell(sst, texts[i], static_cast<uint16_t>(i / 4), static_cast<uint16_t>(i % 4)));
  cells[7]->SetAsRichString({cells[7]->AsString(), {{0, 1}, {2, 0}}});
  sst.FixRefs();

  // The template's records, rebuilt around the new SST and the cells.
  const std::vector<uint8_t>& tpl = QurEmptySheet();
  TMemoryViewStream src(tpl.data(), tpl.size());
  TOle2File in(&src);
  in.SelectStream(u"Workbook");
  Bytes stream(static_cast<size_t>(in.Length()));
  in.ReadMem(stream.data(), static_cast<int64_t>(stream.size()));
  Bytes wb;
  size_t boundSheetOfs = 0;
  int bofs = 0;
  for (size_t p = 0; p + 4 <= stream.size();) {
    uint16_t id = GetWord(stream.data(), p), size = GetWord(stream.data(), p + 2);
    Bytes rec(stream.begin() + static_cast<std::ptrdiff_t>(p),
              stream.begin() + static_cast<std::ptrdiff_t>(p + 4 + size));
    p += 4 + size;
    if (id == xlr_BOF && ++bofs == 2) SetLongWord(wb.data(), boundSheetOfs + 4, static_cast<uint32_t>(wb.size()));
    if (id == xlr_BOUNDSHEET) boundSheetOfs = wb.size();
    if (id == xlr_SST) {
      Bytes t = CaptureWrite([&](TOle2File& f) { sst.SaveToStream(f); });
      wb.insert(wb.end(), t.begin(), t.end());
      continue;
    }
    if (id == xlr_EXTSST) continue;
    wb.insert(wb.end(), rec.begin(), rec.end());
    if (id == xlr_DIMENSIONS)
      for (auto& c : cells) {
        Bytes cb = CaptureWrite([&](TOle2File& f) { c->SaveToStream(f); });
        wb.insert(wb.end(), cb.begin(), cb.end());
      }
    if (id == xlr_EOF && bofs == 2) break;
  }
  ASSERT_EQ(bofs, 2);

  const std::string dir = ::testing::TempDir() + "sst_xlrd_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string xls = dir + "/t.xls", py = dir + "/read.py", res = dir + "/out.txt";
  // xlrd takes a bare workbook stream as well as a compound document; the
  // bare stream keeps this test about the records alone.
  std::ofstream(xls, std::ios::binary).write(reinterpret_cast<const char*>(wb.data()),
                                             static_cast<std::streamsize>(wb.size()));
  std::ofstream(py) << "import sys, xlrd\n"
                       "b = xlrd.open_workbook(sys.argv[1])\n"
                       "s = b.sheet_by_index(0)\n"
                       "with open(sys.argv[2], 'w') as f:\n"
                       "  for r in range(s.nrows):\n"
                       "    for c in range(s.ncols):\n"
                       "      v = s.cell_value(r, c)\n"
                       "      if v != '': f.write('%d %d %s\\n' % (r, c, v.encode('utf-16-le').hex()))\n";
  const std::string cmd = std::string(ROWVAULT_PYTHON) + " " + py + " " + xls + " " + res + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream got(res);
  std::map<std::pair<int, int>, std::u16string> cellsRead;
  int r, c;
  std::string hex;
  while (got >> r >> c >> hex) {
    std::u16string t;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
      unsigned lo = std::stoul(hex.substr(i, 2), nullptr, 16), hi = std::stoul(hex.substr(i + 2, 2), nullptr, 16);
      t.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    cellsRead[{r, c}] = t;
  }
  ASSERT_EQ(cellsRead.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::pair<int, int> at(static_cast<int>(i / 4), static_cast<int>(i % 4));
    EXPECT_EQ(cellsRead[at], texts[i]) << i;
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// --- The corpus -----------------------------------------------------------------------

// Every shared string table of the corpus loads to the strings xlrd reads, and
// written back it decodes to the same strings with the sizes announced.
TEST(TSSTCorpusTest, TablesLoadAsXlrdReadsThemAndWriteBack) {
  const std::string corpus = ROWVAULT_CORPUS_DIR;
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  ASSERT_TRUE(manifest) << corpus;
  std::vector<std::string> files;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream f(line);
    std::string name, bytes, sha, kind;
    std::getline(f, name, '\t');
    std::getline(f, bytes, '\t');
    std::getline(f, sha, '\t');
    std::getline(f, kind);
    if (kind == "biff8") files.push_back(name);
  }
  ASSERT_GT(files.size(), 100u);

  const std::string dir = ::testing::TempDir() + "sst_corpus_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string list = dir + "/files.txt", py = dir + "/sst.py", res = dir + "/out.txt";
  {
    std::ofstream l(list);
    for (const auto& f : files) l << corpus << "/" << f << "\n";
  }
  std::ofstream(py) << "import sys, xlrd\n"
                       "out = open(sys.argv[2], 'w')\n"
                       "for path in open(sys.argv[1]).read().split('\\n'):\n"
                       "  if not path: continue\n"
                       "  try:\n"
                       "    b = xlrd.open_workbook(path, on_demand=True)\n"
                       "    s = b._sharedstrings\n"
                       "  except Exception:\n"
                       "    out.write('ERR\\n'); continue\n"
                       "  out.write('%d\\n' % len(s))\n"
                       "  for t in s: out.write(t.encode('utf-16-le', 'surrogatepass').hex() + '\\n')\n";
  const std::string cmd = std::string(ROWVAULT_PYTHON) + " " + py + " " + list + " " + res + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream xl(res);

  size_t compared = 0, strings = 0;
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    std::string head;
    ASSERT_TRUE(std::getline(xl, head));
    std::vector<std::u16string> want;
    const bool xlrdOk = head != "ERR";
    if (xlrdOk) {
      size_t n = std::stoul(head);
      for (size_t i = 0; i < n; ++i) {
        std::string hex;
        std::getline(xl, hex);
        std::u16string t;
        for (size_t k = 0; k + 4 <= hex.size(); k += 4)
          t.push_back(static_cast<char16_t>(std::stoul(hex.substr(k, 2), nullptr, 16) |
                                            (std::stoul(hex.substr(k + 2, 2), nullptr, 16) << 8)));
        want.push_back(t);
      }
    }
    if (!xlrdOk) continue;

    std::ifstream in(corpus + "/" + name, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes stream;
    try {
      TMemoryViewStream src(file.data(), file.size());
      TOle2File ole(&src);
      ole.SelectStream(u"Workbook");
      stream.resize(static_cast<size_t>(ole.Length()));
      ole.ReadMem(stream.data(), static_cast<int64_t>(stream.size()));
    } catch (const Exception&) {
      continue;  // the compound document reader's business
    }
    // The globals' SST record and its CONTINUE records.
    std::vector<Bytes> bodies;
    for (size_t p = 0; p + 4 <= stream.size();) {
      uint16_t id = GetWord(stream.data(), p), size = GetWord(stream.data(), p + 2);
      if (p + 4 + size > stream.size()) break;
      Bytes body(stream.begin() + static_cast<std::ptrdiff_t>(p + 4),
                 stream.begin() + static_cast<std::ptrdiff_t>(p + 4 + size));
      p += 4 + size;
      if (id == xlr_SST) bodies = {body};
      else if (id == xlr_CONTINUE && !bodies.empty()) bodies.push_back(body);
      else if (!bodies.empty() || id == xlr_EOF) break;
    }
    if (bodies.empty()) {
      EXPECT_TRUE(want.empty());
      continue;
    }
    auto rec = MakeChain<TSSTRecord>(xlr_SST, bodies);
    TSST sst;
    ASSERT_NO_THROW(sst.Load(*rec));
    ASSERT_EQ(sst.Count(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(sst.GetSSTValue(sst.Items(i)), want[i]) << i;

    for (size_t i = 0; i < sst.Count(); ++i) sst.AddSSTRef(sst.Items(i));
    std::vector<std::u16string> before;
    sst.Sort();
    for (size_t i = 0; i < sst.Count(); ++i) before.push_back(sst.GetSSTValue(sst.Items(i)));
    TSaved s = Save(sst);
    EXPECT_EQ(Texts(s), before);
    ++compared;
    strings += want.size();
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 100u);
  RecordProperty("tables", static_cast<int>(compared));
  RecordProperty("strings", static_cast<int>(strings));
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rowvault

// --- UTF-8 forms -----------------------------------------------------------------

namespace rowvault {
namespace {

// Each text's UTF-8 form is what Utf16ToUtf8 gives, whether converted on first
// use or all at once, for 8-bit, 16-bit, paired and lone surrogates and rich texts.
TEST(TSSTUtf8Test, FormsMatchTheConversionOfTheText) {
  struct TCase {
    std::u16string Text;
    TRTFRunList Runs;
    bool Exact;
  };
  const std::vector<TCase> cases = {
      {u"", {}, true},
      {u"plain ascii", {}, true},
      {u"na\u00EFve Gr\u00F6\u00DFe \u00FF", {}, true},          // stored 8-bit, above 0x7F
      {u"\u041F\u0440\u0438\u0432\u0435\u0442 \u20AC", {}, true},  // 16-bit
      {u"pair \U0001F600 end", {}, true},
      {u"lone \xD83D here", {}, false},
      {u"low \xDE00 first", {}, false},
      {u"high at end \xD83D", {}, false},
      {u"bold then plain", {{0, 5}, {4, 0}}, true},
      {u"tab\there\r\nand \"quotes\"", {}, true},
  };
  for (const bool all : {false, true}) {
    TSST sst;
    Cells cells;
    for (const TCase& c : cases) {
      cells.push_back(std::make_unique<TLabelSSTRecord>(0, 0, 15, &sst));
      cells.back()->SetAsRichString(TRichString{c.Text, c.Runs});
    }
    if (all) sst.PrepareUtf8();
    for (int pass = 0; pass < 2; ++pass)  // the kept form the second time
      for (size_t i = 0; i < cases.size(); ++i) {
        const int32_t e = cells[i]->pSSTEntry;
        EXPECT_EQ(sst.Utf8(e), Utf16ToUtf8(cases[i].Text)) << i << " all " << all;
        EXPECT_EQ(sst.Utf8(e).data()[sst.Utf8(e).size()], '\0') << i;
        EXPECT_EQ(sst.Utf8Exact(e), cases[i].Exact) << i;
      }
  }
}

// The forms follow every change: a cell given another text shows it, and a
// table cleared and loaded again, whose entries come back at the same offsets,
// shows the new texts, not the forms kept before.
TEST(TSSTUtf8Test, FormsFollowChangesOfTheTable) {
  TSST sst;
  auto cell = NewCell(sst, u"first");
  EXPECT_EQ(sst.Utf8(cell->pSSTEntry), "first");
  cell->SetAsString(u"second \u00E9");
  EXPECT_EQ(sst.Utf8(cell->pSSTEntry), "second \xC3\xA9");
  cell->SetAsRichString(TRichString{u"first", {{1, 1}}});
  EXPECT_EQ(sst.Utf8(cell->pSSTEntry), "first");
  sst.FixRefs();
  sst.Sort();
  EXPECT_EQ(sst.Utf8(cell->pSSTEntry), "first");
  cell.reset();

  auto load = [&](const std::string& a, const std::string& b) {
    sst.Clear();
    auto rec = MakeSSTRecord(2, 2, {Concat({Word(static_cast<uint16_t>(a.size())), {0}, Latin(a),
                                            Word(static_cast<uint16_t>(b.size())), {0}, Latin(b)})});
    sst.Load(*rec);
  };
  load("alpha", "beta");
  const int32_t e0 = sst.Items(0), e1 = sst.Items(1);
  EXPECT_EQ(sst.Utf8(e0), "alpha");
  EXPECT_EQ(sst.Utf8(e1), "beta");
  load("gamma", "delta");
  ASSERT_EQ(sst.Items(0), e0);  // the same offsets, other texts
  EXPECT_EQ(sst.Utf8(e0), "gamma");
  EXPECT_EQ(sst.Utf8(e1), "delta");
}

}  // namespace
}  // namespace rowvault
