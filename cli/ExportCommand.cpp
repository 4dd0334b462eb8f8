// rowvault export: lines of text to a workbook through the export library's row
// buffer, one line one row, as a host would call addRow and exportar.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/CliCommon.h"
#include "export/URowvault.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

namespace rowvault::cli {
namespace {

std::string ReadAll(TStream& In) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const int64_t n = In.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::string ReadStdin() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, n);
  if (std::ferror(stdin)) throw Exception(u"Can't read the standard input");
  return bytes;
}

// Every line (LF or CR LF removed) becomes one row; a last line without a line
// break too. A UTF-8 byte order mark at the start is not part of the text.
void AddLines(std::string_view Text) {
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  while (!Text.empty()) {
    size_t end = Text.find('\n');
    std::string_view line = Text.substr(0, end);
    Text.remove_prefix(end == std::string_view::npos ? Text.size() : end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    rowbuffer::AddRow(Utf8ToUtf16(line));
  }
}

int RunExport(const std::vector<std::string>& Args) {
  std::string out;
  bool haveOut = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    if (a == "-o" || a == "--output") {
      if (i + 1 >= Args.size()) throw EUsage(a + " needs a file name");
      out = Args[++i];
      haveOut = true;
    } else if (a.rfind("--output=", 0) == 0) {
      out = a.substr(9);
      haveOut = true;
    } else {
      files.push_back(a);
    }
  }
  if (!haveOut || out.empty()) throw EUsage("expected -o OUT");
  if (files.size() > 1) throw EUsage("expected at most one FILE");

  std::string text;
  if (files.empty() || files[0] == "-") {
    text = ReadStdin();
  } else {
    TFileStream in(FileNameArg(files[0]), TFileMode::fmOpenRead);
    text = ReadAll(in);
  }
  rowbuffer::ClearRows();
  AddLines(text);
  // Assigning an empty string would keep the capacity; the rows are in the buffer now.
  std::string().swap(text);
  rowbuffer::Exportar(FileNameArg(out));
  return 0;
}

const TRegisterCommand exportCommand{TCommand{
    "export", "-o OUT [FILE]", "write lines of text as the rows of a workbook",
    "Reads FILE (standard input when FILE is missing or \"-\") as UTF-8 text and\n"
    "writes it to OUT as a one-sheet workbook, through the export library: each\n"
    "line, its line break (LF or CR LF) removed, is added as one row, then the\n"
    "rows are exported. Fields are separated by \"|\"; a field that begins with a\n"
    "double quote runs to the closing quote (\"\" stands for one quote), so it may\n"
    "hold \"|\". A \"~\" starts a new row. Every field becomes a text cell, empty\n"
    "fields none. A workbook holds at most 65,536 rows and 256 fields per row.\n"
    "OUT is replaced if it exists; if anything fails, OUT is left as it was.\n",
    2, 3, RunExport}};

}  // namespace
}  // namespace rowvault::cli
