/* A host of rowvault/engine.h written in plain C: a new workbook gets cells of
   every kind and a formula, is saved, opened again and read back; wrong calls
   fail with the engine's message and change nothing. Argument: a folder for
   the workbooks (book.xls is left there for the reader that checks it). */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* mkfifo, unlink */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "rowvault/engine.h"

/* Drives the C interface of the engine through one workbook's life: create, fill, misuse, save,
   reopen, encrypt and decrypt. The macros below report a failed check and let the run go on,
   adding to this shared count, which decides the exit status at the end. The same content check
   runs on the book in memory and after reopening, so that check has to put back each value it
   changes. Calls report through a return code plus a last error text, which is read before another
   engine call can replace it. */
static int failures = 0;

/* The do/while wrapper makes the macro one statement, so it can stand under an unbraced if. The
   message arguments are evaluated only when the condition is false. */
#define CHECK(cond, ...)              \
  do {                                \
    if (!(cond)) {                    \
      printf("FAIL line %d: ", __LINE__); \
      printf(__VA_ARGS__);            \
      printf("\n");                   \
      ++failures;                     \
    }                                 \
  } while (0)

/* The last error is read after the call has run, because it is an argument of the printf inside
   the failing branch. */
#define OK(call) CHECK((call) == ROWVAULT_OK, "%s: %s", #call, rowvault_last_error())

/* The call fails with exactly the message expected. */
#define FAILS(call, message)                                                            \
  do {                                                                                  \
    int rc_ = (call);                                                                   \
    CHECK(rc_ == ROWVAULT_FAILED && strcmp(rowvault_last_error(), message) == 0,        \
          "%s: returned %d, last error \"%s\", expected \"%s\"", #call, rc_,            \
          rowvault_last_error(), message);                                              \
  } while (0)

/* Reads one cell and compares its four fields at once. Numbers are compared exactly, with no
   tolerance, so callers pass values a double gives back unchanged. */
static void expect_cell(rowvault_book* b, int sheet, int row, int col, int kind, double number,
                        const char* text, int is_formula) {
  rowvault_cell c;
  /* Filled with a pattern that is not zero, so a field the call leaves unwritten does not pass for
     a 0 or a NULL. */
  memset(&c, 0xAB, sizeof c);
  if (rowvault_get_cell(b, sheet, row, col, &c) != ROWVAULT_OK) {
    CHECK(0, "get_cell(%d, %d, %d): %s", sheet, row, col, rowvault_last_error());
    /* After a failed call the fields may still hold the fill pattern, and the text pointer must
       not be followed. */
    return;
  }
  /* The text must be non-NULL for each kind: a number or an empty cell gives "", not NULL. Testing
     the pointer first keeps strcmp from getting NULL. */
  CHECK(c.kind == kind && c.number == number && c.text != NULL && strcmp(c.text, text) == 0 &&
            c.is_formula == is_formula,
        "cell (%d, %d, %d): kind %d number %g text \"%s\" formula %d; expected %d %g \"%s\" %d", sheet, row, col,
        c.kind, c.number, c.text ? c.text : "(null)", c.is_formula, kind, number, text, is_formula);
}

/* A loaded text is handed from the book's UTF-8 form of it: each read shows
   the cell's text as it now is, and a text stays valid until the next call. */
static void expect_texts_follow_changes(rowvault_book* b) {
  rowvault_cell c;
  OK(rowvault_set_text(b, 2, 4, 1, "first"));
  expect_cell(b, 2, 4, 1, ROWVAULT_TEXT, 0, "first", 0);
  OK(rowvault_set_text(b, 2, 4, 1, "second \xC3\xA9"));
  expect_cell(b, 2, 4, 1, ROWVAULT_TEXT, 0, "second \xC3\xA9", 0);
  /* A5 now holds the same text as A4, so two cells with equal text and one with another are
     present when A1 and A5 are read. */
  OK(rowvault_set_text(b, 2, 5, 1, "second \xC3\xA9"));
  /* The text of A1 is compared before the next read, since that call may end its life. */
  OK(rowvault_get_cell(b, 2, 1, 1, &c));
  CHECK(strcmp(c.text, "second") == 0, "A1 \"%s\"", c.text);
  OK(rowvault_get_cell(b, 2, 5, 1, &c));
  CHECK(strcmp(c.text, "second \xC3\xA9") == 0, "A5 \"%s\"", c.text);
  /* A number replaces the text completely: the kind changes and the text reads as "". */
  OK(rowvault_set_number(b, 2, 4, 1, 7));
  expect_cell(b, 2, 4, 1, ROWVAULT_NUMBER, 7, "", 0);
}

/* What the first sheet holds, before and after saving. */
static void expect_book(rowvault_book* b) {
  int count = 0, rows = 0, cols = 0;
  const char* s = NULL;
  OK(rowvault_sheet_count(b, &count));
  CHECK(count == 2, "sheet count %d", count);
  OK(rowvault_sheet_name(b, 2, &s));
  CHECK(s && strcmp(s, "Sheet2") == 0, "sheet 2 name \"%s\"", s ? s : "");
  OK(rowvault_sheet_extent(b, 1, &rows, &cols));
  /* F1 was given a text and then emptied, so it does not count: the extent is 5 columns, not 6. */
  CHECK(rows == 3 && cols == 5, "extent %d x %d", rows, cols);
  expect_cell(b, 1, 1, 1, ROWVAULT_NUMBER, 1.5, "", 0);
  /* The literal is split before the "e" because a hex escape takes in all hex digits that follow
     it; unsplit, \x9F would run on into the letter. */
  expect_cell(b, 1, 1, 2, ROWVAULT_TEXT, 0, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80", 0);
  /* The cell was set with 7 and reads back as 1: a nonzero value is stored as plain true. */
  expect_cell(b, 1, 1, 3, ROWVAULT_BOOLEAN, 1, "TRUE", 0);
  expect_cell(b, 1, 1, 4, ROWVAULT_ERROR, 0, "#DIV/0!", 0);
  expect_cell(b, 1, 1, 6, ROWVAULT_EMPTY, 0, "", 0);
  expect_cell(b, 1, 2, 1, ROWVAULT_NUMBER, -2e300, "", 0);
  expect_cell(b, 1, 3, 1, ROWVAULT_NUMBER, 3, "", 0);
  /* A cell beyond the extent but inside the sheet limits is no error; it reads as empty. */
  expect_cell(b, 1, 100, 200, ROWVAULT_EMPTY, 0, "", 0);
  expect_cell(b, 2, 1, 1, ROWVAULT_TEXT, 0, "second", 0);
  OK(rowvault_get_formula(b, 1, 1, 5, &s));
  CHECK(s && strcmp(s, "=SUM(A1:A3)") == 0, "formula \"%s\"", s ? s : "");
  /* Asking a cell without a formula for one succeeds and gives "". */
  OK(rowvault_get_formula(b, 1, 1, 1, &s));
  CHECK(s && strcmp(s, "") == 0, "formula of a number \"%s\"", s ? s : "");
  {
    rowvault_cell c;
    OK(rowvault_get_cell(b, 1, 1, 5, &c));
    CHECK(c.is_formula == 1, "E1 is no formula");
  }
  /* A formula reads as its current result, recomputed after a change. */
  {
    rowvault_cell c;
    /* A1 is 1.5 and A3 is 3, so with A2 at 2 the sum is 6.5. */
    OK(rowvault_set_number(b, 1, 2, 1, 2));
    OK(rowvault_recalc(b));
    OK(rowvault_get_cell(b, 1, 1, 5, &c));
    CHECK(c.kind == ROWVAULT_NUMBER && c.number == 6.5, "E1 computed: kind %d, %g", c.kind, c.number);
    /* No recalc call follows this change, yet the read must already give 1.5 + 2 + 10 = 13.5. */
    OK(rowvault_set_number(b, 1, 3, 1, 10));
    OK(rowvault_get_cell(b, 1, 1, 5, &c));
    CHECK(c.kind == ROWVAULT_NUMBER && c.number == 13.5, "E1 after A3 changed: %g", c.number);
    /* Puts A2 and A3 back, as the book is saved after this check and the same values are expected
       when it is opened again. */
    OK(rowvault_set_number(b, 1, 2, 1, -2e300));
    OK(rowvault_set_number(b, 1, 3, 1, 3));
  }
  {
    const char* formula = NULL;
    /* Starts at a value that is neither of the expected scopes, 0 and 2, so a scope left unwritten
       is noticed. */
    int scope = -1;
    OK(rowvault_name_count(b, &count));
    CHECK(count == 2, "name count %d", count);
    OK(rowvault_get_name(b, 1, &s, &formula, &scope));
    /* The sheet name may come back with or without quotes. The leading "=" is expected although
       the name was added without one. */
    CHECK(s && formula && strcmp(s, "Total") == 0 && (strcmp(formula, "=Sheet1!$A$1:$A$3") == 0 || strcmp(formula, "='Sheet1'!$A$1:$A$3") == 0) && scope == 0,
          "name 1: \"%s\" \"%s\" %d", s ? s : "", formula ? formula : "", scope);
    /* NULL is accepted for a result the caller does not want. */
    OK(rowvault_get_name(b, 2, &s, NULL, &scope));
    CHECK(s && strcmp(s, "Print_Area") == 0 && scope == 2, "name 2: \"%s\" %d", s ? s : "", scope);
    /* The expected text is the last error itself, so this line tests only the return code; the
       next one requires a message. */
    FAILS(rowvault_get_name(b, 3, &s, &formula, &scope), rowvault_last_error());
    CHECK(rowvault_last_error()[0] != 0, "name 3 fails with a message");
  }
}

int main(int argc, char** argv) {
  char path[4096], missing[4096];
  rowvault_book* b = NULL;
  /* A non-NULL start value that is never followed: the failed open further down has to overwrite
     it with NULL. */
  rowvault_book* again = (rowvault_book*)&failures;
  /* The limit leaves room for the suffixes: the longest one added to a 4096 byte buffer, "/no such
     folder/book.xls", has 24 characters, so 4000 + 24 + 1 = 4025 bytes are enough. */
  if (argc != 2 || strlen(argv[1]) > 4000) {
    fprintf(stderr, "usage: engine_host FOLDER\n");
    return 2;
  }
  sprintf(path, "%s/book.xls", argv[1]);
  sprintf(missing, "%s/no such folder/book.xls", argv[1]);
  /* A workbook left by an earlier run must not stand in for the one saved below. If there is none,
     the failure is ignored. */
  remove(path);

  /* Has to come before the first engine call that can fail; the initial error is "", not NULL. */
  CHECK(strcmp(rowvault_last_error(), "") == 0, "last error before any call");
  CHECK(rowvault_version() != NULL && strchr(rowvault_version(), '.') != NULL, "version");
  OK(rowvault_create(2, &b));
  if (b == NULL) return EXIT_FAILURE;
  OK(rowvault_set_number(b, 1, 1, 1, 1.5));
  OK(rowvault_set_text(b, 1, 1, 2, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80"));
  OK(rowvault_set_boolean(b, 1, 1, 3, 7));
  OK(rowvault_set_error(b, 1, 1, 4, "#DIV/0!"));
  /* Given without "=", but read back with it as "=SUM(A1:A3)". */
  OK(rowvault_set_formula(b, 1, 1, 5, "SUM(A1:A3)"));
  OK(rowvault_set_text(b, 1, 1, 6, "gone"));
  OK(rowvault_set_empty(b, 1, 1, 6));
  OK(rowvault_set_text(b, 1, 2, 1, "replaced"));
  OK(rowvault_set_number(b, 1, 2, 1, -2e300));
  OK(rowvault_set_number(b, 1, 3, 1, 3));
  OK(rowvault_set_text(b, 2, 1, 1, "second"));
  OK(rowvault_add_name(b, "Total", "Sheet1!$A$1:$A$3", 0));
  OK(rowvault_add_name(b, "Print_Area", "=Sheet2!$A$1:$B$2", 2));
  /* The refused name must not be added: the book check still counts two names. */
  FAILS(rowvault_add_name(b, "Bad", "=SUM(", 0), rowvault_last_error());
  CHECK(rowvault_last_error()[0] != 0, "a broken name formula is refused with a message");

  /* Wrong calls: each fails with its message and leaves the cell as it was. */
  FAILS(rowvault_set_number(b, 1, 65537, 1, 1), "Invalid Row (65537): a row is 1 to 65536");
  FAILS(rowvault_set_number(b, 1, 0, 1, 1), "Invalid Row (0): a row is 1 to 65536");
  FAILS(rowvault_set_text(b, 1, 1, 257, "x"), "Invalid Column (257): a column is 1 to 256 (A to IV)");
  /* Both the sheet number and the result pointer are wrong here, and the pointer is what gets
     reported. The same call with a real cell gives the sheet message. */
  FAILS(rowvault_get_cell(b, 3, 1, 1, NULL), "Quire: Logical Error");
  {
    rowvault_cell c;
    FAILS(rowvault_get_cell(b, 3, 1, 1, &c), "Sheet number \"3\" invalid. Must be between 1 and 2");
  }
  FAILS(rowvault_set_error(b, 1, 1, 4, "#BOGUS"), "Invalid cell error code: \"#BOGUS\"");
  /* The offset counts from 0 over the whole text, not within the line: "ok", the line break and
     "then " fill bytes 0 to 7, so the lone \xC3 is byte 8. It starts a two-byte sequence that "("
     cannot continue. */
  FAILS(rowvault_set_text(b, 1, 1, 2, "ok\nthen \xC3("), "The input is not valid utf-8 text: line 2, byte offset 8");
  CHECK(rowvault_set_formula(b, 1, 1, 5, "=SUM(A1:A3") == ROWVAULT_FAILED && rowvault_last_error()[0] != 0,
        "a broken formula is refused with a message");
  FAILS(rowvault_save(b, missing), rowvault_last_error()); /* keeps its own message */
  CHECK(strstr(rowvault_last_error(), "no such folder") != NULL, "save message names the path: %s",
        rowvault_last_error());
  /* argc only lends its address as a valid place for the count, so the NULL book is the one wrong
     argument. */
  FAILS(rowvault_sheet_count(NULL, &argc), "Quire: Logical Error");
  /* Run before saving, this also shows that the refused calls above left the cells and names
     alone. */
  expect_book(b);

  OK(rowvault_save(b, path));
  rowvault_close(b);
  rowvault_close(NULL);

  CHECK(rowvault_open(missing, &again) == ROWVAULT_FAILED && again == NULL && rowvault_last_error()[0] != 0,
        "a missing file is refused and gives no book");
#ifndef _WIN32
  /* What cannot be a workbook is refused by name; a FIFO with no writer does not block. */
  {
    char fifo[4096], empty[4096], expected[9000];
    struct {
      const char* Path;
      const char* Message;
    } cases[4];
    int i, k;
    FILE* f;
    sprintf(fifo, "%s/pipe", argv[1]);
    sprintf(empty, "%s/empty.xls", argv[1]);
    /* mkfifo fails if the name already exists, so a pipe left by an interrupted run is removed
       first. */
    unlink(fifo);
    CHECK(mkfifo(fifo, 0600) == 0, "mkfifo %s", fifo);
    f = fopen(empty, "wb");
    if (f != NULL) fclose(f);
    cases[0].Path = fifo;
    cases[0].Message = "Can't read the file \"%s\": it is a FIFO (named pipe), not a regular file";
    cases[1].Path = argv[1];
    cases[1].Message = "Can't read the file \"%s\": it is a directory, not a file";
    cases[2].Path = "/dev/null";
    cases[2].Message = "Can't read the file \"%s\": it is a device, not a regular file";
    cases[3].Path = empty;
    cases[3].Message = "The file \"%s\" is invalid: it is empty (0 bytes)";
    for (i = 0; i < 4; ++i) {
      /* Each message in the table is a format whose %s takes the path of its own case. */
      sprintf(expected, cases[i].Message, cases[i].Path);
      /* The three ways to open a file must refuse each path with the same message. */
      for (k = 0; k < 3; ++k) {
        again = NULL;
        if (k == 0) FAILS(rowvault_open(cases[i].Path, &again), expected);
        if (k == 1) FAILS(rowvault_open_flags(cases[i].Path, ROWVAULT_OPEN_REPAIR, &again), expected);
        if (k == 2) FAILS(rowvault_open_password(cases[i].Path, "x", &again), expected);
        CHECK(again == NULL, "no book for %s", cases[i].Path);
      }
    }
    unlink(fifo);
  }
#endif
  OK(rowvault_open(path, &b));
  if (b == NULL) return EXIT_FAILURE;
  expect_book(b);

  /* Encrypted: only the password opens it; saved again it stays encrypted. */
  {
    char locked[4096], plain[4096];
    sprintf(locked, "%s/locked.xls", argv[1]);
    sprintf(plain, "%s/plain.xls", argv[1]);
    OK(rowvault_save_encrypt(b, locked, "s\xC3\xA9same"));
    rowvault_close(b);
    /* b still holds the address of the closed book, so the next check shows that a refused open
       sets it to NULL. */
    FAILS(rowvault_open(locked, &b), "File is password protected");
    CHECK(b == NULL, "a refused open gives no book");
    FAILS(rowvault_open_password(locked, "sesame", &b), "The password is wrong");
    OK(rowvault_open_password(locked, "s\xC3\xA9same", &b));
    if (b == NULL) return EXIT_FAILURE;
    expect_book(b);
    OK(rowvault_save(b, locked));
    rowvault_close(b);
    OK(rowvault_open_password(locked, "s\xC3\xA9same", &b));
    if (b == NULL) return EXIT_FAILURE;
    OK(rowvault_save_decrypt(b, plain));
    rowvault_close(b);
    /* A NULL password is accepted for a workbook that is not encrypted. The content check that
       follows also covers the encrypted file saved again above, since this copy was made from it. */
    OK(rowvault_open_password(plain, NULL, &b));
    if (b == NULL) return EXIT_FAILURE;
    expect_book(b);
  }
  expect_texts_follow_changes(b);
  rowvault_close(b);

  if (failures == 0) printf("OK\n");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
