/*
 * Turns a workbook stream of BIFF2 to BIFF5 into a BIFF8 stream in memory. The stream comes from
 * an OLE document or a bare file and is split into records, in which the sheets are located. Each
 * sheet is converted into a buffer of its own before the globals are written, because that
 * conversion fills the shared strings, the sheet references and the BIFF2 cell XFs that the
 * globals contain. Finally the sheet buffers are appended behind the globals and their positions
 * patched into the BOUNDSHEET records.
 */
#include "legacy/ULegacyWorkbook.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "legacy/ULegacyBiff8Writer.h"
#include "legacy/ULegacyFormula.h"
#include "ole2/UOle2Impl.h"
#include "util/UQurCodePage.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// Record ids of the older formats (and of BIFF8 where they are the same).
enum : uint16_t {
  rEOF = 0x000A, rCALCCOUNT = 0x000C, rCALCMODE = 0x000D, rPRECISION = 0x000E, rREFMODE = 0x000F,
  rDELTA = 0x0010, rITERATION = 0x0011, rPROTECT = 0x0012, rPASSWORD = 0x0013, rHEADER = 0x0014,
  rFOOTER = 0x0015, rEXTERNSHEET = 0x0017, rNAME = 0x0018, rWINDOWPROTECT = 0x0019, rVPAGEBREAKS = 0x001A,
  rHPAGEBREAKS = 0x001B, rSELECTION = 0x001D, rFORMAT3 = 0x001E, rDATEMODE = 0x0022, rLEFTMARGIN = 0x0026,
  rRIGHTMARGIN = 0x0027, rTOPMARGIN = 0x0028, rBOTTOMMARGIN = 0x0029, rPRINTHEADERS = 0x002A,
  rPRINTGRIDLINES = 0x002B, rFONT = 0x0031, rCONTINUE = 0x003C, rWINDOW1 = 0x003D, rBACKUP = 0x0040,
  rPANE = 0x0041, rCODEPAGE = 0x0042, rDEFCOLWIDTH = 0x0055, rOBJPROTECT = 0x0063, rCOLINFO = 0x007D,
  rGUTS = 0x0080, rWSBOOL = 0x0081, rGRIDSET = 0x0082, rHCENTER = 0x0083, rVCENTER = 0x0084,
  rBOUNDSHEET = 0x0085, rCOUNTRY = 0x008C, rHIDEOBJ = 0x008D, rBUNDLEHEADER = 0x008F, rPALETTE = 0x0092,
  rSTANDARDWIDTH = 0x0099, rSCL = 0x00A0, rSETUP = 0x00A1, rMULRK = 0x00BD, rMULBLANK = 0x00BE,
  rRSTRING = 0x00D6, rBOOKBOOL = 0x00DA, rSCENPROTECT = 0x00DD, rXF = 0x00E0, rMERGEDCELLS = 0x00E5,
  rLABELSST = 0x00FD, rSST = 0x00FC, rSUPBOOK = 0x01AE, rDIMENSIONS = 0x0200, rBLANK = 0x0201,
  rNUMBER = 0x0203, rLABEL = 0x0204, rBOOLERR = 0x0205, rFORMULA3 = 0x0206, rSTRING = 0x0207, rROW = 0x0208,
  rNAME3 = 0x0218, rARRAY = 0x0221, rDEFAULTROWHEIGHT = 0x0225, rFONT3 = 0x0231, rTABLE = 0x0236,
  rWINDOW2 = 0x023E, rXF3 = 0x0243, rRK = 0x027E, rSTYLE = 0x0293, rFORMULA4 = 0x0406, rFORMAT = 0x041E,
  rXF4 = 0x0443, rSHRFMLA = 0x04BC, rBOF = 0x0809, rFORMULA = 0x0006,
};

struct TRec {
  uint16_t Id = 0;
  size_t Pos = 0;  // of the header in the stream
  std::vector<uint8_t> Body;
};

// W and L give 0 for a field beyond the end of the body, so short records read as if filled up
// with zeros.
uint16_t W(const std::vector<uint8_t>& B, size_t Ofs) { return Ofs + 2 <= B.size() ? GetWord(B.data(), Ofs) : 0; }
uint32_t L(const std::vector<uint8_t>& B, size_t Ofs) { return Ofs + 4 <= B.size() ? GetLongWord(B.data(), Ofs) : 0; }

[[noreturn]] void Invalid() { RaiseMsg(msg::ErrExcelInvalid); }

// The records of the stream, each CONTINUE joined to the record it continues.
std::vector<TRec> ReadRecords(const uint8_t* Data, size_t Size) {
  std::vector<TRec> Recs;
  size_t Pos = 0;
  // Up to three bytes left over at the end are too few for a header and are ignored.
  while (Pos + 4 <= Size) {
    const uint16_t Id = GetWord(Data, Pos), Len = GetWord(Data, Pos + 2);
    if (Pos + 4 + Len > Size) Invalid();
    const uint8_t* b = Data + Pos + 4;
    // Pos stays that of the first piece, which is the position a BOUNDSHEET refers to. A CONTINUE
    // with nothing before it is kept as a record of its own.
    if (Id == rCONTINUE && !Recs.empty()) Recs.back().Body.insert(Recs.back().Body.end(), b, b + Len);
    else Recs.push_back({Id, Pos, std::vector<uint8_t>(b, b + Len)});
    Pos += 4 + size_t{Len};
  }
  return Recs;
}

// Holds the state of one upgrade. Biff is 2 to 5, as the caller has already dealt with other
// versions. Run sets the code page, the sheets, the format numbers and the name count before it
// converts a formula, since the conversion reads them all.
class TUpgrader {
public:
  TUpgrader(std::vector<TRec> aRecs, int aBiff) : Recs(std::move(aRecs)), Biff(aBiff) {}
  std::vector<uint8_t> Run();

private:
  struct TSheet {
    std::u16string Name;
    uint8_t State = 0;
    size_t First = 0, Last = 0;  // record range, BOF to EOF; First == Last when there is none
    TBiff8Builder Out;
    // A BIFF4 workbook's sheets bring fonts and XFs of their own: theirs
    // follow those of the sheets before them.
    size_t Part = 0;
    size_t FontBase = 0;
    uint16_t XfBase = 0;
  };
  bool Workspace = false;  // a BIFF4 workbook: sheets of their own behind the globals

  std::vector<TRec> Recs;
  int Biff;
  uint16_t CodePage = 1252;
  std::vector<TSheet> Sheets;
  TLegacySST SST;
  // Pairs of first and last sheet, in the order of the EXTERNSHEET entries; XtiIndex finds a
  // pair's place, so equal references share an entry.
  std::vector<std::pair<uint16_t, uint16_t>> Xti;
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> XtiIndex;
  uint16_t SheetRefToNone() {
    auto it = XtiIndex.find({0xFFFF, 0xFFFF});
    return it != XtiIndex.end() ? it->second : 0;
  }
  // The highest name index a formula may use, so it must be set before the first conversion.
  size_t NameCount = 0;
  // The key is the part times 65536 plus the format's place within that part.
  std::map<size_t, uint16_t> FormatOfOrdinal;  // BIFF2-4: formats are numbered by their order

  std::u16string Text(const uint8_t* p, size_t n) const {
    return CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), CodePage);
  }
  // A string with a 1-byte count at Ofs; Ofs moves past it.
  std::u16string ByteString(const std::vector<uint8_t>& B, size_t& Ofs, bool Cch16 = false) const {
    const size_t cw = Cch16 ? 2 : 1;
    // Without room for the count the result is empty and Ofs stays where it is.
    if (Ofs + cw > B.size()) return {};
    size_t n = Cch16 ? W(B, Ofs) : B[Ofs];
    Ofs += cw;
    // A count that goes beyond the body is cut to the bytes there are.
    n = std::min(n, B.size() - Ofs);
    std::u16string s = Text(B.data() + Ofs, n);
    Ofs += n;
    return s;
  }
  TLegacyFormulaContext Context() {
    TLegacyFormulaContext c;
    c.Biff = Biff;
    c.CodePage = CodePage;
    c.SheetRef = [this](uint16_t First, uint16_t Last) -> uint16_t {
      // With three sheets, a reference to sheets 1 to 5 becomes the pair 0xFFFF, 0xFFFF, and all
      // such references share one entry.
      const size_t n = Sheets.size();
      // A deleted sheet (0xFFFF) or one past the last stays a reference to no sheet.
      if (First >= n || Last >= n) First = Last = 0xFFFF;
      // The size is taken before the pair is appended, so it is the index the pair will have.
      auto [it, added] = XtiIndex.try_emplace({First, Last}, static_cast<uint16_t>(Xti.size()));
      if (added) {
        if (Xti.size() >= 0xFFFF) {  // no more entries fit: the reference becomes one to no sheet
          XtiIndex.erase(it);
          return SheetRefToNone();
        }
        Xti.emplace_back(First, Last);
      }
      return it->second;
    };
    // A name keeps its index. Zero tells the formula conversion that there is no such name, and it
    // then fails.
    c.NameIndex = [this](uint16_t Index) -> uint16_t { return Index >= 1 && Index <= NameCount ? Index : 0; };
    return c;
  }

  void FindSheets();
  void ConvertSheet(TSheet& Sheet);
  // BIFF2 cells carry their font, format and alignment in three attribute
  // bytes; each combination becomes a cell XF of its own.
  bool Biff2Cell(const TRec& R, const TRec* Next, TBiff8Builder& Out);
  uint16_t Biff2Xf(const uint8_t* Attr);
  // From the key made of two attribute bytes to the XF index given out for it.
  std::map<uint32_t, uint16_t> Biff2Xfs;
  void WriteGlobals(TBiff8Builder& Out, std::vector<size_t>& SheetPosFields);
  std::vector<uint8_t> Font(const TRec& R) const;
  std::vector<uint8_t> Xf(const TRec& R, const TSheet* S = nullptr) const;
  // The formats, fonts and XFs of each part of the file that has them.
  template <class F> void EachFormatting(F&& Visit);
  bool Name(const TRec& R, std::vector<uint8_t>& Out);
  void Formula(const TRec& R, const TRec* Next, TBiff8Builder& Out);
};

// The 16-byte body of a BIFF8 BOF. Dt is the kind of substream, 0x0005 for the globals and 0x0010
// for a worksheet.
std::vector<uint8_t> Bof(uint16_t Dt) {
  std::vector<uint8_t> b;
  Put16(b, 0x0600);
  Put16(b, Dt);
  Put16(b, 0x0DBB);
  Put16(b, 0x07CC);
  Put32(b, 0);
  Put32(b, 6);
  return b;
}

void TUpgrader::FindSheets() {
  // Substreams by the position of their BOF, nested ones (charts) inside their sheet.
  std::map<size_t, std::pair<size_t, size_t>> Subs;
  std::vector<std::pair<size_t, size_t>> Order;
  for (size_t i = 0; i < Recs.size(); ++i) {
    if (LegacyBiffVersion(Recs[i].Id, Recs[i].Body.data(), Recs[i].Body.size()) == 0) continue;
    size_t Depth = 0, j = i;
    // A BOF adds a level and an EOF takes one off. BOF, BOF, EOF, EOF goes 1, 2, 1, 0, so the
    // outer substream ends at the second EOF, and the scan goes on behind it.
    for (; j < Recs.size(); ++j) {
      if (LegacyBiffVersion(Recs[j].Id, Recs[j].Body.data(), Recs[j].Body.size()) != 0) ++Depth;
      else if (Recs[j].Id == rEOF && --Depth == 0) break;
    }
    // Without an EOF the substream ends with the stream (j is one past its last record).
    Subs[Recs[i].Pos] = {i, j};
    Order.emplace_back(i, j);
    i = j;
  }
  if (Order.empty()) Invalid();
  if (Biff < 5) {
    // One worksheet: globals and cells share the stream.
    const uint16_t Dt = W(Recs[Order[0].first].Body, 2);
    if (Biff == 4 && Dt == 0x0100) {
      // A workbook: each sheet after the globals, named by the SHEETHDR before it.
      Workspace = true;
      for (size_t k = 1; k < Order.size(); ++k) {
        TSheet s;
        // The part equals the sheet's index in Sheets; Run relies on this when it sets the bases
        // through Sheets[S->Part].
        s.Part = Sheets.size();
        const size_t Bof = Order[k].first;
        if (Bof > 0 && Recs[Bof - 1].Id == 0x008F) {
          size_t Ofs = 4;
          s.Name = ByteString(Recs[Bof - 1].Body, Ofs);
        }
        // The number counts the sheets before it, named or not: an unnamed third sheet is "Sheet
        // 3".
        if (s.Name.empty()) s.Name = u"Sheet " + Utf8ToUtf16(std::to_string(Sheets.size() + 1));
        // Other kinds of sheet keep an empty range. They still get an entry and an empty
        // worksheet, so the sheets after them keep their index.
        if (W(Recs[Bof].Body, 2) == 0x0010) {
          s.First = Bof;
          s.Last = Order[k].second;
        }
        Sheets.push_back(std::move(s));
      }
      if (Sheets.empty()) Invalid();
      return;
    }
    if (Dt != 0x0010) Invalid();  // a chart or macro sheet of its own
    TSheet s;
    s.Name = u"Sheet 1";
    s.First = Order[0].first;
    s.Last = Order[0].second;
    Sheets.push_back(std::move(s));
    return;
  }
  for (size_t i = Order[0].first; i < Order[0].second; ++i) {
    const TRec& R = Recs[i];
    if (R.Id != rBOUNDSHEET || R.Body.size() < 6) continue;
    TSheet s;
    // The body holds the BOF's position in four bytes, the state in the next and the name from
    // byte 6.
    s.State = R.Body[4] & 3;
    size_t Ofs = 6;
    s.Name = ByteString(R.Body, Ofs);
    auto it = Subs.find(L(R.Body, 0));
    // The position must hit the BOF of a substream, and not that of the globals. Otherwise the
    // sheet keeps its name and its place but has no records.
    if (it != Subs.end() && it->second.first != Order[0].first) {
      s.First = it->second.first;
      s.Last = it->second.second;
    }
    Sheets.push_back(std::move(s));
  }
  if (Sheets.empty()) Invalid();
}

std::vector<uint8_t> TUpgrader::Font(const TRec& R) const {
  const std::vector<uint8_t>& b = R.Body;
  std::vector<uint8_t> o;
  size_t Ofs;
  // The first 14 bytes are laid out as in BIFF8, so only the name is rewritten, from a byte string
  // to one with a flags byte.
  if (R.Id == rFONT && Biff >= 5) {
    if (b.size() < 15) Invalid();
    o.assign(b.begin(), b.begin() + 14);
    Ofs = 14;
  } else {
    // BIFF2-4: height, flags (bold, italic, underline, strike, outline, shadow), colour.
    if (b.size() < 4) Invalid();
    const uint16_t Flags = W(b, 2);
    Put16(o, W(b, 0));
    Put16(o, static_cast<uint16_t>(Flags & 0x3F));  // bold and underline are repeated in BIFF8's weight and style
    // A record without a colour gets 0x7FFF, BIFF8's automatic font colour.
    Put16(o, R.Id == rFONT3 ? W(b, 4) : 0x7FFF);
    // BIFF8 takes bold from a weight, 700 against the normal 400, and underline from a style byte
    // of its own.
    Put16(o, (Flags & 1) ? 700 : 400);
    Put16(o, 0);
    Put8(o, (Flags & 4) ? 1 : 0);
    Put8(o, 0);
    Put8(o, 0);
    Put8(o, 0);
    Ofs = R.Id == rFONT3 ? 6 : 4;
  }
  PutUnicodeString(o, ByteString(b, Ofs), false);
  return o;
}

// The 5-bit colours of BIFF3-4: 24 and 25 are the system's text and background.
uint16_t Colour5(uint32_t c) { return c == 24 ? 64 : c == 25 ? 65 : static_cast<uint16_t>(c); }

// Reads any of the three older layouts into the same set of locals, then moves the font and the
// parent by the sheet's bases, and writes the 20 bytes of a BIFF8 XF from the locals.
std::vector<uint8_t> TUpgrader::Xf(const TRec& R, const TSheet* S) const {
  const std::vector<uint8_t>& b = R.Body;
  uint16_t Font = 0, Fmt = 0, TypeProt = 0;
  uint8_t Align = 0, Rot = 0, Used = 0;
  uint32_t DgTop = 0, DgLeft = 0, DgRight = 0, DgBottom = 0, IcvTop = 0, IcvLeft = 0, IcvRight = 0, IcvBottom = 0,
           Fls = 0, IcvFore = 64, IcvBack = 65;
  // The two bits of the old orientation as BIFF8 rotation values: none, stacked, 90 degrees up and
  // 90 degrees down.
  static constexpr uint8_t Rotation[4] = {0, 255, 90, 180};
  const size_t Part = S != nullptr ? S->Part : 0;
  // The older XF names a format by its order within its part. An order without an entry gives
  // format 0.
  auto Fmt5 = [&](size_t k) {
    auto it = FormatOfOrdinal.find(Part * 65536 + k);
    return it != FormatOfOrdinal.end() ? it->second : uint16_t{0};
  };
  if (R.Id == rXF && b.size() >= 16) {
    Font = W(b, 0);
    Fmt = W(b, 2);
    TypeProt = W(b, 4);
    Align = b[6];
    Rot = Rotation[b[7] & 3];
    Used = b[7] & 0xFC;
    // The first long word holds the fill and the bottom border, the second the other three
    // borders. The colours have 7 bits, as in BIFF8, and need no mapping.
    const uint32_t A = L(b, 8), B = L(b, 12);
    IcvFore = A & 0x7F;
    IcvBack = (A >> 7) & 0x7F;
    Fls = (A >> 16) & 0x3F;
    DgBottom = (A >> 22) & 7;
    IcvBottom = (A >> 25) & 0x7F;
    DgTop = B & 7;
    DgLeft = (B >> 3) & 7;
    DgRight = (B >> 6) & 7;
    IcvTop = (B >> 9) & 0x7F;
    IcvLeft = (B >> 16) & 0x7F;
    IcvRight = (B >> 23) & 0x7F;
  } else if ((R.Id == rXF4 || R.Id == rXF3) && b.size() >= 12) {
    Font = b[0];
    Fmt = Fmt5(b[1]);
    if (R.Id == rXF4) {
      TypeProt = W(b, 2);
      Align = static_cast<uint8_t>(b[4] & 0x3F);
      Rot = Rotation[(b[4] >> 6) & 3];
      Used = b[5] & 0xFC;
    } else {
      // BIFF3 splits this word: the flags come from the low half of byte 2, the parent style from
      // the upper 12 bits of the word at 4.
      TypeProt = static_cast<uint16_t>((b[2] & 0x0F) | (W(b, 4) & 0xFFF0));
      Align = static_cast<uint8_t>(b[4] & 0x0F);
      Used = b[3] & 0xFC;
    }
    const uint32_t A = W(b, 6), B = L(b, 8);
    Fls = A & 0x3F;
    IcvFore = Colour5((A >> 6) & 0x1F);
    IcvBack = Colour5((A >> 11) & 0x1F);
    // Each border is one byte, 3 bits of line style below 5 bits of colour. The byte 0xC1 is style
    // 1 and colour 24, which Colour5 turns into 64.
    DgTop = B & 7;
    IcvTop = Colour5((B >> 3) & 0x1F);
    DgLeft = (B >> 8) & 7;
    IcvLeft = Colour5((B >> 11) & 0x1F);
    DgBottom = (B >> 16) & 7;
    IcvBottom = Colour5((B >> 19) & 0x1F);
    DgRight = (B >> 24) & 7;
    IcvRight = Colour5((B >> 27) & 0x1F);
  } else {
    Invalid();
  }
  // Fonts are moved through their place among the records. With a base of 5, font 5 is the sheet's
  // record 4, so it becomes record 9 of the whole, which is font 10.
  if (S != nullptr && Workspace) {
    // Font 4 is never written: the numbering skips it in the sheet and in the whole.
    const size_t Record = S->FontBase + (Font < 4 ? Font : Font - 1u);
    Font = static_cast<uint16_t>(Record < 4 ? Record : Record + 1);
    // The parent is in the upper 12 bits, and 0xFFF there marks a style XF, which has none. With a
    // base of 21 the word 0x0001 becomes 0x0151.
    if ((TypeProt >> 4) != 0xFFF) TypeProt = static_cast<uint16_t>(TypeProt + (S->XfBase << 4));
  }
  std::vector<uint8_t> o;
  Put16(o, Font);
  Put16(o, Fmt);
  Put16(o, TypeProt);
  Put8(o, Align);
  Put8(o, Rot);
  Put8(o, 0);
  Put8(o, Used);
  // The four line styles take 4 bits each and the colours 7 bits, from bits 16 and 23 here and
  // from bits 0 and 7 in the next long word, which has the fill pattern from bit 26.
  Put32(o, DgLeft | (DgRight << 4) | (DgTop << 8) | (DgBottom << 12) | (IcvLeft << 16) | (IcvRight << 23));
  Put32(o, IcvTop | (IcvBottom << 7) | (Fls << 26));
  Put16(o, static_cast<uint16_t>(IcvFore | (IcvBack << 7)));
  return o;
}

bool TUpgrader::Name(const TRec& R, std::vector<uint8_t>& o) {
  const std::vector<uint8_t>& b = R.Body;
  uint16_t Grbit, Cce, Itab = 0;
  uint8_t Key, Cch;
  size_t At;
  if (R.Id == rNAME && Biff >= 5) {
    if (b.size() < 14) return false;
    Grbit = W(b, 0);
    Key = b[2];
    Cch = b[3];
    Cce = W(b, 4);
    Itab = W(b, 8);
    At = 14;
  } else {
    // BIFF3-4: flags, key, name length, formula length, name, formula.
    if (b.size() < 6) return false;
    Grbit = W(b, 0);
    Key = b[2];
    Cch = b[3];
    Cce = W(b, 4);
    At = 6;
  }
  // From here on the name and the formula are known to lie inside the body, as the pointer
  // arithmetic below needs.
  if (At + Cch + Cce > b.size()) return false;
  const bool Builtin = (Grbit & 0x20) != 0;
  // A built-in name is a one-byte code and not text, so it is not put through the code page.
  std::u16string Nm = Builtin && Cch >= 1 ? std::u16string(1, static_cast<char16_t>(b[At])) : Text(b.data() + At, Cch);
  std::vector<uint8_t> Tokens, Extra;
  const uint8_t* f = b.data() + At + Cch;
  TLegacyFormulaContext c = Context();
  c.InName = true;
  // A formula that cannot be converted leaves the name with an empty one. Dropping the name would
  // move the index of those after it, which formulas use.
  if (!ConvertLegacyFormula(f, Cce, f + Cce, b.size() - At - Cch - Cce, c, Tokens, Extra)) {
    Tokens.clear();
    Extra.clear();
  }
  Put16(o, Grbit);
  Put8(o, Key);
  Put8(o, static_cast<uint8_t>(Nm.size()));
  // The length covers the tokens alone; the constant arrays follow them uncounted.
  Put16(o, static_cast<uint16_t>(Tokens.size()));
  Put16(o, 0);
  Put16(o, Itab);
  Put32(o, 0);
  PutUnicodeChars(o, Nm);
  o.insert(o.end(), Tokens.begin(), Tokens.end());
  o.insert(o.end(), Extra.begin(), Extra.end());
  return true;
}

// The value of a formula whose tokens cannot be rewritten, as a plain cell.
void CachedValue(const TRec& R, const TRec* Next, uint16_t CodePage, TLegacySST& SST, TBiff8Builder& Out) {
  const std::vector<uint8_t>& b = R.Body;
  // Row, column and XF, the six bytes that the cell records share. The caller has checked that the
  // body reaches past the result.
  std::vector<uint8_t> o(b.begin(), b.begin() + 6);
  // The result takes the 8 bytes from 6 on. Its last word is 0xFFFF when it is not a number, and
  // byte 6 then tells the kind.
  if (W(b, 12) != 0xFFFF) {
    o.insert(o.end(), b.begin() + 6, b.begin() + 14);
    Out.Record(rNUMBER, o);
    return;
  }
  switch (b[6]) {
    case 0: {  // a string, in the STRING record after
      std::u16string s;
      if (Next != nullptr && Next->Id == rSTRING) {
        size_t n = std::min<size_t>(W(Next->Body, 0), Next->Body.size() >= 2 ? Next->Body.size() - 2 : 0);
        s = CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(Next->Body.data() + 2), n), CodePage);
      }
      Put32(o, SST.Add(s));
      Out.Record(rLABELSST, o);
      return;
    }
    case 1:
    case 2:
      // The value is in byte 8. The second byte written tells an error (1) from a boolean (0).
      Put8(o, b[8]);
      Put8(o, b[6] == 2 ? 1 : 0);
      Out.Record(rBOOLERR, o);
      return;
    default:
      Out.Record(rBLANK, o);
  }
}

void TUpgrader::Formula(const TRec& R, const TRec* Next, TBiff8Builder& Out) {
  const std::vector<uint8_t>& b = R.Body;
  // The header ends with the two-byte token length, which is read from Head - 2.
  const size_t Head = Biff >= 5 ? 22 : 18;  // BIFF2-4 have no 4 bytes of chain
  if (b.size() < Head) Invalid();
  const size_t Cce = W(b, Head - 2);
  // Row, column, XF, result and flags are the same in BIFF8 and are copied in one piece.
  std::vector<uint8_t> o(b.begin(), b.begin() + 16);
  Put32(o, Biff >= 5 ? L(b, 16) : 0);
  const size_t CcePos = o.size();
  // A placeholder, since the length is known only after the tokens have been converted.
  Put16(o, 0);
  std::vector<uint8_t> Extra;
  // On failure the conversion leaves its outputs alone, so the half-built body is simply dropped
  // and the cached result becomes a plain cell.
  if (Head + Cce > b.size() ||
      !ConvertLegacyFormula(b.data() + Head, Cce, b.data() + Head + Cce, b.size() - Head - Cce, Context(), o, Extra)) {
    CachedValue(R, Next, CodePage, SST, Out);
    return;
  }
  // Set before the constant arrays are appended, because they do not count as tokens.
  SetWord(o.data(), CcePos, static_cast<uint16_t>(o.size() - CcePos - 2));
  o.insert(o.end(), Extra.begin(), Extra.end());
  Out.Record(rFORMULA, o);
  // The result text follows its formula as a record of its own. The sheet loop drops the old
  // STRING, so it has to be written here, right after the FORMULA.
  if (Next != nullptr && Next->Id == rSTRING && W(b, 12) == 0xFFFF && b[6] == 0) {
    size_t Ofs = 0;
    std::u16string s = ByteString(Next->Body, Ofs, true);
    std::vector<uint8_t> so;
    PutUnicodeString(so, s, true);
    Out.Record(rSTRING, so);
  }
}

// Names the records whose bodies are copied as they stand. A record that is neither listed here
// nor handled in ConvertSheet's switch is left out of the sheet.
bool SameInBiff8(uint16_t Id) {
  switch (Id) {
    case rCALCCOUNT: case rCALCMODE: case rREFMODE: case rDELTA: case rITERATION: case rPROTECT: case rPASSWORD:
    case rSELECTION: case rLEFTMARGIN: case rRIGHTMARGIN: case rTOPMARGIN: case rBOTTOMMARGIN:
    case rPRINTHEADERS: case rPRINTGRIDLINES: case rPANE: case rDEFCOLWIDTH: case rOBJPROTECT: case rGUTS:
    case rWSBOOL: case rGRIDSET: case rHCENTER: case rVCENTER: case rSTANDARDWIDTH: case rSCL: case rSETUP:
    case rMULRK: case rMULBLANK: case rSCENPROTECT: case rMERGEDCELLS: case rBLANK: case rNUMBER:
    case rBOOLERR: case rROW: case rDEFAULTROWHEIGHT: case rRK: case rTABLE:
      return true;
    default:
      return false;
  }
}

// Rec with its XF indexes moved by Base: the cells' own, a row's default and
// a column's.
TRec ShiftXf(const TRec& R, uint16_t Base) {
  TRec o = R;
  std::vector<uint8_t>& b = o.Body;
  // Mask covers the bits of the index, and the others are kept. With the mask 0x0FFF and a base of
  // 21, 0x200F becomes 0x2024. A field beyond the body is left alone.
  auto Add = [&](size_t Ofs, uint16_t Mask) {
    if (Ofs + 2 > b.size()) return;
    const uint16_t v = GetWord(b.data(), Ofs);
    SetWord(b.data(), Ofs, static_cast<uint16_t>((v & ~Mask) | (((v & Mask) + Base) & Mask)));
  };
  switch (R.Id) {
    case rBLANK: case rNUMBER: case rLABEL: case rBOOLERR: case rRK: case rFORMULA3: case rFORMULA4: case rRSTRING:
    case rFORMULA:
      Add(4, 0xFFFF);
      break;
    case rROW:
      // A row has a default XF of its own only when this flag is set.
      if (b.size() >= 16 && (b[12] & 0x80)) Add(14, 0x0FFF);
      break;
    case rCOLINFO:
      Add(6, 0xFFFF);
      break;
    default:
      break;
  }
  return o;
}

void TUpgrader::ConvertSheet(TSheet& S) {
  TBiff8Builder& Out = S.Out;
  Out.Record(rBOF, Bof(0x0010));
  size_t Depth = 0;
  bool HasWindow2 = false;
  // A sheet without a range skips the loop and comes out as BOF, WINDOW2 and EOF. The sheet's old
  // BOF, the first record here, falls to the default case and is dropped, as a new one has been
  // written.
  for (size_t i = S.First; S.Last > S.First && i < S.Last; ++i) {
    TRec Shifted;
    if (S.XfBase != 0) Shifted = ShiftXf(Recs[i], S.XfBase);
    // The records themselves are not changed; where a base applies, a moved copy stands in for the
    // length of one turn.
    const TRec& R = S.XfBase != 0 ? Shifted : Recs[i];
    const std::vector<uint8_t>& b = R.Body;
    if (i > S.First && LegacyBiffVersion(R.Id, b.data(), b.size()) != 0) ++Depth;
    if (Depth > 0) {  // an embedded chart: not carried over
      if (R.Id == rEOF) --Depth;
      continue;
    }
    // Needed for formulas, whose text result is in the record that follows.
    const TRec* Next = i + 1 < Recs.size() ? &Recs[i + 1] : nullptr;
    // BIFF2 uses ids of its own for cells, so they are tried first; records that Biff2Cell does
    // not take go on to the switch.
    if (Biff == 2 && Biff2Cell(R, Next, Out)) continue;
    switch (R.Id) {
      case rLABEL:
      case rRSTRING: {
        if (b.size() < 8) Invalid();
        size_t Ofs = 6;
        const std::u16string s = ByteString(b, Ofs, true);
        std::vector<TLegacyRun> Runs;
        if (R.Id == rRSTRING && Ofs < b.size()) {
          // The text is followed by a one-byte count and then runs of two bytes, the first
          // character and the font.
          const size_t n = b[Ofs++];
          for (size_t k = 0; k < n && Ofs + 2 <= b.size(); ++k, Ofs += 2) {
            // A run that starts at or after the end of the text has nothing to format, so reading
            // stops there.
            if (b[Ofs] >= s.size()) break;
            Runs.push_back({b[Ofs], b[Ofs + 1]});
          }
        }
        std::vector<uint8_t> o(b.begin(), b.begin() + 6);
        Put32(o, SST.Add(s, Runs));
        Out.Record(rLABELSST, o);
        break;
      }
      case rFORMULA:
      case rFORMULA3:
      case rFORMULA4:
        Formula(R, Next, Out);
        break;
      case rSHRFMLA:
      case rARRAY: {
        // Range, then (array) flags and chain or (shared) a use count, the length and the tokens.
        const size_t Head = R.Id == rARRAY ? (Biff >= 5 ? 14 : 10) : 10;
        if (b.size() < Head) break;
        const size_t Cce = W(b, Head - 2);
        std::vector<uint8_t> o(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(Head - 2));
        // BIFF8 expects the four chain bytes in an array record, so the older ones get zeros for
        // them.
        if (R.Id == rARRAY && Biff < 5) Put32(o, 0);
        const size_t CcePos = o.size();
        Put16(o, 0);
        std::vector<uint8_t> Extra;
        // Without convertible tokens the record is left out.
        if (Head + Cce > b.size() || !ConvertLegacyFormula(b.data() + Head, Cce, b.data() + Head + Cce,
                                                           b.size() - Head - Cce, Context(), o, Extra))
          break;
        SetWord(o.data(), CcePos, static_cast<uint16_t>(o.size() - CcePos - 2));
        o.insert(o.end(), Extra.begin(), Extra.end());
        Out.Record(R.Id, o);
        break;
      }
      case rDIMENSIONS: {
        std::vector<uint8_t> o;
        // The rows widen from 16 to 32 bits, while the columns stay at 16.
        Put32(o, W(b, 0));
        Put32(o, W(b, 2));
        Put16(o, W(b, 4));
        Put16(o, W(b, 6));
        Put16(o, 0);
        Out.Record(rDIMENSIONS, o);
        break;
      }
      case rWINDOW2: {
        if (b.size() < 6) break;
        // The flags, the top row and the left column stay. The grid colour becomes the palette
        // index 64, and the rest is zero, for 18 bytes in all.
        std::vector<uint8_t> o(b.begin(), b.begin() + 6);
        Put16(o, 64);
        Put16(o, 0);
        Put16(o, 0);
        Put16(o, 0);
        Put32(o, 0);
        Out.Record(rWINDOW2, o);
        break;
      }
      case rHEADER:
      case rFOOTER: {
        std::vector<uint8_t> o;
        // An empty header or footer stays a record without a body and does not become a string of
        // length zero.
        if (!b.empty()) {
          size_t Ofs = 0;
          PutUnicodeString(o, ByteString(b, Ofs), true);
        }
        Out.Record(R.Id, o);
        break;
      }
      case rHPAGEBREAKS:
      case rVPAGEBREAKS: {
        // The count is limited to the two-byte entries that are really there.
        const size_t n = std::min<size_t>(W(b, 0), b.size() >= 2 ? (b.size() - 2) / 2 : 0);
        std::vector<uint8_t> o;
        Put16(o, static_cast<uint16_t>(n));
        for (size_t k = 0; k < n; ++k) {
          // BIFF8 adds to each break the span it covers: columns 0 to 255 for a row break, rows 0
          // to 65535 for a column break.
          Put16(o, W(b, 2 + 2 * k));
          Put16(o, 0);
          Put16(o, R.Id == rHPAGEBREAKS ? 0x00FF : 0xFFFF);
        }
        Out.Record(R.Id, o);
        break;
      }
      case rCOLINFO: {
        if (b.size() < 10) break;
        std::vector<uint8_t> o(b.begin(), b.begin() + 10);
        Put16(o, 0);
        Out.Record(rCOLINFO, o);
        break;
      }
      default:
        if (SameInBiff8(R.Id)) Out.Record(R.Id, b);
    }
    if (R.Id == rWINDOW2) HasWindow2 = true;
  }
  if (!HasWindow2) {
    // Readers such as POI refuse a sheet without one; this is Excel's default view.
    std::vector<uint8_t> o;
    // The first sheet gets the additional bits 0x0600, which mark it as selected and shown.
    Put16(o, static_cast<uint16_t>(0x00B6 | (&S == &Sheets.front() ? 0x0600 : 0)));
    // Six words follow the flags; the third, the grid colour, is 64 and the others are zero.
    for (int k = 0; k < 6; ++k) Put16(o, k == 2 ? 64 : 0);
    Put32(o, 0);
    Out.Record(rWINDOW2, o);
  }
  Out.Record(rEOF, {});
}

uint16_t TUpgrader::Biff2Xf(const uint8_t* Attr) {
  // The first attribute byte is no part of the key, so cells that differ only in that byte share
  // an XF.
  const uint32_t Key = (uint32_t{Attr[1]} << 8) | Attr[2];
  // The XFs 0 to 15 are written for every BIFF2 file, so the cells' own begin at 16: the first new
  // key gets 16, the second 17.
  auto [it, added] = Biff2Xfs.try_emplace(Key, static_cast<uint16_t>(16 + Biff2Xfs.size()));
  // Beyond the limit a cell gets the default XF 15. The new key is removed again, which keeps the
  // indexes without gaps.
  if (added && Biff2Xfs.size() > 4000) {  // far more than three bytes of attributes can tell apart in use
    Biff2Xfs.erase(it);
    return 15;
  }
  return it->second;
}

// Returns true when the record is dealt with, even if nothing was written for it, and false when
// the caller's switch should look at it.
bool TUpgrader::Biff2Cell(const TRec& R, const TRec* Next, TBiff8Builder& Out) {
  const std::vector<uint8_t>& b = R.Body;
  if (R.Id > 0x0007 && R.Id != 0x0024) return false;
  if (R.Id == 0x0000) {  // DIMENSIONS
    std::vector<uint8_t> o;
    Put32(o, W(b, 0));
    Put32(o, W(b, 2));
    Put16(o, W(b, 4));
    Put16(o, W(b, 6));
    Put16(o, 0);
    Out.Record(rDIMENSIONS, o);
    return true;
  }
  if (R.Id == 0x0024) {  // COLWIDTH: columns first to last, in 1/256 of a character
    if (b.size() < 4) return true;
    std::vector<uint8_t> o;
    Put16(o, b[0]);
    Put16(o, b[1]);
    Put16(o, W(b, 2));
    // The column refers to XF 15, the default cell XF that WriteGlobals writes.
    Put16(o, 15);
    Put16(o, 0);
    Put16(o, 0);
    Out.Record(rCOLINFO, o);
    return true;
  }
  if (R.Id == 0x0007) return true;  // STRING: read with its formula
  // Each remaining record starts with row, column and three attribute bytes; the new head has the
  // XF index in place of the attributes.
  if (b.size() < 7) Invalid();
  std::vector<uint8_t> h;
  Put16(h, W(b, 0));
  Put16(h, W(b, 2));
  Put16(h, Biff2Xf(b.data() + 4));
  auto Number = [&](double d) {
    uint8_t n[8];
    std::memcpy(n, &d, 8);
    h.insert(h.end(), n, n + 8);
    Out.Record(rNUMBER, h);
  };
  auto Text = [&](const uint8_t* p, size_t n) {
    Put32(h, SST.Add(this->Text(p, n)));
    Out.Record(rLABELSST, h);
  };
  switch (R.Id) {
    case 0x0001:
      Out.Record(rBLANK, h);
      break;
    case 0x0002:
      // A BIFF2 integer cell becomes a floating-point NUMBER.
      Number(W(b, 7));
      break;
    case 0x0003:
      if (b.size() < 15) Invalid();
      h.insert(h.end(), b.begin() + 7, b.begin() + 15);
      Out.Record(rNUMBER, h);
      break;
    case 0x0004: {
      if (b.size() < 8) Invalid();
      // The count in byte 7 is cut to what the body holds.
      Text(b.data() + 8, std::min<size_t>(b[7], b.size() - 8));
      break;
    }
    case 0x0005:
      if (b.size() < 9) Invalid();
      Put8(h, b[7]);
      Put8(h, b[8] ? 1 : 0);
      Out.Record(rBOOLERR, h);
      break;
    case 0x0006:  // a formula: BIFF2 tokens are not rewritten; its result stays
      if (b.size() < 15) Invalid();
      // The result lies one byte further on than in later versions, from 7 to 14. A last word of
      // 0xFFFF makes byte 7 the kind and byte 9 the value.
      if (W(b, 13) != 0xFFFF) {
        h.insert(h.end(), b.begin() + 7, b.begin() + 15);
        Out.Record(rNUMBER, h);
      } else if (b[7] == 0) {
        // The STRING body is a count byte and the text. Without a usable record the cell gets an
        // empty text.
        const bool Str = Next != nullptr && Next->Id == 0x0007 && !Next->Body.empty();
        Text(Str ? Next->Body.data() + 1 : nullptr, Str ? std::min<size_t>(Next->Body[0], Next->Body.size() - 1) : 0);
      } else if (b[7] == 1 || b[7] == 2) {
        Put8(h, b[9]);
        Put8(h, b[7] == 2 ? 1 : 0);
        Out.Record(rBOOLERR, h);
      } else {
        Out.Record(rBLANK, h);
      }
      break;
    default:
      return false;
  }
  return true;
}

template <class F>
void TUpgrader::EachFormatting(F&& Visit) {
  if (!Workspace) {
    // The globals (the whole stream of a single worksheet) up to their EOF.
    const size_t First = Sheets.empty() || Biff >= 5 ? 0 : Sheets[0].First;
    // The sheet argument is null in this branch, which visitors take as part 0.
    for (size_t i = First; i < Recs.size(); ++i) {
      // Stops at the first EOF, so records of the sheets behind the globals are not visited.
      if (i > First && Recs[i].Id == rEOF) break;
      Visit(Recs[i], static_cast<const TSheet*>(nullptr));
    }
    return;
  }
  // Sheets are visited in their order. Run counts fonts, XFs and formats by this walk and
  // WriteGlobals writes them by the same one, which is what makes the computed indexes match the
  // records.
  for (const TSheet& s : Sheets)
    for (size_t i = s.First; s.Last > s.First && i < s.Last; ++i) Visit(Recs[i], &s);
}

// Writes the globals in one go, with a walk over the records for each kind. It needs the sheets
// converted first, and fills SheetPos with the place of each sheet's position field, in the order
// of Sheets, for Run to patch.
void TUpgrader::WriteGlobals(TBiff8Builder& Out, std::vector<size_t>& SheetPos) {
  const size_t First = Sheets.empty() || Workspace ? 0 : (Biff < 5 ? Sheets[0].First : 0);
  size_t Last = Recs.size();
  for (size_t i = First + 1; i < Recs.size(); ++i)
    if (Recs[i].Id == rEOF) {
      Last = i;
      break;
    }
  auto Each = [&](auto&& F) {
    for (size_t i = First; i < Last; ++i) F(Recs[i]);
  };
  Out.Record(rBOF, Bof(0x0005));
  std::vector<uint8_t> cp;
  // The code page of UTF-16, because all byte strings have been decoded by now.
  Put16(cp, 1200);
  Out.Record(rCODEPAGE, cp);
  bool HasWindow1 = false;
  Each([&](const TRec& R) {
    switch (R.Id) {
      case rWINDOWPROTECT: case rPROTECT: case rPASSWORD: case rBACKUP: case rHIDEOBJ: case rDATEMODE:
      case rPRECISION: case rBOOKBOOL:
        // In BIFF2-4 a protection or password record belongs to the sheet, and ConvertSheet copies
        // it there.
        if (Biff >= 5 || (R.Id != rPROTECT && R.Id != rPASSWORD)) Out.Record(R.Id, R.Body);
        break;
      case rWINDOW1:
        // A shorter body lacks fields of the 18-byte BIFF8 record; the default window below is
        // written instead.
        if (R.Body.size() >= 18) {
          Out.Record(R.Id, R.Body);
          HasWindow1 = true;
        }
        break;
      default:
        break;
    }
  });
  if (!HasWindow1) {
    std::vector<uint8_t> w;
    for (uint16_t v : {0, 0, 0x4000, 0x3000, 0x0038, 0, 0, 1, 0x0258}) Put16(w, v);
    Out.Record(rWINDOW1, w);
  }
  // Each kind gets a walk of its own, so that all fonts come before all formats and these before
  // the XFs, even where several sheets bring their own.
  EachFormatting([&](const TRec& R, const TSheet*) {
    if (R.Id == rFONT || R.Id == rFONT3) Out.Record(rFONT, Font(R));
  });
  std::map<size_t, size_t> Ordinal;  // per part
  EachFormatting([&](const TRec& R, const TSheet* S) {
    if (R.Id != rFORMAT && R.Id != rFORMAT3) return;
    // From BIFF4 on, two bytes stand before the format's text.
    size_t Ofs = Biff >= 4 || R.Id == rFORMAT ? 2 : 0;
    const size_t Part = S != nullptr ? S->Part : 0;
    // Counts the formats again as Run did, and so finds the index that Run gave to each.
    const uint16_t Index = Biff >= 5 ? W(R.Body, 0) : FormatOfOrdinal[Part * 65536 + Ordinal[Part]++];
    std::vector<uint8_t> o;
    Put16(o, Index);
    PutUnicodeString(o, ByteString(R.Body, Ofs), true);
    // In the older formats index 0 stands for a leading "General", which is built in and needs no
    // record.
    if (Index != 0 || Biff >= 5) Out.Record(rFORMAT, o);
  });
  EachFormatting([&](const TRec& R, const TSheet* S) {
    if (R.Id == rXF || R.Id == rXF3 || R.Id == rXF4) Out.Record(rXF, Xf(R, S));
  });
  if (Biff == 2) {
    // 15 style XFs and the default cell XF, then the cells' own.
    for (int k = 0; k < 16; ++k) {
      std::vector<uint8_t> o;
      Put16(o, 0);
      Put16(o, 0);
      // 0xFFF5 marks a style XF without a parent; 0x0001 is a locked cell XF whose parent is XF 0.
      Put16(o, k < 15 ? 0xFFF5 : 0x0001);
      Put8(o, 0x20);
      Put8(o, 0);
      Put8(o, 0);
      Put8(o, k < 15 ? 0xF4 : 0);
      Put32(o, 0);
      Put32(o, 0);
      // Foreground colour 64 and background colour 65: 64 + 65 * 128 is 0x20C0.
      Put16(o, 0x20C0);
      Out.Record(rXF, o);
    }
    // An XF's index is its place among the records, but the map is sorted by key. The pairs are
    // turned round and sorted so that 16 comes first, then 17 and so on.
    std::vector<std::pair<uint16_t, uint32_t>> ByIndex;
    for (auto [key, index] : Biff2Xfs) ByIndex.emplace_back(index, key);
    std::sort(ByIndex.begin(), ByIndex.end());
    for (auto [index, key] : ByIndex) {
      // The low six bits of the first byte are the format's order, the top two the font. The
      // second byte holds alignment, borders and shading.
      const uint8_t a1 = static_cast<uint8_t>(key >> 8), a2 = static_cast<uint8_t>(key);
      auto it = FormatOfOrdinal.find(a1 & 0x3F);
      const uint32_t Thin = 1;
      std::vector<uint8_t> o;
      Put16(o, static_cast<uint16_t>(a1 >> 6) >= 4 ? static_cast<uint16_t>((a1 >> 6) + 1) : static_cast<uint16_t>(a1 >> 6));
      Put16(o, it != FormatOfOrdinal.end() ? it->second : 0);
      Put16(o, 0x0001);
      // The low three bits are the horizontal alignment; 0x20 adds the vertical one, bottom.
      Put8(o, static_cast<uint8_t>(0x20 | (a2 & 7)));
      Put8(o, 0);
      Put8(o, 0);
      Put8(o, 0xF8);
      // Bits 0x08 to 0x40 switch on the left, right, top and bottom lines. For 0x28, left and top,
      // the low bits come out as 0x101. The colour is 64 even where there is no line.
      Put32(o, ((a2 & 0x08) ? Thin : 0) | ((a2 & 0x10) ? Thin << 4 : 0) | ((a2 & 0x20) ? Thin << 8 : 0) |
                   ((a2 & 0x40) ? Thin << 12 : 0) | (64u << 16) | (64u << 23));
      Put32(o, 64u | (64u << 7) | ((a2 & 0x80) ? 17u << 26 : 0));
      Put16(o, 0x20C0);
      Out.Record(rXF, o);
    }
  }
  EachFormatting([&](const TRec& R, const TSheet* S) {
    // Styles are taken from the first part only. Its XF base is 0, so the XF index in the record
    // needs no shift.
    if (R.Id != rSTYLE || R.Body.size() < 3 || (S != nullptr && S->Part != 0)) return;
    std::vector<uint8_t> o;
    Put16(o, W(R.Body, 0));
    // The top bit marks a built-in style, which has an id and a level byte in place of a name; a
    // missing byte is filled with 0xFF.
    if (W(R.Body, 0) & 0x8000) {
      o.insert(o.end(), R.Body.begin() + 2, R.Body.begin() + std::min<size_t>(4, R.Body.size()));
      o.resize(4, 0xFF);
    } else {
      size_t Ofs = 2;
      PutUnicodeString(o, ByteString(R.Body, Ofs), true);
    }
    Out.Record(rSTYLE, o);
  });
  // A BIFF2 file gets one built-in style, id 0, tied to XF 0.
  if (Biff == 2) Out.Record(rSTYLE, {0x00, 0x80, 0x00, 0xFF});
  EachFormatting([&](const TRec& R, const TSheet* S) {
    // One palette serves the whole new workbook, so those of later parts are left out.
    if (R.Id == rPALETTE && (S == nullptr || S->Part == 0)) Out.Record(R.Id, R.Body);
  });
  for (const TSheet& s : Sheets) {
    std::vector<uint8_t> o;
    // The position of the sheet's BOF is not known yet, so zero holds its place.
    Put32(o, 0);
    Put8(o, s.State);
    Put8(o, 0);
    // Sheet names are limited to 31 characters, which also keeps the length within its single
    // byte.
    PutUnicodeString(o, s.Name.substr(0, 31), false);
    // The record about to be written has a four-byte header, and the position is the first field
    // behind it.
    SheetPos.push_back(Out.Size() + 4);
    Out.Record(rBOUNDSHEET, o);
  }
  Each([&](const TRec& R) {
    if (R.Id == rCOUNTRY) Out.Record(R.Id, R.Body);
  });
  // Names are read before they are written: their formulas may add EXTERNSHEET entries.
  std::vector<std::vector<uint8_t>> Names;
  Each([&](const TRec& R) {
    if (R.Id != rNAME && R.Id != rNAME3) return;
    std::vector<uint8_t> o;
    if (Name(R, o)) Names.push_back(std::move(o));
  });
  // The SUPBOOK entry stands for this workbook itself and gives its number of sheets. Each
  // EXTERNSHEET entry points to it as number 0 and adds the first and the last sheet.
  if (!Xti.empty()) {
    std::vector<uint8_t> sb;
    Put16(sb, static_cast<uint16_t>(Sheets.size()));
    Put16(sb, 0x0401);
    Out.Record(rSUPBOOK, sb);
    std::vector<uint8_t> x;
    Put16(x, static_cast<uint16_t>(Xti.size()));
    for (auto [f, l] : Xti) {
      Put16(x, 0);
      Put16(x, f);
      Put16(x, l);
    }
    Out.Record(rEXTERNSHEET, x);
  }
  for (const auto& n : Names) Out.Record(rNAME, n);
  // Comes after all cells have been converted, so the table is complete.
  SST.Write(Out);
  Out.Record(rEOF, {});
}

std::vector<uint8_t> TUpgrader::Run() {
  for (const TRec& R : Recs)
    if (R.Id == rCODEPAGE && R.Body.size() >= 2) {
      // Set before FindSheets, which already decodes the sheet names with it.
      CodePage = W(R.Body, 0);
      // Byte strings cannot be UTF-16; some writers claim it all the same.
      if (CodePage == 1200) CodePage = 1252;
      break;
    }
  FindSheets();
  if (Biff < 5) {
    size_t Next = 0;
    std::map<size_t, size_t> Ordinal;
    size_t Fonts = 0, Xfs = 0;
    const TSheet* Current = nullptr;
    EachFormatting([&](const TRec& R, const TSheet* S) {
      // At the first record of another sheet, the counts so far become its bases. After a first
      // sheet with 5 fonts and 21 XFs, the second has bases 5 and 21.
      if (S != Current) {
        Current = S;
        // Only a workbook's sheets have bases; the single sheet counts from 0.
        if (S != nullptr) {
          Sheets[S->Part].FontBase = Fonts;
          // The bound is the highest index that fits the 12 bits an XF index has in a parent or
          // row field.
          Sheets[S->Part].XfBase = static_cast<uint16_t>(std::min<size_t>(Xfs, 0x0FFF));
        }
      }
      if (R.Id == rFONT || R.Id == rFONT3) ++Fonts;
      if (R.Id == rXF || R.Id == rXF3 || R.Id == rXF4) ++Xfs;
      if (R.Id != rFORMAT && R.Id != rFORMAT3) return;
      size_t Ofs = Biff >= 4 ? 2 : 0;
      const std::u16string s = ByteString(R.Body, Ofs);
      const size_t Part = S != nullptr ? S->Part : 0;
      const size_t k = Ordinal[Part]++;
      // BIFF8 numbers custom formats from 164. A part with "General", "0" and "0.00" gets 0, 165
      // and 166. Next runs on across the parts, so formats of two sheets do not collide.
      FormatOfOrdinal[Part * 65536 + k] = k == 0 && s == u"General" ? 0 : static_cast<uint16_t>(164 + Next);
      ++Next;
    });
  }
  // Names first, so that formulas know how many there are: those of the globals.
  for (size_t i = 0; i < Recs.size(); ++i) {
    // In a BIFF4 workbook the globals end at the first EOF, and names behind it belong to single
    // sheets.
    if (Workspace && Recs[i].Id == rEOF) break;
    if (Recs[i].Id == rNAME || Recs[i].Id == rNAME3) ++NameCount;
  }
  // Must precede WriteGlobals, which writes out what the conversion collects.
  for (TSheet& s : Sheets) ConvertSheet(s);
  TBiff8Builder Out;
  std::vector<size_t> SheetPos;
  WriteGlobals(Out, SheetPos);
  for (size_t k = 0; k < Sheets.size(); ++k) {
    // The size before the append is the offset at which the sheet's BOF will stand.
    Out.Patch32(SheetPos[k], static_cast<uint32_t>(Out.Size()));
    Out.Append(Sheets[k].Out);
  }
  return std::move(Out.Data());
}

}  // namespace

// Gives the version when the record is a BOF and 0 when it is not, so it also serves as the test
// for the start of a substream.
int LegacyBiffVersion(uint16_t Id, const uint8_t* Body, size_t Len) {
  switch (Id) {
    case 0x0009: return 2;
    case 0x0209: return 3;
    case 0x0409: return 4;
    // BIFF5 and BIFF8 share this id and differ in the version word: 0x0500 gives 5, 0x0600 gives
    // 8. A body too short for the word counts as 5.
    case rBOF:
      if (Len < 2) return 5;
      return GetWord(Body, 0) >= 0x0600 ? 8 : 5;
    default: return 0;
  }
}

std::vector<uint8_t> UpgradeLegacyStream(const uint8_t* Data, size_t Size) {
  if (Size < 4) Invalid();
  const uint16_t Len = GetWord(Data, 2);
  // The body length is cut to the bytes there are, so the version word is not read from beyond the
  // data.
  const int Biff = LegacyBiffVersion(GetWord(Data, 0), Data + 4, std::min<size_t>(Len, Size - 4));
  // A BIFF8 stream is returned as it came.
  if (Biff == 8) return std::vector<uint8_t>(Data, Data + Size);
  if (Biff < 2) Invalid();
  std::vector<TRec> Recs = ReadRecords(Data, Size);
  // Encrypted older workbooks are not read: their bodies would be taken for records.
  for (const TRec& R : Recs) {
    if (R.Id == 0x002F) RaiseMsg(msg::ErrFileIsPasswordProtected);
    // The search ends at the first sheet entry or EOF, so the same id further on does not count.
    if (R.Id == rBOUNDSHEET || R.Id == rEOF) break;
  }
  TUpgrader u(std::move(Recs), Biff);
  return u.Run();
}

// False means that there is no older workbook here and leaves Source where it was, so the caller
// can try another reader. Damaged content raises an error instead.
bool ReadLegacyWorkbook(TStream& Source, std::vector<uint8_t>& Biff8) {
  const int64_t Start = Source.Position();
  const int64_t Size = Source.Size() - Start;
  if (Size < 8) return false;
  uint8_t Head[8];
  if (Source.Read(Head, 8) != 8) {
    Source.Seek(Start);
    return false;
  }
  Source.Seek(Start);
  std::vector<uint8_t> Stream;
  if (std::equal(TOle2Header::FileSignature.begin(), TOle2Header::FileSignature.end(), Head)) {
    TOle2File Ole(&Source, true);
    if (Ole.NotXls97()) {
      Source.Seek(Start);
      return false;
    }
    // A "Workbook" of BIFF8 records is not ours; without one, a "Book" is.
    std::u16string Name;
    for (const TOle2StreamInfo& s : Ole.ListStreams()) {
      auto Is = [&](std::u16string_view n) {
        // Setting bit 0x20 on both sides makes the letters of the two names compare without regard
        // to case.
        return s.Path.size() == n.size() && std::equal(n.begin(), n.end(), s.Path.begin(), [](char16_t a, char16_t b) {
                 return (a | 0x20) == (b | 0x20);
               });
      };
      // A "Workbook" wins wherever it stands in the list and ends the search; a "Book" is just
      // noted.
      if (Is(u"Workbook")) {
        // The literal is stored and not the path as spelled in the file, because the name is
        // compared exactly below.
        Name = u"Workbook";
        break;
      }
      if (Is(u"Book") && Name.empty()) Name = s.Path;
    }
    if (Name.empty()) {
      Source.Seek(Start);
      return false;
    }
    Ole.SelectStream(Name);
    if (Name == u"Workbook") {
      // Only the BOF is read of the usual BIFF8 workbook.
      uint8_t Bof[8] = {};
      // The eight bytes are the record header, the version and the kind of substream. Only version
      // 5 under this name is taken; a stream too short for them is not.
      const bool Old = Ole.Length() >= 8 && (Ole.ReadMem(Bof, 8), LegacyBiffVersion(GetWord(Bof, 0), Bof + 4, 4) == 5);
      if (!Old) {
        Source.Seek(Start);
        return false;
      }
      // Selected again, because the look at the BOF has moved the reading position.
      Ole.SelectStream(Name);
    }
    // No stream of a sound document is longer than the document.
    if (Ole.Length() > Size) Invalid();
    Stream.resize(static_cast<size_t>(Ole.Length()));
    Ole.ReadMem(Stream.data(), static_cast<int64_t>(Stream.size()));
    Source.Seek(Start);
  } else {
    const int Biff = LegacyBiffVersion(GetWord(Head, 0), Head + 4, 4);
    // Without the OLE signature the file must itself start with a BOF. Zero means that it does
    // not, and 8 is not an older format.
    if (Biff < 2 || Biff > 5) return false;
    Stream.resize(static_cast<size_t>(Size));
    if (Source.Read(Stream.data(), Size) != Size) Invalid();
    Source.Seek(Start);
  }
  // Source is back at its start by now, so an error raised by the upgrade does not leave it
  // elsewhere.
  Biff8 = UpgradeLegacyStream(Stream.data(), Stream.size());
  return true;
}

}  // namespace rowvault
