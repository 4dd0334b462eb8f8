// Saving through the C functions on a workbook whose sheets would be saved from
// their loaded bytes: every change must reach the file.
#include "export/rowvault/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "tests/TestScratchDir.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// Stream buffer iterators take the bytes as they are, without skipping white space. A file that
// does not open gives an empty vector.
TBytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sheets of the document that keep their loaded bytes.
size_t KeptSheets(const TBytes& Document) {
  // Declared before ole, which is given its address, so the stream is destroyed after its user.
  TMemoryViewStream s(Document.data(), Document.size());
  TOle2File ole(&s);
  // The workbook stream must be selected before LoadFromStream reads from ole.
  ole.SelectStream(u"Workbook");
  TWorkbook w;
  w.LoadFromStream(ole);
  return w.Sheets().KeptImages();
}

// One edit made through the C functions. Apply runs twice for each change, on two separately
// opened books, so it must give the same result both times and keep no state between runs. It
// returns the engine's result code, and anything but ROWVAULT_OK fails the test.
struct TChange {
  const char* Name;
  std::function<int(rowvault_book*)> Apply;
  // Reads the change back from the saved workbook; null: the bytes tell.
  std::function<void(rowvault_book*)> Check;
};

// The text is copied into a std::string, so it does not depend on the cell or the book afterwards.
// EXPECT is used because ASSERT needs a function that returns void.
std::string TextAt(rowvault_book* b, int sheet, int row, int col) {
  rowvault_cell c{};
  EXPECT_EQ(rowvault_get_cell(b, sheet, row, col, &c), ROWVAULT_OK);
  return c.text;
}

double NumberAt(rowvault_book* b, int sheet, int row, int col) {
  rowvault_cell c{};
  EXPECT_EQ(rowvault_get_cell(b, sheet, row, col, &c), ROWVAULT_OK);
  return c.number;
}

// Builds a source workbook whose two sheets both keep their loaded bytes, and a picture file,
// afresh for each test. TWorkbook::KeepLoadedSheets is static and so shared by every test in the
// process; SetUp remembers its value and TearDown puts it back.
class EnginePassThrough : public TScratchDirTest {
protected:
  void SetUp() override {
    TScratchDirTest::SetUp();
    Kept = TWorkbook::KeepLoadedSheets;
    // Must be on before the source is opened: the tests are about sheets that could be written
    // back from their loaded bytes.
    TWorkbook::KeepLoadedSheets = true;
    // Two sheets of texts, numbers and blanks, saved by the engine twice: the
    // second generation is what a copy reads.
    rowvault_book* b = nullptr;
    ASSERT_EQ(rowvault_create(2, &b), ROWVAULT_OK);
    for (int sheet = 1; sheet <= 2; ++sheet) {
      for (int row = 1; row <= 80; ++row) {
        for (int col = 1; col <= 6; ++col) {
          // The texts repeat within a sheet, so many cells share a string, and the sheet number in
          // front keeps the two sheets' strings apart. Row 1, column 1 gives 8 and so "t1-8" on
          // sheet 1; row 80, column 6 gives 566 % 50 = 16 and so "t2-16" on sheet 2. The checks
          // below rely on these values.
          const std::string t = "t" + std::to_string(sheet) + "-" + std::to_string((row * 7 + col) % 50);
          // Column 3 holds row * 1.5, a different number in each row, so a check can tell which
          // row a moved cell came from. Column 4 holds the row number itself.
          if (col == 3) ASSERT_EQ(rowvault_set_number(b, sheet, row, col, row * 1.5), ROWVAULT_OK);
          else if (col == 4) ASSERT_EQ(rowvault_set_number(b, sheet, row, col, row), ROWVAULT_OK);
          else ASSERT_EQ(rowvault_set_text(b, sheet, row, col, t.c_str()), ROWVAULT_OK);
        }
      }
    }
    const fs::path first = Dir / "first.xls";
    ASSERT_EQ(rowvault_save(b, first.string().c_str()), ROWVAULT_OK);
    rowvault_close(b);
    // A book made in memory has no loaded bytes, so the first file is opened and saved again. The
    // first book is closed before b is used for the next.
    ASSERT_EQ(rowvault_open(first.string().c_str(), &b), ROWVAULT_OK);
    Source = Dir / "source.xls";
    ASSERT_EQ(rowvault_save(b, Source.string().c_str()), ROWVAULT_OK);
    rowvault_close(b);
    // Without this guard the comparisons could pass with no sheet kept, and so prove nothing about
    // kept bytes.
    ASSERT_EQ(KeptSheets(ReadAll(Source)), 2u) << "the fixture must be one whose sheets are saved as loaded";
    const TBytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                        0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                        0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00,
                        0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49,
                        0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    Picture = Dir / "dot.png";
    // The engine takes pictures by path, hence a file on disk. The temporary stream is destroyed
    // at the end of the statement, which flushes and closes the file before any test reads it.
    std::ofstream(Picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }

  // Opens the source (with or without keeping loaded bytes), applies the change
  // and saves it to Out.
  void SaveChanged(const TChange& c, const fs::path& Out, bool Keep) {
    // The switch matters while the workbook loads. It is turned on again right after the open and
    // before the first ASSERT, so that an early return cannot leave it off for later calls.
    TWorkbook::KeepLoadedSheets = Keep;
    rowvault_book* b = nullptr;
    const int opened = rowvault_open(Source.string().c_str(), &b);
    TWorkbook::KeepLoadedSheets = true;
    ASSERT_EQ(opened, ROWVAULT_OK);
    ASSERT_EQ(c.Apply(b), ROWVAULT_OK) << rowvault_last_error();
    ASSERT_EQ(rowvault_save(b, Out.string().c_str()), ROWVAULT_OK) << rowvault_last_error();
    rowvault_close(b);
  }

  void TearDown() override {
    // The static is restored before the base class tears down, so tests outside this fixture see
    // the value they had.
    TWorkbook::KeepLoadedSheets = Kept;
    TScratchDirTest::TearDown();
  }

  fs::path Source, Picture;
  // The value of KeepLoadedSheets from before the test, not whether this book's sheets are kept.
  bool Kept = false;
};

// Each change is saved twice, once from a book that kept its loaded sheets and once from one that
// did not. The second file is the reference: equal bytes show that no stale sheet was written. A
// difference from the unchanged save shows that the change is there at all, and Check, where
// given, reads its value back.
TEST_F(EnginePassThrough, EveryChangeReachesTheSavedFile) {
  const std::string picture = Picture.string();
  // Moves are checked by where column 3's numbers land. Two rows inserted at row 1 push its 1.5
  // down to row 3; deleting row 1 brings row 2's 3.0 up to row 1; a column inserted at column 1
  // moves 1.5 to column 4. A new entry needs a Check only where reading back tells more than the
  // bytes do.
  const TChange changes[] = {
      {"set_number", [](rowvault_book* b) { return rowvault_set_number(b, 2, 5, 3, 42.25); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 5, 3), 42.25); }},
      {"set_text", [](rowvault_book* b) { return rowvault_set_text(b, 2, 5, 1, "changed"); },
       [](rowvault_book* b) { EXPECT_EQ(TextAt(b, 2, 5, 1), "changed"); }},
      {"set_text on the other sheet", [](rowvault_book* b) { return rowvault_set_text(b, 1, 80, 6, "t2-1"); },
       [](rowvault_book* b) { EXPECT_EQ(TextAt(b, 1, 80, 6), "t2-1"); }},
      // A string that sorts first renumbers every string of the other sheet.
      {"a new string on the other sheet", [](rowvault_book* b) { return rowvault_set_text(b, 1, 1, 1, "a"); },
       [](rowvault_book* b) {
         EXPECT_EQ(TextAt(b, 1, 1, 1), "a");
         // Sheet 2 was not touched, but its cells must still find their own strings after the
         // renumbering: (1 * 7 + 1) % 50 = 8 and (80 * 7 + 6) % 50 = 16.
         EXPECT_EQ(TextAt(b, 2, 1, 1), "t2-8");
         EXPECT_EQ(TextAt(b, 2, 80, 6), "t2-16");
       }},
      {"set_text past the used range", [](rowvault_book* b) { return rowvault_set_text(b, 2, 200, 20, "far"); },
       [](rowvault_book* b) { EXPECT_EQ(TextAt(b, 2, 200, 20), "far"); }},
      {"set_boolean", [](rowvault_book* b) { return rowvault_set_boolean(b, 2, 6, 2, 1); },
       [](rowvault_book* b) { EXPECT_EQ(TextAt(b, 2, 6, 2), "TRUE"); }},
      {"set_error", [](rowvault_book* b) { return rowvault_set_error(b, 2, 6, 2, "#N/A"); },
       [](rowvault_book* b) { EXPECT_EQ(TextAt(b, 2, 6, 2), "#N/A"); }},
      {"set_empty", [](rowvault_book* b) { return rowvault_set_empty(b, 2, 7, 1); },
       [](rowvault_book* b) {
         rowvault_cell c{};
         EXPECT_EQ(rowvault_get_cell(b, 2, 7, 1, &c), ROWVAULT_OK);
         // The cell held a text before, so the kind shows that it was really emptied.
         EXPECT_EQ(c.kind, ROWVAULT_EMPTY);
       }},
      {"set_formula", [](rowvault_book* b) { return rowvault_set_formula(b, 2, 1, 8, "=SUM(C1:C3)"); },
       [](rowvault_book* b) {
         // Column 8 lies outside the six filled columns, so the formula goes into a cell that did
         // not exist in the loaded sheet.
         const char* f = nullptr;
         EXPECT_EQ(rowvault_get_formula(b, 2, 1, 8, &f), ROWVAULT_OK);
         EXPECT_STREQ(f, "=SUM(C1:C3)");
       }},
      {"set_date", [](rowvault_book* b) { return rowvault_set_date(b, 2, 3, 4, 2024, 3, 15, 0, 0, 0, nullptr); },
       [](rowvault_book* b) {
         int kind = 0, y = 0, m = 0, d = 0;
         EXPECT_EQ(rowvault_get_date(b, 2, 3, 4, &kind, &y, &m, &d, nullptr, nullptr, nullptr), ROWVAULT_OK);
         // Year, month and day are packed into one number, 2024 * 10000 + 3 * 100 + 15, so one
         // comparison covers all three.
         EXPECT_EQ(y * 10000 + m * 100 + d, 20240315);
       }},
      {"set_number_format", [](rowvault_book* b) { return rowvault_set_number_format(b, 2, 2, 3, "0.00%"); },
       [](rowvault_book* b) {
         const char* f = nullptr;
         EXPECT_EQ(rowvault_get_number_format(b, 2, 2, 3, &f), ROWVAULT_OK);
         EXPECT_STREQ(f, "0.00%");
       }},
      {"set_style", [](rowvault_book* b) { return rowvault_set_style(b, 2, 1, 1, 3, 3, "bold fill=#FFFF00"); },
       [](rowvault_book* b) {
         char s[256];
         // Cell (2, 2) is inside the styled range and not one of its corners. Only "bold" is
         // looked for, so the check does not depend on how the rest of the style is worded.
         EXPECT_EQ(rowvault_get_style(b, 2, 2, 2, s, sizeof s), ROWVAULT_OK);
         EXPECT_NE(std::string(s).find("bold"), std::string::npos) << s;
       }},
      {"add_name", [](rowvault_book* b) { return rowvault_add_name(b, "Here", "=Sheet2!$A$1:$B$2", 2); },
       [](rowvault_book* b) {
         int n = 0;
         EXPECT_EQ(rowvault_name_count(b, &n), ROWVAULT_OK);
         // The source has no names, so the count is exactly the one added.
         EXPECT_EQ(n, 1);
       }},
      {"insert_rows", [](rowvault_book* b) { return rowvault_insert_rows(b, 2, 1, 2); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 3, 3), 1.5); }},
      {"delete_rows", [](rowvault_book* b) { return rowvault_delete_rows(b, 2, 1, 1); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 1, 3), 3.0); }},
      {"copy_rows", [](rowvault_book* b) { return rowvault_copy_rows(b, 2, 1, 1, 100, 1); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 100, 3), 1.5); }},
      {"insert_cols", [](rowvault_book* b) { return rowvault_insert_cols(b, 2, 1, 1); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 1, 4), 1.5); }},
      {"delete_cols", [](rowvault_book* b) { return rowvault_delete_cols(b, 2, 1, 1); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 1, 2), 1.5); }},
      {"copy_cols", [](rowvault_book* b) { return rowvault_copy_cols(b, 2, 3, 3, 10, 1); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 2, 2, 10), 3.0); }},
      {"insert_sheets", [](rowvault_book* b) { return rowvault_insert_sheets(b, 1, 1); },
       [](rowvault_book* b) { EXPECT_EQ(NumberAt(b, 3, 2, 3), 3.0); }},
      {"copy_sheet", [](rowvault_book* b) { return rowvault_copy_sheet(b, 2, 1); },
       [](rowvault_book* b) { EXPECT_EQ(TextAt(b, 1, 1, 1), TextAt(b, 3, 1, 1)); }},
      {"delete_sheets", [](rowvault_book* b) { return rowvault_delete_sheets(b, 1, 1); },
       [](rowvault_book* b) {
         int n = 0;
         EXPECT_EQ(rowvault_sheet_count(b, &n), ROWVAULT_OK);
         EXPECT_EQ(n, 1);
         // With the first sheet gone the second one becomes sheet 1, and its texts still start
         // with its old number.
         EXPECT_EQ(TextAt(b, 1, 1, 1).substr(0, 3), "t2-");
       }},
      {"rename_sheet", [](rowvault_book* b) { return rowvault_rename_sheet(b, 2, "Other"); },
       [](rowvault_book* b) {
         const char* n = nullptr;
         EXPECT_EQ(rowvault_sheet_name(b, 2, &n), ROWVAULT_OK);
         EXPECT_STREQ(n, "Other");
       }},
      {"set_sheet_visibility", [](rowvault_book* b) { return rowvault_set_sheet_visibility(b, 2, ROWVAULT_HIDDEN); },
       nullptr},
      {"merge_cells", [](rowvault_book* b) { return rowvault_merge_cells(b, 2, 1, 1, 2, 2); }, nullptr},
      {"unmerge_cells",
       [](rowvault_book* b) {
         // Two ranges are merged and one is taken apart, so a merge is left. Undoing the only
         // merge could give the unchanged file again, which the test would take for a lost change.
         // Any nonzero result is handed back at once, so a failing first step is not hidden by a
         // later one.
         if (int r = rowvault_merge_cells(b, 2, 1, 1, 2, 2)) return r;
         if (int r = rowvault_merge_cells(b, 2, 4, 1, 5, 2)) return r;
         return rowvault_unmerge_cells(b, 2, 1, 1, 2, 2);
       },
       nullptr},
      {"add_row_break", [](rowvault_book* b) { return rowvault_add_row_break(b, 2, 10); }, nullptr},
      {"add_col_break", [](rowvault_book* b) { return rowvault_add_col_break(b, 2, 3); }, nullptr},
      {"remove_row_break",
       [](rowvault_book* b) {
         // The break at row 20 stays behind, so the file still differs from the unchanged one.
         if (int r = rowvault_add_row_break(b, 2, 10)) return r;
         if (int r = rowvault_add_row_break(b, 2, 20)) return r;
         return rowvault_remove_row_break(b, 2, 10);
       },
       nullptr},
      {"remove_col_break",
       [](rowvault_book* b) {
         // As with the rows: the break at column 5 stays.
         if (int r = rowvault_add_col_break(b, 2, 3)) return r;
         if (int r = rowvault_add_col_break(b, 2, 5)) return r;
         return rowvault_remove_col_break(b, 2, 3);
       },
       nullptr},
      {"set_col_width", [](rowvault_book* b) { return rowvault_set_col_width(b, 2, 2, 30); }, nullptr},
      {"set_row_height", [](rowvault_book* b) { return rowvault_set_row_height(b, 2, 2, 40); }, nullptr},
      {"freeze_panes", [](rowvault_book* b) { return rowvault_freeze_panes(b, 2, 2, 2); }, nullptr},
      {"set_zoom", [](rowvault_book* b) { return rowvault_set_zoom(b, 2, 150); }, nullptr},
      {"set_autofilter", [](rowvault_book* b) { return rowvault_set_autofilter(b, 2, 1, 1, 4); }, nullptr},
      {"set_row_outline", [](rowvault_book* b) { return rowvault_set_row_outline(b, 2, 2, 5, 1); }, nullptr},
      {"set_col_outline", [](rowvault_book* b) { return rowvault_set_col_outline(b, 2, 2, 3, 1); }, nullptr},
      {"add_picture",
       [picture](rowvault_book* b) { return rowvault_add_picture(b, 2, 2, 2, 0, 0, picture.c_str()); },
       [](rowvault_book* b) {
         int n = 0;
         EXPECT_EQ(rowvault_picture_count(b, 2, &n), ROWVAULT_OK);
         EXPECT_EQ(n, 1);
       }},
      {"add_link",
       [](rowvault_book* b) { return rowvault_add_link(b, 2, 1, 1, 1, 1, "https://example.com/", nullptr); },
       [](rowvault_book* b) {
         int n = 0;
         EXPECT_EQ(rowvault_link_count(b, 2, &n), ROWVAULT_OK);
         EXPECT_EQ(n, 1);
       }},
      {"delete_link",
       [](rowvault_book* b) {
         // Two links are added and one deleted, so the count read back must be 1. With neither
         // deleted it would be 2, and with both gone 0.
         if (int r = rowvault_add_link(b, 2, 1, 1, 1, 1, "https://example.com/", nullptr)) return r;
         if (int r = rowvault_add_link(b, 2, 3, 1, 3, 1, "https://example.org/", nullptr)) return r;
         return rowvault_delete_link(b, 2, 1);
       },
       [](rowvault_book* b) {
         int n = 0;
         EXPECT_EQ(rowvault_link_count(b, 2, &n), ROWVAULT_OK);
         EXPECT_EQ(n, 1);
       }},
      {"set_note", [](rowvault_book* b) { return rowvault_set_note(b, 2, 2, 2, "a note", "me"); },
       [](rowvault_book* b) {
         const char* t = nullptr;
         // The author is not asked for; NULL is accepted in its place.
         EXPECT_EQ(rowvault_get_note(b, 2, 2, 2, &t, nullptr), ROWVAULT_OK);
         EXPECT_STREQ(t, "a note");
       }},
      {"delete_note",
       [](rowvault_book* b) {
         // The second note, at row 4, must outlive the deletion of the first.
         if (int r = rowvault_set_note(b, 2, 2, 2, "a note", "me")) return r;
         if (int r = rowvault_set_note(b, 2, 4, 2, "another", "me")) return r;
         return rowvault_delete_note(b, 2, 2, 2);
       },
       [](rowvault_book* b) {
         const char* t = nullptr;
         // Reads the note that stays, which shows that the deletion took the right one; the byte
         // comparison covers the rest of the sheet.
         EXPECT_EQ(rowvault_get_note(b, 2, 4, 2, &t, nullptr), ROWVAULT_OK);
         EXPECT_STREQ(t, "another");
       }},
      {"delete_picture",
       [picture](rowvault_book* b) {
         // The same picture is placed twice, so deleting one must leave the other and its image
         // usable.
         if (int r = rowvault_add_picture(b, 2, 2, 2, 0, 0, picture.c_str())) return r;
         if (int r = rowvault_add_picture(b, 2, 8, 2, 0, 0, picture.c_str())) return r;
         return rowvault_delete_picture(b, 2, 1);
       },
       [](rowvault_book* b) {
         int n = 0;
         EXPECT_EQ(rowvault_picture_count(b, 2, &n), ROWVAULT_OK);
         EXPECT_EQ(n, 1);
       }},
      {"recalc", [](rowvault_book* b) { return rowvault_recalc(b); }, nullptr},
  };
  const fs::path plain = Dir / "plain.xls";
  // The baseline goes through the same open and save with no edit between them, so a later
  // difference from it comes from the change alone.
  SaveChanged({"nothing", [](rowvault_book*) { return ROWVAULT_OK; }, nullptr}, plain, true);
  const TBytes unchanged = ReadAll(plain);
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Name);
    // Both file names are used again for each change, and each save replaces the file of the
    // change before.
    const fs::path kept = Dir / "kept.xls", encoded = Dir / "encoded.xls";
    SaveChanged(c, kept, true);
    SaveChanged(c, encoded, false);
    // Read into memory before the check opens the kept file again.
    const TBytes a = ReadAll(kept), b = ReadAll(encoded);
    // What the save writes is what encoding every sheet writes, and it differs
    // from the unchanged workbook (recalc aside, which changes no cell here).
    EXPECT_TRUE(a == b) << "the save wrote kept bytes of a changed workbook";
    // Name is a char pointer, so it is made a std::string to compare the text and not the address.
    if (std::string(c.Name) != "recalc") {
      EXPECT_FALSE(a == unchanged) << "the change is not in the file";
    }
    // A std::function made from nullptr is empty and tests false.
    if (c.Check) {
      rowvault_book* r = nullptr;
      // Only the kept file is opened: the encoded one was compared with it byte for byte above.
      ASSERT_EQ(rowvault_open(kept.string().c_str(), &r), ROWVAULT_OK);
      c.Check(r);
      rowvault_close(r);
    }
  }
}

// An encrypted save goes record by record through the cipher: kept sheets are
// built and encoded, and read back with the password.
TEST_F(EnginePassThrough, EncryptedSaveReadsBack) {
  rowvault_book* b = nullptr;
  // SetUp left KeepLoadedSheets on, so this book holds kept sheets when the encrypted save begins.
  ASSERT_EQ(rowvault_open(Source.string().c_str(), &b), ROWVAULT_OK);
  const fs::path out = Dir / "locked.xls";
  ASSERT_EQ(rowvault_save_encrypt(b, out.string().c_str(), "pw"), ROWVAULT_OK) << rowvault_last_error();
  rowvault_close(b);
  // The first book is closed before the file is opened, so the values below can come only from the
  // encrypted file.
  ASSERT_EQ(rowvault_open_password(out.string().c_str(), "pw", &b), ROWVAULT_OK) << rowvault_last_error();
  // The last row of sheet 2 and the first cell of sheet 1 are read, so both sheets and the far end
  // of one are decrypted: 566 % 50 = 16, 80 * 1.5 = 120 and 8 % 50 = 8.
  EXPECT_EQ(TextAt(b, 2, 80, 6), "t2-16");
  EXPECT_EQ(NumberAt(b, 2, 80, 3), 120.0);
  EXPECT_EQ(TextAt(b, 1, 1, 1), "t1-8");
  rowvault_close(b);
}

}  // namespace
}  // namespace rowvault
