/* A 32-bit Windows host of Rowvault.dll: loads the DLL beside it with
   LoadLibraryW, finds the four functions by their plain names and calls them
   as __stdcall, as a host built against nothing but the documented names
   would. Argument: OUT.xls, a path ending in ".xls". Writes
     OUT.xls        the rows below (a failed export to it afterwards must keep it);
     OUT-<name>.xls the same rows under a file name outside ASCII;
     OUT-empty.xls  after clearRows: one empty sheet;
     OUT-large.xls  30,000 rows "r<i>|c<i>|\x0416<i>", enough text that the DLL
                    splits it on a second thread;
   and checks that a failed export leaves no OUT-failed.xls. The cells are
   checked by run.sh with xlrd. Exit status 0 when every check passed.

   host --full OUT.xls: the full sheet (65,536 rows x 256 fields, the table of
   bench/peers/gen_input.py) inside the 32-bit address space; prints the time
   and the peak memory of the process. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include <psapi.h>

typedef void(__stdcall* TAddRow)(const WCHAR* Row);
typedef void(__stdcall* TClearRows)(void);
typedef void(__stdcall* TExportar)(const WCHAR* FileName);
typedef const WCHAR*(__stdcall* TLastError)(void);

static TAddRow pAddRow;
static TClearRows pClearRows;
static TExportar pExportar;
static TLastError pLastError;
static int failures = 0;

static void fail(const char* what) {
  printf("FAIL %s\n", what);
  ++failures;
}

/* A text for the console: ASCII kept, everything else as \uXXXX. */
static void print_text(const WCHAR* t) {
  for (; *t != 0; ++t) {
    if (*t >= 0x20 && *t < 0x7F)
      putchar((int)*t);
    else
      printf("\\u%04X", (unsigned)*t);
  }
}

static void expect_error(const char* what, const WCHAR* expected) {
  const WCHAR* e = pLastError();
  if (e == NULL) {
    printf("FAIL %s: lastError returned null\n", what);
    ++failures;
  } else if (wcscmp(e, expected) != 0) {
    printf("FAIL %s: lastError \"", what);
    print_text(e);
    printf("\", expected \"");
    print_text(expected);
    printf("\"\n");
    ++failures;
  }
}

static int file_exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

static FARPROC find(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (f == NULL) printf("FAIL GetProcAddress(%s): error %lu\n", name, (unsigned long)GetLastError());
  return f;
}

/* OUT.xls with ".xls" replaced by Suffix. */
static int derived_path(const WCHAR* out, const WCHAR* suffix, WCHAR* path, size_t size) {
  size_t n = wcslen(out);
  if (n < 4 || _wcsicmp(out + n - 4, L".xls") != 0 || n - 4 + wcslen(suffix) + 1 > size) return 0;
  wmemcpy(path, out, n - 4);
  wcscpy(path + n - 4, suffix);
  return 1;
}

/* The DLL beside this program, by full path: no other Rowvault.dll on the
   search path can stand in for it. */
static HMODULE load_dll(void) {
  WCHAR dllPath[MAX_PATH];
  HMODULE dll;
  DWORD n = GetModuleFileNameW(NULL, dllPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    fail("GetModuleFileNameW");
    return NULL;
  }
  while (n > 0 && dllPath[n - 1] != L'\\' && dllPath[n - 1] != L'/') --n;
  if (n + wcslen(L"Rowvault.dll") + 1 > MAX_PATH) {
    fail("DLL path too long");
    return NULL;
  }
  wcscpy(dllPath + n, L"Rowvault.dll");
  dll = LoadLibraryW(dllPath);
  if (dll == NULL) {
    printf("FAIL LoadLibraryW(Rowvault.dll): error %lu\n", (unsigned long)GetLastError());
    return NULL;
  }
  /* Through void (*)(void), the type that converts to any function pointer
     without a warning. */
  pAddRow = (TAddRow)(void (*)(void))find(dll, "addRow");
  pClearRows = (TClearRows)(void (*)(void))find(dll, "clearRows");
  pExportar = (TExportar)(void (*)(void))find(dll, "exportar");
  pLastError = (TLastError)(void (*)(void))find(dll, "lastError");
  if (pAddRow == NULL || pClearRows == NULL || pExportar == NULL || pLastError == NULL) return NULL;
  return dll;
}

/* The texts of gen_input.py: cell k (row-major) holds text number
   n = (k * 7919) mod ceil(cells / 3), as "WORD n". */
static const WCHAR* const Words[16] = {
    L"alpha", L"Bravo", L"charlie", L"Delta echo", L"foxtrot", L"Golf", L"hotel-india", L"Juliett",
    L"kilo", L"Lima mike", L"Cr\x00E8me", L"Gr\x00F6\x00DF\x0065",
    L"\x041F\x0440\x0438\x0432\x0435\x0442", L"na\x00EFve", L"OSCAR PAPA", L"quebec"};

static int full_sheet(const WCHAR* out) {
  enum { Rows = 65536, Cols = 256, FieldMax = 24 };
  const unsigned long long distinct = ((unsigned long long)Rows * Cols + 2) / 3;
  static WCHAR row[Cols * FieldMax + 1];
  unsigned long long k = 0;
  PROCESS_MEMORY_COUNTERS mem;
  LARGE_INTEGER freq, t0, t1, t2;
  HMODULE dll = load_dll();
  int r, c;
  if (dll == NULL) return 1;
  DeleteFileW(out);
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  for (r = 0; r < Rows; ++r) {
    WCHAR* p = row;
    for (c = 0; c < Cols; ++c, ++k) {
      unsigned long n = (unsigned long)(k * 7919 % distinct);
      if (c > 0) *p++ = L'|';
      p += swprintf(p, FieldMax, L"%ls %lu", Words[n % 16], n);
    }
    pAddRow(row);
  }
  QueryPerformanceCounter(&t1);
  pExportar(out);
  QueryPerformanceCounter(&t2);
  expect_error("full sheet", L"");
  if (!file_exists(out)) fail("full sheet: no workbook written");
  mem.cb = sizeof mem;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem))
    printf("full sheet: addRow %.2f s, exportar %.2f s, peak working set %.0f MiB\n",
           (double)(t1.QuadPart - t0.QuadPart) / (double)freq.QuadPart,
           (double)(t2.QuadPart - t1.QuadPart) / (double)freq.QuadPart, (double)mem.PeakWorkingSetSize / 1048576.0);
  FreeLibrary(dll);
  return failures != 0;
}

int wmain(int argc, wchar_t** argv) {
  WCHAR other[MAX_PATH], empty[MAX_PATH], failed[MAX_PATH], large[MAX_PATH];
  WCHAR row[64];
  WCHAR wide[257 + 1];
  const WCHAR* out;
  HMODULE dll;
  int i;

  if (argc == 3 && wcscmp(argv[1], L"--full") == 0) return full_sheet(argv[2]);
  if (argc != 2 || !derived_path(argv[1], L"-\x00E9t\x00E9-\x0416\x0451\x043B-\x6F22.xls", other, MAX_PATH) ||
      !derived_path(argv[1], L"-empty.xls", empty, MAX_PATH) ||
      !derived_path(argv[1], L"-failed.xls", failed, MAX_PATH) ||
      !derived_path(argv[1], L"-large.xls", large, MAX_PATH)) {
    fprintf(stderr, "usage: host OUT.xls | host --full OUT.xls\n");
    return 2;
  }
  out = argv[1];
  dll = load_dll();
  if (dll == NULL) return 1;

  DeleteFileW(out);
  DeleteFileW(other);
  DeleteFileW(empty);
  DeleteFileW(failed);
  DeleteFileW(large);

  expect_error("after load", L"");

  /* run.sh expects exactly these cells. */
  pAddRow(L"plain|ASCII text|12|=A1|  padded  ");
  pAddRow(L"Cr\x00E8me br\x00FBl\x00E9\x0065|\x00D1\x0061nd\x00FA|\x00D8re");
  pAddRow(L"\x0416\x0451\x043B\x0442\x044B\x0439|\x041C\x043E\x0441\x043A\x0432\x0430");
  /* U+1F600 and U+1D11E as surrogate pairs; the second field begins with a
     pair right after the separator. */
  pAddRow(L"\xD83D\xDE00 grin|\xD834\xDD1E clef|a\xD834\xDD1E"
          L"b");
  pAddRow(L"x|\"p|q\"|y|\"a \"\"b\"\"\"");
  pAddRow(NULL);
  pAddRow(L"|after an empty row|");
  pAddRow(L"first~second");
  pExportar(out);
  expect_error("export", L"");
  if (!file_exists(out)) fail("export: no workbook written");

  /* The same rows again, to a name outside ASCII. */
  pExportar(other);
  expect_error("export to a non-ASCII file name", L"");
  if (!file_exists(other)) fail("export to a non-ASCII file name: no workbook written");

  /* 257 fields (all empty): nothing is written, an existing file is kept. */
  for (i = 0; i < 256; ++i) wide[i] = L'|';
  wide[256] = 0;
  pAddRow(wide);
  pExportar(failed);
  expect_error("257 fields", L"Invalid Column (256)");
  if (file_exists(failed)) fail("257 fields: a file was written");
  pExportar(out);
  expect_error("257 fields over an existing workbook", L"Invalid Column (256)");
  if (!file_exists(out)) fail("257 fields: the existing workbook was removed");

  pClearRows();
  pExportar(empty);
  expect_error("export after clearRows", L"");
  if (!file_exists(empty)) fail("export after clearRows: no workbook written");

  /* Large exports: the second thread must stop cleanly when a row is out of
     range, and hand over every cell when none is. */
  for (i = 0; i < 65537; ++i) pAddRow(L"row|of|text");
  pExportar(failed);
  expect_error("65,537 rows", L"Invalid Row (65536)");
  if (file_exists(failed)) fail("65,537 rows: a file was written");
  pClearRows();
  for (i = 0; i < 30000; ++i) {
    _snwprintf(row, 64, L"r%d|c%d|\x0416%d", i, i, i);
    row[63] = 0;
    pAddRow(row);
  }
  pExportar(large);
  expect_error("30,000 rows", L"");
  if (!file_exists(large)) fail("30,000 rows: no workbook written");
  pClearRows();

  if (!FreeLibrary(dll)) fail("FreeLibrary");

  if (failures != 0) {
    printf("%d check(s) failed\n", failures);
    return 1;
  }
  printf("host: all checks passed\n");
  return 0;
}
