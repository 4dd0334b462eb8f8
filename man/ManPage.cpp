// Writes the rowvault(1) manual page from the command table, so that the page
// describes every registered command with the text of its --help.
// Usage: rowvault_manpage OUT.1
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "cli/CliCommon.h"

namespace {

// A line of text for troff: backslashes escaped, and a line that starts with a
// control character or a space kept from being read as a request or a break.
std::string Roff(std::string_view Line) {
  std::string s;
  for (char c : Line) {
    if (c == '\\') s += "\\e";
    else if (c == '-') s += "\\-";
    else s.push_back(c);
  }
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s.insert(0, "\\&");
  return s;
}

// A command's help: blank lines separate paragraphs; indented lines (option
// tables, examples) are set as they stand, without filling.
std::string HelpBody(const std::string& Help) {
  std::string out;
  bool verbatim = false;
  size_t pos = 0;
  while (pos < Help.size()) {
    size_t end = Help.find('\n', pos);
    if (end == std::string::npos) end = Help.size();
    std::string_view line(Help.data() + pos, end - pos);
    pos = end + 1;
    const bool blank = line.find_first_not_of(' ') == std::string_view::npos;
    const bool indented = !blank && line[0] == ' ';
    if (indented != verbatim) {
      out += indented ? ".nf\n" : ".fi\n";
      verbatim = indented;
    }
    if (blank) out += ".IP\n";
    else out += Roff(line) + "\n";
  }
  if (verbatim) out += ".fi\n";
  return out;
}

std::string Page() {
  std::string s =
      ".TH ROWVAULT 1 \"\" \"Rowvault " ROWVAULT_VERSION "\" \"User Commands\"\n"
      ".SH NAME\n"
      "rowvault \\- read and write Excel 97\\-2003 workbooks (.xls)\n"
      ".SH SYNOPSIS\n"
      ".B rowvault\n"
      ".I COMMAND\n"
      "[\\fIARGS\\fR...]\n"
      ".br\n"
      ".B rowvault\n"
      ".I COMMAND\n"
      ".B \\-\\-help\n"
      ".br\n"
      ".B rowvault \\-\\-version\n"
      ".SH DESCRIPTION\n"
      "Reads and writes Excel 97\\-2003 workbooks (.xls: BIFF8 records in an OLE2\n"
      "compound document) and the compound documents that hold them.\n"
      "Output files are replaced only by complete ones: a command that fails leaves\n"
      "its output file as it was.\n"
      "Listings meant for scripts are tab\\-separated, one item per line.\n"
      ".PP\n"
      "\\fB\\-\\fR is standard input or output wherever a file is read or written as a\n"
      "stream; a workbook from standard input is read whole first. A workbook must\n"
      "be a regular file: a directory, FIFO, device or empty file is refused by\n"
      "name, and a file that is plainly something else (HTML, XML, text, zip) says\n"
      "what it is. Failures are written as \\fBrowvault: FILE: reason\\fR, with the\n"
      "line of a text input or script, sheets counted from 1 and cells as A1.\n"
      ".SH COMMANDS\n";
  for (const rowvault::cli::TCommand& c : rowvault::cli::Commands()) {
    s += ".TP\n.B rowvault " + Roff(c.Name) + (c.Args.empty() ? "" : " " + Roff(c.Args)) + "\n";
    s += Roff(c.Summary) + ".\n.IP\n" + HelpBody(c.Help);
  }
  s +=
      ".SH EXIT STATUS\n"
      ".TP\n.B 0\nsuccess\n"
      ".TP\n.B 1\nthe command failed; the reason (the engine's message, after the file it is about) is written to standard error\n"
      ".TP\n.B 2\nwrong arguments; the usage is written to standard error\n"
      ".SH SEE ALSO\n"
      "The C header\n.I rowvault.h\n"
      "for programs that export rows, and\n.I rowvault/engine.h\n"
      "for programs that open, edit and save workbooks.\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rowvault_manpage OUT.1\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << Page();
  out.close();
  if (!out) {
    std::fprintf(stderr, "rowvault_manpage: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
