/*
 * Rowvault: rows of delimited text to an Excel 97-2003 workbook (.xls).
 *
 * The library keeps one buffer of rows. A host appends rows with addRow, then
 * calls exportar with a file path: the rows become a one-sheet workbook
 * ("Sheet1") saved at exactly that path, replacing a file of that name. Field J
 * of row I (both from 1) becomes a text cell at row I, column J, its characters
 * unchanged; nothing is recognised as a number, date or formula, and an empty
 * field makes no cell. clearRows empties the buffer; exportar does not.
 *
 * Rows and fields
 *   Fields are separated by "|". Every row is stored followed by "~", and the
 *   buffer is split at "~" into rows, so a "~" inside a row text starts a new
 *   row. At both levels an item that begins with a double quote is quoted: it
 *   runs to the next quote that is not doubled ("" stands for one quote), and
 *   "|" or "~" inside it is plain text; text right after the closing quote
 *   starts a new item; a quote without a closing one takes the rest of the
 *   text. A row that begins with a quote is therefore unquoted when the buffer
 *   is split into rows. Spaces and control characters are ordinary
 *   characters. A workbook holds at most 65,536 rows and 256 fields per row.
 *
 * Texts
 *   Every text is UTF-16 in the machine's byte order (little-endian on x86),
 *   zero-terminated, and read up to its first U+0000. A null pointer reads as
 *   an empty text. addRow and exportar copy their argument at once and keep no
 *   pointer to it. Paths are file names of the platform (on POSIX systems they
 *   are converted to UTF-8).
 *
 * Failures
 *   No function returns a result and none lets a failure escape. After
 *   exportar, lastError() is an empty text if the workbook was written, and
 *   the engine's message otherwise, for example "Invalid Row (65536)" (a
 *   non-empty row beyond the 65,536th), "Invalid Column (256)" (a 257th field,
 *   empty or not) or "Can't write to file \"PATH\". Check it is not in use by
 *   another user: REASON" (the file cannot be created or written). A failed
 *   exportar leaves no new file and keeps an existing file at the path as it
 *   was; the buffer is unchanged either way.
 *   If addRow cannot store its row (memory exhausted), the buffer stays as it
 *   was, lastError() reports "Out of memory", and every exportar fails with
 *   that message until clearRows, so that an incomplete buffer is never
 *   written.
 *   The text returned by lastError() is owned by the library and stays valid
 *   and unchanged until the next call of addRow, clearRows or exportar.
 *
 * Threads
 *   The buffer is one per process and is not synchronised: call the functions
 *   from one thread at a time, and never call addRow or clearRows while
 *   exportar runs. For a large buffer exportar runs one more thread of its
 *   own at a time beside the caller's; it has ended when exportar returns.
 *
 * Calling convention and linkage
 *   On Windows (Rowvault.dll, 32-bit): __stdcall, exported under the plain
 *   names addRow, clearRows, exportar and lastError (no decoration).
 *   Elsewhere (librowvault.so): the platform's C calling convention and plain
 *   C names. The header needs C11 (<uchar.h>) or C++11.
 */
#ifndef ROWVAULT_H
#define ROWVAULT_H

#if defined(_WIN32)
#define ROWVAULT_CALL __stdcall
#if defined(ROWVAULT_BUILD_LIBRARY)
#define ROWVAULT_API __declspec(dllexport)
#else
#define ROWVAULT_API __declspec(dllimport)
#endif
#else
#define ROWVAULT_CALL
#if defined(__GNUC__) || defined(__clang__)
#define ROWVAULT_API __attribute__((visibility("default")))
#else
#define ROWVAULT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Appends the text Row, then the row terminator "~", to the buffer. */
ROWVAULT_API void ROWVAULT_CALL addRow(const char16_t* Row);

/* Empties the buffer. */
ROWVAULT_API void ROWVAULT_CALL clearRows(void);

/* Writes the rows of the buffer as a workbook at FileName; see lastError. */
ROWVAULT_API void ROWVAULT_CALL exportar(const char16_t* FileName);

/* The failure of the last exportar (or of an addRow that could not store its
   row), or an empty text after an exportar that succeeded and before the
   first failure. Never null. */
ROWVAULT_API const char16_t* ROWVAULT_CALL lastError(void);

#ifdef __cplusplus
}
#endif

#endif /* ROWVAULT_H */
