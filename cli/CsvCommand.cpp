// rowvault csv: a sheet as delimited text, each cell as its number format shows it.
#include <memory>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliPassword.h"
#include "cli/CliRecalc.h"
#include "cli/CliProgress.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "util/UTextDelim.h"

namespace rowvault::cli {
namespace {

// Standard output as a stream for the text writer.
class TStdoutStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  // FPos counts the bytes handed over, which is why Position and Size give the same number. Output
  // that may be a pipe cannot go back, so Seek does nothing and Read reports the end.
  void Write(const void* Buffer, int64_t Count) override {
    WriteStdout(Buffer, static_cast<size_t>(Count));
    FPos += Count;
  }
  void Seek(int64_t) override {}
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FPos; }

private:
  int64_t FPos = 0;
};

struct TCsvOptions {
  std::string File;
  int32_t Sheet = 0;  // 0: the first sheet, as xlrd and pandas take it
  bool Active = false;
  bool All = false;
  bool Recalc = false;
  char16_t Sep = u',';
  TTextEncoding Encoding = TTextEncoding::teUtf8;
  std::string Out;
};

TCsvOptions ParseOptions(const std::vector<std::string>& Args) {
  TCsvOptions o;
  std::vector<std::string> rest;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    // Reads "--sep=;" from the argument itself and "--sep ;" from the next one. In the second case
    // i moves on, so the loop does not take the value for another argument. An empty value is
    // returned as it is, and the caller judges it.
    auto value = [&](const char* name) -> std::string {
      const std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
      if (i + 1 >= Args.size()) throw EUsage(std::string(name) + " needs a value");
      return Args[++i];
    };
    // The "=" belongs to the test, so that a longer word such as "--sheets" does not pass for
    // "--sheet".
    auto is = [&](const char* name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
    if (is("--sheet")) {
      const std::string v = value("--sheet");
      size_t used = 0;
      long n = 0;
      try {
        n = std::stol(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // used must cover the whole text: "2x" converts to 2 but uses one character of two, and is
      // refused. For an empty text used and the size are both 0, and n, still 0, fails the lower
      // limit.
      if (used != v.size() || n < 1 || n > 65535) throw EUsage("--sheet takes a sheet number from 1");
      o.Sheet = static_cast<int32_t>(n);
    } else if (a == "--all") {
      o.All = true;
    } else if (a == "--active") {
      o.Active = true;
    } else if (a == "--recalc") {
      o.Recalc = true;
    } else if (is("--sep")) {
      const std::string v = value("--sep");
      if (v == ",") o.Sep = u',';
      else if (v == ";") o.Sep = u';';
      else if (v == "tab" || v == "\t") o.Sep = u'\t';
      else if (v == "|") o.Sep = u'|';
      else throw EUsage("--sep takes , ; | or tab");
    } else if (is("--encoding")) {
      const std::string v = value("--encoding");
      if (!EncodingFromName(v, o.Encoding)) throw EUsage("unknown encoding: " + v);
    } else if (a == "-o" || is("--output")) {
      if (a == "-o") {
        if (i + 1 >= Args.size()) throw EUsage("-o needs a file name");
        o.Out = Args[++i];
      } else {
        o.Out = value("--output");
      }
      if (o.Out.empty()) throw EUsage("-o needs a file name");
    } else if (a.size() > 1 && a[0] == '-') {
      throw EUsage("unknown option: " + a);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) throw EUsage("expected one FILE");
  // Sheet is 0 unless --sheet was given, so it can be counted like the two flags.
  if ((o.All ? 1 : 0) + (o.Sheet != 0 ? 1 : 0) + (o.Active ? 1 : 0) > 1)
    throw EUsage("--sheet, --active and --all exclude each other");
  if (o.All && o.Out == "-") throw EUsage("--all needs -o OUT, a file name");
  if (o.All && o.Out.empty()) throw EUsage("--all needs -o OUT");
  o.File = rest[0];
  return o;
}

// OUT with "-N" before its extension: out.csv gives out-1.csv, out-2.csv ...
std::string SheetFileName(const std::string& Out, int32_t Sheet) {
  const size_t slash = Out.find_last_of('/');
  const size_t dot = Out.find_last_of('.');
  // The dot must lie in the last part of the path and not begin it. "a.b/out" therefore gives
  // "a.b/out-1", and "dir/.csv" gives "dir/.csv-1".
  const bool hasExt = dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExt ? Out.substr(0, dot) : Out;
  return stem + "-" + std::to_string(Sheet) + (hasExt ? Out.substr(dot) : std::string());
}

void WriteSheet(TXLSFile& File, const TCsvOptions& o, TStream& Out, TProgressLine& Progress) {
  // The command line writes the mark of the two-byte forms, without which no
  // reader can tell their byte order; UTF-8 goes without.
  if (o.Encoding == TTextEncoding::teUtf16LE || o.Encoding == TTextEncoding::teUtf16BE) {
    const std::string_view bom = ByteOrderMark(o.Encoding);
    Out.Write(bom.data(), static_cast<int64_t>(bom.size()));
  }
  // Left empty when no progress line is shown. Otherwise it refers to Progress, which must live
  // until SaveAsTextDelim returns.
  TTextDelimProgress onRows;
  if (Progress.On())
    onRows = [&Progress](int64_t Done, int64_t Rows) {
      Progress.Update(static_cast<uint64_t>(Done), static_cast<uint64_t>(Rows), "rows");
    };
  SaveAsTextDelim(Out, File, o.Sep, o.Encoding, onRows);
}

// Written beside OUT and moved over it only when complete.
void WriteSheetFile(TXLSFile& File, const TCsvOptions& o, const std::u16string& OutName, TProgressLine& Progress) {
  CheckOutputFolder(Utf16ToUtf8(OutName));
  WriteFileReplacing(OutName, [&](TStream& out) { WriteSheet(File, o, out, Progress); });
}

int RunCsv(const std::vector<std::string>& Args) {
  const TCsvOptions o = ParseOptions(Args);
  // File is given the address of Adapter, so Adapter is declared first: it is built before File
  // and destroyed after it.
  struct TBook {
    TXLSAdapter Adapter;
    TXLSFile File{&Adapter, true};
  };
  // Held by a unique_ptr so that LeaveToExit can take over the ownership at the end.
  auto book = std::make_unique<TBook>();
  TXLSFile& file = book->File;
  file.Connect();
  const std::u16string inName = FileNameArg(o.File);
  // The password and the read-only setting apply to the load, so both must be set before
  // OpenWorkbookArg.
  UsePasswordOptions(file);
  file.SetReadOnlyLoad(true);
  OpenWorkbookArg(file, o.File);
  // Has to come before any sheet is written, or formula cells would show the results stored in the
  // file.
  if (o.Recalc) RecalcAndWarn(file, o.File);
  const int32_t count = file.SheetCount();
  TProgressLine progress("csv");
  // This test needs the sheet count and so waits for the open. Without --sheet the value is 0 and
  // passes.
  if (o.Sheet > count)
    throw EFileFailure(InputDisplayName(o.File),
                       Utf16ToUtf8(FormatMsg(msg::ErrInvalidSheetNo, {int64_t{o.Sheet}, int64_t{1}, int64_t{count}})));
  if (o.All) {
    // Every name is checked before anything is written.
    for (int32_t s = 1; s <= count && o.File != "-"; ++s)
      CheckNotSameFile(inName, FileNameArg(SheetFileName(o.Out, s)));
    for (int32_t s = 1; s <= count; ++s) {
      // WriteSheet is given no sheet number; the sheet to write is chosen by making it the active
      // one.
      file.SetActiveSheet(s);
      WriteSheetFile(file, o, FileNameArg(SheetFileName(o.Out, s)), progress);
    }
    LeaveToExit(std::move(book));
    return 0;
  }
  // With --active the sheet that was active after the open is kept; otherwise a Sheet of 0 becomes
  // sheet 1.
  if (!o.Active) file.SetActiveSheet(o.Sheet != 0 ? o.Sheet : 1);
  if (o.Out.empty() || o.Out == "-") {
    TStdoutStream out;
    WriteSheet(file, o, out, progress);
    FlushStdout();
  } else {
    const std::u16string outName = FileNameArg(o.Out);
    if (o.File != "-") CheckNotSameFile(inName, outName);
    // WriteFileReplacing does the writing, so a failure partway through the sheet leaves an
    // existing OUT as it was.
    WriteSheetFile(file, o, outName, progress);
  }
  LeaveToExit(std::move(book));
  return 0;
}

// The help text states the defaults of TCsvOptions (first sheet, comma, utf-8) and the names
// ParseOptions accepts, so a change there needs one here.
const TRegisterCommand csvCommand{TCommand{
    "csv", "FILE [--sheet N|--active|--all] [--sep SEP] [--encoding NAME] [-o OUT]",
    "write a sheet as delimited text, cells as their formats show them",
    "Writes the first sheet of the .xls workbook FILE (\"-\": standard input), or\n"
    "sheet N (counted from 1), or the sheet the file opens on with --active, as\n"
    "delimited text to standard output (also with -o -), or to OUT with -o: rows\n"
    "1 to the last row and columns A to the last column, each cell as its number\n"
    "format shows it in the process locale (dates, times, percentages, currency,\n"
    "thousands separators), formula cells with their last computed result. A\n"
    "text holding the separator, a double quote or a line break is quoted, its\n"
    "double quotes doubled; every row ends with CR LF.\n"
    "\n"
    "  --sep SEP        the separator: \",\" (default), \";\", \"|\" or \"tab\"\n"
    "  --encoding NAME  utf-8 (default, no byte order mark), utf-16 (little-endian,\n"
    "                   with a byte order mark), windows-1252 or ascii; characters\n"
    "                   the encoding cannot hold are written as \"?\"\n"
    "  --all            every sheet to its own file next to OUT: OUT-1.csv,\n"
    "                   OUT-2.csv ... for -o OUT.csv (a chart sheet gives an\n"
    "                   empty file)\n"
    "  --recalc         computes every formula first: formula cells show the\n"
    "                   computed result (FILE is not changed)\n"
    "\n"
    "An output file is replaced only by a complete one: if anything fails, OUT is\n"
    "left as it was. When standard error is a terminal, long work shows its\n"
    "progress there.\n"
    "\n"
    "Examples: rowvault csv --sheet 2 --sep ';' book.xls -o sheet2.csv\n"
    "          rowvault csv --all book.xls -o out.csv\n",
    1, 12, RunCsv}};

}  // namespace
}  // namespace rowvault::cli
