/*
 * Reads, builds and moves hyperlink records, keeps them in a sorted list, and sorts typed targets
 * into kinds of link. GetProperties and SetProperties are a pair: both follow one sequence of
 * optional parts, announced by a flags word at offset 28, so a change to one needs the same change
 * in the other. A link owns its screen tip, which gets the link's cells only when saved. The list
 * sorts lazily before writing, while its row and column edits work on the first and last position
 * of each link along one axis.
 */
#include "sheet/UXlsHyperLink.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// Written after the cells by SetProperties; GetProperties skips these bytes without comparing
// them.
constexpr uint8_t StdLinkId[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                   0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr uint8_t UrlMonikerId[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                      0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr uint8_t FileMonikerId[16] = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Each bit but hlf_Absolute and hlf_SiteGaveDisplayName decides how GetProperties reads the body;
// those two are only written.
constexpr uint32_t hlf_HasMoniker = 0x01;
constexpr uint32_t hlf_Absolute = 0x02;
constexpr uint32_t hlf_SiteGaveDisplayName = 0x04;
constexpr uint32_t hlf_HasLocation = 0x08;
constexpr uint32_t hlf_HasDisplayName = 0x10;
constexpr uint32_t hlf_HasFrame = 0x80;
constexpr uint32_t hlf_MonikerAsString = 0x100;

// Three characters long, which the remove_prefix(3) in SetProperties relies on.
constexpr char16_t ParentStep[] = u"..\\";
// The largest body SetText and SetProperties accept. They raise beyond it, as neither splits a
// body into CONTINUE records.
constexpr size_t MaxBody = static_cast<size_t>(MaxRecordDataSize) + 1;

// Reads the link body; every read past its end raises "Error reading record".
class TLinkReader {
public:
  TLinkReader(const std::vector<uint8_t>& aData, size_t aPos) : D(aData), P(aPos) {}
  size_t Pos() const { return P; }
  const uint8_t* Take(size_t n) {
    // Compares n with the bytes left instead of adding it to P, so a huge length from the file
    // cannot wrap round and pass.
    if (n > D.size() - std::min(P, D.size())) RaiseMsg(msg::ErrReadingRecord);
    const uint8_t* p = D.data() + P;
    P += n;
    return p;
  }
  uint16_t U16() { return GetWord(Take(2), 0); }
  uint32_t U32() { return GetLongWord(Take(4), 0); }
  // Does not advance; the caller takes the 16 bytes once it knows the kind.
  bool Peek(const uint8_t (&Id)[16]) const { return D.size() >= P + 16 && std::memcmp(D.data() + P, Id, 16) == 0; }
  // nChars UTF-16 characters, kept up to the first NUL.
  std::u16string Chars(size_t nChars) {
    // Checked before doubling: with a 32-bit size_t, a count of 0x80000001 would become 2 and get
    // through Take.
    if (nChars > (D.size() - std::min(P, D.size())) / 2) RaiseMsg(msg::ErrReadingRecord);
    // All nChars are consumed even when a NUL ends the text early, so the next field is read from
    // its right place.
    const uint8_t* p = Take(2 * nChars);
    std::u16string s;
    for (size_t i = 0; i < nChars; ++i) {
      const char16_t c = static_cast<char16_t>(GetWord(p, 2 * i));
      if (c == 0) break;
      s.push_back(c);
    }
    return s;
  }
  // A 32-bit character count (NUL included), then the characters.
  std::u16string Counted() { return Chars(U32()); }

private:
  // Only a reference: the vector must outlive the reader.
  const std::vector<uint8_t>& D;
  size_t P;
};

class TLinkWriter {
public:
  std::vector<uint8_t> D;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    D.insert(D.end(), b, b + n);
  }
  void U16(uint16_t v) {
    uint8_t b[2];
    SetWord(b, 0, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    SetLongWord(b, 0, v);
    Bytes(b, 4);
  }
  void Chars(std::u16string_view s) {
    for (char16_t c : s) U16(c);
  }
  // Count with the NUL, the characters and the NUL.
  void Counted(std::u16string_view s) {
    // "ab" is written as the count 3, two characters and a NUL, 10 bytes in all.
    U32(static_cast<uint32_t>(s.size() + 1));
    Chars(s);
    U16(0);
  }
};

// Joins the body and its chain of CONTINUE records, so that a string split between them can be
// read in one piece.
std::vector<uint8_t> WholeBody(const TBaseRecord& R) {
  std::vector<uint8_t> d(R.Data.data(), R.Data.data() + R.DataSize());
  for (const TBaseRecord* c = R.Continue(); c != nullptr; c = c->Continue())
    d.insert(d.end(), c->Data.data(), c->Data.data() + c->DataSize());
  return d;
}

// Accepts 0 to Max inclusive. The 64-bit argument lets callers add a shift first and have the true
// sum tested, before the cast could cut it.
uint16_t CheckedCell(int64_t v, int32_t Max) {
  if (v < 0 || v > Max) RaiseMsg(msg::ErrTooManyEntries, {v, int64_t{Max}});
  return static_cast<uint16_t>(v);
}

}  // namespace

// --- TScreenTipRecord -------------------------------------------------------------

TScreenTipRecord::TScreenTipRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(10);
}

std::unique_ptr<TScreenTipRecord> TScreenTipRecord::CreateNew(std::u16string_view aDescription) {
  auto r = std::make_unique<TScreenTipRecord>(xlr_SCREENTIP, TRecordData(12));
  SetWord(r->Data.data(), 0, xlr_SCREENTIP);
  r->SetText(aDescription);
  return r;
}

std::u16string TScreenTipRecord::GetText() const {
  std::u16string s;
  const uint8_t* d = Data.data();
  // Ends at a NUL or at the last whole character, so a text without a NUL and an odd last byte are
  // both accepted.
  for (size_t p = 10; p + 1 < DataSize(); p += 2) {
    const char16_t c = static_cast<char16_t>(GetWord(d, p));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

void TScreenTipRecord::SetText(std::u16string_view Value) {
  // Ten bytes of head, the characters and a closing NUL: "Hi" needs 16 bytes.
  const size_t size = 12 + 2 * Value.size();
  if (size > MaxBody) RaiseMsg(msg::ErrInvalidStringRecord);
  TRecordData d(size);
  std::memcpy(d.data(), Data.data(), 10);
  for (size_t i = 0; i < Value.size(); ++i) SetWord(d.data(), 10 + 2 * i, Value[i]);
  // The old CONTINUE records belong to the old text and must not follow the new body.
  TakeContinue();
  Data = std::move(d);
}

// --- THLinkRecord -----------------------------------------------------------------

THLinkRecord::THLinkRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(8); }

std::unique_ptr<THLinkRecord> THLinkRecord::CreateNew(const TXlsCellRange& CellRange, const THyperLink& HLink) {
  auto r = std::make_unique<THLinkRecord>(xlr_HLINK, TRecordData(HeadSize));
  // The cells go in first, because SetProperties carries the first 8 bytes of Data over into the
  // body it builds.
  r->SetCellRange(CellRange);
  r->SetProperties(HLink);
  return r;
}

// Casts without a check: callers must have tested the range, as InsertRange does through
// CheckInsert.
void THLinkRecord::SetCells(int32_t R1, int32_t R2, int32_t C1, int32_t C2) {
  uint8_t* d = Data.data();
  SetWord(d, 0, static_cast<uint16_t>(R1));
  SetWord(d, 2, static_cast<uint16_t>(R2));
  SetWord(d, 4, static_cast<uint16_t>(C1));
  SetWord(d, 6, static_cast<uint16_t>(C2));
}

void THLinkRecord::SetCellRange(const TXlsCellRange& CellRange) {
  SetCells(CheckedCell(CellRange.Top, Max_Rows), CheckedCell(CellRange.Bottom, Max_Rows),
           CheckedCell(CellRange.Left, Max_Columns), CheckedCell(CellRange.Right, Max_Columns));
}

THyperLink THLinkRecord::GetProperties() const {
  THyperLink h;
  // Stays in force when the flags announce no moniker; such a link has only a TextMark.
  h.LinkType = hl_CurrentWorkbook;
  if (FHint) h.Hint = FHint->GetText();
  const std::vector<uint8_t> d = WholeBody(*this);
  if (d.size() < HeadSize) return h;
  const uint32_t flags = GetLongWord(d.data(), 28);
  TLinkReader rd(d, HeadSize);
  // Files carry the display name whenever its flag is set, whether or not
  // the site gave it.
  if (flags & hlf_HasDisplayName) h.Description = rd.Counted();
  if (flags & hlf_HasFrame) h.TargetFrame = rd.Counted();
  if (flags & hlf_HasMoniker) {
    if (flags & hlf_MonikerAsString) {
      h.LinkType = hl_UNC;
      h.Text = rd.Counted();
    } else if (rd.Peek(UrlMonikerId)) {
      rd.Take(16);
      const uint32_t bytes = rd.U32();
      const size_t at = rd.Pos();
      h.Text = rd.Chars(bytes / 2);
      // The length is in bytes, so an odd one leaves a byte over: of 25, Chars takes 24 and this
      // takes the last.
      rd.Take(bytes - (rd.Pos() - at));
      h.LinkType = hl_URL;
    } else if (rd.Peek(FileMonikerId)) {
      rd.Take(16);
      const uint16_t levels = rd.U16();
      const uint32_t ansiLen = rd.U32();
      const uint8_t* ansi = rd.Take(ansiLen);
      // Skips the two words and 20 zero bytes that SetProperties writes after the narrow path.
      rd.Take(24);
      const uint32_t extSize = rd.U32();
      std::u16string path;
      // The wide form wins when present, since the narrow one may hold '?' in place of characters.
      if (extSize != 0) {
        const size_t at = rd.Pos();
        const uint32_t bytes = rd.U32();
        rd.U16();
        path = rd.Chars(bytes / 2);
        // Without this test the unsigned subtraction below would wrap when the path runs past its
        // block.
        if (rd.Pos() - at > extSize) RaiseMsg(msg::ErrReadingRecord);
        rd.Take(extSize - (rd.Pos() - at));
      } else {
        for (uint32_t i = 0; i < ansiLen && ansi[i] != 0; ++i) path.push_back(ansi[i]);
      }
      // Two levels and "a.xls" give "..\..\a.xls", undoing the loop in SetProperties.
      for (uint16_t i = 0; i < levels; ++i) h.Text += ParentStep;
      h.Text += path;
      h.LinkType = hl_LocalFile;
    } else {
      // A moniker of another kind: where it ends is unknown, so is what follows.
      return h;
    }
  }
  if (flags & hlf_HasLocation) h.TextMark = rd.Counted();
  return h;
}

void THLinkRecord::SetProperties(const THyperLink& HLink) {
  TLinkWriter w;
  w.Bytes(Data.data(), 8);
  w.Bytes(StdLinkId, 16);
  w.U32(2);
  // Room for the flags at 8 + 16 + 4 = 28, filled in once all the parts are known.
  w.U32(0);
  uint32_t flags = 0;
  if (!HLink.Description.empty()) {
    flags |= hlf_HasDisplayName | hlf_SiteGaveDisplayName;
    w.Counted(HLink.Description);
  }
  if (!HLink.TargetFrame.empty()) {
    flags |= hlf_HasFrame;
    w.Counted(HLink.TargetFrame);
  }
  switch (HLink.LinkType) {
    case hl_URL:
      flags |= hlf_HasMoniker | hlf_Absolute;
      w.Bytes(UrlMonikerId, 16);
      w.U32(static_cast<uint32_t>(2 * (HLink.Text.size() + 1)));
      w.Chars(HLink.Text);
      w.U16(0);
      break;
    case hl_LocalFile: {
      // Readers take a path without the absolute flag as relative to the file.
      flags |= IsAbsolute(HLink.Text) ? hlf_HasMoniker | hlf_Absolute : hlf_HasMoniker;
      std::u16string_view path = HLink.Text;
      uint16_t levels = 0;
      // "..\..\a.xls" becomes 2 levels and "a.xls". The limit keeps the count within its 16-bit
      // field; further steps stay in the path.
      while (path.starts_with(ParentStep) && levels < 0xFFFF) {
        path.remove_prefix(3);
        ++levels;
      }
      w.Bytes(FileMonikerId, 16);
      w.U16(levels);
      w.U32(static_cast<uint32_t>(path.size() + 1));
      for (char16_t c : path) w.D.push_back(c > 0xFF ? static_cast<uint8_t>('?') : static_cast<uint8_t>(c));
      w.D.push_back(0);
      w.U16(0xFFFF);
      w.U16(0xDEAD);
      w.D.insert(w.D.end(), 20, 0);
      if (IsWide(path)) {
        // Covers the 4-byte length, the 2-byte word and the characters, with no NUL: 5 characters
        // give 16 here and 10 on the next line.
        w.U32(static_cast<uint32_t>(2 * path.size() + 6));
        w.U32(static_cast<uint32_t>(2 * path.size()));
        w.U16(3);
        w.Chars(path);
      } else {
        w.U32(0);
      }
      break;
    }
    case hl_UNC:
      flags |= hlf_HasMoniker | hlf_Absolute | hlf_MonikerAsString;
      w.Counted(HLink.Text);
      break;
    case hl_CurrentWorkbook:
      break;
  }
  if (!HLink.TextMark.empty()) {
    flags |= hlf_HasLocation;
    w.Counted(HLink.TextMark);
  }
  // This test and the building of the tip come before any change to the record, so a text that is
  // too long leaves the old link whole.
  if (w.D.size() > MaxBody) RaiseMsg(msg::ErrInvalidStringRecord);
  SetLongWord(w.D.data(), 28, flags);

  std::unique_ptr<TScreenTipRecord> tip;
  if (!HLink.Hint.empty()) {
    // An existing tip is copied so that its head is kept; an empty Hint leaves tip null, which
    // removes the old one below.
    tip = FHint ? std::unique_ptr<TScreenTipRecord>(static_cast<TScreenTipRecord*>(FHint->CopyTo().release()))
                : TScreenTipRecord::CreateNew(u"");
    tip->SetText(HLink.Hint);
  }
  TakeContinue();
  Data = TRecordData(w.D.data(), w.D.size());
  FHint = std::move(tip);
}

void THLinkRecord::Offset(int32_t DeltaRow, int32_t DeltaCol) {
  // All four positions are checked before SetCells runs, so a link that would leave the sheet is
  // not half moved.
  SetCells(CheckedCell(int64_t{GetFirstRow()} + DeltaRow, Max_Rows), CheckedCell(int64_t{GetLastRow()} + DeltaRow, Max_Rows),
           CheckedCell(int64_t{GetFirstCol()} + DeltaCol, Max_Columns),
           CheckedCell(int64_t{GetLastCol()} + DeltaCol, Max_Columns));
}

void THLinkRecord::ArrangeInsertRange(const TXlsCellRange& CellRange, int32_t aRowCount, const TSheetInfo& /*SheetInfo*/,
                                      int32_t aColCount) {
  int64_t r1 = GetFirstRow(), r2 = GetLastRow(), c1 = GetFirstCol(), c2 = GetLastCol();
  // Both tests use the positions from before the move. A link that sticks out of the range
  // sideways stays where it is.
  const bool inCols = c1 >= CellRange.Left && c2 <= CellRange.Right;
  const bool inRows = r1 >= CellRange.Top && r2 <= CellRange.Bottom;
  if (aRowCount != 0 && inCols) {
    // The shift is a number of whole blocks: for rows 3 to 5 and aRowCount 2 it is 6, so a link on
    // row 4 goes to row 10 and one on rows 1 to 4 grows to 1 to 10.
    const int64_t shift = int64_t{aRowCount} * (CellRange.Bottom - CellRange.Top + 1);
    if (r1 >= CellRange.Top) r1 += shift;
    if (r2 >= CellRange.Top) r2 += shift;
  }
  if (aColCount != 0 && inRows) {
    const int64_t shift = int64_t{aColCount} * (CellRange.Right - CellRange.Left + 1);
    if (c1 >= CellRange.Left) c1 += shift;
    if (c2 >= CellRange.Left) c2 += shift;
  }
  SetCells(CheckedCell(r1, Max_Rows), CheckedCell(r2, Max_Rows), CheckedCell(c1, Max_Columns),
           CheckedCell(c2, Max_Columns));
}

std::unique_ptr<TBaseRecord> THLinkRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TBaseRecord::DoCopyTo();
  // The tip is a separate record owned by the link, so it needs its own copy.
  if (FHint) static_cast<THLinkRecord*>(r.get())->FHint = CopyRecord(FHint.get());
  return r;
}

void THLinkRecord::SaveToStream(TOle2File& Workbook) {
  TBaseRecord::SaveToStream(Workbook);
  if (!FHint) return;
  // Stamped here, so the methods that move a link need not touch its tip. The tip must directly
  // follow its link.
  FHint->SetCells(Data.data());
  FHint->SaveToStream(Workbook);
}

int64_t THLinkRecord::TotalSize() { return TBaseRecord::TotalSize() + (FHint ? FHint->TotalSize() : 0); }

// --- THLinkList -------------------------------------------------------------------

void THLinkList::Add(std::unique_ptr<THLinkRecord> aLink) {
  // Comparing with the last link alone is enough: links that arrive in order keep the mark and
  // cost no sort.
  if (!FList.empty()) {
    const THLinkRecord& b = *FList.back();
    if (aLink->GetFirstRow() < b.GetFirstRow() ||
        (aLink->GetFirstRow() == b.GetFirstRow() && aLink->GetFirstCol() < b.GetFirstCol()))
      Sorted = false;
  }
  FList.push_back(std::move(aLink));
}

void THLinkList::Sort() {
  if (Sorted) return;
  // Stable, so links that start at the same cell keep their order in the list.
  std::stable_sort(FList.begin(), FList.end(), [](const auto& a, const auto& b) {
    if (a->GetFirstRow() != b->GetFirstRow()) return a->GetFirstRow() < b->GetFirstRow();
    return a->GetFirstCol() < b->GetFirstCol();
  });
  Sorted = true;
}

namespace {
// One shared cell is enough, and the link is then saved whole, not cut to the range. Saving and
// measuring a range must both use this test.
bool Overlaps(const THLinkRecord& l, const TXlsCellRange& r) {
  return l.GetFirstRow() <= r.Bottom && l.GetLastRow() >= r.Top && l.GetFirstCol() <= r.Right &&
         l.GetLastCol() >= r.Left;
}
}  // namespace

void THLinkList::SaveToStream(TOle2File& DataStream) {
  Sort();
  for (const auto& l : FList) l->SaveToStream(DataStream);
}

void THLinkList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  Sort();
  for (const auto& l : FList)
    if (Overlaps(*l, aRange)) l->SaveToStream(DataStream);
}

int64_t THLinkList::TotalSize() const {
  int64_t n = 0;
  for (const auto& l : FList) n += l->TotalSize();
  return n;
}

int64_t THLinkList::TotalRangeSize(const TXlsCellRange& aRange) const {
  int64_t n = 0;
  for (const auto& l : FList)
    if (Overlaps(*l, aRange)) n += l->TotalSize();
  return n;
}

void THLinkList::CopyFrom(const THLinkList& aList) {
  // Clearing the list would destroy the source if it were the same one.
  if (&aList == this) return;
  FList.clear();
  FList.reserve(aList.FList.size());
  for (const auto& l : aList.FList) FList.push_back(CopyRecord(l.get()));
  Sorted = aList.Sorted;
}

void THLinkList::CopyObjectsFrom(const THLinkList& aList, const TXlsCellRange& CopyRange, int32_t ColOfs,
                                 int32_t RowOfs) {
  // The count is fixed and entries are reached by index because aList may be this very list, which
  // grows as copies are added.
  const size_t n = aList.FList.size();
  for (size_t i = 0; i < n; ++i) {
    const THLinkRecord& l = *aList.FList[i];
    if (l.GetFirstRow() < CopyRange.Top || l.GetLastRow() > CopyRange.Bottom || l.GetFirstCol() < CopyRange.Left ||
        l.GetLastCol() > CopyRange.Right)
      continue;
    std::unique_ptr<THLinkRecord> c = CopyRecord(&l);
    // Offset takes the row first, the reverse of this method's own parameters.
    c->Offset(RowOfs, ColOfs);
    Add(std::move(c));
  }
}

namespace {
// The first and last position of a link along rows, or columns with UseCols.
void Bounds(const THLinkRecord& l, bool UseCols, int64_t& First, int64_t& Last) {
  First = UseCols ? l.GetFirstCol() : l.GetFirstRow();
  Last = UseCols ? l.GetLastCol() : l.GetLastRow();
}
void SetBounds(THLinkRecord& l, bool UseCols, int64_t First, int64_t Last) {
  if (UseCols) l.SetCells(l.GetFirstRow(), l.GetLastRow(), static_cast<int32_t>(First), static_cast<int32_t>(Last));
  else l.SetCells(static_cast<int32_t>(First), static_cast<int32_t>(Last), l.GetFirstCol(), l.GetLastCol());
}
}  // namespace

// Raises if an insertion would push a link off the sheet. Run as a separate pass so that
// InsertRange has changed nothing when it fails; testing the last position covers the first.
void THLinkList::CheckInsert(int32_t Dest, int64_t aShift, bool UseCols) const {
  const int32_t max = UseCols ? Max_Columns : Max_Rows;
  for (const auto& l : FList) {
    int64_t f, t;
    Bounds(*l, UseCols, f, t);
    if (t >= Dest) CheckedCell(t + aShift, max);
  }
}

void THLinkList::InsertRange(int32_t Dest, int32_t aCount, bool UseCols) {
  if (aCount <= 0) return;
  CheckInsert(Dest, aCount, UseCols);
  for (const auto& l : FList) {
    int64_t f, t;
    Bounds(*l, UseCols, f, t);
    // With Dest 5 and aCount 3, a link on 5 to 6 moves to 8 to 9, while one on 4 to 6 grows to 4
    // to 9.
    if (f >= Dest) f += aCount;
    if (t >= Dest) t += aCount;
    SetBounds(*l, UseCols, f, t);
  }
  Sorted = false;
}

void THLinkList::InsertAndCopyRange(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                                    const TSheetInfo& /*SheetInfo*/) {
  if (aCount <= 0 || Last < First) return;
  const int32_t max = UseCols ? Max_Columns : Max_Rows;
  const int64_t n = int64_t{Last} - First + 1;
  const int64_t shift = n * aCount;
  // Taken before copies are appended, so that they are not copied in turn.
  const size_t count = FList.size();
  InsertRange(Dest, static_cast<int32_t>(shift), UseCols);
  // The source itself has moved if it starts at or after Dest. Copying rows 2 to 3 twice to row 6
  // keeps sf at 2, with offsets 4 and 6, so a link on row 3 is copied to rows 7 and 9.
  const int64_t sf = First < Dest ? First : First + shift;
  const int64_t sl = sf + n - 1;
  for (size_t i = 0; i < count; ++i) {
    int64_t f, t;
    Bounds(*FList[i], UseCols, f, t);
    // Only links wholly inside the source are copied.
    if (f < sf || t > sl) continue;
    for (int32_t k = 0; k < aCount; ++k) {
      const int64_t ofs = Dest + n * k - sf;
      std::unique_ptr<THLinkRecord> c = CopyRecord(FList[i].get());
      SetBounds(*c, UseCols, CheckedCell(f + ofs, max), CheckedCell(t + ofs, max));
      FList.push_back(std::move(c));
    }
  }
  Sorted = false;
}

void THLinkList::DeleteRange(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& /*SheetInfo*/) {
  if (aCount <= 0) return;
  const int64_t end = int64_t{aPos} + aCount;
  size_t out = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    int64_t f, t;
    Bounds(*FList[i], UseCols, f, t);
    // A first position inside the block moves to aPos, a last one to aPos - 1. Deleting 5 to 7
    // turns 4 to 6 into 4 to 4 and 6 to 9 into 5 to 6, while 6 to 7 becomes 5 to 4 and is dropped.
    if (f >= end) f -= aCount;
    else if (f >= aPos) f = aPos;
    if (t >= end) t -= aCount;
    else if (t >= aPos) t = aPos - 1;
    if (t < f) continue;  // it lay inside the deleted block
    SetBounds(*FList[i], UseCols, f, t);
    // Closes the gaps in place, keeping the order. While nothing has been dropped this moves a
    // unique_ptr onto itself, which leaves it intact.
    FList[out++] = std::move(FList[i]);
  }
  FList.resize(out);
}

// Chooses the kind of link from the form of the target: "#Sheet1!A1" is a place in this workbook,
// "mailto:x" a URL, a leading double backslash a UNC path, and the rest a file. An empty target
// raises before t[0] is read.
THyperLink HyperLinkFromTarget(std::u16string_view t) {
  THyperLink h;
  if (t.empty()) RaiseMsg(msg::ErrNoLinkTarget);
  // The range test comes first because the C character functions are undefined for values beyond
  // unsigned char.
  auto ascii = [](char16_t c, int (*is)(int)) { return c < 0x80 && is(static_cast<unsigned char>(c)) != 0; };
  size_t scheme = 0;
  while (scheme < t.size() &&
         (ascii(t[scheme], std::isalnum) || (scheme > 0 && (t[scheme] == u'+' || t[scheme] == u'.' || t[scheme] == u'-'))))
    ++scheme;
  if (t[0] == u'#') {
    h.LinkType = hl_CurrentWorkbook;
    h.TextMark = t.substr(1);
  } else if (scheme >= 2 && scheme < t.size() && t[scheme] == u':' && ascii(t[0], std::isalpha)) {
    h.LinkType = hl_URL;
    h.Text = t;
  } else if (t.starts_with(u"\\\\")) {
    h.LinkType = hl_UNC;
    h.Text = t;
  } else {
    h.LinkType = hl_LocalFile;
    // Only a file target is split at '#': "a.xls#Sheet1!A1" gives the path and the mark, while
    // URLs and UNC paths keep theirs in Text.
    const size_t mark = t.find(u'#');
    h.Text = t.substr(0, mark);
    if (mark != std::u16string_view::npos) h.TextMark = t.substr(mark + 1);
  }
  return h;
}

}  // namespace rowvault
