/* A small C program on the engine's C functions: a new workbook with a header,
   three rows and a formula, saved, then opened again and read back.
   Build: cc totals.c $(pkg-config --cflags --libs rowvault)
   Run:   ./a.out totals.xls */
#include <stdio.h>

#include <rowvault/engine.h>

static int check(int rc) {
  if (rc != ROWVAULT_OK) fprintf(stderr, "rowvault: %s\n", rowvault_last_error());
  return rc == ROWVAULT_OK;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "totals.xls";
  const char* names[] = {"apples", "pears", "plums"};
  const double counts[] = {12, 7.5, 30};
  rowvault_book* book = NULL;
  if (!check(rowvault_create(1, &book))) return 1;
  int ok = check(rowvault_set_text(book, 1, 1, 1, "Fruit")) && check(rowvault_set_text(book, 1, 1, 2, "Count"));
  for (int i = 0; ok && i < 3; ++i)
    ok = check(rowvault_set_text(book, 1, i + 2, 1, names[i])) && check(rowvault_set_number(book, 1, i + 2, 2, counts[i]));
  ok = ok && check(rowvault_set_formula(book, 1, 5, 2, "=SUM(B2:B4)")) && check(rowvault_save(book, path));
  rowvault_close(book);
  if (!ok || !check(rowvault_open(path, &book))) return 1;
  rowvault_cell cell;
  ok = check(rowvault_get_cell(book, 1, 3, 1, &cell));
  if (ok) printf("%s: A3 is \"%s\", Rowvault %s\n", path, cell.text, rowvault_version());
  rowvault_close(book);
  return ok ? 0 : 1;
}
