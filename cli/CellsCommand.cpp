// rowvault cells: every non-empty cell of a workbook, one tab-separated line each.
#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "adapter/XlsCellStyles.h"
#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliRecalc.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsSheet.h"
#include "styles/UXlsSST.h"
#include "util/UQurMessages.h"

namespace rowvault::cli {
namespace {

// A value as kind and text; Kind is empty for a value that lists as nothing.
struct TValueText {
  std::string Kind;
  std::string Text;
};

TValueText ValueText(const TVariant& v, bool IsError) {
  switch (v.Type()) {
    case TVarType::Text:
      return {IsError ? "error" : "text", EscapeField(v.AsText())};
    case TVarType::Boolean:
      return {"boolean", v.AsBool() ? "TRUE" : "FALSE"};
    case TVarType::Integer:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Date:
      return {"number", FormatNumber(v.ToDouble())};
    case TVarType::Error:
      return {"error", Utf16ToUtf8(ErrCodeToString(static_cast<uint8_t>(v.AsInt())))};
    default:
      return {};
  }
}

// The cached result of a FORMULA is an error: result type 2 with the marker
// 0xFFFF in its last two bytes. The value itself reads as the error's text.
bool CachedError(const TCellRecord& Cell) {
  const uint8_t* d = Cell.Data.data();
  return Cell.DataSize() >= 14 && GetWord(d, 12) == 0xFFFF && d[6] == 2;
}

class TCellLister {
public:
  TCellLister(TXLSFile& aFile, int32_t aSheet) : FFile(aFile), FSheet(aSheet), FPrefix(std::to_string(aSheet) + "\t") {}
  // --styles: each line ends with the cell's style and its value as shown.
  bool Styles = false;

  void List(TWorkSheet& Sheet) {
    FFile.SetActiveSheet(FSheet);
    const TCellList& cells = Sheet.Cells();
    for (size_t r = 0; r < cells.Count(); ++r) {
      // Rows from 1 there: the entries four rows on, the UTF-8 forms two rows on.
      FFile.PrefetchRowTexts(static_cast<int32_t>(r) + 5, false);
      FFile.PrefetchRowTexts(static_cast<int32_t>(r) + 3, true);
      const TCellRecordList* row = cells.Row(static_cast<int32_t>(r));
      if (row == nullptr) continue;
      try {
        for (size_t i = 0; i < row->Count(); ++i) {
          if (row->IsCompact()) ListCompact(*row, i);
          else ListCell(*(*row)[i]);
        }
      } catch (...) {
        WriteOut();  // the lines before the failure, as unbuffered writes would leave them
        throw;
      }
      if (FLine.size() >= OutBlock) WriteOut();
    }
    WriteOut();
  }

private:
  // A compact cell read where it is stored, as ListCell reads its record.
  void ListCompact(const TCellRecordList& Row, size_t i) {
    const int32_t r = Row.RowNumber(), c = Row.ColumnAt(i);
    const uint16_t xf = Row.XFAt(i), id = Row.IdAt(i);
    const size_t start = FLine.size();
    FLine += FPrefix;
    AppendAddress(r, c);
    const TSST* sst;
    int32_t entry;
    if (Row.TextAt(i, sst, entry)) {
      FLine += "\ttext\t";
      AppendEscaped(FLine, sst->Utf8(entry));
      if (Styles) FLine += '\t';
    } else {
      TValueText v = ValueText(Row.ValueAt(i), Row.IsErrorAt(i));
      if (v.Kind.empty() && Styles) v.Kind = "blank";
      if (v.Kind.empty()) {
        FLine.resize(start);
        return;
      }
      FLine += '\t';
      FLine += v.Kind;
      FLine += '\t';
      FLine += v.Text;
      if (Styles) FLine += '\t';
    }
    if (Styles && !AppendStyle(xf, id, r, c)) {
      FLine.resize(start);
      return;
    }
    FLine += '\n';
  }

  // Each record as it stands: a row may hold two records for one column (some
  // writers repeat a cell), and a lookup by position would show one of them twice.
  void ListCell(const TCellRecord& Cell) {
    const int32_t r = Cell.GetRow(), c = Cell.GetColumn();
    const size_t start = FLine.size();
    if (Cell.Id == xlr_LABELSST && typeid(Cell) == typeid(TLabelSSTRecord)) {
      // The table keeps each text's UTF-8 form: no text is built per cell.
      const auto* label = static_cast<const TLabelSSTRecord*>(&Cell);
      if (label->SST != nullptr && label->pSSTEntry >= 0) {
        FLine += FPrefix;
        AppendAddress(r, c);
        FLine += "\ttext\t";
        AppendEscaped(FLine, label->SST->Utf8(label->pSSTEntry));
        if (Styles) {
          FLine += '\t';
          AppendStyle(Cell.GetXF(), Cell.Id, r, c);
        }
        FLine += '\n';
        return;
      }
    }
    if (Cell.Id == xlr_FORMULA) {
      const std::string fields = FormulaFields(Cell);
      FLine += FPrefix;
      AppendAddress(r, c);
      FLine += "\tformula\t";
      FLine += fields;
    } else {
      const bool isError = Cell.Id == xlr_BOOLERR && static_cast<const TBoolErrRecord&>(Cell).IsError();
      TValueText v = ValueText(Cell.GetValue(), isError);
      if (v.Kind.empty() && Styles) v.Kind = "blank";
      if (v.Kind.empty()) return;
      FLine += FPrefix;
      AppendAddress(r, c);
      FLine += '\t';
      FLine += v.Kind;
      FLine += '\t';
      FLine += v.Text;
      if (Styles) FLine += '\t';
    }
    if (Styles && !AppendStyle(Cell.GetXF(), Cell.Id, r, c)) {
      FLine.resize(start);
      return;
    }
    FLine += '\n';
  }

  // Style and shown text take fields 6 and 7 on every line (a value that is no
  // formula has an empty fifth field); false for a blank cell without a style.
  bool AppendStyle(uint16_t XF, uint16_t Id, int32_t r, int32_t c) {
    auto known = FStyles.find(XF);
    if (known == FStyles.end()) known = FStyles.emplace(XF, CellFormatStyle(FFile, XF)).first;
    const std::u16string& style = known->second;
    if (Id == xlr_BLANK && style.empty()) return false;
    FLine += "\t" + EscapeField(style) + "\t" + EscapeField(GetCellText(FFile, r + 1, c + 1));
    return true;
  }

  // The formula text and its cached result; a formula that cannot be read is
  // listed with its reason, and the listing goes on.
  std::string FormulaFields(const TCellRecord& Cell) {
    std::u16string text;
    try {
      text = FFile.GetCellFormula(Cell.GetRow() + 1, Cell.GetColumn() + 1);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      return "#UNREADABLE\t" + EscapeField(Utf8ToUtf16(e.what()));
    }
    TValueText v = ValueText(Cell.GetValue(), CachedError(Cell));
    if (v.Kind.empty()) v.Kind = "text";
    return EscapeField(text) + "\t" + v.Kind + ":" + v.Text;
  }

  void AppendAddress(int32_t Row, int32_t Col) {
    // Letters per column, made once: rows run across every column.
    if (static_cast<size_t>(Col) >= FColumns.size()) FColumns.resize(static_cast<size_t>(Col) + 1);
    std::string& letters = FColumns[static_cast<size_t>(Col)];
    if (letters.empty()) {
      letters = CellAddress(0, Col);
      letters.pop_back();  // the row digits of "A1"
    }
    FLine += letters;
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, int64_t{Row} + 1);
    FLine.append(digits, res.ptr);
  }

  TXLSFile& FFile;
  int32_t FSheet;
  std::string FPrefix;
  std::unordered_map<int32_t, std::u16string> FStyles;  // style words of each cell format, made once
  void WriteOut() {
    WriteStdout(FLine);
    FLine.clear();
  }

  // Lines are written in blocks of about this size: one write call per line costs more than listing it.
  static constexpr size_t OutBlock = size_t{1} << 16;
  std::string FLine;  // the lines not yet written
  std::vector<std::string> FColumns;  // by column: its letters, once used
};

int RunCells(const std::vector<std::string>& Args) {
  std::vector<std::string> rest = Args;
  std::optional<std::string> sheet = TakeOption(rest, "sheet");
  bool styles = false;
  for (auto it = rest.begin(); it != rest.end();) {
    if (*it == "--styles") {
      styles = true;
      it = rest.erase(it);
    } else {
      ++it;
    }
  }
  int32_t only = sheet ? WholeNumberArg(*sheet, 1, 0x7FFF, "--sheet takes a sheet number from 1") : 0;
  const auto active = std::find(rest.begin(), rest.end(), "--active");
  const bool onlyActive = active != rest.end();
  if (onlyActive) rest.erase(active);
  if (onlyActive && sheet) throw EUsage("--sheet and --active exclude each other");
  const auto recalcFlag = std::find(rest.begin(), rest.end(), "--recalc");
  const bool recalc = recalcFlag != rest.end();
  if (recalc) rest.erase(recalcFlag);
  if (rest.size() != 1) throw EUsage("expected one FILE");
  auto wb = OpenWorkbookFile(rest[0], true);
  TXLSFile& file = *wb->File;
  if (recalc) RecalcAndWarn(file, rest[0]);
  TWorkbook& workbook = *file.GetTWorkbook();
  const int32_t count = file.SheetCount();
  if (onlyActive) only = workbook.GetActiveSheet() + 1;
  if (only > count)
    throw EFileFailure(rest[0], Utf16ToUtf8(FormatMsg(msg::ErrInvalidSheetNo, {int64_t{only}, int64_t{1}, int64_t{count}})));
  for (int32_t s = 1; s <= count; ++s) {
    if (only != 0 && s != only) continue;
    if (TWorkSheet* sheet = workbook.GetWorkSheets(s - 1)) {
      TCellLister lister(file, s);
      lister.Styles = styles;
      lister.List(*sheet);
    }
  }
  FlushStdout();
  LeaveToExit(std::move(wb));
  return 0;
}

const TRegisterCommand cellsCommand{TCommand{
    "cells", "FILE [--sheet N|--active] [--recalc] [--styles]", "list the cells of a workbook",
    "Lists every non-empty cell of the workbook FILE (\"-\": standard input) of\n"
    "every sheet, of sheet N only with --sheet (sheets counted from 1), or of\n"
    "the sheet the file opens on with --active; one line per cell, fields\n"
    "separated by tabs:\n"
    "\n"
    "  sheet number, cell address (A1), kind, value\n"
    "\n"
    "The kind is text, number, boolean, error or formula. A number is written in\n"
    "the shortest form that reads back as the same double (1e+21 and 1e-7 in\n"
    "exponent form), a boolean as TRUE or FALSE, an error as its text (#N/A). In\n"
    "texts a backslash, tab, carriage return and line feed are written as \\\\, \\t,\n"
    "\\r and \\n. A formula's value is its text starting with \"=\" (\"{=...}\" for an\n"
    "array formula), and a fifth field holds its cached result as kind:value, for\n"
    "example number:42 or text:abc. A formula whose tokens cannot be read is\n"
    "listed as #UNREADABLE, with the reason in the fifth field. Chart sheets have\n"
    "no cells. Cells come row by row, each row from left to right.\n"
    "\n"
    "With --recalc every formula is computed first and the fifth field holds the\n"
    "computed result; the file is not changed.\n"
    "\n"
    "With --styles every line has two more fields: the cell's format in the style\n"
    "language of edit's style command (only the keys that differ from the default\n"
    "format, empty when none) and the value as its number format shows it; the\n"
    "fifth field is then empty for a cell without a formula, and blank cells with\n"
    "a format of their own are listed too, of kind blank.\n"
    "\n"
    "Example: rowvault cells --sheet 2 book.xls\n",
    1, 5, RunCells}};

}  // namespace
}  // namespace rowvault::cli
