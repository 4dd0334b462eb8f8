/* A host of rowvault/engine.h's cell formats and dates in plain C: styles go
   on a range and read back in the same words, shown texts and dates come back
   and wrong calls fail with the engine's message and
   change nothing. */
#include <stdio.h>
#include <string.h>

#include "rowvault/engine.h"

/* Failed checks only add to this count and the run goes on, so one run reports every problem; main
   turns a nonzero count into exit code 1. */
static int failures = 0;

/* The do/while wrapper makes the macro one statement, so it can stand before an else. The printed
   line is where CHECK is expanded: inside a helper it is the helper's line, which is why the
   helpers also print row and column. */
#define CHECK(cond, ...)                  \
  do {                                    \
    if (!(cond)) {                        \
      printf("FAIL line %d: ", __LINE__); \
      printf(__VA_ARGS__);                \
      printf("\n");                       \
      ++failures;                         \
    }                                     \
  } while (0)

/* The last error is read only on the failing branch, after the call has run. */
#define OK(call) CHECK((call) == ROWVAULT_OK, "%s: %s", #call, rowvault_last_error())

/* The call runs once and its result is kept in rc_, since the condition and the message both need
   it. The return code and the exact message text must both match. */
#define FAILS(call, message)                                                     \
  do {                                                                           \
    int rc_ = (call);                                                            \
    CHECK(rc_ == ROWVAULT_FAILED && strcmp(rowvault_last_error(), message) == 0, \
          "%s: returned %d, last error \"%s\", expected \"%s\"", #call, rc_,     \
          rowvault_last_error(), message);                                       \
  } while (0)

/* Reads from sheet 1. The wanted text is in the engine's own order and words, which need not be
   those the style was set with. */
static void expect_style(rowvault_book* b, int row, int col, const char* want) {
  char buf[256];
  OK(rowvault_get_style(b, 1, row, col, buf, (int)sizeof buf));
  CHECK(strcmp(buf, want) == 0, "style of (%d, %d): \"%s\", expected \"%s\"", row, col, buf, want);
}

static void expect_text(rowvault_book* b, int row, int col, const char* want) {
  char buf[256];
  OK(rowvault_get_text(b, 1, row, col, buf, (int)sizeof buf));
  CHECK(strcmp(buf, want) == 0, "text of (%d, %d): \"%s\", expected \"%s\"", row, col, buf, want);
}

/* The 1904 date system is read back by xlrd and POI in the oracle tests. */
static void dates(const char* dir) {
  rowvault_book* b = NULL;
  OK(rowvault_create(1, &b));
  OK(rowvault_set_date(b, 1, 1, 1, 2024, 3, 15, 0, 0, 0, NULL));
  OK(rowvault_set_date(b, 1, 2, 1, 2024, 3, 15, 13, 45, 30, ""));
  /* Year, month and day all zero make a time of day without a date. */
  OK(rowvault_set_date(b, 1, 3, 1, 0, 0, 0, 6, 30, 0, NULL));
  OK(rowvault_set_date(b, 1, 4, 1, 2024, 3, 15, 0, 0, 0, "dd/mm/yyyy"));
  expect_text(b, 1, 1, "2024-03-15");
  expect_text(b, 2, 1, "2024-03-15 13:45:30");
  expect_text(b, 3, 1, "06:30:00");
  expect_text(b, 4, 1, "15/03/2024");
  /* Starting at -1 means that a part the call leaves unwritten fails the check. */
  int kind = -1, y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1;
  OK(rowvault_get_date(b, 1, 2, 1, &kind, &y, &mo, &d, &h, &mi, &s));
  CHECK(kind == ROWVAULT_DATE_TIME && y == 2024 && mo == 3 && d == 15 && h == 13 && mi == 45 && s == 30,
        "date 2: %d %d-%d-%d %d:%d:%d", kind, y, mo, d, h, mi, s);
  /* y still holds 2024 from the read above, so y == 0 proves that a time writes its year too. */
  OK(rowvault_get_date(b, 1, 3, 1, &kind, &y, &mo, &d, &h, &mi, &s));
  CHECK(kind == ROWVAULT_TIME && y == 0 && h == 6 && mi == 30, "time: %d %d %d:%d", kind, y, h, mi);
  /* 45366 is 2024-03-15 in the 1900 date system; without a date format on the cell it still reads
     as a plain number. */
  OK(rowvault_set_number(b, 1, 5, 1, 45366));
  OK(rowvault_get_date(b, 1, 5, 1, &kind, NULL, NULL, NULL, NULL, NULL, NULL));
  CHECK(kind == ROWVAULT_NO_DATE, "a plain number is no date: %d", kind);
  FAILS(rowvault_set_date(b, 1, 6, 1, 2023, 2, 29, 0, 0, 0, NULL), "Invalid date \"2023-02-29 00:00:00\"");
  FAILS(rowvault_set_date(b, 1, 6, 1, 1899, 12, 31, 0, 0, 0, NULL), "Invalid date \"1899-12-31 00:00:00\"");
  /* The cell holds a good date, yet with no place for the kind the call is refused; the other
     parts may be NULL, as the read of row 5 shows. */
  FAILS(rowvault_get_date(b, 1, 1, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "Quire: Logical Error");
  char path[1024];
  snprintf(path, sizeof path, "%s/dates.xls", dir);
  OK(rowvault_save(b, path));
  rowvault_close(b);
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : ".";
  rowvault_book* b = NULL;
  OK(rowvault_create(1, &b));
  OK(rowvault_set_text(b, 1, 1, 1, "Total"));
  /* The corners are given bottom right first, (3, 2) to (1, 1), and the range still covers A1:B3. */
  OK(rowvault_set_style(b, 1, 3, 2, 1, 1, "bold fill=#FFFF00 format=0.00% border=thin align=center"));
  expect_style(b, 1, 1, "bold fill=yellow border=thin align=center format=0.00%");
  expect_style(b, 3, 2, "bold fill=yellow border=thin align=center format=0.00%");
  expect_style(b, 4, 4, "");
  /* Only the parts named change: bold goes, italic comes, and fill, border, alignment and format
     stay. */
  OK(rowvault_set_style(b, 1, 1, 1, 1, 1, "italic bold=no"));
  expect_style(b, 1, 1, "italic fill=yellow border=thin align=center format=0.00%");
  OK(rowvault_set_number(b, 1, 2, 1, 0.125));
  expect_text(b, 2, 1, "12.50%");
  expect_text(b, 1, 1, "Total");
  expect_text(b, 9, 9, "");
  /* Clearing the style drops the percent format as well, so the same number shows as 0.125. */
  OK(rowvault_set_style(b, 1, 2, 1, 2, 1, "style=none"));
  expect_text(b, 2, 1, "0.125");

  /* A buffer too small fails with the size needed and holds "". */
  char small[4] = "xyz";
  /* The style text has 54 characters and its terminator makes 55. */
  FAILS(rowvault_get_style(b, 1, 3, 1, small, (int)sizeof small), "The text needs a buffer of 55 bytes, not 4");
  CHECK(small[0] == 0, "a failed read leaves an empty text");
  FAILS(rowvault_get_text(b, 1, 1, 1, small, 0), "Quire: Logical Error");

  /* Refusals change nothing. */
  FAILS(rowvault_set_style(b, 1, 1, 1, 1, 1, "bold colour=red"), "Invalid cell style \"colour=red\"");
  /* The first row is valid and the last is one past the limit, so nothing in the range may be
     styled. */
  FAILS(rowvault_set_style(b, 1, 1, 1, 65537, 1, "bold"), "Invalid Row (65537): a row is 1 to 65536");
  FAILS(rowvault_set_style(b, 2, 1, 1, 1, 1, "bold"), "Sheet number \"2\" invalid. Must be between 1 and 1");
  /* The offset counts from zero: font=" takes bytes 0 to 5, so the bad byte is at 6. */
  FAILS(rowvault_set_style(b, 1, 1, 1, 1, 1, "font=\"\xff\""), "The input is not valid utf-8 text: line 1, byte offset 6");
  /* Still without bold: the valid word before colour=red was not applied either. */
  expect_style(b, 1, 1, "italic fill=yellow border=thin align=center format=0.00%");
  rowvault_close(b);

  dates(dir);
  printf(failures ? "FAILED: %d\n" : "OK\n", failures);
  return failures ? 1 : 0;
}
