// rowvault import: delimited text read into a new one-sheet workbook, each
// field recognised as a number, percentage, amount, boolean, date or text.
#include <memory>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "util/UTextDelim.h"
#include "util/XlsMessages.h"

namespace rowvault::cli {
namespace {

// "A,C,AA": each column named marks its place in Types (from column A on).
void MarkColumns(const std::string& Option, const std::string& List, XLSColumnImportTypes Type,
                 TColumnImportTypes& Types) {
  // With an empty Types, "A,C" is cut into "A" and "C": A grows the list to one entry and C to
  // three, and B between them is filled with xct_general.
  size_t start = 0;
  for (;;) {
    // After the last comma find gives npos, which min turns into the length of List; that value
    // also ends the loop below.
    const size_t end = std::min(List.find(',', start), List.size());
    int32_t col = -1;
    // A failed parse is forced to -1 whatever was left in col, so the increment makes it 0 and the
    // range test refuses it.
    if (!ParseColumnLetters(std::string_view(List).substr(start, end - start), col)) col = -1;
    ++col;  // from 1
    if (col < 1 || col > Max_Columns + 1) {
      throw EUsage(Option + " takes column letters A to IV separated by commas, such as A,C");
    }
    // The list grows but is not cut back: both column options write to it, and an earlier mark
    // further right must survive.
    if (Types.size() < static_cast<size_t>(col)) Types.resize(static_cast<size_t>(col), xct_general);
    // Naming a column twice for the same Type passes; a different Type set by the other option is
    // refused.
    if (Types[static_cast<size_t>(col - 1)] != xct_general && Types[static_cast<size_t>(col - 1)] != Type) {
      throw EUsage("column " + List.substr(start, end - start) + " is both a text column and skipped");
    }
    Types[static_cast<size_t>(col - 1)] = Type;
    if (end == List.size()) break;
    start = end + 1;
  }
}

int RunImport(const std::vector<std::string>& Args) {
  char16_t sep = u',';
  TTextEncoding encoding = TTextEncoding::teUtf8;
  TColumnImportTypes types;
  std::vector<std::string> files;
  for (size_t i = 0; i < Args.size(); ++i) {
    std::string a = Args[i];
    std::string value;
    const size_t eq = a.find('=');
    // A lone "-" or "--" is too short to be an option and counts as a file name, which lets "-"
    // stand for standard input.
    const bool option = a.rfind("--", 0) == 0 && a.size() > 2;
    if (option && eq != std::string::npos) {
      // The cut is at the first "=", so a value may itself hold one.
      value = a.substr(eq + 1);
      a.resize(eq);
    } else if (option) {
      // Each option takes a value, so the next argument is consumed even when it starts with "--".
      if (i + 1 >= Args.size()) throw EUsage(a + " needs a value");
      value = Args[++i];
    }
    if (!option) files.push_back(a);
    else if (a == "--sep") sep = SeparatorOption(value);
    else if (a == "--encoding") encoding = EncodingOption(value);
    else if (a == "--text-columns") MarkColumns(a, value, xct_text, types);
    else if (a == "--skip-columns") MarkColumns(a, value, xct_skip, types);
    else throw EUsage("unknown option " + a);
  }
  if (files.size() != 2) throw EUsage("expected IN and OUT");

  std::unique_ptr<TStream> in;
  if (files[0] == "-") in = std::make_unique<TStdinStream>();
  else in = std::make_unique<TFileStream>(FileNameArg(files[0]), TFileMode::fmOpenRead);
  // A byte order mark says which Unicode form the text is in; the single-byte
  // encodings take the bytes as they are.
  const bool detectBOM = encoding != TTextEncoding::teAscii && encoding != TTextEncoding::teAnsi;
  TTextReader reader(*in, encoding, detectBOM, true);

  TXLSAdapter adapter;
  // The adapter is declared first and so outlives the file object that holds its address.
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(1);
  LoadFromTextDelim(reader, file, sep, types, 1, 1);
  // The text is in the workbook by now, so the input is let go before OUT is replaced. The reader
  // still refers to this stream and must not be used from here on.
  in.reset();
  // Written beside OUT and moved over it only when complete.
  file.SaveAsXls(FileNameArg(files[1]), nullptr);
  return 0;
}

// The limits 2 and 10 count arguments: the two file names alone, or with four options of two words
// each, 2 + 4 * 2 = 10. A further option needs a higher limit.
const TRegisterCommand importCommand{TCommand{
    "import", "[--sep ,|;|tab] [--encoding NAME] [--text-columns A,C] [--skip-columns D] IN OUT",
    "read delimited text into a new workbook",
    "Reads IN (standard input when IN is \"-\") as delimited text and writes it\n"
    "to OUT as a one-sheet workbook, field J of line I in row I, column J.\n"
    "Fields are separated by --sep (default \",\"). A field that begins with a\n"
    "double quote runs to the closing quote (\"\" stands for one) and may hold\n"
    "separators and line breaks; LF, CR LF and CR end a line. Each field is\n"
    "recognised, in the process locale, as a number, percentage, currency\n"
    "amount, boolean, date or time, else kept as text; the columns of\n"
    "--text-columns are kept as text as they stand, those of --skip-columns are\n"
    "left out. Empty fields make no cell.\n"
    "--encoding is utf-8 (the default), utf-16, windows-1252 or ascii; a UTF-8\n"
    "or UTF-16 byte order mark chooses the form of Unicode for utf-8 and utf-16.\n"
    "Input that is not valid in its encoding is refused, naming the line and\n"
    "byte offset of the first bad sequence. A workbook holds at most 65,536 rows\n"
    "and 256 columns. OUT is replaced if it exists; if anything fails, OUT is\n"
    "left as it was.\n",
    2, 10, RunImport}};

}  // namespace
}  // namespace rowvault::cli
