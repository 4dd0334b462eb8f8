// rowvault info: what a workbook holds, sheet by sheet, as lines a person reads
// and a diff compares: names, kinds, ranges, links, breaks, panes, filters,
// pictures, notes and charts, then the defined names.
#include <algorithm>
#include <cstdio>
#include <new>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "drawing/UXlsClientData.h"
#include "drawing/UXlsPictures.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsRangeRecords.h"
#include "sheet/UXlsSheet.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault::cli {
namespace {

// Backslash, tab, CR and LF escaped as in C (with QuoteToo the double quote
// as well), other control characters as \xNN, code units that are no character
// (lone surrogates, U+FFFE, U+FFFF) as \uNNNN.
std::string Escaped(std::u16string_view Text, bool QuoteToo) {
  // Ordinary characters gather in plain as UTF-16 and are converted a run at a time; escapes go
  // straight to out as ASCII. A tab between a and b, for instance, gives "a", then "\t", then "b".
  std::string out;
  std::u16string plain;
  // Must run before an escape is appended and once more at the end; otherwise text waiting in
  // plain would land after the escape or be lost.
  auto flush = [&] {
    out += Utf16ToUtf8(plain);
    plain.clear();
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    const char* esc = nullptr;
    // The switch only picks the named escapes. A character that leaves esc null goes on to the
    // range tests below, and if none of them claims it, it is copied as it stands. With QuoteToo
    // false a double quote takes that path.
    switch (c) {
      case u'\\': esc = "\\\\"; break;
      case u'"': esc = QuoteToo ? "\\\"" : nullptr; break;
      case u'\t': esc = "\\t"; break;
      case u'\r': esc = "\\r"; break;
      case u'\n': esc = "\\n"; break;
      default: break;
    }
    char buf[8];
    if (esc == nullptr && (c < 0x20 || c == 0x7F)) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      esc = buf;
    } else if (esc == nullptr && c >= 0xD800 && c < 0xE000) {
      if (c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000) {
        plain += c;
        plain += Text[++i];
        continue;
      }
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      esc = buf;
    } else if (esc == nullptr && (c == 0xFFFE || c == 0xFFFF)) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      esc = buf;
    }
    if (esc == nullptr) {
      plain += c;
      continue;
    }
    flush();
    out += esc;
  }
  flush();
  return out;
}

// Passing true escapes inner quotes, so the first unescaped quote in a line is where the text
// ends.
std::string Quoted(std::u16string_view Text) { return "\"" + Escaped(Text, true) + "\""; }

// A vertical break at Pos lies right of column Pos counted from 1; a file may
// hold one at 0, left of the first column.
std::string BreakColumn(int32_t Pos) { return Pos > 0 ? Utf16ToUtf8(EncodeColumn(Pos)) : "0"; }

// "B2" for one cell, "B2:C3" for more; rows and columns from 0.
std::string RangeText(int32_t R1, int32_t C1, int32_t R2, int32_t C2) {
  std::string r = CellAddress(R1, C1);
  // One differing coordinate is enough for the two-corner form: row 1, columns 1 to 2 gives
  // "B2:C2".
  if (R1 != R2 || C1 != C2) r += ":" + CellAddress(R2, C2);
  return r;
}

std::string RangeText(const TXlsCellRange& R) { return RangeText(R.Top, R.Left, R.Bottom, R.Right); }

std::string AnchorText(const TClientAnchor& A) { return RangeText(A.Row1, A.Col1, A.Row2, A.Col2); }

// The cell anchor of the shape that holds aRecord. A shape inside a group has
// an anchor inside the group only: the group's own cell anchor stands for it.
TClientAnchor ShapeAnchor(TDrawing& Drawing, const TEscherRecord* aRecord) {
  // The climb stops at the record directly below the patriarch, which is the shape itself or the
  // outermost group around it, however deep the groups are nested. Without a cache the patriarch
  // is null and the climb ends at the topmost record instead.
  const TEscherDwgCache* cache = Drawing.RecordCache();
  const TEscherRecord* patriarch = cache != nullptr ? cache->Patriarch : nullptr;
  const TEscherRecord* top = aRecord;
  while (top != nullptr && top->FParent != nullptr && top->FParent != patriarch) top = top->FParent;
  const auto* sp = dynamic_cast<const TEscherSpContainerRecord*>(top);
  if (sp == nullptr) {
    // A group: its first shape is the group's own.
    const auto* group = dynamic_cast<const TEscherContainerRecord*>(top);
    // The Count test must come before the index, as a container may have no children. If the first
    // child is not a shape container, sp stays null and the default anchor is returned below.
    if (group != nullptr && group->Count() > 0) sp = dynamic_cast<const TEscherSpContainerRecord*>((*group)[0]);
  }
  // No anchor is an ordinary result here, not an error: callers print whatever the default
  // anchor's cells come to.
  if (sp == nullptr || sp->ClientAnchor == nullptr) return TClientAnchor();
  return sp->ClientAnchor->Anchor();
}

const char* SheetKind(TSheet& Sheet) {
  if (Sheet.AsWorkSheet() != nullptr) return "worksheet";
  if (dynamic_cast<TQurChart*>(&Sheet) != nullptr) return "chart";
  return "other";
}

const char* VisibilityText(TXlsSheetVisible V) {
  switch (V) {
    case sv_Visible: return "visible";
    case sv_Hidden: return "hidden";
    // Covers very hidden sheets and also a value outside the enumeration, so the function returns
    // a text for whatever it is given.
    default: return "very-hidden";
  }
}

const char* ImageKindText(TXlsImgTypes T) {
  switch (T) {
    case xli_Emf: return "emf";
    case xli_Wmf: return "wmf";
    case xli_Jpeg: return "jpeg";
    case xli_Png: return "png";
    case xli_Bmp: return "bmp";
    // Also the answer for xli_Unknown, the value PictureLines starts from before it reads a
    // picture.
    default: return "unknown";
  }
}

// What a failure to read one item says in its line; the listing goes on.
template <class F>
std::string OrUnreadable(F&& Read) {
  try {
    return Read();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler has to stand first. Running out of
    // memory ends the listing instead of being shown as one unreadable item.
    throw;
  } catch (const std::exception& e) {
    // The message goes through Quoted, so a line break inside it cannot split the item over two
    // lines.
    return "#UNREADABLE " + Quoted(Utf8ToUtf16(e.what()));
  }
}

// The smallest rectangle that holds every cell record (formatted blanks too);
// false when the sheet has none.
bool UsedRange(TWorkSheet& Sheet, TXlsCellRange& R) {
  const TCellList& cells = Sheet.Cells();
  // Starting values that lose to the first cell found. Cells C2 and A5 take the rectangle from
  // empty to rows 1 to 1, columns 2 to 2, and then to rows 1 to 4, columns 0 to 2, shown as A2:C5.
  R = TXlsCellRange{INT32_MAX, INT32_MAX, -1, -1};
  for (size_t r = 0; r < cells.Count(); ++r) {
    const TCellRecordList* row = cells.Row(static_cast<int32_t>(r));
    if (row == nullptr || row->Count() == 0) continue;
    const int32_t row32 = static_cast<int32_t>(r);
    R.Top = std::min(R.Top, row32);
    // Rows are visited in ascending order, so the latest row with cells is the lowest one and
    // needs no max.
    R.Bottom = row32;
    for (size_t i = 0; i < row->Count(); ++i) {
      const int32_t col = row->ColumnAt(i);
      R.Left = std::min(R.Left, col);
      R.Right = std::max(R.Right, col);
    }
  }
  // Bottom is still -1 when no row had a cell; R then holds only the starting values and must not
  // be used.
  return R.Bottom >= 0;
}

std::string LinkText(const THLinkRecord& Link) {
  const THyperLink h = Link.GetProperties();
  std::string line = "  link " + RangeText(Link.GetCellRange()) + " ";
  std::u16string target = h.Text;
  switch (h.LinkType) {
    case hl_URL: line += "url "; break;
    case hl_LocalFile: line += "file "; break;
    case hl_UNC: line += "unc "; break;
    default: line += "workbook "; break;
  }
  // A link to a place in the same workbook may have an empty Text, and then the target is just the
  // mark, such as "#Sheet2!A1".
  if (!h.TextMark.empty()) target += u"#" + h.TextMark;
  line += Quoted(target);
  if (!h.Description.empty()) line += " description " + Quoted(h.Description);
  if (!h.Hint.empty()) line += " tip " + Quoted(h.Hint);
  if (!h.TargetFrame.empty()) line += " frame " + Quoted(h.TargetFrame);
  return line;
}

// The filter range: the sheet's built-in filter database name, while the sheet
// has an autofilter.
void AutoFilterLine(TWorkbookGlobals& Globals, int32_t SheetIndex, const TWorkSheet& Sheet, std::string& Out) {
  // The defined name alone is not enough to print a line: without this record the sheet has no
  // autofilter in use.
  if (Sheet.FAutoFilterInfo == nullptr) return;
  Out += "  autofilter";
  // The built-in name is looked up as a string of one character whose code is the built-in's
  // number, within the scope of this sheet.
  const TNameRecord* name =
      Globals.GetName(SheetIndex, std::u16string(1, static_cast<char16_t>(InternalNameRange_Filter_DataBase)));
  // With no such name, or with a negative first row or column, the line is just "autofilter" with
  // no range.
  if (name != nullptr && name->GetR1() >= 0 && name->GetC1() >= 0)
    Out += " " + RangeText(name->GetR1(), name->GetC1(), name->GetR2(), name->GetC2());
  Out += '\n';
}

void PictureLines(TDrawing& Drawing, std::string& Out) {
  // One buffer serves the whole loop, and its size is read right after each picture is fetched.
  std::vector<uint8_t> data;
  for (int32_t i = 0; i < Drawing.DrawingCount(); ++i) {
    const TEscherOPTRecord* opt = Drawing.Drawing(i);
    Out += "  picture " + std::to_string(i + 1) + " " + AnchorText(ShapeAnchor(Drawing, opt)) + " ";
    // A shape whose picture is not in the store shows nothing.
    if (opt->BlipPtr.size() != 1 || opt->BlipPtr[0] == nullptr) {
      // The number comes from the loop index, so a missing picture still uses up its number and
      // later ones keep theirs.
      Out += "missing\n";
      continue;
    }
    Out += OrUnreadable([&] {
      TXlsImgTypes kind = xli_Unknown;
      Drawing.GetDrawingFromStream(i, data, kind);
      return std::string(ImageKindText(kind)) + " " + std::to_string(data.size()) + " bytes";
    });
    Out += '\n';
  }
}

// --- Notes --------------------------------------------------------------------

struct TInfoNote {
  // Row and column count from 0, as CellAddress expects.
  int32_t Row = 0;
  int32_t Col = 0;
  std::u16string Author;
  std::u16string Text;
};

// The sheet's notes by row, then column; each text from the text box of its comment shape.
std::vector<TInfoNote> SheetNotes(TWorkSheet& Sheet) {
  std::vector<TInfoNote> notes;
  // The last row is included. The nested loops visit rows in ascending order, which gives the
  // listing its order by row without a sort.
  for (int32_t row = 0; row <= Sheet.FNotes.LastRecordRow(); ++row)
    for (int32_t i = 0; i < Sheet.FNotes.CountInRow(row); ++i) {
      const TNoteRecord& n = *Sheet.FNotes.NoteAt(row, i);
      notes.push_back({n.GetRow(), n.GetColumn(), n.GetAuthor(), n.GetText()});
    }
  return notes;
}

// --- Charts ---------------------------------------------------------------------

// Embedded charts: the chart objects of the drawing, in drawing order.
void ChartLines(TDrawing& Drawing, std::string& Out) {
  const TEscherDwgCache* cache = Drawing.RecordCache();
  if (cache == nullptr) return;
  int32_t n = 0;
  for (const TEscherClientDataRecord* c : cache->Obj) {
    const auto* obj = dynamic_cast<const TObjClientData*>(c->ClientData.get());
    // The number is raised only after this test, so pictures and other objects in the same drawing
    // leave no gaps in the chart numbers.
    if (obj == nullptr || obj->ObjType() != 5) continue;
    Out += "  chart " + std::to_string(++n) + " " + AnchorText(ShapeAnchor(Drawing, c)) + "\n";
  }
}

// --- The listing ------------------------------------------------------------------

void WorksheetLines(TWorkbookGlobals& Globals, int32_t SheetIndex, TWorkSheet& Sheet, std::string& Out) {
  TXlsCellRange used;
  if (UsedRange(Sheet, used)) Out += "  used " + RangeText(used) + "\n";
  // Block by block: the sheet's lookup by index walks the blocks each time.
  for (size_t b = 0; b < Sheet.FRanges.Count(); ++b)
    if (const auto* merged = dynamic_cast<const TMergedCells*>(Sheet.FRanges[b]))
      for (int32_t i = 0; i < merged->MergedCount(); ++i) Out += "  merged " + RangeText(merged->MergedCell(i)) + "\n";

  // In the order a save writes them: by first row, then first column.
  std::vector<size_t> links(Sheet.FHLinks.Count());
  // Positions are sorted rather than the links, so the sheet stays unchanged. The sort is stable:
  // two links that start at the same cell keep their stored order, and repeated listings of a file
  // agree.
  std::iota(links.begin(), links.end(), size_t{0});
  std::stable_sort(links.begin(), links.end(), [&](size_t a, size_t b) {
    const THLinkRecord& x = *Sheet.FHLinks[a];
    const THLinkRecord& y = *Sheet.FHLinks[b];
    return x.GetFirstRow() != y.GetFirstRow() ? x.GetFirstRow() < y.GetFirstRow() : x.GetFirstCol() < y.GetFirstCol();
  });
  for (size_t i : links) {
    const THLinkRecord& link = *Sheet.FHLinks[i];
    Out += OrUnreadable([&] { return LinkText(link); });
    Out += '\n';
  }

  for (size_t i = 0; i < Sheet.FHPageBreaks.Count(); ++i)
    Out += "  hbreak " + std::to_string(Sheet.FHPageBreaks[i].Pos) + "\n";
  for (size_t i = 0; i < Sheet.FVPageBreaks.Count(); ++i)
    Out += "  vbreak " + BreakColumn(Sheet.FVPageBreaks[i].Pos) + "\n";

  int32_t frozenRow = 0, frozenCol = 0;
  Sheet.GetFrozenPanes(frozenRow, frozenCol);
  // The counts of frozen rows and columns double as the zero-based address of the first cell that
  // scrolls: 2 rows and 1 column give B3. With both at 0 no line is written.
  if (frozenRow > 0 || frozenCol > 0) Out += "  frozen " + CellAddress(frozenRow, frozenCol) + "\n";
  AutoFilterLine(Globals, SheetIndex, Sheet, Out);

  PictureLines(Sheet.FDrawing, Out);
  for (const TInfoNote& n : SheetNotes(Sheet))
    Out += "  note " + CellAddress(n.Row, n.Col) + " " + Quoted(n.Author) + " " + Quoted(n.Text) + "\n";
  ChartLines(Sheet.FDrawing, Out);
}

void NameLines(TXLSFile& File, std::string& Out) {
  // Names are numbered from 1, so the loop includes count itself.
  const int32_t count = File.GetExcelNameCount();
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t scope = File.GetRangeLocalSheet(i);
    Out += "Name " + Quoted(ShownRangeName(File.GetRangeName(i))) + " " +
           (scope > 0 ? "sheet " + std::to_string(scope) : std::string("workbook")) + " ";
    // Formulas keep their double quotes unescaped, but line breaks are still escaped so that each
    // name stays on one line.
    Out += OrUnreadable([&] { return Escaped(File.GetRangeFormula(i), false); });
    Out += '\n';
  }
}

int RunInfo(const std::vector<std::string>& Args) {
  // Args[0] is read without a size test, so at least one argument must have been passed. The
  // references below point into what wb holds, so wb has to live to the end of the function.
  auto wb = OpenWorkbookFile(Args[0], true);
  TXLSFile& file = *wb->File;
  TWorkbook& book = *file.GetTWorkbook();
  TWorkbookGlobals& globals = book.Globals();
  std::string out;
  for (int32_t s = 0; s < book.SheetCount(); ++s) {
    TSheet& sheet = *book.Sheets()[static_cast<size_t>(s)];
    out += "Sheet " + std::to_string(s + 1) + " " + Quoted(globals.GetSheetName(s)) + " " + SheetKind(sheet) + " " +
           VisibilityText(globals.GetSheetVisible(s)) + "\n";
    if (TWorkSheet* ws = sheet.AsWorkSheet()) WorksheetLines(globals, s, *ws, out);
    else if (dynamic_cast<TQurChart*>(&sheet) != nullptr) out += "  chart sheet\n";
    // Each sheet is written as soon as it is described and the buffer is then emptied, so no more
    // than one sheet's text is held. If a later sheet throws, the earlier ones have already been
    // handed to the output.
    WriteStdout(out);
    out.clear();
  }
  NameLines(file, out);
  WriteStdout(out);
  FlushStdout();
  return 0;
}

// The help text promises the form and order of the lines that WorksheetLines and NameLines write.
// A change to either function needs the same change here, and it alters what users see when they
// diff listings.
const TRegisterCommand infoCommand{TCommand{
    "info", "FILE", "describe the sheets, their contents and the names of a workbook",
    "Describes the workbook FILE without changing it, one item per line, so that\n"
    "two listings can be compared with diff. Each sheet starts a line\n"
    "\n"
    "  Sheet N \"NAME\" KIND VISIBILITY\n"
    "\n"
    "with its number N (from 1), its name, its kind (worksheet, chart or other)\n"
    "and its visibility (visible, hidden or very-hidden). The lines of a\n"
    "worksheet follow, indented by two blanks, in this order:\n"
    "\n"
    "  used A1:D20          the cells that hold a record, formatted blanks too\n"
    "  merged B2:C3         a merged range\n"
    "  link A1 KIND \"TARGET\" [description \"TEXT\"] [tip \"TEXT\"] [frame \"TEXT\"]\n"
    "                       a hyperlink over a cell or range; KIND is url, file,\n"
    "                       unc or workbook, and a place inside the target\n"
    "                       follows a # (\"#Sheet2!A1\")\n"
    "  hbreak 10            a page break below row 10\n"
    "  vbreak C             a page break right of column C\n"
    "  frozen B3            rows above and columns left of B3 are frozen\n"
    "  autofilter A1:D20    the autofilter's range\n"
    "  picture N A1:C5 KIND SIZE bytes\n"
    "                       picture N of the sheet (as rowvault pictures numbers\n"
    "                       it) anchored from A1 to C5: png, jpeg, bmp, wmf, emf\n"
    "                       or unknown, and the size of the file rowvault\n"
    "                       pictures writes; \"missing\" instead of kind and size\n"
    "                       when the picture is not in the file\n"
    "  note B2 \"AUTHOR\" \"TEXT\"  a cell note\n"
    "  chart N A1:H15       an embedded chart and its anchor\n"
    "\n"
    "A chart sheet has the one line \"  chart sheet\". Then each defined name:\n"
    "\n"
    "  Name \"NAME\" workbook =FORMULA\n"
    "  Name \"NAME\" sheet N =FORMULA\n"
    "\n"
    "a built-in name by its usual name (Print_Area, _FilterDatabase, ...). Texts\n"
    "stand between double quotes with \\\\, \\\", \\t, \\r, \\n, \\xNN for other control\n"
    "characters and \\uNNNN for code units that are no character; a formula has\n"
    "the same escapes but no quotes. An item that cannot be read shows\n"
    "#UNREADABLE and the reason in its line, and the listing goes on.\n"
    "\n"
    "Example: rowvault info book.xls\n",
    1, 1, RunInfo}};

}  // namespace
}  // namespace rowvault::cli
