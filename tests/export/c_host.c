/* A host written in plain C: the header compiles as C11, the four names link,
   and a failure is read from lastError. Argument: a path for the workbook. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rowvault.h"

static int failures = 0;

/* The loop ends at the terminator of a or at the first difference, so the last comparison holds
   only when both texts end together: "ab" against "abc" compares 0 with 'c'. */
static int same_text(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

static void print_text(const char16_t* t) {
  for (; *t != 0; ++t) putchar(*t < 0x80 ? (int)*t : '?');
}

static void expect_error(const char* what, const char16_t* expected) {
  const char16_t* e = lastError();
  if (e == NULL || !same_text(e, expected)) {
    printf("FAIL %s: lastError \"", what);
    if (e != NULL) print_text(e);
    printf("\", expected \"");
    print_text(expected);
    printf("\"\n");
    ++failures;
  }
}

static int file_exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  fclose(f);
  return 1;
}

int main(int argc, char** argv) {
  char16_t path[1024];
  char16_t row[2 * 257 + 1];
  size_t i, n;
  if (argc != 2 || strlen(argv[1]) >= sizeof path / sizeof path[0]) {
    fprintf(stderr, "usage: c_host PATH.xls\n");
    return 2;
  }
  n = strlen(argv[1]);
  /* i <= n copies the terminator too, which is why a path of 1024 characters or more is refused
     above. */
  for (i = 0; i <= n; ++i) path[i] = (unsigned char)argv[1][i]; /* ASCII paths only */
  remove(argv[1]);

  expect_error("before any call", u"");
  clearRows();
  addRow(u"a|b");
  addRow(NULL);
  addRow(u"\u0416|\U0001F600");
  exportar(path);
  expect_error("export", u"");
  if (!file_exists(argv[1])) {
    printf("FAIL export: no file at %s\n", argv[1]);
    ++failures;
  }
  /* Without this the file of the first export would make the check after the refused one fail. */
  remove(argv[1]);

  /* 257 empty fields. */
  for (i = 0; i < 256; ++i) row[i] = u'|';
  /* 256 delimiters separate 257 fields; the last has index 256, one past the highest column, 255. */
  row[256] = 0;
  addRow(row);
  exportar(path);
  expect_error("257 fields", u"Invalid Column (256)");
  if (file_exists(argv[1])) {
    printf("FAIL 257 fields: a file was written\n");
    ++failures;
  }

  /* The refused row is still in the buffer and would fail the next export as well. */
  clearRows();
  exportar(path);
  expect_error("after clearRows", u"");
  remove(argv[1]);

  if (failures == 0) printf("OK\n");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
