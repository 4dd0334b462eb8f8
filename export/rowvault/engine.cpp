// The engine's C functions: each catches every failure and leaves its message
// in the calling thread's last error, so that no exception reaches the host.
#include "export/rowvault/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "adapter/XlsCellStyles.h"
#include "formula/UXlsFormula.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsHyperLink.h"
#include "sheet/UXlsNotes.h"
#include "sheet/UXlsSheet.h"
#include "styles/UXlsSST.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

// Gives a C host a handle on one workbook and turns each engine exception into a status code plus
// a message kept per thread. The handle joins the adapter, the file object built on its address,
// and two buffers that back the texts handed out. A typical call runs its body inside Guarded,
// checks its pointers and numbers, makes the wanted sheet the active one, and then calls file
// methods that act on that sheet. The active sheet is state shared between calls, so calls that
// work on a sheet select it afresh. Handles come from the open and create functions and end in
// rowvault_close.
struct rowvault_book {
  // Declared before File because members are built in declaration order and destroyed in reverse:
  // File receives the address of an adapter that already exists, and is gone before the adapter
  // is.
  rowvault::TXLSAdapter Adapter;
  rowvault::TXLSFile File{&Adapter, true};
  // The texts handed out: valid until the next call with this book.
  std::string Text;
  // A second buffer lets one call hand out two texts, such as a name and its formula, without the
  // second overwriting the first.
  std::string Text2;
};

namespace rowvault {
namespace {

// A constant, so that reporting exhausted memory needs no allocation.
constexpr char OutOfMemoryText[] = "Out of memory";

// One message per thread: a failure must be read on the thread that made the failing call. Guarded
// writes it on failure and does not clear it on success, so the return code, not this text, tells
// whether a call worked.
thread_local std::string tLastError;
// Points into tLastError, or at a constant when even the message could not be
// stored.
thread_local const char* tLastErrorText = "";

// Must not throw, since it runs inside the catch handlers of the noexcept Guarded.
void SetLastError(std::string_view Message) noexcept {
  try {
    // The assignment may move the string's storage, so the pointer is taken again after each one.
    tLastError.assign(Message);
    tLastErrorText = tLastError.c_str();
  } catch (...) {
    // Reached when the message could not be stored; the pointer leaves tLastError and shows the
    // constant until a later message is stored.
    tLastErrorText = OutOfMemoryText;
  }
}

// Runs Body; a failure becomes the last error and ROWVAULT_FAILED.
template <class F>
int Guarded(F&& Body) noexcept {
  // An early return inside Body ends just the lambda and so counts as success; a body signals
  // failure by throwing.
  try {
    Body();
    return ROWVAULT_OK;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand before the general
    // one to be reached.
    SetLastError(OutOfMemoryText);
  } catch (const std::exception& e) {
    SetLastError(e.what());  // the engine's message, as UTF-8
  } catch (...) {
    // Converting the catalogue text allocates and can itself throw. Without this inner try the
    // exception would leave a noexcept function and end the host's process.
    try {
      SetLastError(Utf16ToUtf8(msg::ErrLogical));
    } catch (...) {
      SetLastError(OutOfMemoryText);
    }
  }
  return ROWVAULT_FAILED;
}

// A text from the host: null reads as empty; anything but UTF-8 is refused
// with the place of its first bad byte.
std::u16string FromUtf8(const char* Text) {
  // Null is tested before the view is built, because building a string_view from a pointer scans
  // for the terminating zero.
  if (Text == nullptr) return {};
  const std::string_view s(Text);
  bool truncated = false;
  const size_t valid = Utf8ValidLength(s, truncated);
  // The length of the valid prefix equals the whole length just when every byte belongs to valid
  // UTF-8, so one comparison decides; the truncated flag is not consulted here.
  if (valid != s.size()) {
    const int64_t line = 1 + std::count(s.begin(), s.begin() + static_cast<ptrdiff_t>(valid), '\n');
    RaiseMsg(msg::ErrInvalidText, {std::u16string(u"utf-8"), line, static_cast<int64_t>(valid)});
  }
  return Utf8ToUtf16(s);
}

// One of the book's text buffers filled with Text, for handing out.
const char* Hand(std::string& Buffer, std::u16string_view Text) {
  // Replaces what the buffer held, which ends the life of a pointer handed out from it before. The
  // conversion finishes before the assignment, so if it throws the earlier text is still in place.
  Buffer = Utf16ToUtf8(Text);
  return Buffer.c_str();
}
const char* Hand(rowvault_book& Book, std::u16string_view Text) { return Hand(Book.Text, Text); }

// Turns a null handle into an ordinary failure. No other bad pointer is recognised: the handle
// must come from an open or create call and must not have been closed yet.
rowvault_book& Checked(rowvault_book* Book) {
  if (Book == nullptr) RaiseMsg(msg::ErrLogical);
  return *Book;
}

// Called ahead of the real work, so that a missing output pointer refuses the call before the book
// is touched.
void CheckOut(const void* Out) {
  if (Out == nullptr) RaiseMsg(msg::ErrLogical);
}

// Makes Sheet the file's sheet of access; refused outside the workbook.
TXLSFile& AtSheet(rowvault_book& Book, int Sheet) {
  TXLSFile& f = Book.File;
  const int32_t count = f.SheetCount();
  // Sheets count from 1: in a book of three, sheet 4 raises the error with 4, 1 and 3. The test
  // precedes SetActiveSheet, so a refused number leaves the active sheet as it was.
  if (Sheet < 1 || Sheet > count) RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{Sheet}, int64_t{1}, int64_t{count}});
  f.SetActiveSheet(Sheet);
  return f;
}

// The worksheet Sheet, for writing: a chart or another kind of sheet is refused.
TWorkSheet& Worksheet(rowvault_book& Book, int Sheet) {
  TXLSFile& f = AtSheet(Book, Sheet);
  // The sheet list counts from 0, hence the minus one; AtSheet has already proved the index in
  // range. AsWorkSheet yields null for a sheet that is not a worksheet.
  TWorkSheet* ws = f.GetTWorkbook()->Sheets()[static_cast<size_t>(Sheet - 1)]->AsWorkSheet();
  // The name in the message is that of the refused sheet, because AtSheet has just made it the
  // active one.
  if (ws == nullptr) RaiseMsg(msg::ErrInvalidSheet, {f.GetActiveSheetName()});
  return *ws;
}

std::u16string Num(int64_t Value) { return Utf8ToUtf16(std::to_string(Value)); }

// The catalogue text, with the caller's own numbers, and what is wrong after it.
[[noreturn]] void RaiseWith(std::u16string Text, std::u16string_view Detail) {
  // Text is taken by value so that the detail can be appended to it. Row 0, for example, ends as
  // the catalogue's invalid-row text followed by ": a row is 1 to 65536".
  Text += u": ";
  Text += Detail;
  throw Exception(Text);
}

// Max_Rows is the last row counted from 0, while hosts count from 1, so the highest number
// accepted is Max_Rows + 1.
void CheckRow(int Row) {
  if (Row < 1 || Row > Max_Rows + 1)
    RaiseWith(FormatMsg(msg::ErrInvalidRow, {int64_t{Row}}), u"a row is 1 to " + Num(Max_Rows + 1));
}
// The same shift as for rows: Max_Columns is the last column counted from 0, and column IV is
// number 256 for the host.
void CheckCol(int Col) {
  if (Col < 1 || Col > Max_Columns + 1)
    RaiseWith(FormatMsg(msg::ErrInvalidCol, {int64_t{Col}}), u"a column is 1 to " + Num(Max_Columns + 1) + u" (A to IV)");
}
// The row is tested first, so when both numbers are wrong the message names the row.
void CheckCell(int Row, int Col) {
  CheckRow(Row);
  CheckCol(Col);
}

// Whether the cell's value (its own or its formula's cached result) is an
// error: the engine reads both as the error's name.
bool HoldsError(const TCellList& Cells, int32_t Row, int32_t Col) {
  // Row and Col count from 0 here, unlike the host's numbers. An absent cell is no error and gives
  // false.
  size_t i;
  const TCellRecordList* cells = Cells.FindSlot(Row, Col, i);
  if (cells == nullptr) return false;
  // A compact list is asked directly by position; the record tests below are for lists that are
  // not compact.
  if (cells->IsCompact()) return cells->IsErrorAt(i);
  const TCellRecord* Cell = (*cells)[i];
  if (Cell->Id == xlr_BOOLERR) return static_cast<const TBoolErrRecord*>(Cell)->IsError();
  if (Cell->Id == xlr_FORMULA) {
    const uint8_t* d = Cell->Data.data();
    // In a formula record the eight-byte cached result starts at byte 6. A closing word of 0xFFFF
    // marks it as something other than a number, and byte 6 then tells its kind, 2 being an error.
    // The size test comes first because these reads reach byte 13.
    return Cell->Data.size() >= 14 && GetWord(d, 12) == 0xFFFF && d[6] == 2;
  }
  return false;
}

void SetValue(rowvault_book* Book, int Sheet, int Row, int Col, const TVariant& Value) {
  rowvault_book& b = Checked(Book);
  CheckCell(Row, Col);
  // Called for its effects: it refuses a sheet that is not a worksheet and makes the sheet active.
  // SetCellValue takes no sheet number, so without this line the value would go to whichever sheet
  // was used last.
  Worksheet(b, Sheet);
  b.File.SetCellValue(Row, Col, Value);
}

// A count of rows, columns or sheets for a reshape: 1 to 65,535, the most the
// engine's 16-bit counts hold.
int32_t ReshapeCount(int Count, std::u16string_view What) {
  // Returns the count it has checked, so that callers can wrap the argument in place.
  if (Count < 1 || Count > 65535)
    RaiseWith(FormatMsg(msg::ErrBadCopyRows, {}), u"a count of " + std::u16string(What) + u" is 1 to 65535, not " + Num(Count));
  return Count;
}

// The rows or columns First to Last to copy.
void CheckSpan(int First, int Last, std::u16string_view What) {
  // A reversed span is refused here rather than put in order as Corners does; First equal to Last
  // is a span of one.
  if (First > Last)
    RaiseWith(FormatMsg(msg::ErrBadCopyRows, {}), u"the " + std::u16string(What) + u" to copy, " + Num(First) + u" to " +
                                                     Num(Last) + u", end before they begin");
}

// Index (from 1) of one of Count things of a sheet, named Kind ("picture").
void CheckItem(int Index, int Count, int Sheet, const char16_t* Property, std::u16string_view Kind) {
  // With a Count of 0 no index passes. The detail fits its wording to the count: index 2 on sheet
  // 3 with a single picture ends in "sheet 3 has 1 picture, numbered from 1".
  if (Index >= 1 && Index <= Count) return;
  const std::u16string kind(Kind);
  RaiseWith(FormatMsg(msg::ErrIndexOutBounds, {int64_t{Index}, std::u16string(Property), int64_t{1}, int64_t{Count}}),
            Count == 0 ? u"sheet " + Num(Sheet) + u" has no " + kind + u"s"
                       : u"sheet " + Num(Sheet) + u" has " + Num(Count) + u" " + kind + (Count == 1 ? u"" : u"s") +
                             u", numbered from 1");
}

// The file object with the worksheet Sheet made the active one, for changing it.
TXLSFile& WorksheetFile(rowvault_book* Book, int Sheet) {
  rowvault_book& b = Checked(Book);
  // The returned worksheet is not needed, but the call selects the sheet that the methods of the
  // returned file object then act on.
  Worksheet(b, Sheet);
  return b.File;
}

// Opens the workbook file Name into Book; what cannot be one is refused by
// name before it is opened.
void OpenWorkbookFile(rowvault_book& Book, const std::u16string& Name) {
  // An empty reason means that nothing speaks against opening the file.
  const std::u16string why = NotAWorkbookFile(Name);
  if (!why.empty()) {
    // This compares with the wording that NotAWorkbookFile produces. If that wording changes, an
    // empty file falls through to the general "Can't read" message below.
    if (why.starts_with(u"it is empty")) throw Exception(FormatMsg(msg::ErrFileIsInvalid, {Name}) + u": " + why);
    throw Exception(u"Can't read the file \"" + Name + u"\": " + why);
  }
  Book.File.OpenFile(Name);
}

// A sheet position from 1: up to one past the last sheet when Before.
void CheckSheetPosition(rowvault_book& Book, int Sheet, bool Before) {
  // In a book of three sheets, position 4 passes when Before is true and means after the last
  // sheet; otherwise 3 is the limit. Unlike AtSheet, this leaves the active sheet alone.
  const int32_t count = Book.File.SheetCount(), last = count + (Before ? 1 : 0);
  if (Sheet < 1 || Sheet > last) RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{Sheet}, int64_t{1}, int64_t{last}});
}

// The corners of a range from 1, each checked, in order.
void Corners(int& Row1, int& Col1, int& Row2, int& Col2) {
  // The parameters are references, so the caller's own variables end up ordered. Rows and columns
  // are swapped independently, so either pair of opposite corners will do: row 5, column 4 with
  // row 2, column 7 becomes rows 2 to 5 and columns 4 to 7.
  CheckCell(Row1, Col1);
  CheckCell(Row2, Col2);
  if (Row1 > Row2) std::swap(Row1, Row2);
  if (Col1 > Col2) std::swap(Col1, Col2);
}

// A setting's value within its bounds, or the engine's refusal of it.
template <class T>
T Within(T Value, T Min, T Max, std::u16string_view What) {
  // Written as a negated "inside" test so that a NaN is refused: each comparison with a NaN is
  // false, and testing for "below or above" would let it through to the rounding in the callers.
  if (!(Value >= Min && Value <= Max)) {
    auto text = [](T v) {
      char buf[32];
      // The %g form drops trailing zeros, so the limit 255.0 reads "255", and one format serves
      // both int and double settings.
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
      return Utf8ToUtf16(buf);
    };
    RaiseWith(FormatMsg(msg::ErrInvalidCellValue, {text(Value)}),
              std::u16string(What) + u" is " + text(Min) + u" to " + text(Max));
  }
  return Value;
}

// Text into a host's buffer whole, or a failure that names the size it needs.
void CopyOut(std::u16string_view Text, char* Buffer, int Size) {
  if (Buffer == nullptr || Size < 1) RaiseMsg(msg::ErrLogical);
  // Emptied before anything can fail, so that after a later failure the host finds an empty text
  // and not old bytes.
  Buffer[0] = '\0';
  const std::string t = Utf16ToUtf8(Text);
  // Sizes are UTF-8 bytes, not characters, and the terminating zero needs one too. A text of 5
  // bytes needs a Size of 6; with a Size of 5 the message carries 6 and 5. Nothing is cut short,
  // so the host never receives half a character.
  if (t.size() >= static_cast<size_t>(Size))
    RaiseMsg(msg::ErrBufferTooSmall, {static_cast<int64_t>(t.size()) + 1, int64_t{Size}});
  // The extra one copies the terminating zero, which std::string keeps behind its data.
  std::copy_n(t.data(), t.size() + 1, Buffer);
}

}  // namespace
}  // namespace rowvault

extern "C" {

using namespace rowvault;

ROWVAULT_ENGINE_API const char* rowvault_version(void) { return ROWVAULT_VERSION; }

// Stays outside Guarded and so leaves the message untouched. The pointer holds until the next
// failure on this thread, when SetLastError may move the string.
ROWVAULT_ENGINE_API const char* rowvault_last_error(void) { return tLastErrorText; }

ROWVAULT_ENGINE_API int rowvault_open(const char* path, rowvault_book** book) {
  // Cleared outside Guarded, before any check, so that the host sees a null handle after every
  // failure.
  if (book != nullptr) *book = nullptr;
  return Guarded([&] {
    CheckOut(book);
    const std::u16string name = FromUtf8(path);
    // The unique_ptr owns the book until release, the last step. A failure anywhere before that
    // destroys the half-opened book, and the host has nothing to close.
    auto b = std::make_unique<rowvault_book>();
    b->File.Connect();
    OpenWorkbookFile(*b, name);
    // A freshly opened book starts with its first sheet active.
    b->File.SetActiveSheet(1);
    *book = b.release();
  });
}

ROWVAULT_ENGINE_API int rowvault_open_flags(const char* path, int flags, rowvault_book** book) {
  if (book != nullptr) *book = nullptr;
  return Guarded([&] {
    CheckOut(book);
    const std::u16string name = FromUtf8(path);
    auto b = std::make_unique<rowvault_book>();
    // Set before the file is opened, since it governs how the file is read. Flag bits other than
    // ROWVAULT_OPEN_REPAIR have no effect.
    b->File.SetRepair((flags & ROWVAULT_OPEN_REPAIR) != 0);
    b->File.Connect();
    OpenWorkbookFile(*b, name);
    b->File.SetActiveSheet(1);
    *book = b.release();
  });
}

ROWVAULT_ENGINE_API int rowvault_repair_report(rowvault_book* book, int line, const char** text) {
  return Guarded([&] {
    CheckOut(text);
    rowvault_book& b = Checked(book);
    // Lines count from 0. A number outside the report gives a null text and still ROWVAULT_OK, so
    // a host can ask for 0, 1, 2 and so on until it gets null. Each line goes through the same
    // buffer and has to be copied before the next is asked for.
    const std::vector<std::u16string>& report = b.File.RepairReport();
    *text = line >= 0 && static_cast<size_t>(line) < report.size() ? Hand(b, report[static_cast<size_t>(line)]) : nullptr;
  });
}

ROWVAULT_ENGINE_API int rowvault_create(int sheet_count, rowvault_book** book) {
  if (book != nullptr) *book = nullptr;
  return Guarded([&] {
    CheckOut(book);
    // Checked before the book is built, so a bad count costs no allocation of one.
    if (sheet_count < 1 || sheet_count > MaxSheets) {
      RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{sheet_count}, int64_t{1}, int64_t{MaxSheets}});
    }
    auto b = std::make_unique<rowvault_book>();
    b->File.Connect();
    b->File.NewFile(sheet_count);
    b->File.SetActiveSheet(1);
    *book = b.release();
  });
}

// The unique_ptr deletes the book on leaving, and a null handle is accepted because deleting null
// does nothing. Texts handed out from the book's buffers end with it.
ROWVAULT_ENGINE_API void rowvault_close(rowvault_book* book) {
  // The file object's own closing never fails (its destructor ignores failures).
  std::unique_ptr<rowvault_book> owned(book);
}

ROWVAULT_ENGINE_API int rowvault_save(rowvault_book* book, const char* path) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    b.File.SaveAsXls(FromUtf8(path), nullptr);
  });
}

ROWVAULT_ENGINE_API int rowvault_sheet_count(rowvault_book* book, int* count) {
  return Guarded([&] {
    // The assignment follows a successful read, so on failure the host's variable keeps its old
    // value.
    CheckOut(count);
    *count = Checked(book).File.SheetCount();
  });
}

ROWVAULT_ENGINE_API int rowvault_sheet_name(rowvault_book* book, int sheet, const char** name) {
  return Guarded([&] {
    CheckOut(name);
    // Goes through AtSheet rather than Worksheet, so charts and other kinds of sheet can be asked
    // for their name as well.
    rowvault_book& b = Checked(book);
    *name = Hand(b, AtSheet(b, sheet).GetActiveSheetName());
  });
}

ROWVAULT_ENGINE_API int rowvault_sheet_extent(rowvault_book* book, int sheet, int* last_row, int* last_col) {
  return Guarded([&] {
    CheckOut(last_row);
    CheckOut(last_col);
    TXLSFile& f = AtSheet(Checked(book), sheet);
    // Both numbers are read before either is stored, so a failure cannot leave the host with one
    // new and one old value.
    const int32_t rows = f.MaxRow();
    const int32_t cols = f.MaxCol();
    *last_row = rows;
    *last_col = cols;
  });
}

// Reads a cell in two ways: a shared text is handed straight from the string table, and everything
// else goes through the general read, whose variant type is mapped to a kind. Reading works on
// non-worksheets too, which skip the first way.
ROWVAULT_ENGINE_API int rowvault_get_cell(rowvault_book* book, int sheet, int row, int col, rowvault_cell* cell) {
  return Guarded([&] {
    CheckOut(cell);
    rowvault_book& b = Checked(book);
    CheckCell(row, col);
    TXLSFile& f = AtSheet(b, sheet);
    // A shared text is handed from the table's UTF-8 form, kept there, which
    // lasts as the book's texts must: until the next call with the book.
    if (TWorkSheet* ws = f.GetTWorkbook()->Sheets()[static_cast<size_t>(sheet - 1)]->AsWorkSheet()) {
      size_t i;
      const TSST* sst;
      int32_t entry;
      // The cell lists count from 0 and the host from 1; GetCellValueX below takes the host's
      // numbers unchanged.
      const TCellRecordList* cells = ws->Cells().FindSlot(row - 1, col - 1, i);
      // True for a cell whose text sits in the string table; sst and entry then say where. This
      // way leaves the book's Text buffer alone and converts nothing here.
      if (cells != nullptr && cells->TextAt(i, sst, entry)) {
        *cell = rowvault_cell{ROWVAULT_TEXT, 0, 0, sst->Utf8(entry).data()};
        return;
      }
    }
    const TXlsCellValue v = f.GetCellValueX(row, col);
    // Filled locally and copied out as the last step, so a failed conversion leaves the host's
    // structure unwritten. The text starts as an empty string, so kinds without a text still hand
    // out a valid pointer.
    rowvault_cell out{ROWVAULT_EMPTY, v.IsFormula ? 1 : 0, 0, ""};
    switch (v.Value.Type()) {
      case TVarType::Empty:
      case TVarType::Null:
        break;
      case TVarType::Text: {
        TWorkSheet* ws = f.GetTWorkbook()->Sheets()[static_cast<size_t>(sheet - 1)]->AsWorkSheet();
        // The general read gives an error as its name, which looks the same as a cell where
        // somebody typed that name. The stored record is what tells the two apart.
        const bool error = ws != nullptr && HoldsError(ws->Cells(), row - 1, col - 1);
        out.kind = error ? ROWVAULT_ERROR : ROWVAULT_TEXT;
        out.text = Hand(b, v.Value.AsText());
        break;
      }
      case TVarType::Boolean:
        out.kind = ROWVAULT_BOOLEAN;
        // A boolean is handed out twice, as 1 or 0 and as the catalogue's word for it, so the host
        // can use either.
        out.number = v.Value.AsBool() ? 1 : 0;
        out.text = Hand(b, v.Value.AsBool() ? msg::TrueText : msg::FalseText);
        break;
      case TVarType::Error:
        out.kind = ROWVAULT_ERROR;
        out.text = Hand(b, msg::ErrcodeNA);
        break;
      default:
        // Whatever type is left is treated as numeric and converted to a double.
        out.kind = ROWVAULT_NUMBER;
        out.number = v.Value.ToDouble();
        break;
    }
    *cell = out;
  });
}

ROWVAULT_ENGINE_API int rowvault_set_number(rowvault_book* book, int sheet, int row, int col, double value) {
  return Guarded([&] { SetValue(book, sheet, row, col, TVariant(value)); });
}

ROWVAULT_ENGINE_API int rowvault_set_text(rowvault_book* book, int sheet, int row, int col, const char* text) {
  return Guarded([&] { SetValue(book, sheet, row, col, TVariant(FromUtf8(text))); });
}

ROWVAULT_ENGINE_API int rowvault_set_boolean(rowvault_book* book, int sheet, int row, int col, int value) {
  // Any value but 0 counts as true, so -1 is stored as true.
  return Guarded([&] { SetValue(book, sheet, row, col, TVariant(value != 0)); });
}

ROWVAULT_ENGINE_API int rowvault_set_error(rowvault_book* book, int sheet, int row, int col, const char* error) {
  return Guarded([&] {
    const std::u16string name = FromUtf8(error);
    uint8_t code = 0;
    // The name is looked up before the cell is touched, so an unknown error name leaves the cell
    // as it was.
    if (!StringToErrCode(name, code)) RaiseMsg(msg::ErrInvalidErrorCode, {name});
    // A boolean cell is the record of an error cell too: made with the cell's
    // format kept, then given the error.
    SetValue(book, sheet, row, col, TVariant(false));
    // SetValue has already refused a null book, so it can be dereferenced here. The record list
    // counts from 0.
    TCellRecord* cell = Worksheet(*book, sheet).Cells().FindCell(row - 1, col - 1);
    // Confirms that the boolean write left the expected record before the error is put into it.
    if (cell == nullptr || cell->Id != xlr_BOOLERR) RaiseMsg(msg::ErrLogical);
    cell->SetValue(TVariant(name));
  });
}

ROWVAULT_ENGINE_API int rowvault_set_empty(rowvault_book* book, int sheet, int row, int col) {
  return Guarded([&] { SetValue(book, sheet, row, col, TVariant()); });
}

ROWVAULT_ENGINE_API int rowvault_get_formula(rowvault_book* book, int sheet, int row, int col, const char** formula) {
  return Guarded([&] {
    CheckOut(formula);
    rowvault_book& b = Checked(book);
    CheckCell(row, col);
    *formula = Hand(b, AtSheet(b, sheet).GetCellFormula(row, col));
  });
}

ROWVAULT_ENGINE_API int rowvault_set_formula(rowvault_book* book, int sheet, int row, int col, const char* formula) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    CheckCell(row, col);
    std::u16string text = FromUtf8(formula);
    // The equals sign is optional for the host: "SUM(A1:A2)" goes on as "=SUM(A1:A2)". A null or
    // empty formula becomes a lone "=", and the engine judges that.
    if (text.empty() || text[0] != u'=') text.insert(0, 1, u'=');
    // Selects the sheet for SetCellFormula, which takes no sheet number, and refuses anything but
    // a worksheet.
    Worksheet(b, sheet);
    b.File.SetCellFormula(row, col, text);
  });
}

ROWVAULT_ENGINE_API int rowvault_name_count(rowvault_book* book, int* count) {
  return Guarded([&] {
    CheckOut(count);
    *count = Checked(book).File.GetExcelNameCount();
  });
}

ROWVAULT_ENGINE_API int rowvault_get_name(rowvault_book* book, int index, const char** name, const char** formula,
                                          int* sheet) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    TXLSFile& f = b.File;
    // Everything is read before anything is handed out.
    std::u16string text = ShownRangeName(f.GetRangeName(index));
    // The formula is fetched just when the host wants it, so a null formula pointer skips that
    // work.
    std::u16string body = formula != nullptr ? f.GetRangeFormula(index) : std::u16string();
    const int32_t scope = f.GetRangeLocalSheet(index);
    // All three outputs are optional. The name and the formula use separate buffers, so both
    // pointers hold at the same time.
    if (name != nullptr) *name = Hand(b.Text, text);
    if (formula != nullptr) *formula = Hand(b.Text2, body);
    if (sheet != nullptr) *sheet = scope;
  });
}

ROWVAULT_ENGINE_API int rowvault_add_name(rowvault_book* book, const char* name, const char* formula, int sheet) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    TXlsNamedRange range;
    range.Name = FromUtf8(name);
    range.RangeFormula = FromUtf8(formula);
    // The same rule as in rowvault_set_formula: a missing equals sign is put in front.
    if (range.RangeFormula.empty() || range.RangeFormula[0] != u'=') range.RangeFormula.insert(0, 1, u'=');
    // Here 0 is allowed and means the whole workbook, so AtSheet, which starts at 1, cannot do
    // this check.
    if (sheet < 0 || sheet > b.File.SheetCount())
      RaiseWith(FormatMsg(msg::ErrInvalidSheetNo, {int64_t{sheet}, int64_t{0}, int64_t{b.File.SheetCount()}}),
                u"0 is the whole workbook");
    range.NameSheetIndex = sheet;
    b.File.AddRange(range);
  });
}

ROWVAULT_ENGINE_API int rowvault_insert_rows(rowvault_book* book, int sheet, int row, int count) {
  return Guarded([&] {
    CheckRow(row);
    // The object expression is evaluated before the arguments, so a bad book or sheet is reported
    // ahead of a bad count, and both are settled before InsertRows starts.
    WorksheetFile(book, sheet).InsertRows(row, ReshapeCount(count, u"rows"));
  });
}

ROWVAULT_ENGINE_API int rowvault_delete_rows(rowvault_book* book, int sheet, int row, int count) {
  return Guarded([&] {
    CheckRow(row);
    WorksheetFile(book, sheet).DeleteRows(row, ReshapeCount(count, u"rows"));
  });
}

ROWVAULT_ENGINE_API int rowvault_copy_rows(rowvault_book* book, int sheet, int first, int last, int dest, int count) {
  return Guarded([&] {
    CheckRow(first);
    CheckRow(last);
    CheckRow(dest);
    // Each number is valid by itself at this point; this adds that the block to copy does not run
    // backwards.
    CheckSpan(first, last, u"rows");
    WorksheetFile(book, sheet).InsertAndCopyRows(first, last, dest, ReshapeCount(count, u"copies"), false);
  });
}

ROWVAULT_ENGINE_API int rowvault_insert_cols(rowvault_book* book, int sheet, int col, int count) {
  return Guarded([&] {
    CheckCol(col);
    WorksheetFile(book, sheet).InsertCols(col, ReshapeCount(count, u"columns"));
  });
}

ROWVAULT_ENGINE_API int rowvault_delete_cols(rowvault_book* book, int sheet, int col, int count) {
  return Guarded([&] {
    CheckCol(col);
    WorksheetFile(book, sheet).DeleteCols(col, ReshapeCount(count, u"columns"));
  });
}

ROWVAULT_ENGINE_API int rowvault_copy_cols(rowvault_book* book, int sheet, int first, int last, int dest, int count) {
  return Guarded([&] {
    CheckCol(first);
    CheckCol(last);
    CheckCol(dest);
    CheckSpan(first, last, u"columns");
    WorksheetFile(book, sheet).InsertAndCopyCols(first, last, dest, ReshapeCount(count, u"copies"), false);
  });
}

ROWVAULT_ENGINE_API int rowvault_insert_sheets(rowvault_book* book, int before, int count) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    CheckSheetPosition(b, before, true);
    // The -1 stands where rowvault_copy_sheet passes its source sheet, so no existing sheet is
    // named as a source. A position one past the last sheet puts the new ones at the end.
    b.File.InsertAndCopySheets(-1, before, ReshapeCount(count, u"sheets"));
  });
}

ROWVAULT_ENGINE_API int rowvault_copy_sheet(rowvault_book* book, int sheet, int before) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    // The source has to be an existing sheet, while the target may also be one past the last,
    // which places the copy at the end.
    CheckSheetPosition(b, sheet, false);
    CheckSheetPosition(b, before, true);
    b.File.InsertAndCopySheets(sheet, before, 1);
  });
}

ROWVAULT_ENGINE_API int rowvault_delete_sheets(rowvault_book* book, int sheet, int count) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    const int32_t n = ReshapeCount(count, u"sheets");
    TXLSFile& f = AtSheet(b, sheet);
    const int32_t total = f.SheetCount();
    // The last sheet asked for is sheet + n - 1. In a book of five, sheet 4 with a count of 2 ends
    // at 5 and passes; with a count of 3 it ends at 6 and is refused before anything is deleted.
    if (int64_t{sheet} + n - 1 > total)
      RaiseWith(FormatMsg(msg::ErrNoVisibleSheets, {}), u"sheets " + Num(sheet) + u" to " + Num(sheet + n - 1) +
                                                            u" were asked for, and the book has " + Num(total));
    // Deletes from the active sheet on, which AtSheet set above, so no other sheet may be selected
    // in between.
    f.DeleteSheet(count);
  });
}

ROWVAULT_ENGINE_API int rowvault_rename_sheet(rowvault_book* book, int sheet, const char* name) {
  return Guarded([&] {
    const std::u16string text = FromUtf8(name);
    AtSheet(Checked(book), sheet).SetActiveSheetName(text);
  });
}

ROWVAULT_ENGINE_API int rowvault_set_sheet_visibility(rowvault_book* book, int sheet, int visibility) {
  return Guarded([&] {
    TXLSFile& f = AtSheet(Checked(book), sheet);
    // The bounds leave three values, so the default branch below is reached for
    // ROWVAULT_VERY_HIDDEN alone. The int casts give the template one type for the value and both
    // limits.
    switch (Within(visibility, int{ROWVAULT_VISIBLE}, int{ROWVAULT_VERY_HIDDEN}, u"a visibility")) {
      case ROWVAULT_VISIBLE: f.SetActiveSheetVisible(sv_Visible); break;
      case ROWVAULT_HIDDEN: f.HideActiveSheet(sv_Hidden); break;
      default: f.HideActiveSheet(sv_VeryHidden); break;
    }
  });
}

ROWVAULT_ENGINE_API int rowvault_merge_cells(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2) {
  return Guarded([&] {
    // The host may name any two opposite corners; they come back in order, first row and column
    // first.
    Corners(row1, col1, row2, col2);
    WorksheetFile(book, sheet).MergeCells(row1, col1, row2, col2);
  });
}

ROWVAULT_ENGINE_API int rowvault_unmerge_cells(rowvault_book* book, int sheet, int row1, int col1, int row2,
                                               int col2) {
  return Guarded([&] {
    Corners(row1, col1, row2, col2);
    WorksheetFile(book, sheet).UnMergeCells(row1, col1, row2, col2);
  });
}

ROWVAULT_ENGINE_API int rowvault_add_row_break(rowvault_book* book, int sheet, int row) {
  return Guarded([&] {
    CheckRow(row);
    WorksheetFile(book, sheet).InsertHPageBreak(row);
  });
}

ROWVAULT_ENGINE_API int rowvault_remove_row_break(rowvault_book* book, int sheet, int row) {
  return Guarded([&] {
    CheckRow(row);
    WorksheetFile(book, sheet).DeleteHPageBreak(row);
  });
}

ROWVAULT_ENGINE_API int rowvault_add_col_break(rowvault_book* book, int sheet, int col) {
  return Guarded([&] {
    CheckCol(col);
    WorksheetFile(book, sheet).InsertVPageBreak(col);
  });
}

ROWVAULT_ENGINE_API int rowvault_remove_col_break(rowvault_book* book, int sheet, int col) {
  return Guarded([&] {
    CheckCol(col);
    WorksheetFile(book, sheet).DeleteVPageBreak(col);
  });
}

// Widths are stored in 1/256 of a character, heights in twips.
ROWVAULT_ENGINE_API int rowvault_set_col_width(rowvault_book* book, int sheet, int col, double characters) {
  return Guarded([&] {
    CheckCol(col);
    const double width = Within(characters, 0.0, 255.0, u"a column width in characters");
    // Rounds to the nearest unit instead of cutting off: 8.43 characters times 256 is 2158.08 and
    // is stored as 2158. The limit of 255 gives at most 65280.
    WorksheetFile(book, sheet).SetColumnWidth(col, static_cast<int32_t>(std::lround(width * 256)));
  });
}

ROWVAULT_ENGINE_API int rowvault_set_row_height(rowvault_book* book, int sheet, int row, double points) {
  return Guarded([&] {
    CheckRow(row);
    const double height = Within(points, 0.0, 409.0, u"a row height in points");
    // Twenty twips make a point, so 12.75 points are stored as 255, and the limit of 409 gives
    // 8180.
    WorksheetFile(book, sheet).SetRowHeight(row, static_cast<int32_t>(std::lround(height * 20)));
  });
}

ROWVAULT_ENGINE_API int rowvault_freeze_panes(rowvault_book* book, int sheet, int row, int col) {
  return Guarded([&] {
    CheckCell(row, col);
    WorksheetFile(book, sheet).FreezePanes(row, col);
  });
}

ROWVAULT_ENGINE_API int rowvault_set_zoom(rowvault_book* book, int sheet, int percent) {
  return Guarded([&] { WorksheetFile(book, sheet).SetSheetZoom(Within(percent, 10, 400, u"a zoom in percent")); });
}

ROWVAULT_ENGINE_API int rowvault_set_autofilter(rowvault_book* book, int sheet, int row, int first_col, int last_col) {
  return Guarded([&] {
    // The filter lies on a single row. A copy of it serves as the second corner, so that Corners
    // can check the row and order the columns: 5 and 2 become 2 to 5.
    int row2 = row;
    Corners(row, first_col, row2, last_col);
    WorksheetFile(book, sheet).SetAutoFilter(row, first_col, last_col);
  });
}

ROWVAULT_ENGINE_API int rowvault_set_row_outline(rowvault_book* book, int sheet, int first, int last, int level) {
  return Guarded([&] {
    // Corners needs whole cells, so both columns are set to 1, which is valid; the effect is that
    // the two rows are checked and put in order.
    int col1 = 1, col2 = 1;
    Corners(first, col1, last, col2);
    WorksheetFile(book, sheet).SetRowOutlineLevel(first, last, Within(level, 0, 7, u"an outline level"));
  });
}

ROWVAULT_ENGINE_API int rowvault_set_col_outline(rowvault_book* book, int sheet, int first, int last, int level) {
  return Guarded([&] {
    // The mirror case of the row outline: fixed rows, with the columns checked and ordered.
    int row1 = 1, row2 = 1;
    Corners(row1, first, row2, last);
    WorksheetFile(book, sheet).SetColOutlineLevel(first, last, Within(level, 0, 7, u"an outline level"));
  });
}

ROWVAULT_ENGINE_API int rowvault_add_picture(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2,
                                             const char* path) {
  return Guarded([&] {
    CheckCell(row1, col1);
    // A row2 of 0 means that no second corner is given. The value of col2 is then ignored and
    // passed on as 0 below.
    if (row2 != 0) CheckCell(row2, col2);
    const std::u16string name = FromUtf8(path);
    // The sheet is settled before the picture file is opened, so a wrong sheet number fails
    // without any disk access.
    TXLSFile& f = WorksheetFile(book, sheet);
    std::vector<uint8_t> data;
    {
      // The inner block closes the stream as soon as the bytes are read, before the picture is
      // added.
      TFileStream in(name, TFileMode::fmOpenRead);
      data.resize(static_cast<size_t>(in.Size()));
      const int64_t got = in.Read(data.data(), static_cast<int64_t>(data.size()));
      // A short read is a failure, and the message gives the bytes still missing: 600 read of 1000
      // gives 400. A negative result counts as nothing read, so the number does not exceed the
      // file's size.
      if (got != static_cast<int64_t>(data.size()))
        RaiseMsg(msg::ErrEofReached, {static_cast<int64_t>(data.size()) - std::max<int64_t>(got, 0)});
    }
    // Both kinds of separator are looked for, so "img/a.png" and "img\a.png" both pass on "a.png";
    // a name without a separator is passed whole.
    const size_t slash = name.find_last_of(u"/\\");
    f.AddImageFile(std::move(data), row1, col1, row2, row2 != 0 ? col2 : 0,
                   slash == std::u16string::npos ? name : name.substr(slash + 1));
  });
}

ROWVAULT_ENGINE_API int rowvault_picture_count(rowvault_book* book, int sheet, int* count) {
  return Guarded([&] {
    CheckOut(count);
    *count = WorksheetFile(book, sheet).GetPicturesCount(0);
  });
}

ROWVAULT_ENGINE_API int rowvault_delete_picture(rowvault_book* book, int sheet, int index) {
  // The file object counts drawings from 0; the caller counts from 1.
  return Guarded([&] {
    TXLSFile& f = WorksheetFile(book, sheet);
    // Checked while the number is still the host's, so the message shows what the host passed.
    // With two pictures, index 2 passes and becomes 1 for DeleteImage.
    CheckItem(index, f.GetPicturesCount(0), sheet, u"ImageIndex", u"picture");
    f.DeleteImage(index - 1);
  });
}

ROWVAULT_ENGINE_API int rowvault_add_link(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2,
                                          const char* target, const char* description) {
  return Guarded([&] {
    Corners(row1, col1, row2, col2);
    // The target is converted and parsed before the sheet is selected, so a target that is refused
    // leaves the book unchanged.
    THyperLink h = HyperLinkFromTarget(FromUtf8(target));
    h.Description = FromUtf8(description);
    // The range takes each corner as column then row, the reverse of the order of this function's
    // own parameters.
    WorksheetFile(book, sheet).AddHyperLink(TXlsCellRange{col1, row1, col2, row2}, h);
  });
}

ROWVAULT_ENGINE_API int rowvault_link_count(rowvault_book* book, int sheet, int* count) {
  return Guarded([&] {
    CheckOut(count);
    *count = WorksheetFile(book, sheet).HyperLinkCount();
  });
}

ROWVAULT_ENGINE_API int rowvault_delete_link(rowvault_book* book, int sheet, int index) {
  return Guarded([&] {
    TXLSFile& f = WorksheetFile(book, sheet);
    CheckItem(index, f.HyperLinkCount(), sheet, u"HyperLinkIndex", u"link");
    // Links count from 1 in the file object as well, so the index goes through unshifted, unlike
    // that of a picture.
    f.DeleteHyperLink(index);
  });
}

ROWVAULT_ENGINE_API int rowvault_set_note(rowvault_book* book, int sheet, int row, int col, const char* text,
                                          const char* author) {
  return Guarded([&] {
    CheckCell(row, col);
    const std::u16string t = FromUtf8(text), a = FromUtf8(author);
    // A null text arrives here as empty and is refused too. The author may be empty.
    if (t.empty()) RaiseMsg(msg::ErrInvalidCellValue, {t});
    WorksheetFile(book, sheet).AddNote(row, col, t, a);
  });
}

ROWVAULT_ENGINE_API int rowvault_get_note(rowvault_book* book, int sheet, int row, int col, const char** text,
                                          const char** author) {
  return Guarded([&] {
    CheckCell(row, col);
    rowvault_book& b = Checked(book);
    TWorkSheet& ws = Worksheet(b, sheet);
    // Notes are looked up with numbers from 0. A cell without a note is not a failure: the call
    // returns ROWVAULT_OK with both texts empty.
    const TNoteRecord* note = ws.FNotes.FindNote(row - 1, col - 1);
    // Everything is read before anything is handed out.
    const std::u16string t = note != nullptr ? note->GetText() : std::u16string();
    const std::u16string a = note != nullptr ? note->GetAuthor() : std::u16string();
    if (text != nullptr) *text = Hand(b.Text, t);
    if (author != nullptr) *author = Hand(b.Text2, a);
  });
}

ROWVAULT_ENGINE_API int rowvault_delete_note(rowvault_book* book, int sheet, int row, int col) {
  return Guarded([&] {
    CheckCell(row, col);
    WorksheetFile(book, sheet).DeleteNote(row, col);
  });
}

ROWVAULT_ENGINE_API int rowvault_get_number_format(rowvault_book* book, int sheet, int row, int col,
                                                   const char** format) {
  return Guarded([&] {
    CheckOut(format);
    CheckCell(row, col);
    rowvault_book& b = Checked(book);
    TXLSFile& f = AtSheet(b, sheet);
    // The cell gives a format number and the format list gives its contents. "General" is handed
    // out as an empty text, matching what rowvault_set_number_format does in the other direction.
    const std::u16string text = f.GetFormatList(f.GetCellFormat(row, col)).Format;
    *format = Hand(b, text == u"General" ? std::u16string() : text);
  });
}

ROWVAULT_ENGINE_API int rowvault_set_number_format(rowvault_book* book, int sheet, int row, int col,
                                                   const char* format) {
  return Guarded([&] {
    CheckCell(row, col);
    TXLSFile& f = WorksheetFile(book, sheet);
    // Works on a copy of the cell's whole format, so that font, borders and the rest are kept
    // while the number format changes. AddFormat returns the number for the changed copy, and just
    // this cell is pointed at it; other cells that share the old format keep it.
    TQurFormat fmt = f.GetFormatList(f.GetCellFormat(row, col));
    fmt.Format = FromUtf8(format);
    // Both an empty text and "General" are stored as empty, so the two spellings do not make two
    // different formats.
    if (fmt.Format == u"General") fmt.Format.clear();
    f.SetCellFormat(row, col, f.AddFormat(fmt));
  });
}

// --- Encrypted workbooks ---------------------------------------------------------------

// C++ linkage: it returns a class.
extern "C++" {
namespace {
// A password given in UTF-8, its conversion wiped.
rowvault::TSecretText SecretFromUtf8(const char* Text) {
  std::u16string t = FromUtf8(Text);
  rowvault::TSecretText s(t);
  // The secret has to be built from the text before the wipe clears it. The bytes at Text belong
  // to the host and are not changed.
  rowvault::SecureWipe(t);
  return s;
}
}  // namespace
}

ROWVAULT_ENGINE_API int rowvault_open_password(const char* path, const char* password, rowvault_book** book) {
  // No Guarded is needed here, as the called function clears the handle and catches every failure
  // itself.
  return rowvault_open_password_flags(path, password, 0, book);
}

ROWVAULT_ENGINE_API int rowvault_open_password_flags(const char* path, const char* password, int flags,
                                                     rowvault_book** book) {
  if (book != nullptr) *book = nullptr;
  return Guarded([&] {
    CheckOut(book);
    const std::u16string name = FromUtf8(path);
    // Lives until the body ends, and so outlasts the opening below, which uses its text. A null
    // password becomes an empty one.
    const rowvault::TSecretText pw = SecretFromUtf8(password);
    auto b = std::make_unique<rowvault_book>();
    b->File.SetRepair((flags & ROWVAULT_OPEN_REPAIR) != 0);
    b->File.Connect();
    // Has to come before the file is opened, because the opening call takes no password itself.
    b->File.SetOpenPassword(pw.Text());
    OpenWorkbookFile(*b, name);
    b->File.SetActiveSheet(1);
    *book = b.release();
  });
}

ROWVAULT_ENGINE_API int rowvault_save_encrypt(rowvault_book* book, const char* path, const char* password) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    const std::u16string name = FromUtf8(path);
    const rowvault::TSecretText pw = SecretFromUtf8(password);
    // SaveAsXls takes no password, so the mode and password are set on the file object first. Path
    // and password are both converted above, so text that is not UTF-8 fails before this setting
    // changes.
    b.File.SetSaveEncryption(rowvault::TXLSFile::TSaveEncryption::Encrypt, pw.Text());
    b.File.SaveAsXls(name, nullptr);
  });
}

ROWVAULT_ENGINE_API int rowvault_save_decrypt(rowvault_book* book, const char* path) {
  return Guarded([&] {
    rowvault_book& b = Checked(book);
    const std::u16string name = FromUtf8(path);
    b.File.SetSaveEncryption(rowvault::TXLSFile::TSaveEncryption::Decrypt);
    b.File.SaveAsXls(name, nullptr);
  });
}

// --- Recalculation ------------------------------------------------------------------

ROWVAULT_ENGINE_API int rowvault_recalc(rowvault_book* book) {
  return Guarded([&] { Checked(book).File.Recalc(); });
}

ROWVAULT_ENGINE_API int rowvault_set_style(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2,
                                           const char* style) {
  return Guarded([&] {
    Corners(row1, col1, row2, col2);
    const std::u16string text = FromUtf8(style);
    SetCellStyle(WorksheetFile(book, sheet), row1, col1, row2, col2, text);
  });
}

ROWVAULT_ENGINE_API int rowvault_get_style(rowvault_book* book, int sheet, int row, int col, char* buffer, int size) {
  return Guarded([&] {
    CheckCell(row, col);
    // The style goes into the host's own buffer rather than the book's, so it outlasts later calls
    // with the book. CopyOut refuses a null or too small buffer after the style has been read.
    CopyOut(GetCellStyle(WorksheetFile(book, sheet), row, col), buffer, size);
  });
}

ROWVAULT_ENGINE_API int rowvault_get_text(rowvault_book* book, int sheet, int row, int col, char* buffer, int size) {
  return Guarded([&] {
    CheckCell(row, col);
    CopyOut(GetCellText(WorksheetFile(book, sheet), row, col), buffer, size);
  });
}

ROWVAULT_ENGINE_API int rowvault_set_date(rowvault_book* book, int sheet, int row, int col, int year, int month,
                                          int day, int hour, int minute, int second, const char* format) {
  return Guarded([&] {
    CheckCell(row, col);
    const std::u16string text = FromUtf8(format);
    const TDateParts parts{year, month, day, hour, minute, second};
    // The flag says whether a time of day is given: 8:00:00 sets it, while 0:00:00 does not, so
    // midnight is passed as a date alone.
    SetCellDate(WorksheetFile(book, sheet), row, col, parts, hour != 0 || minute != 0 || second != 0, text);
  });
}

ROWVAULT_ENGINE_API int rowvault_get_date(rowvault_book* book, int sheet, int row, int col, int* kind, int* year,
                                          int* month, int* day, int* hour, int* minute, int* second) {
  return Guarded([&] {
    CheckOut(kind);
    CheckCell(row, col);
    TDateParts p;
    // The parts are collected locally, and the host's variables are written after the read has
    // succeeded. The kind is required; each of the other outputs may be null and is then skipped.
    const TDateKind k = GetCellDate(WorksheetFile(book, sheet), row, col, p);
    *kind = k;
    if (year != nullptr) *year = p.Year;
    if (month != nullptr) *month = p.Month;
    if (day != nullptr) *day = p.Day;
    if (hour != nullptr) *hour = p.Hour;
    if (minute != nullptr) *minute = p.Minute;
    if (second != nullptr) *second = p.Second;
  });
}

}  // extern "C"
