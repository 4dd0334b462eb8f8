// Opens arbitrary bytes as an .xls workbook through the file object, saves it,
// gives back its pictures, reads and moves its notes, reshapes the sheets that
// have drawings, and opens the saved workbook again: damaged records must end
// in an engine message, never in a crash, a hang or a read out of bounds.
#include <algorithm>

#include "fuzz/FuzzWorkbook.h"

using namespace rowvault;

namespace {

// What an editor does to a sheet with shapes, chosen by aOp: anchors move,
// shapes are copied and deleted, sheets copied and deleted with their pictures.
// A reshape that fails may leave part of the sheet changed; saving must cope.
void Reshape(TWorkbook& Book, uint8_t aOp) {
  const int32_t sheets = std::min(Book.SheetCount(), 4);
  for (int32_t s = 0; s < sheets && s < Book.SheetCount(); ++s) {
    TWorkSheet* sheet = Book.GetWorkSheets(s);
    if (sheet == nullptr || sheet->FDrawing.Empty()) continue;
    try {
      switch (aOp % 7) {
        case 0: Book.InsertRowsAndCols(s, 2, 3, 1, 2); break;
        case 1: Book.DeleteRowsAndCols(s, 1, 4, 1, 2); break;
        case 2: Book.InsertAndCopyRowsAndCols(s, 0, 12, 20, 2, 0, 0, 0, 0, false); break;
        case 3: Book.InsertAndCopyRowsAndCols(s, 0, 0, 0, 0, 0, 3, 5, 1, false); break;
        case 4:
          if (sheet->FDrawing.DrawingCount() > 0) sheet->FDrawing.DeleteImage(0);
          sheet->SetRowHeight(0, 700);
          sheet->RestoreObjectCoords();
          break;
        case 5:
          if (sheet->FDrawing.DrawingCount() > 0) sheet->FDrawing.AssignDrawing(0, {}, xli_Bmp);
          Book.InsertSheets(s, s + 1, 1);
          break;
        default:
          Book.InsertSheets(s, s, 1);
          Book.DeleteSheets(s + 1, 1);
          break;
      }
    } catch (const Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return FuzzWorkbook(Data, Size, [Data, Size](TWorkbook& book) {
    // Every picture given back as a file: stored sizes and deflate data are the file's.
    std::vector<uint8_t> picture;
    for (int32_t s = 0; s < book.SheetCount(); ++s)
      if (TWorkSheet* sheet = book.GetWorkSheets(s))
        for (int32_t i = 0; i < sheet->FDrawing.DrawingCount(); ++i) {
          TXlsImgTypes kind;
          try {
            sheet->FDrawing.GetDrawingFromStream(i, picture, kind);
          } catch (const Exception&) {
          }
        }
    // Notes: their texts and authors read through their shapes, then moved with
    // a row copied over them and deleted again.
    for (int32_t s = 0; s < book.SheetCount(); ++s) {
      TWorkSheet* sheet = book.GetWorkSheets(s);
      if (sheet == nullptr || sheet->FNotes.LastRecordRow() < 0) continue;
      const int32_t row = sheet->FNotes.LastRecordRow();
      for (int32_t i = 0; i < sheet->GetCommentsCount(row); ++i) {
        (void)sheet->GetCommentText(row, i);
        (void)sheet->FNotes.NoteAt(row, i)->GetAuthor();
      }
      try {
        book.InsertAndCopyRowsAndCols(s, row, row, 0, 1, 0, 0, 0, 0, false);
        book.DeleteRowsAndCols(s, 0, 1, 0, 0);
      } catch (const Exception&) {
      }
    }
    if (Size > 0) Reshape(book, Data[Size / 2]);
    return true;
  });
}
