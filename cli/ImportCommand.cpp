// rowvault import: delimited text read into a new one-sheet workbook, each
// field recognised as a number, percentage, amount, boolean, date or text.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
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

// The decoded text of the input as UTF-16LE, checked unit by unit as it
// passes against the format's limits, with the reading rules of delimited
// text: a field at most 32,767 characters, no field past the last column, no
// text past the last row. So a line too long is refused as soon as it is seen,
// naming its line, before anything holds it whole.
class TCheckedText : public TStream {
public:
  TCheckedText(TTextReader& aText, char16_t aSep, std::string aInput)
      : FText(aText), FSep(aSep), FInput(std::move(aInput)) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done + 1 < Count) {
      const std::u16string_view block = FText.Buffered();
      if (block.empty()) break;
      const size_t n = std::min(block.size(), static_cast<size_t>((Count - done) / 2));
      for (size_t i = 0; i < n; ++i) {
        Check(block[i]);
        out[done++] = static_cast<uint8_t>(block[i] & 0xFF);
        out[done++] = static_cast<uint8_t>(block[i] >> 8);
      }
      FText.Skip(n);
    }
    FPos += done;
    return done;
  }
  void Write(const void*, int64_t) override { throw EFileFailure(FInput, "opened for reading only"); }
  void Seek(int64_t) override { throw EFileFailure(FInput, "is read front to back and cannot seek"); }
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FPos; }

private:
  enum class TState { Start, Plain, Quoted, QuoteInQuoted };
  // LF, CR LF and CR each end a line.
  bool LineBreak(char16_t ch) {
    const bool afterCR = FAfterCR;
    FAfterCR = ch == u'\r';
    if (ch == u'\r' || (ch == u'\n' && !afterCR)) {
      ++FLine;
      return true;
    }
    return false;
  }
  void Check(char16_t ch) {
    const bool lineBreak = LineBreak(ch);
    if (FState == TState::QuoteInQuoted) {
      if (ch == u'"') {
        FState = TState::Quoted;
        Grow();
        return;
      }
      FState = TState::Plain;  // the quote closed the field; what follows joins it
    }
    if (FState == TState::Quoted) {
      if (ch == u'"') FState = TState::QuoteInQuoted;
      else Grow();
      return;
    }
    if (ch == FSep) {
      FState = TState::Start;
      FLength = 0;
      ++FCol;  // empty fields store nothing: only a field with text can be past the last column
    } else if (ch == u'\n' || ch == u'\r') {
      FState = TState::Start;
      FLength = 0;
      FCol = 0;
      if (lineBreak) ++FRows;
    } else if (FState == TState::Start && ch == u'"') {
      FState = TState::Quoted;
    } else {
      FState = TState::Plain;
      Grow();
    }
  }
  void CheckRow() const {
    if (FRows > int64_t{Max_Rows}) Refuse(Utf16ToUtf8(FormatMsg(msg::ErrInvalidRow, {FRows})));
    if (FCol > Max_Columns) Refuse(Utf16ToUtf8(FormatMsg(msg::ErrInvalidCol, {int64_t{FCol}})));
  }
  // A character of a field: where it lands must be inside the sheet.
  void Grow() {
    if (FLength == 0) CheckRow();
    if (++FLength > 32767) Refuse("field " + std::to_string(FCol + 1) + " is longer than 32,767 characters, the most a cell holds");
  }
  [[noreturn]] void Refuse(const std::string& Why) const {
    throw EFileFailure(FInput, "line " + std::to_string(FLine) + ": " + Why);
  }

  TTextReader& FText;
  char16_t FSep;
  std::string FInput;
  TState FState = TState::Start;
  bool FAfterCR = false;
  int64_t FLine = 1;
  int64_t FRows = 0;  // the row (from 0) being read: line breaks inside quotes do not count
  int32_t FCol = 0;
  uint32_t FLength = 0;
  int64_t FPos = 0;
};

int RunImport(const std::vector<std::string>& Args) {
  char16_t sep = u',';
  TTextEncoding encoding = TTextEncoding::teUtf8;
  TColumnImportTypes types;
  std::vector<std::string> files;
  for (size_t i = 0; i < Args.size(); ++i) {
    std::string a = Args[i];
    std::string value;
    const size_t eq = a.find('=');
    const bool option = a.rfind("--", 0) == 0 && a.size() > 2;
    if (option && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    } else if (option) {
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

  if (files[1] != "-") CheckOutputFolder(files[1]);
  auto in = std::make_unique<TTextInput>(files[0]);
  // A byte order mark says which Unicode form the text is in; the single-byte
  // encodings take the bytes as they are.
  const bool detectBOM = encoding != TTextEncoding::teAscii && encoding != TTextEncoding::teAnsi;
  TTextReader decoded(*in, encoding, detectBOM, true);
  TCheckedText checked(decoded, sep, in->Name());
  TTextReader reader(checked, TTextEncoding::teUtf16LE, false, true);

  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(1);
  LoadFromTextDelim(reader, file, sep, types, 1, 1);
  in.reset();
  // Written beside OUT and moved over it only when complete.
  if (files[1] == "-") SaveToStdout([&](const std::u16string& Path) { file.SaveAsXls(Path, nullptr); });
  else file.SaveAsXls(FileNameArg(files[1]), nullptr);
  return 0;
}

const TRegisterCommand importCommand{TCommand{
    "import", "[--sep SEP] [--encoding NAME] [--text-columns A,C] [--skip-columns D] IN OUT",
    "read delimited text into a new workbook",
    "Reads IN (standard input when IN is \"-\") as delimited text and writes it\n"
    "to OUT (standard output when OUT is \"-\") as a one-sheet workbook, field J\n"
    "of line I in row I, column J. Fields are separated by --sep: \",\" (the\n"
    "default), \";\", \"|\" or \"tab\". A field that begins with a\n"
    "double quote runs to the closing quote (\"\" stands for one) and may hold\n"
    "separators and line breaks; LF, CR LF and CR end a line. Each field is\n"
    "recognised, in the process locale, as a number, percentage, currency\n"
    "amount, boolean, date or time, else kept as text; the columns of\n"
    "--text-columns are kept as text as they stand, those of --skip-columns are\n"
    "left out. Empty fields make no cell.\n"
    "--encoding is utf-8 (the default), utf-16, windows-1252 or ascii; a UTF-8\n"
    "or UTF-16 byte order mark chooses the form of Unicode for utf-8 and utf-16.\n"
    "Input that is not valid in its encoding is refused, naming the line and\n"
    "byte offset of the first bad sequence. A workbook holds at most 65,536 rows,\n"
    "256 columns and 32,767 characters in a cell; text past these limits is\n"
    "refused as soon as it is read, naming its line. OUT is replaced if it\n"
    "exists; if anything fails, OUT is left as it was.\n"
    "\n"
    "Examples: rowvault import --sep ';' --text-columns A prices.csv prices.xls\n"
    "          rowvault import - out.xls < data.csv\n",
    2, 10, RunImport}};

}  // namespace
}  // namespace rowvault::cli
