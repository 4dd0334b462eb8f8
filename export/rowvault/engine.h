/*
 * rowvault/engine.h: the XLS engine for C hosts. Open or create an Excel
 * 97-2003 workbook (.xls), list its sheets, read and write cell values,
 * formulas and defined names, save it.
 *
 * Handles
 *   A rowvault_book is an open workbook; only pointers to it exist outside the
 *   library. rowvault_open and rowvault_create make one, rowvault_close ends
 *   it (a null pointer is allowed). Nothing is written to disk before
 *   rowvault_save.
 *
 * Numbering
 *   Sheets, rows and columns count from 1: row 1 to 65,536, column 1 (A) to
 *   256 (IV), sheet 1 to rowvault_sheet_count.
 *
 * Texts
 *   Every text in and out is UTF-8 and zero-terminated; paths too. A text
 *   that is not valid UTF-8 is refused. A null pointer passed as a text reads
 *   as an empty text. A text the library returns belongs to the book (or, for
 *   rowvault_last_error, to the calling thread) and stays valid until the
 *   next call with the same book (or the next failing call of the thread);
 *   copy it to keep it.
 *
 * Failures
 *   Every function that can fail returns an int: ROWVAULT_OK (0) on success,
 *   ROWVAULT_FAILED (-1) otherwise, and then rowvault_last_error() holds the
 *   engine's message in the caller's terms (rows, columns, sheets and
 *   pictures counted from 1), for example "Invalid Row (65537): a row is 1
 *   to 65536". A directory, FIFO, device or empty file is refused by name
 *   without being opened. No C++ exception
 *   leaves the library. A failed call changes nothing the host can see: a
 *   failed rowvault_save leaves no new file and keeps an existing one; a
 *   failed rowvault_open makes no book.
 *
 * Threads
 *   A book may be used by one thread at a time; different books may be used
 *   by different threads at the same time. The last error is kept per thread.
 *
 * Stability
 *   Functions are only ever added; none changes its signature or meaning, and
 *   the layout of rowvault_cell stays as it is (new facts about a cell come as
 *   new functions). Hosts can check the library with rowvault_version().
 */
#ifndef ROWVAULT_ENGINE_H
#define ROWVAULT_ENGINE_H

#if defined(__GNUC__) || defined(__clang__)
#define ROWVAULT_ENGINE_API __attribute__((visibility("default")))
#else
#define ROWVAULT_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rowvault_book rowvault_book;

enum {
  ROWVAULT_OK = 0,
  ROWVAULT_FAILED = -1
};

/* The kinds of cell value. */
enum {
  ROWVAULT_EMPTY = 0,   /* no value (no cell, or a cell with a format only) */
  ROWVAULT_NUMBER = 1,  /* a number (dates are numbers: days since 1899-12-30) */
  ROWVAULT_TEXT = 2,
  ROWVAULT_BOOLEAN = 3,
  ROWVAULT_ERROR = 4    /* an error value such as "#DIV/0!" */
};

/* A cell's value as rowvault_get_cell reads it. */
typedef struct rowvault_cell {
  int kind;            /* ROWVAULT_EMPTY ... ROWVAULT_ERROR */
  int is_formula;      /* 1 when the value is the cached result of a formula */
  double number;       /* NUMBER: the value; BOOLEAN: 0 or 1; else 0 */
  const char* text;    /* TEXT: the text; ERROR: its name ("#N/A"); BOOLEAN:
                          "TRUE" or "FALSE"; else ""; never null */
} rowvault_cell;

/* The library's version, "MAJOR.MINOR". */
ROWVAULT_ENGINE_API const char* rowvault_version(void);

/* The message of the calling thread's last failure; "" before any. Never null. */
ROWVAULT_ENGINE_API const char* rowvault_last_error(void);

/* Opens the workbook at path. On success *book is the new handle; on failure
   it is set to null. */
ROWVAULT_ENGINE_API int rowvault_open(const char* path, rowvault_book** book);

/* rowvault_open_flags: ROWVAULT_OPEN_REPAIR opens a damaged workbook with what
   can be read of it (without it, opening is as strict as rowvault_open);
   rowvault_repair_report then lists each piece that was dropped. */
#define ROWVAULT_OPEN_REPAIR 1
ROWVAULT_ENGINE_API int rowvault_open_flags(const char* path, int flags, rowvault_book** book);

/* Line `line` (from 0) of the report of a repaired open: *text is the line, or
   null past the last one (a sound file has none). */
ROWVAULT_ENGINE_API int rowvault_repair_report(rowvault_book* book, int line, const char** text);

/* A new workbook of sheet_count (from 1) empty worksheets named "Sheet1",
   "Sheet2", ... */
ROWVAULT_ENGINE_API int rowvault_create(int sheet_count, rowvault_book** book);

/* Ends the handle and frees what it holds; unsaved changes are lost. */
ROWVAULT_ENGINE_API void rowvault_close(rowvault_book* book);

/* Writes the workbook to path: written beside it and moved over it only once
   complete. The book stays open. */
ROWVAULT_ENGINE_API int rowvault_save(rowvault_book* book, const char* path);

/* The number of sheets (worksheets, charts and others). */
ROWVAULT_ENGINE_API int rowvault_sheet_count(rowvault_book* book, int* count);

/* The name of a sheet. */
ROWVAULT_ENGINE_API int rowvault_sheet_name(rowvault_book* book, int sheet, const char** name);

/* The last row and column the sheet uses: every cell lies within them (a row
   with a format of its own counts too); 0 and 0 for an empty sheet. */
ROWVAULT_ENGINE_API int rowvault_sheet_extent(rowvault_book* book, int sheet, int* last_row, int* last_col);

/* Reads a cell. */
ROWVAULT_ENGINE_API int rowvault_get_cell(rowvault_book* book, int sheet, int row, int col, rowvault_cell* cell);

/* Writes a cell's value, keeping its format: a number, a text (stored as text,
   nothing recognised), a boolean (0 false, anything else true), an error named
   as Excel names it ("#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?",
   "#NUM!", "#N/A"), or no value. A formula in the cell is replaced. */
ROWVAULT_ENGINE_API int rowvault_set_number(rowvault_book* book, int sheet, int row, int col, double value);
ROWVAULT_ENGINE_API int rowvault_set_text(rowvault_book* book, int sheet, int row, int col, const char* text);
ROWVAULT_ENGINE_API int rowvault_set_boolean(rowvault_book* book, int sheet, int row, int col, int value);
ROWVAULT_ENGINE_API int rowvault_set_error(rowvault_book* book, int sheet, int row, int col, const char* error);
ROWVAULT_ENGINE_API int rowvault_set_empty(rowvault_book* book, int sheet, int row, int col);

/* A cell's formula as text starting with "=" (for example "=SUM(A1:A3)"), or
   "" when the cell holds no formula. */
ROWVAULT_ENGINE_API int rowvault_get_formula(rowvault_book* book, int sheet, int row, int col, const char** formula);

/* Puts a formula in a cell; formula is the text as Excel shows it, with or
   without the leading "=". A text the engine cannot read as a formula is
   refused with its message. Reading the cell computes it (see
   rowvault_recalc); saved without a recalculation since the change, its
   result reads as the error "#NULL!" once opened again. */
ROWVAULT_ENGINE_API int rowvault_set_formula(rowvault_book* book, int sheet, int row, int col, const char* formula);

/* The defined names of the workbook, counted from 1 in the order of the file. */
ROWVAULT_ENGINE_API int rowvault_name_count(rowvault_book* book, int* count);

/* A defined name: its text (a built-in name by the name spreadsheets show,
   such as "Print_Area"), its formula starting with "=" ("='Sheet1'!$A$1:$B$2"),
   and its scope: 0 for the whole workbook, else the sheet it belongs to. Any
   of the three pointers may be null. A name whose formula cannot be read
   fails with the reason. */
ROWVAULT_ENGINE_API int rowvault_get_name(rowvault_book* book, int index, const char** name,
                                          const char** formula, int* sheet);

/* Adds a defined name for formula (text as Excel shows it, "=Sheet1!$A$1"),
   for the whole workbook (sheet 0) or one sheet; a name of that text and
   scope that is already there gets the new formula. A text that is no name or
   no formula is refused with its message. */
ROWVAULT_ENGINE_API int rowvault_add_name(rowvault_book* book, const char* name, const char* formula, int sheet);

/* Reshaping. Every reference follows: formulas on every sheet, defined names,
   merged cells, conditional formats, page breaks, hyperlinks and drawings
   move with the rows, columns and sheets they point at; a reference into
   deleted cells becomes #REF!. A count is from 1 to 65,535. A change that
   cannot be done (it would push cells past row 65,536 or column IV, say) is
   refused with the engine's message and changes nothing. */

/* count empty rows inserted before row (the rows from row on move down). */
ROWVAULT_ENGINE_API int rowvault_insert_rows(rowvault_book* book, int sheet, int row, int count);
/* count rows deleted from row on (the rows below move up). */
ROWVAULT_ENGINE_API int rowvault_delete_rows(rowvault_book* book, int sheet, int row, int count);
/* Rows first to last copied count times into new rows inserted before dest. */
ROWVAULT_ENGINE_API int rowvault_copy_rows(rowvault_book* book, int sheet, int first, int last, int dest, int count);
/* The same for columns (column 1 is A). */
ROWVAULT_ENGINE_API int rowvault_insert_cols(rowvault_book* book, int sheet, int col, int count);
ROWVAULT_ENGINE_API int rowvault_delete_cols(rowvault_book* book, int sheet, int col, int count);
ROWVAULT_ENGINE_API int rowvault_copy_cols(rowvault_book* book, int sheet, int first, int last, int dest, int count);

/* count new empty worksheets inserted before sheet before (1 to
   rowvault_sheet_count + 1; the last means at the end). */
ROWVAULT_ENGINE_API int rowvault_insert_sheets(rowvault_book* book, int before, int count);
/* A copy of sheet inserted before sheet before; like a new sheet, it is
   named "Sheet" and the first free number ("Sheet4"). */
ROWVAULT_ENGINE_API int rowvault_copy_sheet(rowvault_book* book, int sheet, int before);
/* count sheets deleted from sheet on; at least one sheet must remain.
   Formulas elsewhere that referred to them become #REF!. */
ROWVAULT_ENGINE_API int rowvault_delete_sheets(rowvault_book* book, int sheet, int count);

/* Sheet settings. Cells and ranges are given by their corners (row1, col1)
   and (row2, col2), from 1, in any order. */

enum {
  ROWVAULT_VISIBLE = 0,
  ROWVAULT_HIDDEN = 1,
  ROWVAULT_VERY_HIDDEN = 2  /* hidden where a user cannot show it again */
};

/* Renames a sheet; a name another sheet has, or one Excel refuses (empty,
   over 31 characters, one of : \ / ? * [ ]), is refused. */
ROWVAULT_ENGINE_API int rowvault_rename_sheet(rowvault_book* book, int sheet, const char* name);
/* Shows or hides a sheet. The sheet shown when the file opens stays visible:
   hiding it shows the next visible sheet instead; hiding the last visible
   sheet is refused. */
ROWVAULT_ENGINE_API int rowvault_set_sheet_visibility(rowvault_book* book, int sheet, int visibility);
/* Merges the range into one cell (ranges it overlaps join it), or splits the
   merged ranges that lie inside it. */
ROWVAULT_ENGINE_API int rowvault_merge_cells(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2);
ROWVAULT_ENGINE_API int rowvault_unmerge_cells(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2);
/* A page break below row, or right of col; added once, removed if there. */
ROWVAULT_ENGINE_API int rowvault_add_row_break(rowvault_book* book, int sheet, int row);
ROWVAULT_ENGINE_API int rowvault_remove_row_break(rowvault_book* book, int sheet, int row);
ROWVAULT_ENGINE_API int rowvault_add_col_break(rowvault_book* book, int sheet, int col);
ROWVAULT_ENGINE_API int rowvault_remove_col_break(rowvault_book* book, int sheet, int col);
/* A column's width in characters (0 to 255) and a row's height in points
   (0 to 409), as Excel shows them. */
ROWVAULT_ENGINE_API int rowvault_set_col_width(rowvault_book* book, int sheet, int col, double characters);
ROWVAULT_ENGINE_API int rowvault_set_row_height(rowvault_book* book, int sheet, int row, double points);
/* Freezes the rows above and the columns left of (row, col); (1, 1) removes
   the panes. */
ROWVAULT_ENGINE_API int rowvault_freeze_panes(rowvault_book* book, int sheet, int row, int col);
/* The zoom of a worksheet, 10 to 400 percent. */
ROWVAULT_ENGINE_API int rowvault_set_zoom(rowvault_book* book, int sheet, int percent);
/* An autofilter with its header in row, columns first_col to last_col. */
ROWVAULT_ENGINE_API int rowvault_set_autofilter(rowvault_book* book, int sheet, int row, int first_col, int last_col);
/* The outline level (0 to 7) of rows first to last, or columns first to last. */
ROWVAULT_ENGINE_API int rowvault_set_row_outline(rowvault_book* book, int sheet, int first, int last, int level);
ROWVAULT_ENGINE_API int rowvault_set_col_outline(rowvault_book* book, int sheet, int first, int last, int level);

/* Drawings and links of a worksheet. */

/* Adds the picture in the image file at path (PNG, JPEG, BMP, WMF or EMF; its
   kind and size come from the file) with its top left corner in (row1, col1):
   covering cell (row2, col2), or at its own size in pixels when row2 is 0.
   The same image added twice is stored once. */
ROWVAULT_ENGINE_API int rowvault_add_picture(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2,
                                             const char* path);
/* The pictures of a sheet, counted from 1 in the order of its drawing (as
   `rowvault pictures` numbers them), and the deletion of one. */
ROWVAULT_ENGINE_API int rowvault_picture_count(rowvault_book* book, int sheet, int* count);
ROWVAULT_ENGINE_API int rowvault_delete_picture(rowvault_book* book, int sheet, int index);
/* Adds a link on the range to target: "#Sheet2!A1" (a place in this
   workbook), a URL ("https://...", "mailto:..."), a UNC path ("\\host\x")
   or a file ("..\data.xls#Sheet1!A1"); description may be null. */
ROWVAULT_ENGINE_API int rowvault_add_link(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2,
                                          const char* target, const char* description);
/* The links of a sheet, counted from 1: a new link comes last, and saving
   puts them in order by row and then column. And the deletion of one. */
ROWVAULT_ENGINE_API int rowvault_link_count(rowvault_book* book, int sheet, int* count);
ROWVAULT_ENGINE_API int rowvault_delete_link(rowvault_book* book, int sheet, int index);

/* Cell notes (comments). A note at the cell, in the default box beside it,
   replacing one there; author may be null. The text may not be empty. */
ROWVAULT_ENGINE_API int rowvault_set_note(rowvault_book* book, int sheet, int row, int col, const char* text,
                                          const char* author);
/* The note at the cell: its text and author, both empty when it has none. */
ROWVAULT_ENGINE_API int rowvault_get_note(rowvault_book* book, int sheet, int row, int col, const char** text,
                                          const char** author);
/* Deletes the note at the cell; nothing when it has none. */
ROWVAULT_ENGINE_API int rowvault_delete_note(rowvault_book* book, int sheet, int row, int col);

/* Number formats, as dates need them: the number format text of the cell
   ("" for General), and a new one for it, the cell's other format settings
   kept ("yyyy-mm-dd", "0.00%"; "" or "General" for General). */
ROWVAULT_ENGINE_API int rowvault_get_number_format(rowvault_book* book, int sheet, int row, int col,
                                                   const char** format);
ROWVAULT_ENGINE_API int rowvault_set_number_format(rowvault_book* book, int sheet, int row, int col,
                                                   const char* format);
/* Encrypted workbooks (XOR obfuscation, RC4 and RC4 CryptoAPI). Opens the
   workbook at path with password; a null or empty password tries only
   Excel's default one, as rowvault_open does. A wrong password fails with
   "The password is wrong". The password is not kept beyond the book: a book
   opened encrypted is saved encrypted again, with the same scheme and
   password. */
ROWVAULT_ENGINE_API int rowvault_open_password(const char* path, const char* password, rowvault_book** book);
/* rowvault_open_password with the flags of rowvault_open_flags. */
ROWVAULT_ENGINE_API int rowvault_open_password_flags(const char* path, const char* password, int flags,
                                                     rowvault_book** book);
/* Saves as rowvault_save does, encrypted with RC4 CryptoAPI and password (null
   or empty: the password the book was opened with). Later saves keep it. */
ROWVAULT_ENGINE_API int rowvault_save_encrypt(rowvault_book* book, const char* path, const char* password);
/* Saves as rowvault_save does, not encrypted. Later saves keep it. */
ROWVAULT_ENGINE_API int rowvault_save_decrypt(rowvault_book* book, const char* path);
/* Computes the workbook's formulas and keeps the results, which rowvault_save
   then writes. The first call computes every formula; after cells change, only
   the formulas that depend on them. Reading a formula cell of a changed
   workbook computes it the same way, so rowvault_get_cell always gives a
   formula's current result. */
ROWVAULT_ENGINE_API int rowvault_recalc(rowvault_book* book);

/* Cell formats, dates and values as shown. A style is a text of words in the
   style language of `rowvault edit`'s style command, for example
   "bold fill=#FFFF00 border=thin align=center format=0.00%": font=NAME,
   size=POINTS, bold, italic, underline (=double), strike, color=COLOR,
   super, sub, fill=COLOR, pattern=NAME, pattern-color=COLOR, border=STYLE,
   border-top= (-bottom, -left, -right), border-color=COLOR, align=, valign=,
   wrap, rotate=DEGREES, indent=N, shrink, format=CODE, locked=no, hidden;
   KEY=no turns a key off and style=none resets the default format. COLOR is a
   name (black, white, red, lime, blue, yellow, magenta, cyan, gray, orange,
   navy, ...) or #RRGGBB; a colour the file's palette lacks takes a palette
   entry no cell uses, so that up to 56 colours are exact. */

/* Applies a style to every cell of the range: only the keys given change, and
   blank cells get the format. Cells formatted alike share one cell format; a
   style beyond the file's limits (4,050 cell formats, 511 fonts) is refused
   and changes nothing. */
ROWVAULT_ENGINE_API int rowvault_set_style(rowvault_book* book, int sheet, int row1, int col1, int row2, int col2,
                                           const char* style);
/* The cell's style: the keys where its format differs from the default
   format, "" when none. Copied into buffer, zero-terminated; a text that does
   not fit in size bytes is never cut: the call fails with a message naming
   the size it needs, and buffer holds "". */
ROWVAULT_ENGINE_API int rowvault_get_style(rowvault_book* book, int sheet, int row, int col, char* buffer, int size);
/* The cell's value as its number format shows it ("1,234.50", "(142,975)",
   "2024-03-15"), "" for no value; into buffer as rowvault_get_style. */
ROWVAULT_ENGINE_API int rowvault_get_text(rowvault_book* book, int sheet, int row, int col, char* buffer, int size);

/* The kinds of date a cell shows. */
enum {
  ROWVAULT_NO_DATE = 0,   /* no number, or a format that shows no date or time */
  ROWVAULT_DATE = 1,
  ROWVAULT_TIME = 2,
  ROWVAULT_DATE_TIME = 3
};

/* Writes a date and time as its serial in the workbook's date system (1900
   or 1904): year 1900 (1904) to 9999; year, month and day all 0 for a time of
   day alone. format is the cell's number format; null or "" gives
   "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss" when the time is not midnight, and
   "hh:mm:ss" for a time alone. */
ROWVAULT_ENGINE_API int rowvault_set_date(rowvault_book* book, int sheet, int row, int col, int year, int month,
                                          int day, int hour, int minute, int second, const char* format);
/* Reads a cell as a date: *kind is ROWVAULT_NO_DATE and the parts 0 unless the
   cell holds a number whose format shows a date or a time; then the parts
   (rounded to the second, in the workbook's date system; year, month and day
   0 for a time format of a serial below one day). The parts are the serial's
   whole date and time, also where the format shows less. Any pointer but kind
   may be null. */
ROWVAULT_ENGINE_API int rowvault_get_date(rowvault_book* book, int sheet, int row, int col, int* kind, int* year,
                                          int* month, int* day, int* hour, int* minute, int* second);

#ifdef __cplusplus
}
#endif

#endif /* ROWVAULT_ENGINE_H */
