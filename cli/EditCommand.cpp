// rowvault edit: a script of cell, formula and name commands run on a workbook.
// The script commands are a table: a new one is a row and a function.
#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/XlsCellStyles.h"
#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliRecalc.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsHyperLink.h"
#include "sheet/UXlsSheet.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault::cli {
namespace {

// What a script changes: the workbook and the sheet its commands act on.
class TEditor {
public:
  // Keeps a reference, so the workbook must outlive the editor. The current sheet is not stored
  // here: it is the active sheet of File, which the sheet command changes.
  explicit TEditor(TXLSFile& aFile) : File(aFile) {}
  TXLSFile& File;

  // The cell at an address, 1-based as the file object counts, or the engine's
  // refusal of a row or column outside the sheet.
  void Cell(const std::string& Address, int32_t& Row, int32_t& Col) const {
    // The parser counts from 0, and the two limits are the highest indexes allowed: A1 is read as
    // 0, 0 and returned as 1, 1. Row and Col are written after all checks, so a refused address
    // leaves them unset.
    int32_t r = 0, c = 0;
    if (!ParseCellAddress(Address, r, c)) throw Exception(u"not a cell address: \"" + Utf8ToUtf16(Address) + u"\"");
    if (r > Max_Rows) RaiseMsg(msg::ErrInvalidRow, {int64_t{r}});
    if (c > Max_Columns) RaiseMsg(msg::ErrInvalidCol, {int64_t{c}});
    Row = r + 1;
    Col = c + 1;
  }
  // A row number from 1, as the file object counts.
  static int32_t Row(const std::string& Text) {
    // Borrows the address parser by putting a column in front: "12" is read as A12, r is 11 and
    // the result 12. The test for digits must come first, because "B3" would otherwise turn into
    // "AB3" and pass as row 3.
    int32_t r = 0, c = 0;
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos || !ParseCellAddress("A" + Text, r, c))
      throw Exception(u"not a row number: \"" + Utf8ToUtf16(Text) + u"\"");
    if (r > Max_Rows) RaiseMsg(msg::ErrInvalidRow, {int64_t{r}});
    return r + 1;
  }
  // Column letters ("B", "iv"), from 1 as the file object counts.
  static int32_t Col(const std::string& Text) {
    int32_t c = 0;
    // The parser counts from 0 here too: "B" gives 1 and is returned as 2.
    if (!ParseColumnLetters(Text, c)) throw Exception(u"not a column: \"" + Utf8ToUtf16(Text) + u"\"");
    if (c > Max_Columns) RaiseMsg(msg::ErrInvalidCol, {int64_t{c}});
    return c + 1;
  }
  // How many rows, columns or copies: 1 to 65535.
  static int32_t Count(const std::string& Text) {
    // The length and digit tests stand before std::stoi, so it sees at most 99999 and can neither
    // overflow nor throw.
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(Text) < 1 || std::stoi(Text) > 65535)
      throw Exception(u"not a count from 1 to 65535: \"" + Utf8ToUtf16(Text) + u"\"");
    return std::stoi(Text);
  }
};

using TArgs = std::vector<std::string>;

// One row of the command table. RunLine splits a line by ArgCount, OptionalArgs and LastRunsToEnd,
// so Run can rely on at least ArgCount entries in A but must test A.size() before it reads an
// optional one.
struct TScriptCommand {
  std::string_view Name;
  std::string_view Usage;  // the arguments, for messages
  size_t ArgCount;
  bool LastRunsToEnd;      // the last argument is the rest of the line
  void (*Run)(TEditor& Ed, const TArgs& A);
  // Stands last with a default value, so that a row without optional arguments can leave it out.
  size_t OptionalArgs = 0;  // arguments after ArgCount that may be left out
};

void RunSheet(TEditor& Ed, const TArgs& A) {
  const int32_t count = Ed.File.SheetCount();
  int64_t n = -1;
  // n stays -1 for text that is not digits or is longer than six characters, and that gets the
  // "not a sheet number" message. A number out of range, such as 0, or 9 in a workbook of three
  // sheets, gets the engine's message with the valid range.
  if (!A[0].empty() && A[0].size() <= 6 && A[0].find_first_not_of("0123456789") == std::string::npos) n = std::stoll(A[0]);
  if (n < 1 || n > count) {
    if (n < 0) throw Exception(u"not a sheet number: \"" + Utf8ToUtf16(A[0]) + u"\"");
    RaiseMsg(msg::ErrInvalidSheetNo, {n, int64_t{1}, int64_t{count}});
  }
  // Checked before the switch, so a refused sheet does not become the active one.
  if (!Ed.File.IsWorksheet(static_cast<int32_t>(n)))
    throw Exception(u"sheet " + Utf8ToUtf16(A[0]) + u" is not a worksheet");
  Ed.File.SetActiveSheet(static_cast<int32_t>(n));
}

void RunSet(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  // SetCellString interprets the text as typed input, so "50%" can become a number with a percent
  // format; RunText below avoids that.
  Ed.File.SetCellString(r, c, Utf8ToUtf16(A[1]), std::u16string(), std::u16string());
}

void RunText(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  // A string value is stored as it stands, so "42" stays a text here.
  Ed.File.SetCellValue(r, c, TVariant(Utf8ToUtf16(A[1])));
}

void RunNumber(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  double v = 0;
  if (!ParseNumber(A[1], v)) throw Exception(u"not a number: \"" + Utf8ToUtf16(A[1]) + u"\"");
  Ed.File.SetCellValue(r, c, TVariant(v));
}

void RunFormula(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  Ed.File.SetCellFormula(r, c, Utf8ToUtf16(A[1]));
}

void RunName(TEditor& Ed, const TArgs& A) {
  TXlsNamedRange range;
  range.Name = Utf8ToUtf16(A[0]);
  range.RangeFormula = Utf8ToUtf16(A[1]);
  Ed.File.AddRange(range);
}

void RunClear(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  // An empty variant stands for no value; by the help text, the cell's own format stays.
  Ed.File.SetCellValue(r, c, TVariant());
}

// The engine refuses a reshape in its own words, naming its call; the user
// reads what was asked, in rows and columns, with that text after it.
template <class F>
void Reshape(const std::string& What, F&& Fn) {
  // Fn also parses the arguments, so a bad row number is thrown inside this try as well. It passes
  // unchanged, because only messages that contain "InsertAndCopy" are reworded. The test relies on
  // the engine's wording: if that text changes, its raw message reaches the user.
  try {
    Fn();
  } catch (const Exception& e) {
    if (std::string(e.what()).find("InsertAndCopy") == std::string::npos) throw;
    throw Exception(Utf8ToUtf16(What) + u": past the sheet's last row or column, or a destination inside the copied "
                    u"cells (" + Utf8ToUtf16(e.what()) + u")");
  }
}
// "3" and "5" give "rows 3 to 5", and "3" twice gives "row 3". The two are compared as text, so
// "b" and "B" count as different.
std::string Span(const std::string& Kind, const std::string& First, const std::string& Last) {
  return First == Last ? Kind + " " + First : Kind + "s " + First + " to " + Last;
}

void RunInsertRows(TEditor& Ed, const TArgs& A) {
  Reshape("inserting " + A[1] + " rows before row " + A[0],
          [&] { Ed.File.InsertRows(TEditor::Row(A[0]), TEditor::Count(A[1])); });
}
// Not run through Reshape, whose message speaks of a destination and copied cells.
void RunDeleteRows(TEditor& Ed, const TArgs& A) { Ed.File.DeleteRows(TEditor::Row(A[0]), TEditor::Count(A[1])); }
void RunCopyRows(TEditor& Ed, const TArgs& A) {
  Reshape("copying " + Span("row", A[0], A[1]) + " " + A[3] + " times before row " + A[2], [&] {
    // The row numbers count from 1, with both FIRST and LAST included in the copied block.
    Ed.File.InsertAndCopyRows(TEditor::Row(A[0]), TEditor::Row(A[1]), TEditor::Row(A[2]), TEditor::Count(A[3]), false);
  });
}
void RunInsertCols(TEditor& Ed, const TArgs& A) {
  Reshape("inserting " + A[1] + " columns before column " + A[0],
          [&] { Ed.File.InsertCols(TEditor::Col(A[0]), TEditor::Count(A[1])); });
}
void RunDeleteCols(TEditor& Ed, const TArgs& A) { Ed.File.DeleteCols(TEditor::Col(A[0]), TEditor::Count(A[1])); }
void RunCopyCols(TEditor& Ed, const TArgs& A) {
  Reshape("copying " + Span("column", A[0], A[1]) + " " + A[3] + " times before column " + A[2], [&] {
    Ed.File.InsertAndCopyCols(TEditor::Col(A[0]), TEditor::Col(A[1]), TEditor::Col(A[2]), TEditor::Count(A[3]), false);
  });
}

// A sheet position from 1; up to one past the last sheet when Before.
int32_t SheetArg(TEditor& Ed, const std::string& Text, bool Before) {
  // TEditor::Count brings the lower limit of 1 and the test for digits. In a workbook of three
  // sheets, Before allows 4, which means after the last sheet, and the message then names 4 as the
  // upper limit too.
  const int32_t count = Ed.File.SheetCount(), n = TEditor::Count(Text);
  if (n > count + (Before ? 1 : 0))
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{n}, int64_t{1}, int64_t{count} + (Before ? 1 : 0)});
  return n;
}
void RunInsertSheets(TEditor& Ed, const TArgs& A) {
  // A source of -1 names no sheet to copy, which gives empty worksheets.
  Ed.File.InsertAndCopySheets(-1, SheetArg(Ed, A[0], true), TEditor::Count(A[1]));
}
void RunCopySheet(TEditor& Ed, const TArgs& A) {
  // The source must be an existing sheet, while the destination may be one past the last.
  Ed.File.InsertAndCopySheets(SheetArg(Ed, A[0], false), SheetArg(Ed, A[1], true), 1);
}
// Deletes from the active sheet on. Only the form of COUNT is checked here; the rule in the help
// text that one sheet stays is left to DeleteSheet.
void RunDeleteSheets(TEditor& Ed, const TArgs& A) { Ed.File.DeleteSheet(TEditor::Count(A[0])); }

// --- Cell comments ---
// The sheet the script acts on; the sheet command lets only worksheets be chosen.
TWorkSheet* ActiveWorksheetOf(TXLSFile& File) {
  // GetActiveSheet counts from 1 and GetWorkSheets from 0, hence the subtraction. The result can
  // be null before a sheet command has run, if the active sheet is of another kind, such as a
  // chart.
  TWorkSheet* sheet = File.GetTWorkbook()->GetWorkSheets(File.GetActiveSheet() - 1);
  if (sheet == nullptr) throw Exception(u"the current sheet is not a worksheet");
  return sheet;
}

void RunNote(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  const std::u16string text = Utf8ToUtf16(A[1]);
  // A quoted argument may be empty, so "" gets past the argument count and has to be refused here.
  if (text.empty()) throw Exception(u"a note needs a text");
  // Called for its check alone: it throws unless the active sheet is a worksheet, and the pointer
  // is not needed.
  ActiveWorksheetOf(Ed.File);
  Ed.File.AddNote(r, c, text, A.size() > 2 ? Utf8ToUtf16(A[2]) : std::u16string());
}

void RunDeleteNote(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  ActiveWorksheetOf(Ed.File);
  // A missing note is an error rather than nothing to do, so the script stops at this line.
  if (!Ed.File.DeleteNote(r, c))
    throw Exception(u"cell " + Utf8ToUtf16(A[0]) + u" has no note");
}

// --- Pictures ---
// picture A1 FILE [B10]: FILE is read whole and its kind and size come from its header.
void RunPicture(TEditor& Ed, const TArgs& A) {
  int32_t r1, c1;
  Ed.Cell(A[0], r1, c1);
  const std::string& fileName = A[1];
  const std::string corner = A.size() > 2 ? A[2] : std::string();
  std::vector<uint8_t> data;
  // With false an empty file passes, and AddImageFile gets to judge the empty data.
  CheckRegularFile(fileName, false);
  {
    // The block ends the stream's life before the workbook is changed.
    TFileStream f(FileNameArg(fileName), TFileMode::fmOpenRead);
    data.resize(static_cast<size_t>(f.Size()));
    // Fewer bytes than the size, as when the file shrinks meanwhile, is a failure; otherwise the
    // zeros from resize would end up in the picture.
    if (f.Read(data.data(), f.Size()) != f.Size()) throw Exception(u"Can't read \"" + Utf8ToUtf16(fileName) + u"\"");
  }
  // A second corner of 0, 0 cannot be a cell, as cells count from 1. It tells AddImageFile that
  // none was given, and the picture then keeps its own size.
  int32_t r2 = 0, c2 = 0;
  if (!corner.empty()) Ed.Cell(corner, r2, c2);
  // Puts the file name in front of what the engine says about the data, so the message shows which
  // picture was refused.
  AboutFile(fileName, [&] {
    Ed.File.AddImageFile(std::move(data), r1, c1, r2, c2,
                         Utf8ToUtf16(std::filesystem::path(fileName).filename().string()));
  });
}

// delete-picture N: picture N (from 1) of the sheet, as rowvault pictures numbers them.
void RunDeletePicture(TEditor& Ed, const TArgs& A) {
  const int32_t count = Ed.File.GetPicturesCount(0);
  // The upper limit is the largest int32_t, so that a number that is merely too high gets the
  // message below, which tells how many pictures there are.
  const int32_t n = WholeNumberArg(A[0], 1, std::numeric_limits<int32_t>::max(),
                                   "not a picture number (from 1): \"" + A[0] + "\"");
  if (n > count)
    throw Exception(u"there is no picture " + Utf8ToUtf16(A[0]) + u" on this sheet (it has " +
                    Utf8ToUtf16(std::to_string(count)) + u")");
  // DeleteImage counts from 0: picture 1 of the script is index 0.
  Ed.File.DeleteImage(n - 1);
}

// --- Sheet, row and column settings ---

// A rectangle "A1:B2" (or one cell), 1-based corners in any order.
void CellRange(TEditor& Ed, const std::string& Text, int32_t& Row1, int32_t& Col1, int32_t& Row2, int32_t& Col2) {
  // Without a colon, find returns npos and substr(0, npos) is the whole text, so the next line
  // reads the first corner in both forms.
  const size_t colon = Text.find(':');
  Ed.Cell(Text.substr(0, colon), Row1, Col1);
  if (colon == std::string::npos) {
    Row2 = Row1;
    Col2 = Col1;
    return;
  }
  // Tested here so that the message quotes the whole range, not just the part after the first
  // colon.
  if (Text.find(':', colon + 1) != std::string::npos)
    throw Exception(u"not a cell range: \"" + Utf8ToUtf16(Text) + u"\"");
  // The corners are returned as typed: "B2:A1" gives Row1 2 and Row2 1, and a caller that needs
  // them in order has to sort them.
  Ed.Cell(Text.substr(colon + 1), Row2, Col2);
}

// A decimal number from 0 to Max, as What says in the message.
double Measure(const std::string& Text, double Max, const char16_t* What) {
  double v = 0;
  // What completes a sentence that begins with "not", as in: not a width from 0 to 255 characters:
  // "300".
  if (!ParseNumber(Text, v) || v < 0 || v > Max)
    throw Exception(u"not " + std::u16string(What) + u": \"" + Utf8ToUtf16(Text) + u"\"");
  return v;
}

// A whole number from Min to Max.
int32_t WholeNumber(const std::string& Text, int32_t Min, int32_t Max, const char16_t* What) {
  // The tests run from left to right, so std::stoi sees one to six digits and cannot fail. A sign
  // is not a digit, so negative numbers are refused whatever Min is.
  if (Text.empty() || Text.size() > 6 || Text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(Text) < Min || std::stoi(Text) > Max)
    throw Exception(u"not " + std::u16string(What) + u": \"" + Utf8ToUtf16(Text) + u"\"");
  return std::stoi(Text);
}

void RunRename(TEditor& Ed, const TArgs& A) { Ed.File.SetActiveSheetName(Utf8ToUtf16(A[0])); }

void RunHide(TEditor& Ed, const TArgs&) { Ed.File.HideActiveSheet(sv_Hidden); }

void RunShow(TEditor& Ed, const TArgs&) { Ed.File.SetActiveSheetVisible(sv_Visible); }

void RunMerge(TEditor& Ed, const TArgs& A) {
  int32_t r1, c1, r2, c2;
  CellRange(Ed, A[0], r1, c1, r2, c2);
  Ed.File.MergeCells(r1, c1, r2, c2);
}

void RunUnmerge(TEditor& Ed, const TArgs& A) {
  int32_t r1, c1, r2, c2;
  CellRange(Ed, A[0], r1, c1, r2, c2);
  Ed.File.UnMergeCells(r1, c1, r2, c2);
}

// A horizontal break at R lies below row R, a vertical one right of column C.
void RunHBreak(TEditor& Ed, const TArgs& A) { Ed.File.InsertHPageBreak(TEditor::Row(A[0])); }
void RunVBreak(TEditor& Ed, const TArgs& A) { Ed.File.InsertVPageBreak(TEditor::Col(A[0])); }
void RunDeleteHBreak(TEditor& Ed, const TArgs& A) { Ed.File.DeleteHPageBreak(TEditor::Row(A[0])); }
void RunDeleteVBreak(TEditor& Ed, const TArgs& A) { Ed.File.DeleteVPageBreak(TEditor::Col(A[0])); }

// Widths in characters, stored in 1/256 of a character; heights in points,
// stored in twips. Excel's own limits: 255 characters, 409 points.
void RunWidth(TEditor& Ed, const TArgs& A) {
  const int32_t col = TEditor::Col(A[0]);
  const double width = Measure(A[1], 255, u"a width from 0 to 255 characters");
  // A width of 12.5 characters is stored as 3200. Rounding keeps a product just below a whole
  // number from losing a unit.
  Ed.File.SetColumnWidth(col, static_cast<int32_t>(std::lround(width * 256)));
}

void RunHeight(TEditor& Ed, const TArgs& A) {
  const int32_t row = TEditor::Row(A[0]);
  const double height = Measure(A[1], 409, u"a height from 0 to 409 points");
  // A point is 20 twips, so 20.25 points are stored as 405.
  Ed.File.SetRowHeight(row, static_cast<int32_t>(std::lround(height * 20)));
}

// The cell given is the first that scrolls: rows above it and columns left of
// it stay; A1 removes the panes.
void RunFreeze(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  Ed.File.FreezePanes(r, c);
}

void RunZoom(TEditor& Ed, const TArgs& A) {
  Ed.File.SetSheetZoom(WholeNumber(A[0], 10, 400, u"a zoom from 10 to 400"));
}

void RunAutoFilter(TEditor& Ed, const TArgs& A) {
  int32_t r1, c1, r2, c2;
  CellRange(Ed, A[0], r1, c1, r2, c2);
  // Compares the parsed rows, so "A1:D1" and a single cell pass and "A1:D2" does not. The columns
  // are sorted below, so "D1:A1" means the same as "A1:D1".
  if (r1 != r2) throw Exception(u"an autofilter range is one row of headers: \"" + Utf8ToUtf16(A[0]) + u"\"");
  Ed.File.SetAutoFilter(r1, std::min(c1, c2), std::max(c1, c2));
}

int32_t OutlineLevel(const std::string& Text) { return WholeNumber(Text, 0, 7, u"an outline level from 0 to 7"); }

void RunOutlineRows(TEditor& Ed, const TArgs& A) {
  // The declarations are evaluated in order, so the leftmost bad argument is the one reported, and
  // nothing is changed before all three are valid.
  const int32_t first = TEditor::Row(A[0]), last = TEditor::Row(A[1]), level = OutlineLevel(A[2]);
  // FIRST and LAST may come in either order: 9 and 5 set rows 5 to 9.
  Ed.File.SetRowOutlineLevel(std::min(first, last), std::max(first, last), level);
}

void RunOutlineCols(TEditor& Ed, const TArgs& A) {
  const int32_t first = TEditor::Col(A[0]), last = TEditor::Col(A[1]), level = OutlineLevel(A[2]);
  // As for rows, the letters may come in either order: "D" and "B" set columns 2 to 4.
  Ed.File.SetColOutlineLevel(std::min(first, last), std::max(first, last), level);
}

// Autofit: widths and heights from the texts as the fonts measure them.
void RunAutofitCols(TEditor& Ed, const TArgs& A) {
  const int32_t first = TEditor::Col(A[0]), last = TEditor::Col(A[1]);
  Ed.File.AutofitCol(first, last, false, 1);
}
void RunAutofitRows(TEditor& Ed, const TArgs& A) {
  const int32_t first = TEditor::Row(A[0]), last = TEditor::Row(A[1]);
  Ed.File.AutofitRow(first, last, true, false, 1);
}

// --- Hyperlinks ---

// "#Sheet2!A1" is a place in this workbook; "scheme:..." (two letters or more
// before the colon, so not a drive) a URL; "\\server\share..." a UNC path;
// anything else a file, where "#" begins a place inside it.
void RunLink(TEditor& Ed, const TArgs& A) {
  THyperLink h = HyperLinkFromTarget(Utf8ToUtf16(A[1]));
  // Replaces whatever description HyperLinkFromTarget set; without the argument that one stays.
  if (A.size() > 2) h.Description = Utf8ToUtf16(A[2]);
  int32_t r1, c1, r2, c2;
  CellRange(Ed, A[0], r1, c1, r2, c2);
  // The range is filled as left, top, right, bottom, with columns before rows, unlike the
  // row-first calls elsewhere. "B3:A1" gives 1, 1, 2, 3.
  Ed.File.AddHyperLink(TXlsCellRange{std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2)}, h);
}

void RunUnlink(TEditor& Ed, const TArgs& A) {
  // Any whole number: the file object names the valid range, and the user
  // reads how many links the sheet has.
  const int32_t n = WholeNumberArg(A[0], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   "not a link number");
  try {
    Ed.File.DeleteHyperLink(n);
  } catch (const Exception& e) {
    // The count is read only after a failure, for the message; the engine's own reason follows it.
    const int32_t count = Ed.File.HyperLinkCount();
    throw Exception(u"there is no link " + Utf8ToUtf16(A[0]) + u" on this sheet (it has " +
                    Utf8ToUtf16(std::to_string(count)) + u"): " + Utf8ToUtf16(e.what()));
  }
}

// --- Cell formats and dates ---

void RunStyle(TEditor& Ed, const TArgs& A) {
  int32_t r1, c1, r2, c2;
  CellRange(Ed, A[0], r1, c1, r2, c2);
  // The whole KEY=VALUE list goes on as one text; RunFormat calls SetCellStyle with a filled
  // TCellStyle instead.
  SetCellStyle(Ed.File, r1, c1, r2, c2, Utf8ToUtf16(A[1]));
}

void RunFormat(TEditor& Ed, const TArgs& A) {
  int32_t r1, c1, r2, c2;
  CellRange(Ed, A[0], r1, c1, r2, c2);
  TCellStyle style;
  // Format is the one field set, so the other settings of the cells stay, as with "style ...
  // format=CODE". CODE is the rest of the line and is not split, so it may contain blanks, as in
  // yyyy-mm-dd hh:mm.
  style.Format = Utf8ToUtf16(A[1]);
  SetCellStyle(Ed.File, r1, c1, r2, c2, style);
}

// Digits only, exactly Count of them (Count 0: one or two).
bool DateField(std::string_view Text, size_t Count, int32_t& Value) {
  // Checks the form and not the range: "13" passes as a month. With at most four digits Value
  // cannot overflow. It may hold part of a number when the result is false, so callers must then
  // ignore it.
  if (Text.empty() || (Count != 0 ? Text.size() != Count : Text.size() > 2)) return false;
  Value = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    Value = Value * 10 + (c - '0');
  }
  return true;
}

// 2024-03-15, 2024-03-15T13:45[:30] (or a blank for the T), 13:45[:30].
bool ParseDateTime(std::string_view Text, TDateParts& P, bool& HasTime) {
  HasTime = false;
  std::string_view time = Text;
  // The size is tested first so that positions 4 and 7 exist. A text without hyphens in both
  // places is tried as a time alone, and the date fields of P then keep their defaults.
  if (Text.size() >= 10 && Text[4] == '-' && Text[7] == '-') {
    if (!DateField(Text.substr(0, 4), 4, P.Year) || !DateField(Text.substr(5, 2), 2, P.Month) ||
        !DateField(Text.substr(8, 2), 2, P.Day))
      return false;
    if (Text.size() == 10) return true;
    // In a script the form with a blank needs quotes. Without them RunLine ends the word after the
    // date, and "13:45" is taken for FORMAT.
    if (Text[10] != 'T' && Text[10] != 't' && Text[10] != ' ') return false;
    time = Text.substr(11);
  }
  // In "13:45:30" c1 is 2 and c2 is 5, so the minutes are the two characters from 3 and the
  // seconds follow 5. Without a second colon the minutes run to the end, and P.Second is not
  // touched. The hour may have one digit, as in "9:05".
  const size_t c1 = time.find(':');
  if (c1 == std::string_view::npos) return false;
  const size_t c2 = time.find(':', c1 + 1);
  HasTime = true;
  return DateField(time.substr(0, c1), 0, P.Hour) &&
         DateField(time.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1), 2,
                   P.Minute) &&
         (c2 == std::string_view::npos || DateField(time.substr(c2 + 1), 2, P.Second));
}

void RunDate(TEditor& Ed, const TArgs& A) {
  int32_t r, c;
  Ed.Cell(A[0], r, c);
  TDateParts parts;
  bool hasTime = false;
  if (!ParseDateTime(A[1], parts, hasTime)) throw Exception(u"not a date or time: \"" + Utf8ToUtf16(A[1]) + u"\"");
  // An empty format asks SetCellDate for its default, which the help text gives as yyyy-mm-dd,
  // followed by hh:mm:ss when there is a time.
  SetCellDate(Ed.File, r, c, parts, hasTime, A.size() > 2 ? Utf8ToUtf16(A[2]) : std::u16string());
}

// RunLine searches this table by name. The counts in a row must match what its function reads: one
// that looks at A[2] needs three arguments, or two and an optional one. When LastRunsToEnd meets
// an optional argument, it is the optional one that runs to the end: for link that is DESCRIPTION,
// while TARGET is a single word. note has false there, so a TEXT with blanks needs quotes.
constexpr TScriptCommand kScriptCommands[] = {
    {"sheet", "N", 1, false, RunSheet},
    {"set", "A1 TEXT", 2, true, RunSet},
    {"text", "A1 TEXT", 2, true, RunText},
    {"number", "A1 VALUE", 2, false, RunNumber},
    {"formula", "A1 =TEXT", 2, true, RunFormula},
    {"name", "NAME =TEXT", 2, true, RunName},
    {"clear", "A1", 1, false, RunClear},
    {"insert-rows", "R COUNT", 2, false, RunInsertRows},
    {"delete-rows", "R COUNT", 2, false, RunDeleteRows},
    {"copy-rows", "FIRST LAST DEST COUNT", 4, false, RunCopyRows},
    {"insert-cols", "C COUNT", 2, false, RunInsertCols},
    {"delete-cols", "C COUNT", 2, false, RunDeleteCols},
    {"copy-cols", "FIRST LAST DEST COUNT", 4, false, RunCopyCols},
    {"insert-sheets", "BEFORE COUNT", 2, false, RunInsertSheets},
    {"copy-sheet", "N BEFORE", 2, false, RunCopySheet},
    {"delete-sheets", "COUNT", 1, false, RunDeleteSheets},
    {"note", "A1 TEXT [AUTHOR]", 2, false, RunNote, 1},
    {"delete-note", "A1", 1, false, RunDeleteNote},

    // Pictures.
    {"picture", "A1 FILE [B10]", 2, false, RunPicture, 1},
    {"delete-picture", "N", 1, false, RunDeletePicture},
    // Sheet, row and column settings.
    {"rename", "NAME", 1, true, RunRename},
    {"hide", "", 0, false, RunHide},
    {"show", "", 0, false, RunShow},
    {"merge", "A1:B2", 1, false, RunMerge},
    {"unmerge", "A1:B2", 1, false, RunUnmerge},
    {"hbreak", "R", 1, false, RunHBreak},
    {"vbreak", "C", 1, false, RunVBreak},
    {"delete-hbreak", "R", 1, false, RunDeleteHBreak},
    {"delete-vbreak", "C", 1, false, RunDeleteVBreak},
    {"width", "C WIDTH", 2, false, RunWidth},
    {"height", "R HEIGHT", 2, false, RunHeight},
    {"freeze", "A1", 1, false, RunFreeze},
    {"zoom", "N", 1, false, RunZoom},
    {"autofilter", "A1:D1", 1, false, RunAutoFilter},
    {"outline-rows", "FIRST LAST LEVEL", 3, false, RunOutlineRows},
    {"outline-cols", "FIRST LAST LEVEL", 3, false, RunOutlineCols},
    // Autofit.
    {"autofit-cols", "FIRST LAST", 2, false, RunAutofitCols},
    {"autofit-rows", "FIRST LAST", 2, false, RunAutofitRows},

    // Hyperlinks
    {"link", "A1[:B2] TARGET [DESCRIPTION]", 2, true, RunLink, 1},
    {"unlink", "N", 1, false, RunUnlink},

    // Cell formats and dates.
    {"style", "A1[:D9] KEY=VALUE...", 2, true, RunStyle},
    {"format", "A1[:D9] CODE", 2, true, RunFormat},
    {"date", "A1 2024-03-15[T13:45[:30]] [FORMAT]", 2, true, RunDate, 1},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

[[noreturn]] void Usage(const TScriptCommand& C) {
  // Gives "usage: clear A1", or just "usage: hide" without a trailing blank when a command takes
  // no arguments.
  throw Exception(u"usage: " + Utf8ToUtf16(C.Name) + (C.Usage.empty() ? u"" : u" " + Utf8ToUtf16(C.Usage)));
}

// A word at Line[Pos]: up to the next blank, or between double quotes with two
// double quotes standing for one. Pos ends after it.
std::string ReadWord(std::string_view Line, size_t& Pos) {
  std::string word;
  // Line[Pos] is read without a test, so callers must make sure that Pos is before the end. A
  // double quote further on in an unquoted word is an ordinary character: ab"c stays as it is.
  if (Line[Pos] != '"') {
    while (Pos < Line.size() && !IsBlank(Line[Pos])) word += Line[Pos++];
    return word;
  }
  for (++Pos;; ++Pos) {
    if (Pos >= Line.size()) throw Exception(u"a quoted argument has no closing double quote");
    if (Line[Pos] == '"') {
      // Two quotes in a row add one to the word. Pos is moved to the second, and continue then
      // runs the loop's own ++Pos past it, so "a ""b""" gives a "b".
      if (Pos + 1 < Line.size() && Line[Pos + 1] == '"') {
        word += '"';
        ++Pos;
        continue;
      }
      // break leaves out the loop's ++Pos, so the closing quote is stepped over here.
      ++Pos;
      break;
    }
    word += Line[Pos];
  }
  // Refuses "ab"c, which would otherwise be split into two arguments without a blank between them.
  if (Pos < Line.size() && !IsBlank(Line[Pos])) throw Exception(u"a quoted argument must end at a blank");
  return word;
}

void SkipBlanks(std::string_view Line, size_t& Pos) {
  while (Pos < Line.size() && IsBlank(Line[Pos])) ++Pos;
}

// The last argument of a command whose last argument runs to the end of the
// line: all of it, or the inside of the quotes when it is one quoted word.
std::string RestOfLine(std::string_view Line, size_t Pos) {
  if (Line[Pos] == '"') {
    // A copy, so that a failed attempt leaves Pos at the start of the argument. "a b" ends at the
    // end of the line and loses its quotes. For "a" and "b" the word ends at 3, before the end,
    // and "a"b throws; both are then returned whole, with their quotes.
    size_t p = Pos;
    try {
      std::string word = ReadWord(Line, p);
      if (p == Line.size()) return word;
    } catch (const Exception&) {
    }
  }
  return std::string(Line.substr(Pos));
}

// Runs one line of the script; blank lines and comments do nothing.
void RunLine(TEditor& Ed, std::string_view Line) {
  size_t pos = 0;
  SkipBlanks(Line, pos);
  // # begins a comment only as the first character after any blanks; later in a line it belongs to
  // an argument, as in link A1 #Sheet2!A1.
  if (pos == Line.size() || Line[pos] == '#') return;
  const std::string name = ReadWord(Line, pos);
  const TScriptCommand* command = nullptr;
  // The comparison is exact, so "Sheet" is an unknown command although cell addresses may be in
  // either case.
  for (const TScriptCommand& c : kScriptCommands)
    if (c.Name == name) command = &c;
  if (command == nullptr) throw Exception(u"unknown command \"" + Utf8ToUtf16(name) + u"\"");
  TArgs args;
  // For "note A1 hi" the third round finds the line at its end with both required arguments read,
  // and stops. "note A1" gets there with one argument and throws the usage.
  while (args.size() < command->ArgCount + command->OptionalArgs) {
    SkipBlanks(Line, pos);
    if (pos == Line.size() && args.size() >= command->ArgCount) break;
    if (pos == Line.size()) Usage(*command);
    // True for the last argument the command can have, optional ones included. With link that is
    // the third, so after two arguments the rest of the line becomes the description, blanks and
    // all.
    if (command->LastRunsToEnd && args.size() + 1 == command->ArgCount + command->OptionalArgs) {
      args.push_back(RestOfLine(Line, pos));
      pos = Line.size();
    } else {
      args.push_back(ReadWord(Line, pos));
    }
  }
  SkipBlanks(Line, pos);
  // What is left over is an error and not ignored: "clear A1 B1" stops here before anything is
  // changed.
  if (pos != Line.size()) Usage(*command);
  command->Run(Ed, args);
}

// The script, read whole (standard input without SCRIPT). A line holds one
// command and at most a cell's text, so a line past 1 MiB, or a script past
// 256 MiB, is refused as soon as it is seen rather than read on (/dev/zero).
std::string ReadAll(const std::string& Script) {
  constexpr size_t kMaxLine = size_t{1} << 20, kMaxScript = size_t{1} << 28;
  TTextInput in(Script.empty() ? std::string("-") : Script);
  std::string data;
  std::vector<char> buf(size_t{1} << 16);
  size_t lineStart = 0;
  int64_t line = 1;
  for (int64_t n; (n = in.Read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;) {
    data.append(buf.data(), static_cast<size_t>(n));
    // lineStart is where the unfinished line begins. The search starts there, so lines already
    // counted are not scanned again, and line holds the number of the unfinished one for the
    // message below.
    for (size_t nl; (nl = data.find('\n', lineStart)) != std::string::npos; ++line) lineStart = nl + 1;
    // Looks at the part that has no line end yet, so input that never sends one stops after little
    // more than 1 MiB instead of filling memory up to the script limit.
    if (data.size() - lineStart > kMaxLine)
      throw EFileFailure(in.Name(), "line " + std::to_string(line) + ": longer than 1 MiB, more than a script line holds");
    if (data.size() > kMaxScript) throw EFileFailure(in.Name(), "longer than 256 MiB, more than a script holds");
  }
  return data;
}

// An exclusive advisory lock (flock) on a file for the time of a
// read-modify-write, so that edits of one file in place run one after the
// other and none is lost. The save moves a new file over the old one, so a
// lock taken on a file that has been replaced meanwhile is taken again on the
// new one.
class TEditLock {
public:
  explicit TEditLock(const std::string& File) {
#if !defined(_WIN32)
    for (;;) {
      // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. O_CLOEXEC closes the
      // descriptor in a program started from this one, which would otherwise keep the lock alive.
      // Reading rights are enough for flock.
      FFd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (FFd < 0) return;  // the open itself reports what is wrong
      // Waits while another run holds the lock. If flock itself fails, the constructor returns
      // without a lock and the edit goes on.
      if (::flock(FFd, LOCK_EX) != 0) {
        Release();
        return;
      }
      struct stat held {}, now {};
      // Device and inode tell whether the name still leads to the file that is locked.
      if (::fstat(FFd, &held) == 0 && ::stat(File.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino)
        return;
      // The name now leads to another file or to none. The next round opens it again; if it is
      // gone, that open fails and ends the loop.
      Release();
    }
#else
    (void)File;
#endif
  }
  // Closing the descriptor also gives up the lock, as no other descriptor shares it.
  ~TEditLock() { Release(); }
  // A copy would hold the same descriptor, and the first of the two to be destroyed would end the
  // lock for both.
  TEditLock(const TEditLock&) = delete;
  TEditLock& operator=(const TEditLock&) = delete;

private:
  void Release() {
#if !defined(_WIN32)
    if (FFd >= 0) ::close(FFd);
#endif
    // Marks the descriptor as closed, so that the destructor does not close the same number again
    // after a Release in the constructor.
    FFd = -1;
  }
  int FFd = -1;
};

// By name first: equivalent() stats the two paths one after the other, and
// another run's save may replace the file in between, which made one path
// seem two files and let a run edit without the lock.
bool SameFile(const std::string& A, const std::string& B) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (A == B) return true;
  // weakly_canonical resolves links and dots and accepts a path whose last parts do not exist, so
  // an OUT that is still to be created can be compared too.
  const fs::path a = fs::weakly_canonical(fs::path(A), ec);
  // The operands run from left to right, so the second !ec tests the call for B, which has set ec
  // anew.
  if (!ec && a == fs::weakly_canonical(fs::path(B), ec) && !ec) return true;
  // Finds two hard links to one file, which the comparison of names cannot. If either file is
  // missing, ec is set and the result is false.
  return fs::equivalent(fs::path(A), fs::path(B), ec);
}

int RunEdit(const std::vector<std::string>& AllArgs) {
  std::vector<std::string> Args = AllArgs;
  // The flag may stand anywhere among the arguments. One occurrence is removed; a second would
  // count as a file argument.
  const auto noRecalcFlag = std::find(Args.begin(), Args.end(), "--no-recalc");
  const bool recalc = noRecalcFlag == Args.end();
  if (!recalc) Args.erase(noRecalcFlag);
  if (Args.size() < 2 || Args.size() > 3) throw EUsage("expected IN OUT [SCRIPT]");
  // Without SCRIPT the commands come from standard input as well, and the two cannot share it.
  if (Args[0] == "-" && Args.size() < 3) throw EUsage("IN \"-\" reads standard input: give the SCRIPT as a file");
  // Read before the lock is taken, so that a user typing commands does not keep other runs
  // waiting. rest and the lines cut from it are views into this string, which must stay unchanged
  // until the loop is done.
  std::string script = ReadAll(Args.size() > 2 ? Args[2] : std::string());
  std::string_view rest(script);
  // A UTF-8 byte order mark would otherwise become part of the first command's name.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  // Checked before the workbook is opened, so that a mistyped folder does not show up only after
  // the whole script has run.
  if (Args[1] != "-") CheckOutputFolder(Args[1]);
  std::optional<TEditLock> lock;
  // Must come before the open: what is read without the lock could be replaced by another run
  // before this one saves. The lock is held until RunEdit returns, after the save.
  if (Args[0] != "--new" && SameFile(Args[0], Args[1])) lock.emplace(Args[1]);
  auto wb = OpenWorkbookFile(Args[0] == "--new" ? std::string() : Args[0]);
  TEditor editor(*wb->File);
  for (int64_t lineNo = 1; !rest.empty(); ++lineNo) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may have no line end. npos + 1 would wrap round to 0 and remove nothing, and
    // the loop would not end, so that case takes all that is left.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Scripts with CR LF line ends would otherwise carry the CR into the last argument.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      // All commands change the one workbook in memory. Blank lines and comments count in lineNo
      // too, so a message matches the line an editor shows.
      RunLine(editor, line);
    } catch (const std::bad_alloc&) {
      // Running out of memory is no fault of the line, so it goes on without a line number.
      throw;
    } catch (const std::exception& e) {
      // Leaves RunEdit before the save, and so the commands that did succeed are dropped together
      // with the workbook.
      throw Exception(u"line " + Utf8ToUtf16(std::to_string(lineNo)) + u": " + Utf8ToUtf16(e.what()));
    }
  }
  // Runs once after the last command, so that formulas see all changes, and before the save, so
  // that the file holds the results.
  if (recalc) RecalcAndWarn(*wb->File, Args[0]);
  if (Args[1] == "-") SaveToStdout([&](const std::u16string& Path) { wb->File->SaveAsXls(Path, nullptr); });
  else wb->File->SaveAsXls(FileNameArg(Args[1]), nullptr);
  return 0;
}

// The help describes the rows of kScriptCommands by hand, so a new command or a changed limit,
// such as the zoom range in RunZoom, has to be entered here as well.
const TRegisterCommand editCommand{TCommand{
    "edit", "IN OUT [SCRIPT] [--no-recalc]", "change cells, formulas and names by a script",
    "Opens the workbook IN (a new one-sheet workbook when IN is --new), runs the\n"
    "commands of SCRIPT (standard input without SCRIPT), one per line, and saves\n"
    "the result as OUT. OUT may be IN: then the run holds an exclusive lock on\n"
    "the file (flock) from reading to saving, so that runs editing one file at\n"
    "the same time take turns and none loses the other's changes. IN \"-\" reads\n"
    "the workbook from standard input (SCRIPT is then needed), OUT \"-\" writes\n"
    "it to standard output. Commands act on the first sheet until a sheet\n"
    "command; cells are addressed as A1 (letters in either case):\n"
    "\n"
    "  sheet N            later commands act on worksheet N (from 1); the sheet\n"
    "                     shown when the file opens does not change\n"
    "  set A1 TEXT        TEXT as a user types it: numbers, percentages, currency\n"
    "                     amounts, booleans and dates (in the locale of the\n"
    "                     process) become such values with a matching format,\n"
    "                     anything else a text\n"
    "  text A1 TEXT       always a text cell\n"
    "  number A1 VALUE    a number cell; VALUE with \".\" as decimal point\n"
    "  formula A1 =TEXT   a formula cell (\",\" between arguments, \".\" as\n"
    "                     decimal point); defined names may be used\n"
    "  name NAME =TEXT    a defined name of the workbook\n"
    "  clear A1           removes the cell's value (a format of its own stays)\n"
    "\n"
    "Rows count from 1, columns are letters (A to IV). Formulas and names on\n"
    "every sheet follow the cells they refer to; references into deleted cells\n"
    "become #REF!. Merged cells, conditional formats, page breaks, hyperlinks\n"
    "and column widths move too; deleting columns leaves the widths in place.\n"
    "\n"
    "  insert-rows R COUNT    COUNT empty rows before row R\n"
    "  delete-rows R COUNT    deletes rows R to R+COUNT-1\n"
    "  copy-rows FIRST LAST DEST COUNT\n"
    "                         COUNT copies of rows FIRST to LAST inserted before\n"
    "                         row DEST (not inside FIRST+1 to LAST); relative\n"
    "                         references of copied formulas move with them\n"
    "  insert-cols C COUNT, delete-cols C COUNT,\n"
    "  copy-cols FIRST LAST DEST COUNT\n"
    "                         the same for columns\n"
    "  insert-sheets BEFORE COUNT\n"
    "                         COUNT empty worksheets before sheet BEFORE (one past\n"
    "                         the last: at the end)\n"
    "  copy-sheet N BEFORE    a copy of sheet N before sheet BEFORE; its formulas\n"
    "                         that referred to sheet N refer to the copy\n"
    "  delete-sheets COUNT    deletes COUNT sheets from the current one (at least\n"
    "                         one sheet stays); formulas that referred to them\n"
    "                         show #REF!\n"
    "\n"
    "  note A1 TEXT [AUTHOR]  a comment on the cell (replacing one there) with\n"
    "                         AUTHOR as its author, in a box beside the cell;\n"
    "                         comments move with their cells\n"
    "  delete-note A1         removes the cell's comment\n"
    "\n"

    "  picture A1 FILE [B10]  the picture in FILE (PNG, JPEG, BMP, WMF or EMF,\n"
    "                         known by its header) with its top left corner at\n"
    "                         A1, covering the cells to B10, or at its own size\n"
    "                         in pixels; it moves and sizes with its cells\n"
    "  delete-picture N       removes picture N (from 1, as rowvault pictures\n"
    "                         numbers them) of the sheet\n"
    "Settings of the current sheet:\n"
    "\n"
    "  rename NAME            renames the sheet\n"
    "  hide, show             hides or shows the sheet; hiding the sheet shown\n"
    "                         when the file opens shows another visible one\n"
    "  merge A1:B2            merges the cells; ranges it overlaps join it\n"
    "  unmerge A1:B2          unmerges exactly that merged range\n"
    "  hbreak R, delete-hbreak R\n"
    "                         a manual page break below row R, or its removal\n"
    "  vbreak C, delete-vbreak C\n"
    "                         a manual page break right of column C\n"
    "  width C WIDTH          column width in characters (0 to 255, e.g. 12.5)\n"
    "  height R HEIGHT        row height in points (0 to 409, e.g. 20.25)\n"
    "  freeze A1              freezes the rows above and the columns left of the\n"
    "                         cell; freeze A1 removes the panes\n"
    "  zoom N                 zoom in percent, 10 to 400\n"
    "  autofilter A1:D1       filter drop-downs over one row of column headers\n"
    "  outline-rows FIRST LAST LEVEL, outline-cols FIRST LAST LEVEL\n"
    "                         outline (grouping) level 0 to 7 of rows FIRST to\n"
    "                         LAST, or of columns FIRST to LAST (letters)\n"
    "  autofit-cols FIRST LAST  columns FIRST to LAST (letters) as wide as their\n"
    "                         widest text as its format shows it in its font\n"
    "  autofit-rows FIRST LAST  rows FIRST to LAST as high as their highest\n"
    "                         cell (wrapped text within its column's width);\n"
    "                         the heights become manual\n"
    "\n"
    "Hyperlinks of the current sheet:\n"
    "\n"
    "  link A1[:B2] TARGET [DESCRIPTION]\n"
    "                         a hyperlink over the cells: TARGET is a URL\n"
    "                         (http://..., mailto:...), a UNC path\n"
    "                         (\\\\server\\share\\...), a file (FILE#Sheet1!A1 for a\n"
    "                         place in it) or #Sheet2!A1 for a place in this\n"
    "                         workbook; DESCRIPTION (the rest of the line) is the\n"
    "                         text shown for it\n"
    "  unlink N               removes the sheet's hyperlink N (from 1, in the\n"
    "                         order of the file: by row, then column in a file\n"
    "                         rowvault saved; links the script added come last)\n"
    "\n"
    "Cell formats:\n"
    "\n"
    "  style A1[:D9] KEY=VALUE...\n"
    "                         changes only the keys given, on every cell of the\n"
    "                         range (blank cells get the format): font=NAME\n"
    "                         size=POINTS bold italic underline[=double] strike\n"
    "                         color=COLOR super sub fill=COLOR pattern=NAME\n"
    "                         pattern-color=COLOR border[-top|-bottom|-left|\n"
    "                         -right]=STYLE border-color=COLOR align=left|center|\n"
    "                         right|... valign=top|center|bottom wrap\n"
    "                         rotate=DEGREES indent=N shrink format=CODE\n"
    "                         locked=no hidden; KEY=no turns a key off;\n"
    "                         style=none resets the default format. COLOR is a\n"
    "                         name (red, navy, ...) or #RRGGBB\n"
    "  format A1[:D9] CODE    the number format CODE (style ... format=CODE)\n"
    "  date A1 2024-03-15[T13:45[:30]] [FORMAT]\n"
    "                         a date, a date and time or a time (13:45) as its\n"
    "                         serial in the workbook's date system, shown as\n"
    "                         FORMAT (default yyyy-mm-dd [hh:mm:ss])\n"
    "\n"
    "The last argument of style, format and date runs to the end of the line.\n"
    "Colours: black white red lime blue yellow magenta cyan maroon green navy\n"
    "olive purple teal silver gray orange gold brown pink lavender sky-blue\n"
    "light-yellow light-green light-blue dark-gray automatic, or #RRGGBB; one\n"
    "the palette lacks takes an entry no cell uses (exact for up to 56 colours),\n"
    "then the nearest. Borders: none thin medium dashed dotted thick double hair\n"
    "medium-dashed dash-dot medium-dash-dot dash-dot-dot medium-dash-dot-dot\n"
    "slanted-dash-dot. Patterns: solid gray50 gray75 gray25 horizontal vertical\n"
    "down up checker semigray75 light-horizontal light-vertical light-down\n"
    "light-up grid crisscross gray16 gray8 (fill= is then the background).\n"
    "underline=single|double|single-accounting|double-accounting; valign also\n"
    "justify|distributed; rotate=-90 to 90 or vertical; indent=0 to 15;\n"
    "size=1 to 409 points. border-top-color= (and -bottom, -left, -right) colour\n"
    "one side. Cells styled alike share one format; a style past the file's\n"
    "limits (4,050 cell formats, 511 fonts) is refused and changes nothing.\n"
    "\n"
    "Arguments are separated by blanks; one may stand between double quotes (two\n"
    "double quotes for one) to hold blanks. The last argument of set, text,\n"
    "formula, name and rename runs to the end of the line; it loses its quotes\n"
    "only when it is one quoted argument. Empty lines and lines starting with # are\n"
    "skipped. A failing command stops the script with \"line N: <reason>\" on\n"
    "standard error and exit status 1; OUT is then left as it was.\n"
    "\n"
    "Before saving, every formula is computed and OUT holds the results, as\n"
    "rowvault recalc writes them (warnings on standard error). With --no-recalc\n"
    "nothing is computed: after any change the cached results read as\n"
    "error:#NULL! until a spreadsheet program recalculates.\n"
    "\n"
    "Examples: printf 'sheet 2\\nnumber B3 42\\n' | rowvault edit in.xls out.xls\n"
    "          rowvault edit book.xls book.xls script.txt\n",
    2, 4, RunEdit}};

}  // namespace
}  // namespace rowvault::cli
