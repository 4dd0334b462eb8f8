// rowvault export: lines of text to a workbook through the export library's row
// buffer, one line one row, as a host would call addRow and exportar.
#include <algorithm>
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

// Every line (LF or CR LF removed) becomes one row; a last line without a line
// break too. A UTF-8 byte order mark at the start is not part of the text. The
// input is read in pieces: only a line cut by a piece's end is copied.
class TLineReader {
public:
  // Bytes that arrived; complete lines become rows at once.
  void Feed(std::string_view Bytes) {
    if (FFirst) {
      FPending.append(Bytes);
      if (FPending.size() < 3 && std::string_view("\xEF\xBB\xBF").substr(0, FPending.size()) == FPending) return;
      FFirst = false;
      std::string head;
      head.swap(FPending);
      std::string_view h(head);
      if (h.substr(0, 3) == "\xEF\xBB\xBF") h.remove_prefix(3);
      Feed(h);
      return;
    }
    if (!FPending.empty()) {
      const size_t end = Bytes.find('\n');
      if (end == std::string_view::npos) {
        FPending.append(Bytes);
        return;
      }
      FPending.append(Bytes.substr(0, end));
      AddLine(FPending);
      FPending.clear();
      Bytes.remove_prefix(end + 1);
    }
    for (;;) {
      const size_t end = Bytes.find('\n');
      if (end == std::string_view::npos) break;
      AddLine(Bytes.substr(0, end));
      Bytes.remove_prefix(end + 1);
    }
    FPending.append(Bytes);
  }
  // The input ended: a last line without a line break.
  void Finish() {
    if (!FPending.empty()) rowbuffer::AddRowUtf8(FPending);
    FPending.clear();
  }

private:
  static void AddLine(std::string_view Line) {
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    rowbuffer::AddRowUtf8(Line);
  }
  std::string FPending;
  bool FFirst = true;
};

void ReadLines(TStream& In, TLineReader& Lines) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const int64_t n = In.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) break;
    Lines.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

void ReadStdinLines(TLineReader& Lines) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<char> buffer(1 << 16);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0) Lines.Feed(std::string_view(buffer.data(), n));
  if (std::ferror(stdin)) throw Exception(u"Can't read the standard input");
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

  rowbuffer::ClearRows();
  TLineReader lines;
  if (files.empty() || files[0] == "-") {
    ReadStdinLines(lines);
  } else {
    TFileStream in(FileNameArg(files[0]), TFileMode::fmOpenRead);
    // The rows take about as many bytes as the file.
    rowbuffer::Reserve(static_cast<size_t>(std::max<int64_t>(in.Size(), 0)) + 1);
    ReadLines(in, lines);
  }
  lines.Finish();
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
