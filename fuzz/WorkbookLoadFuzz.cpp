// Opens arbitrary bytes as an .xls workbook through the file object, saves it,
// gives back its pictures, reads and moves its notes, and opens the saved
// workbook again: damaged records must end in an engine message, never in a
// crash, a hang or a read out of bounds.
#include "fuzz/FuzzWorkbook.h"

using namespace rowvault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return FuzzWorkbook(Data, Size, [](TWorkbook& book) {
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
    return true;
  });
}
