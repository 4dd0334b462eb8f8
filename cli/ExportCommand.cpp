// rowvault export: lines of text to a workbook through the export library's row
// buffer, one line one row, as a host would call addRow and exportar.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliProgress.h"
#include "export/URowvault.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

namespace rowvault::cli {
namespace {

// Where a line stands against the format's limits, byte by byte as it
// arrives, so that a line too long is refused before it is held whole: fields
// split as the row buffer splits them (a quoted field runs to its closing
// quote, "" is one quote, text right after a closing quote is a field of its
// own), each at most MaxCellText characters (UTF-16 code units), at most
// Max_Columns + 1 fields, and no text in a line past the last row.
class TLineLimits {
public:
  explicit TLineLimits(const std::string& aInput) : FInput(aInput) {}
  // A whole line that cannot pass a limit (no longer than a cell's text, too
  // few "|" and quotes for a field past the last column) is taken at once;
  // only the others, and a line cut by the end of a piece, go byte by byte.
  void Scan(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const size_t end = Bytes.find('\n');
      const std::string_view line = Bytes.substr(0, end);
      if (FMidLine || end == std::string_view::npos || !Harmless(line)) Bytes_(line);
      if (end == std::string_view::npos) {
        FMidLine = true;
        return;
      }
      NewLine();
      Bytes.remove_prefix(end + 1);
    }
  }

private:
  enum class TState { Start, Plain, Quoted, QuoteInQuoted };
  bool Harmless(std::string_view Line) const {
    if (Line.size() > MaxCellText || FLine > uint64_t{Max_Rows} + 1) return false;
    // A field starts at a "|" or right after a closing quote.
    const auto marks = std::count(Line.begin(), Line.end(), '|') + std::count(Line.begin(), Line.end(), '"');
    return marks < Max_Columns;
  }
  void Bytes_(std::string_view Bytes) {
    for (const char ch : Bytes) {
      if (FPendingCR) {
        FPendingCR = false;
        Byte('\r');
      }
      if (ch == '\r') FPendingCR = true;  // not counted when it ends the line
      else Byte(ch);
    }
  }
  static int Units(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) == 0x80) return 0;
    return b >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
  }
  void NewLine() {
    ++FLine;
    FMidLine = false;
    FState = TState::Start;
    FField = 0;
    FLength = 0;
    FPendingCR = false;
  }
  void Byte(char ch) {
    if (FLine > uint64_t{Max_Rows} + 1)
      Refuse(Utf16ToUtf8(FormatMsg(msg::ErrInvalidRow, {static_cast<int64_t>(FLine - 1)})));
    switch (FState) {
      case TState::Start:
        if (ch == '"') {
          FState = TState::Quoted;
          FLength = 0;
        } else if (ch == '|') {
          NextField();
        } else {
          FState = TState::Plain;
          FLength = 0;
          Grow(Units(ch));
        }
        break;
      case TState::Plain:
        if (ch == '|') NextField();
        else Grow(Units(ch));
        break;
      case TState::Quoted:
        if (ch == '"') FState = TState::QuoteInQuoted;
        else Grow(Units(ch));
        break;
      case TState::QuoteInQuoted:
        if (ch == '"') {
          FState = TState::Quoted;
          Grow(1);
        } else if (ch == '|') {
          NextField();
        } else {
          NextField();
          Byte(ch);
        }
        break;
    }
  }
  void NextField() {
    FState = TState::Start;
    FLength = 0;
    if (++FField > Max_Columns)
      Refuse(Utf16ToUtf8(FormatMsg(msg::ErrInvalidCol, {static_cast<int64_t>(FField)})));
  }
  void Grow(int Units) {
    FLength += static_cast<uint32_t>(Units);
    if (FLength > MaxCellText)
      Refuse("field " + std::to_string(FField + 1) + " is longer than 32,767 characters, the most a cell holds");
  }
  [[noreturn]] void Refuse(const std::string& Why) const {
    throw EFileFailure(FInput, "line " + std::to_string(FLine) + ": " + Why);
  }
  static constexpr uint32_t MaxCellText = 32767;
  const std::string& FInput;
  uint64_t FLine = 1;
  TState FState = TState::Start;
  uint32_t FField = 0;   // from 0
  uint32_t FLength = 0;  // of the field being read, in UTF-16 code units
  bool FPendingCR = false;
  bool FMidLine = false;  // the line being read began in an earlier piece
};

// The row buffer ends a row at a "~" outside a quoted field: every field of
// Line that holds one outside quotes is written quoted, with its value as the
// buffer reads it (a quoted field's text, "" as one quote, then whatever
// follows its closing quote).
void QuoteFieldsHoldingTilde(std::string_view Line, std::string& Out) {
  Out.clear();
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    std::string value;
    bool bare = false;  // a "~" outside quotes
    if (i < Line.size() && Line[i] == '"') {
      ++i;
      for (; i < Line.size(); ++i) {
        if (Line[i] != '"') {
          value += Line[i];
        } else if (i + 1 < Line.size() && Line[i + 1] == '"') {
          value += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    }
    for (; i < Line.size() && Line[i] != '|'; ++i) {
      bare = bare || Line[i] == '~';
      value += Line[i];
    }
    const std::string_view raw = Line.substr(start, i - start);
    if (!bare && !(raw.size() > 0 && raw[0] == '"' && raw.find('~') != std::string_view::npos &&
                   raw.find('"', 1) == std::string_view::npos)) {
      Out += raw;
    } else {
      Out += '"';
      for (const char ch : value) {
        if (ch == '"') Out += '"';
        Out += ch;
      }
      Out += '"';
    }
    if (i >= Line.size()) return;
    Out += '|';
    ++i;
  }
}

// Every line (LF or CR LF removed) becomes one row; a last line without a line
// break too. A UTF-8 byte order mark at the start is not part of the text. The
// input is read in pieces: only a line cut by a piece's end is copied. A line
// that is not well-formed UTF-8 fails, naming its number and the offset in the
// input of its first bad byte. A "~" is data: the line goes to the row buffer
// quoted as one row, so that the buffer's row terminator cannot cut it.
class TLineReader {
public:
  explicit TLineReader(std::string aInput) : FInput(std::move(aInput)), FLimits(FInput) {}
  // Bytes that arrived; complete lines become rows at once.
  void Feed(std::string_view Bytes) {
    if (FFirst) {
      FPending.append(Bytes);
      if (FPending.size() < 3 && std::string_view("\xEF\xBB\xBF").substr(0, FPending.size()) == FPending) return;
      FFirst = false;
      std::string head;
      head.swap(FPending);
      std::string_view h(head);
      if (h.substr(0, 3) == "\xEF\xBB\xBF") {
        h.remove_prefix(3);
        FLineStart = 3;
      }
      Feed(h);
      return;
    }
    FLimits.Scan(Bytes);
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
    if (!FPending.empty()) Add(FPending);
    FPending.clear();
  }

private:
  void AddLine(std::string_view Line) {
    const size_t size = Line.size() + 1;
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Add(Line);
    FLineStart += size;
    ++FLine;
  }
  void Add(std::string_view Line) {
    // Past the last row only empty lines can come (TLineLimits): they make no cells.
    if (FLine > uint64_t{Max_Rows} + 1) return;
    const std::string_view original = Line;
    if (Line.find('~') != std::string_view::npos) {
      QuoteFieldsHoldingTilde(Line, FQuoted);
      Line = FQuoted;
    }
    if (rowbuffer::AddRowIfWellFormedUtf8(Line)) return;
    bool truncated;
    const size_t valid = Utf8ValidLength(original, truncated);
    RaiseMsg(msg::ErrInvalidText, {std::u16string(u"utf-8"), static_cast<int64_t>(FLine),
                                   static_cast<int64_t>(FLineStart + valid)});
  }
  std::string FInput;
  std::string FPending;
  std::string FQuoted;
  bool FFirst = true;
  uint64_t FLine = 1;       // the number of the line being read
  uint64_t FLineStart = 0;  // its offset in the input
  TLineLimits FLimits;
};

// Total: the input's size, 0 when not known.
void ReadLines(TStream& In, TLineReader& Lines, TProgressLine& Progress, uint64_t Total) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const int64_t n = In.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) break;
    Lines.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    Progress.Update(static_cast<uint64_t>(In.Position()), Total, "bytes");
  }
}

// Text in another encoding, decoded (strictly) and handed on as UTF-8.
void ReadEncodedLines(TStream& In, TTextEncoding Encoding, TLineReader& Lines, TProgressLine& Progress,
                      uint64_t Total) {
  TTextReader reader(In, Encoding, Encoding == TTextEncoding::teUtf16LE || Encoding == TTextEncoding::teUtf16BE, true);
  std::string utf8;
  for (std::u16string_view block; !(block = reader.Buffered()).empty();) {
    utf8.clear();
    EncodeText(block, TTextEncoding::teUtf8, utf8);
    reader.Skip(block.size());
    Lines.Feed(utf8);
    Progress.Update(static_cast<uint64_t>(In.Position()), Total, "bytes");
  }
}

int RunExport(const std::vector<std::string>& Args) {
  std::string out;
  bool haveOut = false;
  TTextEncoding encoding = TTextEncoding::teUtf8;
  std::vector<std::string> files;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    if (a == "--encoding") {
      if (i + 1 >= Args.size()) throw EUsage(a + " needs a name");
      encoding = EncodingOption(Args[++i]);
    } else if (a.rfind("--encoding=", 0) == 0) {
      encoding = EncodingOption(a.substr(11));
    } else if (a == "-o" || a == "--output") {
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

  if (out != "-") CheckOutputFolder(out);

  rowbuffer::ClearRows();
  auto in = std::make_unique<TTextInput>(files.empty() ? std::string("-") : files[0]);
  const uint64_t total = in->Total();
  // The rows take about as many bytes as the file.
  if (total > 0) rowbuffer::Reserve(static_cast<size_t>(total) + 1);
  TLineReader lines(in->Name());
  TProgressLine progress("export: reading");
  if (encoding == TTextEncoding::teUtf8) ReadLines(*in, lines, progress, total);
  else ReadEncodedLines(*in, encoding, lines, progress, total);
  lines.Finish();
  progress.Step("writing " + out);
  TExportedBook book;
  if (out == "-") SaveToStdout([&](const std::u16string& Path) { book = rowbuffer::ExportarKeepingBook(Path); });
  else book = rowbuffer::ExportarKeepingBook(FileNameArg(out));
  progress.Finish();
  // OUT is complete and in place, and nothing is left to do: the process ends
  // here, and the system takes back the workbook's memory at once, where
  // freeing a large one record by record would take a tenth of the run.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

const TRegisterCommand exportCommand{TCommand{
    "export", "[--encoding NAME] -o OUT [FILE]", "write lines of text as the rows of a workbook",
    "Reads FILE (standard input when FILE is missing or \"-\") as UTF-8 text and\n"
    "writes it to OUT (standard output for -o -) as a one-sheet workbook, through\n"
    "the export library: each line, its line break (LF or CR LF) removed, is one\n"
    "row. Fields are separated by \"|\"; a field that begins with a double quote\n"
    "runs to the closing quote (\"\" stands for one quote), so it may hold \"|\". A\n"
    "\"~\" is text like any other. Every field becomes a text cell, empty fields\n"
    "none. A workbook holds at most 65,536 rows, 256 fields per row and 32,767\n"
    "characters per field; a line past these limits is refused as soon as it is\n"
    "read, naming its number.\n"
    "--encoding reads FILE as utf-8 (the default), utf-16 (the byte order mark\n"
    "chooses the byte order; little-endian without one), windows-1252 or ascii.\n"
    "Input that is not valid in its encoding is refused, naming the line and the\n"
    "byte offset of the first bad sequence.\n"
    "OUT is replaced if it exists; if anything fails, OUT is left as it was.\n"
    "When standard error is a terminal, long work shows its progress there.\n"
    "\n"
    "Examples: rowvault export -o rows.xls rows.txt\n"
    "          printf 'Name|Total\\na|42\\n' | rowvault export -o - > rows.xls\n",
    2, 5, RunExport}};

}  // namespace
}  // namespace rowvault::cli
