/*
 * Turns a damaged Excel workbook into a BIFF8 stream that the loader accepts. RepairWorkbookStream
 * first gets a stream out of the source, by the strict readers, by upgrading an older format or by
 * following sectors by hand, then trims and patches its records. After that it loads the stream
 * repeatedly through TryLoad, taking out the record the loader stopped at, and falls back on
 * CellsOnly when this leads nowhere. The helpers share no state: they pass the byte vector S along
 * and address records by position, so a list from Records goes stale once bytes are taken out of
 * S.
 */
#include "repair/UXlsRepair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "adapter/XlsEmptySheet.h"
#include "legacy/ULegacyBiff8Writer.h"
#include "legacy/ULegacyWorkbook.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr uint16_t rBOF = 0x0809, rEOF = 0x000A, rCONTINUE = 0x003C, rBOUNDSHEET = 0x0085, rSST = 0x00FC,
                   rLABELSST = 0x00FD, rNUMBER = 0x0203, rRK = 0x027E, rMULRK = 0x00BD, rBOOLERR = 0x0205,
                   rLABEL = 0x0204, rFORMULA = 0x0006, rSTRING = 0x0207, rBLANK = 0x0201;
constexpr uint32_t ENDOFCHAIN = 0xFFFFFFFE;
// Each attempt loads the whole workbook; past this many refused records the
// cells alone are kept, so that the work stays a bounded multiple of a load.
constexpr int MaxDroppedRecords = 64;

std::u16string Grouped(uint64_t n) {
  std::string s = std::to_string(n);
  // Works from the right, so the commas already set do not move the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
  return Utf8ToUtf16(s);
}

std::u16string Plural(uint64_t n, std::u16string_view One) {
  return Grouped(n) + u" " + std::u16string(One) + (n == 1 ? u"" : u"s");
}

// Pos is the offset of the record's four-byte header, so the body starts at Pos + 4 and the next
// record at Pos + 4 + Len.
struct TRecordAt {
  size_t Pos;
  uint16_t Id;
  size_t Len;  // the body, CONTINUE records included
};

// Lists the records up to the first one that does not fit into S and ends there without an error,
// so callers see only records whose bytes are all present.
std::vector<TRecordAt> Records(const std::vector<uint8_t>& S) {
  std::vector<TRecordAt> r;
  size_t Pos = 0;
  while (Pos + 4 <= S.size()) {
    const uint16_t Id = GetWord(S.data(), Pos);
    const size_t Len = GetWord(S.data(), Pos + 2);
    if (Pos + 4 + Len > S.size()) break;
    // The header of the CONTINUE record counts too, which keeps Pos + 4 + Len the start of the
    // next record: a body of 8,224 bytes with a CONTINUE of 100 gets Len 8,328. A CONTINUE with
    // nothing before it is listed as a record of its own.
    if (Id == rCONTINUE && !r.empty()) r.back().Len += 4 + Len;
    else r.push_back({Pos, Id, Len});
    Pos += 4 + Len;
  }
  return r;
}

bool IsCell(uint16_t Id) {
  switch (Id) {
    case rLABELSST: case rNUMBER: case rRK: case rMULRK: case rBOOLERR: case rLABEL: case rFORMULA: case rBLANK:
    case 0x00BE: case 0x00D6:
      return true;
    default:
      return false;
  }
}

// Who a stream position belongs to: "workbook" for the globals, else "sheet N".
std::u16string PartAt(const std::vector<TRecordAt>& R, size_t Pos) {
  // Sheet starts at -1 so that the first outer BOF, that of the globals, makes it 0 and the next
  // one makes it 1. Depth keeps a BOF nested inside a sheet, as an embedded chart has, from
  // counting as another sheet.
  int Depth = 0, Sheet = -1;
  for (const TRecordAt& r : R) {
    if (r.Pos >= Pos) break;
    if (r.Id == rBOF && Depth++ == 0) ++Sheet;
    else if (r.Id == rEOF && Depth > 0) --Depth;
  }
  return Sheet <= 0 ? std::u16string(u"workbook") : u"sheet " + Grouped(static_cast<uint64_t>(Sheet));
}

std::vector<uint8_t> EmptyWorkbookStream() {
  const std::vector<uint8_t>& Empty = QurEmptySheet();
  TMemoryViewStream es(Empty.data(), Empty.size());
  TOle2File eo(&es);
  eo.SelectStream(msg::WorkbookStrName);
  std::vector<uint8_t> s(static_cast<size_t>(eo.Length()));
  eo.ReadMem(s.data(), static_cast<int64_t>(s.size()));
  return s;
}

// --- The stream out of a damaged compound document ------------------------------

// Follows the workbook's sectors as far as the FAT leads to sectors of the
// file; the rest of the stream is lost.
std::optional<std::vector<uint8_t>> LenientStream(const std::vector<uint8_t>& D, std::vector<std::u16string>& Report) {
  // The first four bytes of the compound document signature, read as a little-endian number.
  if (D.size() < 512 || GetLongWord(D.data(), 0) != 0xE011CFD0u) return std::nullopt;
  const uint16_t Shift = GetWord(D.data(), 30);
  // The sector size is a power of two given by its exponent; the limits allow 128 to 65,536 bytes
  // and keep the shift below from running wild on a damaged header.
  if (Shift < 7 || Shift > 16) return std::nullopt;
  // Sector 0 follows the header, which takes 512 bytes or one whole sector if that is larger: an
  // exponent of 9 gives First = 512, one of 12 gives First = 4,096.
  const size_t SS = size_t{1} << Shift, First = std::max<size_t>(512, SS);
  // Only whole sectors count. Sector answers null for a number past them, which also covers a cut
  // last sector and the special marks near 0xFFFFFFFF.
  const size_t Sectors = D.size() > First ? (D.size() - First) / SS : 0;
  auto Sector = [&](uint32_t s) -> const uint8_t* { return s < Sectors ? D.data() + First + size_t{s} * SS : nullptr; };
  std::vector<uint32_t> Fat;
  // The header holds 109 numbers of FAT sectors from byte 76 on. A chain that leads past the
  // entries gathered here ends as if it had met ENDOFCHAIN, so its stream comes out short.
  for (size_t k = 0; k < 109; ++k) {
    const uint32_t s = GetLongWord(D.data(), 76 + 4 * k);
    const uint8_t* p = Sector(s);
    if (p == nullptr) continue;  // a free or broken DIFAT slot
    for (size_t i = 0; i < SS / 4; ++i) Fat.push_back(GetLongWord(p, 4 * i));
  }
  // Collects whole sectors, so the result may exceed MaxBytes by less than one sector. Seen stops
  // a chain that runs in a circle. Broken stays false when a chain merely ends too early, which is
  // why the loss is judged by size further down.
  auto Chain = [&](uint32_t Start, size_t MaxBytes, bool& Broken) {
    std::vector<uint8_t> out;
    std::set<uint32_t> Seen;
    Broken = false;
    for (uint32_t s = Start; s != ENDOFCHAIN && out.size() < MaxBytes; s = s < Fat.size() ? Fat[s] : ENDOFCHAIN) {
      const uint8_t* p = Sector(s);
      if (p == nullptr || !Seen.insert(s).second) {
        Broken = true;
        break;
      }
      out.insert(out.end(), p, p + SS);
    }
    return out;
  };
  bool Broken = false;
  // The directory's first sector is at byte 48 of the header. Its length is not known here, so the
  // number of sectors in the file is the limit.
  const std::vector<uint8_t> Dir = Chain(GetLongWord(D.data(), 48), Sectors * SS, Broken);
  for (size_t e = 0; e + 128 <= Dir.size(); e += 128) {
    const uint8_t* p = Dir.data() + e;
    const unsigned NameLen = GetWord(p, 64);
    std::u16string Name;
    // NameLen counts bytes and includes the closing null character: "Workbook" is stored with 18,
    // and the loop takes the eight characters at 0 to 14. The second limit keeps a wrong length
    // inside the 64-byte name field.
    for (unsigned i = 0; i + 2 < NameLen && i < 64; i += 2) Name += static_cast<char16_t>(GetWord(p, i));
    std::u16string Upper = Name;
    for (char16_t& c : Upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // Type 2 is a stream, as against a storage or the root. The name is compared without regard to
    // case, and "Book" is what older workbooks call theirs.
    if (p[66] != 2 || (Upper != u"WORKBOOK" && Upper != u"BOOK")) continue;
    const size_t Size = GetLongWord(p, 120);
    if (Size < 4096) return std::nullopt;  // in the mini stream: not followed here
    std::vector<uint8_t> s = Chain(GetLongWord(p, 116), Size, Broken);
    // Cuts the unused end of the last sector: a stream of 5,000 bytes in sectors of 512 arrives as
    // 5,120.
    if (s.size() > Size) s.resize(Size);
    if (s.size() < Size)
      Report.push_back(u"workbook stream: " + Plural(Size - s.size(), u"byte") + u" after byte " + Grouped(s.size()) +
                       u" dropped: broken sector chain");
    return s;
  }
  return std::nullopt;
}

// --- Records ----------------------------------------------------------------

// Cuts the stream before a record that runs past its end, and closes what the
// cut leaves open with EOF records.
void CutAtOverrun(std::vector<uint8_t>& S, std::vector<std::u16string>& Report) {
  // The same walk as in Records, but it also tracks how many BOF records are still open where it
  // stops.
  size_t Pos = 0;
  int Depth = 0;
  while (Pos + 4 <= S.size()) {
    const uint16_t Id = GetWord(S.data(), Pos);
    const size_t Len = GetWord(S.data(), Pos + 2);
    if (Pos + 4 + Len > S.size()) break;
    if (Id == rBOF) ++Depth;
    else if (Id == rEOF && Depth > 0) --Depth;
    Pos += 4 + Len;
  }
  if (Pos + 4 > S.size() && Pos == S.size()) return;
  // A longer run of zeros is walked above as empty records with id 0, so only one to three zero
  // bytes can be left over here. They are cut without a report line, since they hold no data.
  const bool Padding = std::all_of(S.begin() + static_cast<std::ptrdiff_t>(Pos), S.end(), [](uint8_t c) { return c == 0; });
  if (!Padding)
    Report.push_back(PartAt(Records(S), Pos) + u": " + Plural(S.size() - Pos, u"byte") + u" after byte " + Grouped(Pos) +
                     u" dropped: record runs past the stream");
  S.resize(Pos);
  // One EOF for each open BOF: a cut inside a chart that is nested in a sheet leaves Depth at 2
  // and adds two.
  for (; Depth > 0; --Depth) S.insert(S.end(), {0x0A, 0x00, 0x00, 0x00});
}

// Removes the records Drop (each with its CONTINUE records; in stream order)
// and moves the sheet positions of the BOUNDSHEET records over the gaps.
void DropRecords(std::vector<uint8_t>& S, const std::vector<TRecordAt>& Drop) {
  // Counts the bytes that vanish before a position, headers included. With dropped bodies of 20
  // and 30 bytes ahead of it, a sheet at 5,000 moves by 24 + 34 to 4,942.
  auto Shift = [&](size_t Pos) {
    size_t n = 0;
    for (const TRecordAt& d : Drop)
      if (d.Pos < Pos) n += 4 + d.Len;
    return n;
  };
  // The positions are patched while S still has its old layout, because both the record list and
  // the stored sheet positions refer to that layout.
  for (const TRecordAt& b : Records(S)) {
    if (b.Id != rBOUNDSHEET || b.Len < 4) continue;
    const uint32_t p = GetLongWord(S.data(), b.Pos + 4);
    SetLongWord(S.data(), b.Pos + 4, static_cast<uint32_t>(p - Shift(p)));
  }
  std::vector<uint8_t> Out;
  Out.reserve(S.size());
  size_t At = 0;
  // Copies the stretches between the dropped records. Drop must be sorted and free of overlaps, or
  // At would lie behind d.Pos and the range would be invalid.
  for (const TRecordAt& d : Drop) {
    Out.insert(Out.end(), S.begin() + static_cast<std::ptrdiff_t>(At), S.begin() + static_cast<std::ptrdiff_t>(d.Pos));
    At = d.Pos + 4 + d.Len;
  }
  Out.insert(Out.end(), S.begin() + static_cast<std::ptrdiff_t>(At), S.end());
  S = std::move(Out);
}

bool IsDrawing(uint16_t Id) {
  switch (Id) {
    case 0x00EB: case 0x00EC: case 0x00ED: case 0x005D: case 0x01B6: case 0x001C: case 0x007F:
      return true;
    default:
      return false;
  }
}

// The records of the part (globals or sheet) that holds the record at Pos.
std::pair<size_t, size_t> PartRange(const std::vector<TRecordAt>& R, size_t Index) {
  // The result is a pair of indexes into R, both inclusive. Without a BOF or EOF on the way, the
  // range reaches to the first or last record.
  size_t First = Index, Last = Index;
  while (First > 0 && R[First].Id != rBOF) --First;
  while (Last + 1 < R.size() && R[Last].Id != rEOF) ++Last;
  return {First, Last};
}

// Loads the stream into a scratch workbook: empty when it loads, else the
// stream position the loader had reached and its message.
std::optional<std::pair<int64_t, std::u16string>> TryLoad(const std::vector<uint8_t>& S) {
  // The loader reads compound documents, so the bare stream is wrapped first. Opening that
  // document happens outside the try block, so a failure there leaves this function as an
  // exception and the caller has to handle it.
  const std::vector<uint8_t> Doc = WorkbookDocument(S);
  TMemoryViewStream in(Doc.data(), Doc.size());
  TOle2File ole(&in);
  ole.SelectStream(msg::WorkbookStrName);
  try {
    TWorkbook probe;
    probe.LoadFromStream(ole);
  } catch (const Exception& e) {
    // The position is taken from ole after the throw. It tells how far the loader had read, and
    // RepairWorkbookStream uses it to find the refused record.
    return std::make_pair(ole.Position(), e.Message());
  }
  return std::nullopt;
}

// The shared strings, as far as they can be read, and the count the SST claims.
std::pair<std::vector<std::u16string>, uint32_t> ReadSST(const std::vector<uint8_t>& S, const std::vector<TRecordAt>& R) {
  std::vector<std::u16string> Strings;
  for (const TRecordAt& r : R) {
    if (r.Id != rSST) continue;
    // The body with the CONTINUE headers taken out; a string's characters
    // go on after a flags byte of their own, which is taken into account below.
    std::vector<std::pair<size_t, size_t>> Pieces;  // start, end of each record's body
    size_t p = r.Pos;
    // Splits the merged record up again by reading the headers of its CONTINUE parts, since a
    // string may break off at the end of any part.
    while (p + 4 <= r.Pos + 4 + r.Len) {
      const size_t l = GetWord(S.data(), p + 2);
      Pieces.emplace_back(p + 4, p + 4 + l);
      p += 4 + l;
    }
    // The body starts with two four-byte counts, all uses and then distinct strings; the second is
    // the number of entries to read.
    if (Pieces.empty() || Pieces[0].first + 8 > Pieces[0].second) return {Strings, 0};
    size_t piece = 0, at = Pieces[0].first + 8;
    const uint32_t Count = GetLongWord(S.data(), Pieces[0].first + 4);
    // Steps to the next part once the current one is used up, and answers false after the last.
    auto Avail = [&]() {
      while (piece < Pieces.size() && at >= Pieces[piece].second) {
        if (++piece < Pieces.size()) at = Pieces[piece].first;
      }
      return piece < Pieces.size();
    };
    for (uint32_t k = 0; k < Count && Avail(); ++k) {
      if (at + 3 > Pieces[piece].second) break;
      const size_t Cch = GetWord(S.data(), at);
      uint8_t Flags = S[at + 2];
      at += 3;
      size_t Runs = 0, Ext = 0;
      // A rich string carries its number of formatting runs and an extended one the size of its
      // extra block, in this order before the characters. The data itself comes after the text and
      // is skipped there, at four bytes a run.
      if (Flags & 8) {
        Runs = GetWord(S.data(), at);
        at += 2;
      }
      if (Flags & 4) {
        Ext = GetLongWord(S.data(), at);
        at += 4;
      }
      std::u16string Text;
      bool Ok = true;
      while (Text.size() < Cch) {
        // A text that goes on in a CONTINUE record starts there with a new flags byte, so it may
        // change between one and two bytes a character midway. The run count and extra size read
        // earlier stay in force.
        if (at >= Pieces[piece].second) {
          if (++piece >= Pieces.size()) {
            Ok = false;
            break;
          }
          at = Pieces[piece].first;
          Flags = S[at++];
        }
        if (Flags & 1) {
          if (at + 2 > Pieces[piece].second) {
            Ok = false;
            break;
          }
          Text += static_cast<char16_t>(GetWord(S.data(), at));
          at += 2;
        } else {
          Text += static_cast<char16_t>(S[at++]);
        }
      }
      // A string without all its characters is not kept, so the index of each string returned is
      // still its index in the table.
      if (!Ok) break;
      at += 4 * Runs + Ext;
      Strings.push_back(std::move(Text));
    }
    return {Strings, Count};
  }

  return {Strings, 0};
}

// A sheet whose records are lost stays as an empty sheet, so that the
// workbook keeps its sheets and the formulas their references.
void AddMissingSheets(std::vector<uint8_t>& S, std::vector<std::u16string>& Report) {
  // This list stays usable through the loop, because new sheets are appended behind every listed
  // record and the patches do not change any size.
  const std::vector<TRecordAt> R = Records(S);
  std::set<size_t> Bofs;
  for (const TRecordAt& r : R)
    if (r.Id == rBOF) Bofs.insert(r.Pos);
  size_t Sheet = 0;
  for (const TRecordAt& r : R) {
    if (r.Id != rBOUNDSHEET || r.Len < 4) continue;
    ++Sheet;
    if (Bofs.count(GetLongWord(S.data(), r.Pos + 4)) != 0) continue;
    // The BOF is appended at the present end of S, so the position is stored before the insertion
    // makes S longer.
    SetLongWord(S.data(), r.Pos + 4, static_cast<uint32_t>(S.size()));
    TBiff8Builder b;
    std::vector<uint8_t> bof;
    for (uint16_t v : {0x0600, 0x0010, 0x0DBB, 0x07CC}) Put16(bof, v);
    Put32(bof, 0);
    Put32(bof, 6);
    b.Record(rBOF, bof);
    std::vector<uint8_t> w;
    Put16(w, 0x00B6);
    for (int i = 0; i < 6; ++i) Put16(w, i == 2 ? 64 : 0);
    Put32(w, 0);
    b.Record(0x023E, w);
    b.Record(rEOF, {});
    S.insert(S.end(), b.Data().begin(), b.Data().end());
    Report.push_back(u"sheet " + Grouped(Sheet) + u": its records dropped: they are past the end of the stream");
  }
}

// An SST that claims more strings than it holds claims what it holds.
void FixStringCount(std::vector<uint8_t>& S, std::vector<std::u16string>& Report) {
  const std::vector<TRecordAt> R = Records(S);
  for (const TRecordAt& r : R) {
    if (r.Id != rSST || r.Len < 8) continue;
    const auto [Strings, Count] = ReadSST(S, R);
    if (Strings.size() < Count) {
      // Four bytes of header and four of the first count come before this field. A table that
      // claims 500 strings and yields 480 gets 480 here and a report of 20; its bytes stay as they
      // are.
      SetLongWord(S.data(), r.Pos + 8, static_cast<uint32_t>(Strings.size()));
      Report.push_back(u"workbook: " + Plural(Count - Strings.size(), u"shared string") + u" at byte " +
                       Grouped(r.Pos) + u" dropped: bad string count");
    }
    return;
  }
}

// The last resort: the globals of the empty workbook, and per sheet of the
// damaged one its values (formulas as their results), all in the default
// format.
std::vector<uint8_t> CellsOnly(const std::vector<uint8_t>& S, std::vector<std::u16string>& Report) {
  const std::vector<TRecordAt> R = Records(S);
  const std::vector<std::u16string> Strings = ReadSST(S, R).first;

  TLegacySST SST;
  std::vector<std::u16string> Names;
  std::vector<uint64_t> Dropped;
  std::map<size_t, size_t> SheetAt;  // BOF position -> sheet index
  for (const TRecordAt& r : R) {
    if (r.Id != rBOUNDSHEET || r.Len < 8) continue;
    const uint8_t* b = S.data() + r.Pos + 4;
    // The name's length is in byte 6 and its flags in byte 7, with bit 0 set for two-byte
    // characters. The loop also stops at the end of the body, so a wrong length only shortens the
    // name.
    const size_t n = std::min<size_t>(b[6], r.Len - 8);
    std::u16string Name;
    for (size_t i = 0; i < n && (b[7] & 1 ? 8 + 2 * i + 1 < r.Len : 8 + i < r.Len); ++i)
      Name += b[7] & 1 ? static_cast<char16_t>(GetWord(b, 8 + 2 * i)) : static_cast<char16_t>(b[8 + i]);
    // The index is taken before the name is added, so it is also the sheet's place in Out and
    // Dropped.
    SheetAt[GetLongWord(b, 0)] = Names.size();
    Names.push_back(Name.empty() ? u"Sheet" + Grouped(Names.size() + 1) : Name);
  }
  int Depth = 0;
  // SIZE_MAX stands for no known sheet: the globals, or a BOF that no BOUNDSHEET points to. Cells
  // found there are passed over.
  size_t Current = SIZE_MAX;
  // The cells are built apart from the final stream because the shared strings stand in the
  // globals, ahead of the sheets, yet are complete only after every sheet has been gone through.
  std::vector<TBiff8Builder> Out(Names.size());
  Dropped.assign(Names.size(), 0);
  for (size_t i = 0; i < R.size(); ++i) {
    const TRecordAt& r = R[i];
    if (r.Id == rBOF) {
      if (Depth++ == 0) {
        auto it = SheetAt.find(r.Pos);
        Current = it != SheetAt.end() ? it->second : SIZE_MAX;
      }
      continue;
    }
    if (r.Id == rEOF) {
      if (Depth > 0 && --Depth == 0) Current = SIZE_MAX;
      continue;
    }
    // A depth above 1 is a nested part such as a chart, whose values are not cells of the sheet.
    if (Current == SIZE_MAX || Depth != 1 || !IsCell(r.Id)) continue;
    const uint8_t* b = S.data() + r.Pos + 4;
    const uint16_t Row = r.Len >= 6 ? GetWord(b, 0) : 0, Col = r.Len >= 6 ? GetWord(b, 2) : 0;
    TBiff8Builder& o = Out[Current];
    auto Head = [&](uint16_t c) {
      std::vector<uint8_t> h;
      Put16(h, Row);
      Put16(h, c);
      // The format index refers to the globals copied from the empty workbook. The cell's own
      // index is left behind, because the table it pointed into is not taken over.
      Put16(h, 15);
      return h;
    };
    // A BIFF8 sheet has 256 columns, so 255 is the last valid one; the first six bytes are the
    // row, the column and the format.
    if (r.Len < 6 || Col > 255) {
      ++Dropped[Current];
      continue;
    }
    if (r.Id == rNUMBER && r.Len >= 14) {
      auto h = Head(Col);
      h.insert(h.end(), b + 6, b + 14);
      o.Record(rNUMBER, h);
    } else if (r.Id == rRK && r.Len >= 10) {
      auto h = Head(Col);
      h.insert(h.end(), b + 6, b + 10);
      o.Record(rRK, h);
    } else if (r.Id == rMULRK && r.Len >= 12) {
      // One record holds a row, a first column, then pairs of format and value of six bytes each,
      // and a last column. A body of 24 bytes thus gives three cells (4 + 3 * 6 + 2), each written
      // as an RK record of its own.
      for (size_t k = 0; 4 + 6 * (k + 1) + 2 <= r.Len && Col + k <= 255; ++k) {
        auto h = Head(static_cast<uint16_t>(Col + k));
        h.insert(h.end(), b + 4 + 6 * k + 2, b + 4 + 6 * k + 6);
        o.Record(rRK, h);
      }
    } else if (r.Id == rBOOLERR && r.Len >= 8) {
      auto h = Head(Col);
      h.insert(h.end(), b + 6, b + 8);
      o.Record(rBOOLERR, h);
    } else if (r.Id == rLABELSST && r.Len >= 10) {
      const uint32_t k = GetLongWord(b, 6);
      if (k >= Strings.size()) {
        ++Dropped[Current];
        continue;
      }
      auto h = Head(Col);
      // The string gets a new index in the new table, which holds just the strings that cells
      // still use.
      Put32(h, SST.Add(Strings[k]));
      o.Record(rLABELSST, h);
    } else if (r.Id == rFORMULA && r.Len >= 20) {
      auto h = Head(Col);
      // The eight result bytes are a floating-point number unless their last word is 0xFFFF. Then
      // byte 6 tells the kind: 0 for a text, which follows in a STRING record, 1 for a truth value
      // and 2 for an error, both with the value in byte 8.
      if (GetWord(b, 12) != 0xFFFF) {
        h.insert(h.end(), b + 6, b + 14);
        o.Record(rNUMBER, h);
      } else if (b[6] == 1 || b[6] == 2) {
        Put8(h, b[8]);
        Put8(h, b[6] == 2 ? 1 : 0);
        o.Record(rBOOLERR, h);
      } else if (b[6] == 0 && i + 1 < R.size() && R[i + 1].Id == rSTRING && R[i + 1].Len >= 3) {
        const uint8_t* s = S.data() + R[i + 1].Pos + 4;
        const size_t n = GetWord(s, 0);
        const bool Wide = s[2] & 1;
        std::u16string t;
        // Stops at the declared length or at the end of the body, whichever comes first, so a cut
        // text is kept as far as it goes.
        for (size_t c = 0; c < n && 3 + (Wide ? 2 * c + 1 : c) < R[i + 1].Len; ++c)
          t += Wide ? static_cast<char16_t>(GetWord(s, 3 + 2 * c)) : static_cast<char16_t>(s[3 + c]);
        Put32(h, SST.Add(t));
        o.Record(rLABELSST, h);
      }
    }
  }
  // Without a single BOUNDSHEET there is no sheet to put cells into, so the repair fails as a
  // whole.
  if (Names.empty()) RaiseMsg(msg::ErrExcelInvalid);

  // The empty workbook's globals up to its BOUNDSHEET, then ours.
  const std::vector<uint8_t>& Empty = QurEmptySheet();
  TMemoryViewStream es(Empty.data(), Empty.size());
  TOle2File eo(&es);
  eo.SelectStream(msg::WorkbookStrName);
  std::vector<uint8_t> E(static_cast<size_t>(eo.Length()));
  eo.ReadMem(E.data(), static_cast<int64_t>(E.size()));
  TBiff8Builder G;
  for (const TRecordAt& r : Records(E)) {
    if (r.Id == rBOUNDSHEET || r.Id == rEOF || r.Id == rSST || r.Id == 0x00FF) break;
    G.Record(r.Id, std::vector<uint8_t>(E.begin() + static_cast<std::ptrdiff_t>(r.Pos + 4),
                                        E.begin() + static_cast<std::ptrdiff_t>(r.Pos + 4 + r.Len)));
  }
  std::vector<size_t> PosField;
  for (const std::u16string& n : Names) {
    std::vector<uint8_t> o;
    Put32(o, 0);
    Put16(o, 0);
    PutUnicodeString(o, n.substr(0, 31), false);
    // Remembers where the sheet's position field will lie, just behind the four-byte header of the
    // record about to be written. The loop over the sheets fills it in once the BOF's place is
    // known.
    PosField.push_back(G.Size() + 4);
    G.Record(rBOUNDSHEET, o);
  }
  SST.Write(G);
  G.Record(rEOF, {});
  for (size_t k = 0; k < Names.size(); ++k) {
    G.Patch32(PosField[k], static_cast<uint32_t>(G.Size()));
    std::vector<uint8_t> bof;
    for (uint16_t v : {0x0600, 0x0010, 0x0DBB, 0x07CC}) Put16(bof, v);
    Put32(bof, 0);
    Put32(bof, 6);
    G.Record(rBOF, bof);
    G.Append(Out[k]);
    std::vector<uint8_t> w;
    Put16(w, static_cast<uint16_t>(0x00B6 | (k == 0 ? 0x0600 : 0)));
    for (int i = 0; i < 6; ++i) Put16(w, i == 2 ? 64 : 0);
    Put32(w, 0);
    G.Record(0x023E, w);
    G.Record(rEOF, {});
    if (Dropped[k] > 0)
      Report.push_back(u"sheet " + Grouped(k + 1) + u": " + Plural(Dropped[k], u"cell") +
                       u" dropped: outside the sheet or without their string");
  }
  Report.push_back(u"workbook: formats, formulas, names and every record but the cells' values dropped: "
                   u"the records could not be read");
  return std::move(G.Data());
}

}  // namespace

std::vector<uint8_t> WorkbookDocument(const std::vector<uint8_t>& Stream) {
  const std::vector<uint8_t>& Empty = QurEmptySheet();
  TMemoryViewStream in(Empty.data(), Empty.size());
  TMemoryStream out;
  TOle2File ole(&in);
  ole.PrepareForWrite(&out, msg::WorkbookStrName, {});
  ole.WriteMem(Stream.data(), static_cast<int64_t>(Stream.size()));
  ole.Close();
  return out.TakeData();
}

// Gets a BIFF8 stream by the mildest means that works, then repairs it until TryLoad accepts it. A
// stream is returned only after it has passed that trial load. Report may already have lines when
// this raises an exception.
std::vector<uint8_t> RepairWorkbookStream(TStream& Source, std::vector<std::u16string>& Report) {
  const int64_t Start = Source.Position();
  std::vector<uint8_t> D(static_cast<size_t>(std::max<int64_t>(0, Source.Size() - Start)));
  if (Source.Read(D.data(), static_cast<int64_t>(D.size())) != static_cast<int64_t>(D.size())) RaiseMsg(msg::ErrExcelInvalid);
  Source.Seek(Start);

  std::vector<uint8_t> S;
  bool Have = false;
  try {
    TMemoryViewStream in(D.data(), D.size());
    if (ReadLegacyWorkbook(in, S)) {
      Have = true;
    } else {
      TOle2File ole(&in);
      ole.SelectStream(msg::WorkbookStrName);
      // A stream cannot be longer than the file that holds it. The check comes before the resize,
      // so that a damaged length does not ask for a huge buffer, and the exception leads to the
      // lenient reading below.
      if (ole.Length() > static_cast<int64_t>(D.size())) RaiseMsg(msg::ErrExcelInvalid);
      S.resize(static_cast<size_t>(ole.Length()));
      ole.ReadMem(S.data(), static_cast<int64_t>(S.size()));
      Have = true;
    }
  } catch (const Exception&) {
    // A failure is expected here and only selects the next way. S may be half filled, but each way
    // below assigns it anew.
    Have = false;
  }
  if (!Have && D.size() >= 4 && LegacyBiffVersion(GetWord(D.data(), 0), D.data() + 4, D.size() - 4) != 0 &&
      LegacyBiffVersion(GetWord(D.data(), 0), D.data() + 4, D.size() - 4) < 5) {
    // A single-stream Excel 2.x-4.0 file: its records as far as they go.
    std::vector<uint8_t> Cut = D;
    // Cut first, so that the upgrade gets whole records and closed parts only.
    CutAtOverrun(Cut, Report);
    S = UpgradeLegacyStream(Cut.data(), Cut.size());
    Have = true;
  }
  if (!Have) {
    std::optional<std::vector<uint8_t>> s = LenientStream(D, Report);
    if (!s) {
      // A compound document whose workbook cannot be found at all: a workbook
      // of one empty sheet, and the report says that nothing was kept.
      if (D.size() < 8 || GetLongWord(D.data(), 0) != 0xE011CFD0u) RaiseMsg(msg::ErrExcelInvalid);
      s = EmptyWorkbookStream();
      Report.push_back(u"workbook: every record dropped: no workbook stream could be followed in the document");
    }
    S = std::move(*s);
    // An older workbook in a damaged document is upgraded as far as it goes.
    if (S.size() >= 6 && LegacyBiffVersion(GetWord(S.data(), 0), S.data() + 4, S.size() - 4) == 5) {
      std::vector<uint8_t> Cut = S;
      CutAtOverrun(Cut, Report);
      try {
        S = UpgradeLegacyStream(Cut.data(), Cut.size());
      } catch (const Exception&) {
        // An empty S fails the BIFF8 test that follows, which puts the empty workbook in its
        // place.
        S.clear();
      }
    }
  }
  if (S.size() < 4 || LegacyBiffVersion(GetWord(S.data(), 0), S.data() + 4, S.size() - 4) != 8) {
    if (D.size() < 8 || GetLongWord(D.data(), 0) != 0xE011CFD0u) RaiseMsg(msg::ErrExcelInvalid);
    S = EmptyWorkbookStream();
    Report.push_back(u"workbook: every record dropped: the workbook stream holds no workbook");
  }

  // The order matters: the cut leaves S ending on a record boundary, so the sheets appended next
  // can be reached by walking the records. Bytes left over in between would stop Records before
  // them.
  CutAtOverrun(S, Report);
  AddMissingSheets(S, Report);
  FixStringCount(S, Report);
  int64_t LastFailure = -1;
  for (int Attempt = 0;; ++Attempt) {
    std::optional<std::pair<int64_t, std::u16string>> Failure;
    try {
      Failure = TryLoad(S);
    } catch (const Exception& e) {
      // A position of -1 lies before every record, so no record is blamed and the loop ends in
      // CellsOnly.
      Failure = std::make_pair(int64_t{-1}, e.Message());
    }
    if (!Failure) return S;
    const std::vector<TRecordAt> R = Records(S);
    // The record the loader was reading: the last one that starts before its position.
    const TRecordAt* Bad = nullptr;
    for (const TRecordAt& r : R) {
      // With records at 100, 150 and 200, a loader that stopped at 200 had just finished the one
      // at 150, so that one is blamed.
      if (static_cast<int64_t>(r.Pos) >= Failure->first) break;
      Bad = &r;
    }
    // A BOF cannot be dropped, as its part would lose its start and the sheet position would point
    // at something else.
    if (Attempt >= MaxDroppedRecords || Bad == nullptr || Bad->Id == rBOF || Bad == &R.front()) break;
    Report.push_back(PartAt(R, Bad->Pos) + u": record " + Utf8ToUtf16([&] {
                       char h[8];
                       std::snprintf(h, sizeof h, "0x%04X", Bad->Id);
                       return std::string(h);
                     }()) + (IsCell(Bad->Id) ? u" (a cell)" : u"") +
                     u" at byte " + Grouped(Bad->Pos) + u" dropped: " + Failure->second);
    // Without its EOF a part would run on into the next one, so this record is not dropped either.
    if (Bad->Id == rEOF) {
      Report.pop_back();  // nothing was dropped: the cells alone are kept below
      break;
    }
    const size_t Index = static_cast<size_t>(Bad - R.data());
    const auto [First, Last] = PartRange(R, Index);
    std::vector<TRecordAt> Drop;
    // A broken drawing takes every drawing record of its sheet along.
    if (IsDrawing(Bad->Id) || (Index > 0 && IsDrawing(R[Index - 1].Id))) {
      for (size_t i = First; i <= Last; ++i)
        if (IsDrawing(R[i].Id)) Drop.push_back(R[i]);
    }
    if (Drop.empty()) Drop.push_back(*Bad);
    Report.back() = PartAt(R, Bad->Pos) + u": " +
                    (Drop.size() > 1 ? Plural(Drop.size(), u"drawing record") + u" from byte " + Grouped(Drop.front().Pos)
                                     : Report.back().substr(Report.back().find(u"record")));
    if (Drop.size() > 1) Report.back() += u" dropped: " + Failure->second;
    // Only an equal position counts as no progress. A lower one is normal, since a drop takes
    // bytes out and moves everything behind it forward.
    if (Failure->first == LastFailure) {  // dropping did not move the loader on
      Report.pop_back();
      break;
    }
    LastFailure = Failure->first;
    DropRecords(S, Drop);
  }
  // S has lost the records dropped so far, and their report lines stay. The result must pass the
  // same trial load, or the repair gives up.
  std::vector<uint8_t> C = CellsOnly(S, Report);
  if (TryLoad(C)) RaiseMsg(msg::ErrExcelInvalid);
  return C;
}

bool IsEncryptedWorkbook(TStream& Source) {
  const int64_t Start = Source.Position();
  bool Found = false;
  try {
    TOle2File ole(&Source);
    ole.SelectStream(msg::WorkbookStrName);
    // The globals' first records: FILEPASS comes right after BOF, before any sheet.
    for (int k = 0; k < 64 && !ole.NextEof(4); ++k) {
      uint8_t h[4];
      ole.ReadMem(h, 4);
      const uint16_t Id = GetWord(h, 0), Len = GetWord(h, 2);
      if (Id == 0x002F) Found = true;
      if (Found || Id == rBOUNDSHEET || Id == rEOF || ole.NextEof(Len)) break;
      ole.SeekForward(ole.Position() + Len);
    }
  } catch (const Exception&) {
  }
  // Reached after a failed read as well: a source that cannot be opened counts as not encrypted,
  // and its position is put back all the same.
  Source.Seek(Start);
  return Found;
}

}  // namespace rowvault
