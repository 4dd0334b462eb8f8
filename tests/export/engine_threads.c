/* Different books on different threads at once: each thread creates a book,
   fills it, saves it, opens it again and reads it back, and meets a failure
   of its own, which its last error holds and no other thread's does. A book
   closed on another thread than the one that made it is fine too.
   Argument: a folder for the workbooks. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rowvault/engine.h"

enum { kThreads = 4, kRows = 2000 };

typedef struct {
  const char* folder;
  int index;
  int failures;
  rowvault_book* left; /* closed by the main thread */
} job;

static void* run(void* arg) {
  job* j = (job*)arg;
  char path[4200], text[128], bad[32];
  rowvault_book* b = NULL;
  int r;
  sprintf(path, "%s/thread-%d.xls", j->folder, j->index);
  if (rowvault_create(1, &b) != ROWVAULT_OK) {
    ++j->failures;
    return NULL;
  }
  for (r = 1; r <= kRows; ++r) {
    sprintf(text, "t%d-r%d", j->index, r);
    if (rowvault_set_text(b, 1, r, 1, text) != ROWVAULT_OK ||
        rowvault_set_number(b, 1, r, 2, j->index * 100000.0 + r) != ROWVAULT_OK)
      ++j->failures;
  }
  /* A failure whose message names this thread's text. */
  snprintf(bad, sizeof bad, "#BAD%d", j->index);
  sprintf(text, "Invalid cell error code: \"%s\"", bad);
  if (rowvault_set_error(b, 1, 1, 3, bad) != ROWVAULT_FAILED) ++j->failures;
  if (rowvault_save(b, path) != ROWVAULT_OK) ++j->failures;
  rowvault_close(b);
  if (rowvault_open(path, &b) != ROWVAULT_OK) {
    ++j->failures;
    return NULL;
  }
  for (r = 1; r <= kRows; ++r) {
    rowvault_cell c;
    char want[64];
    sprintf(want, "t%d-r%d", j->index, r);
    if (rowvault_get_cell(b, 1, r, 1, &c) != ROWVAULT_OK || c.kind != ROWVAULT_TEXT || strcmp(c.text, want) != 0)
      ++j->failures;
    if (rowvault_get_cell(b, 1, r, 2, &c) != ROWVAULT_OK || c.number != j->index * 100000.0 + r) ++j->failures;
  }
  if (strcmp(rowvault_last_error(), text) != 0) {
    printf("FAIL thread %d: last error \"%s\", expected \"%s\"\n", j->index, rowvault_last_error(), text);
    ++j->failures;
  }
  j->left = b;
  return NULL;
}

int main(int argc, char** argv) {
  pthread_t threads[kThreads];
  job jobs[kThreads];
  int i, failures = 0;
  if (argc != 2 || strlen(argv[1]) > 4000) {
    fprintf(stderr, "usage: engine_threads FOLDER\n");
    return 2;
  }
  for (i = 0; i < kThreads; ++i) {
    jobs[i].folder = argv[1];
    jobs[i].index = i;
    jobs[i].failures = 0;
    jobs[i].left = NULL;
    if (pthread_create(&threads[i], NULL, run, &jobs[i]) != 0) return EXIT_FAILURE;
  }
  for (i = 0; i < kThreads; ++i) {
    pthread_join(threads[i], NULL);
    rowvault_close(jobs[i].left);
    if (jobs[i].failures != 0) printf("FAIL thread %d: %d problems\n", i, jobs[i].failures);
    failures += jobs[i].failures;
  }
  if (strcmp(rowvault_last_error(), "") != 0) {
    printf("FAIL main thread: last error \"%s\"\n", rowvault_last_error());
    ++failures;
  }
  if (failures == 0) printf("OK\n");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
