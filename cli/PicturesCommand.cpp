// rowvault pictures: every picture of a workbook's worksheets written as a file
// of its kind, one line per file with where it is anchored.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliPassword.h"
#include "drawing/UXlsPictures.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"

namespace rowvault::cli {
namespace {

// Takes zero-based numbers as the anchor holds them and gives the usual one-based name: column 0,
// row 0 is A1, and column 2, row 4 is C5.
std::string CellName(uint16_t aCol, uint16_t aRow) {
  return Utf16ToUtf8(EncodeColumn(aCol + 1)) + std::to_string(uint32_t{aRow} + 1);
}

// Written beside the final name and moved there once complete.
void WriteFile(const std::filesystem::path& aPath, const std::vector<uint8_t>& aData) {
  std::filesystem::path tmp = aPath;
  // The suffix goes after the whole name, as in "a.png.part". The temporary file is thus in the
  // same folder, and the rename need not cross file systems.
  tmp += ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aData.data()), static_cast<std::streamsize>(aData.size()));
    // Closed by hand so that an error in the final flush shows in the stream state tested next;
    // the destructor would drop it.
    out.close();
    if (!out) {
      // With an error code the removal does not throw, so a failure there cannot take the place of
      // the write error raised below.
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      RaiseMsg(msg::ErrCantWriteToFile, {Utf8ToUtf16(aPath.string())});
    }
  }
  std::filesystem::rename(tmp, aPath);
}

int RunPictures(const std::vector<std::string>& Args) {
  // The file object keeps working with this adapter, so the adapter is declared first and
  // destroyed last.
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  // The password and read-only settings come before the open, since they bear on how the workbook
  // is loaded.
  UsePasswordOptions(file);
  file.SetReadOnlyLoad(true);
  OpenWorkbookArg(file, Args[0]);
  const std::filesystem::path outDir(Args[1]);
  // Made only after the workbook has opened, so a failed open leaves no new folder. A folder that
  // already exists is no error.
  std::filesystem::create_directories(outDir);
  TWorkbook& book = *file.GetTWorkbook();
  std::vector<uint8_t> data;
  for (int32_t s = 0; s < book.SheetCount(); ++s) {
    TWorkSheet* sheet = book.GetWorkSheets(s);
    // A null entry is passed over but still counted, so the sheet number in a file name is the
    // place among all sheets. If the second of three is null, the names use sheet1 and sheet3.
    if (sheet == nullptr) continue;
    const TDrawing& drawing = sheet->FDrawing;
    // The index also counts the shapes skipped below, so the picture numbers of a sheet can have
    // gaps.
    for (int32_t i = 0; i < drawing.DrawingCount(); ++i) {
      const TEscherOPTRecord* opt = drawing.Drawing(i);
      // A shape whose picture is not in the store has nothing to give back.
      if (opt->BlipPtr.size() != 1 || opt->BlipPtr[0] == nullptr) continue;
      TXlsImgTypes kind = xli_Unknown;
      try {
        drawing.GetDrawingFromStream(i, data, kind);
      } catch (const Exception& e) {
        // The sheet number is added to the reason here. Files written for earlier pictures stay in
        // place.
        throw EFileFailure(InputDisplayName(Args[0]), "sheet " + std::to_string(s + 1) + ", " + e.what());
      }
      const TClientAnchor a = drawing.GetAnchor(i);
      // The sheet and picture numbers alone make the name unique within a run; the cell is there
      // for the reader. Sheet index 1, drawing index 0 at C5 gives "sheet2-1-C5" and the
      // extension.
      const std::string name = "sheet" + std::to_string(s + 1) + "-" + std::to_string(i + 1) + "-" +
                               CellName(a.Col1, a.Row1) + "." + std::string(ImageExtension(kind));
      WriteFile(outDir / name, data);
      // Printed after WriteFile has returned, so a listed file is complete under its final name.
      std::cout << name << '\t' << EscapeName(book.Globals().GetSheetName(s)) << '\t' << CellName(a.Col1, a.Row1)
                << '\t' << CellName(a.Col2, a.Row2) << '\t' << a.Dx1 << ',' << a.Dy1 << ',' << a.Dx2 << ',' << a.Dy2
                << '\n';
    }
  }
  return 0;
}

const TRegisterCommand picturesCommand{TCommand{
    "pictures", "FILE OUTDIR", "write every picture of a workbook as a file",
    "Writes each picture shown on the worksheets of the .xls workbook FILE into\n"
    "OUTDIR (made if missing) as a file of its kind: PNG, JPEG and bitmaps as\n"
    "stored (a bitmap with a file header in front), EMF and WMF metafiles\n"
    "inflated, a WMF with its placeable header. Files are named\n"
    "sheetS-N-CELL.EXT: sheet S (from 1), picture N of that sheet (from 1), the\n"
    "cell of its top left corner. One line per file on standard output, tab\n"
    "separated: the file name, the sheet's name, the top left and bottom right\n"
    "cells of the anchor, and the anchor's offsets dx1,dy1,dx2,dy2 (1/1024 of a\n"
    "column's width, 1/256 of a row's height).\n"
    "\n"
    "Example: rowvault pictures book.xls pictures/\n",
    2, 2, RunPictures}};

}  // namespace
}  // namespace rowvault::cli
