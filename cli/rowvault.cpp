// rowvault: the command line of the engine. The commands live in the other
// files of this folder and register themselves (cli/CliCommon.h).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliPassword.h"
#include "util/UQurMessages.h"

namespace rowvault::cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The bare word "help" counts too, but Run accepts it only as the first word; after a command it
// may be the name of a file.
bool IsHelp(std::string_view a) { return a == "--help" || a == "-h" || a == "help"; }
bool IsVersion(std::string_view a) { return a == "--version" || a == "-V"; }

// Wrapped before an argument where it would pass 80 columns.
std::string UsageLine(const TCommand& c) {
  // out collects the whole text, while line holds just the current output line, so that the width
  // test measures that line and not everything so far.
  const std::string head = "usage: rowvault " + c.Name;
  std::string out = head, line = head;
  size_t start = 0;
  while (start < c.Args.size()) {
    size_t end = c.Args.find(' ', start);
    if (end == std::string::npos) end = c.Args.size();
    const std::string word = c.Args.substr(start, end - start);
    // The 1 is the space before the word, and a line of exactly 80 columns is still allowed.
    // Continuation lines are indented by the length of the head, so the arguments stay aligned.
    if (line.size() + 1 + word.size() > 80) {
      out += "\n" + std::string(head.size(), ' ');
      line = std::string(head.size(), ' ');
    }
    out += " " + word;
    line += " " + word;
    // Steps over the space. After the last word this is past the end of the text, which ends the
    // loop.
    start = end + 1;
  }
  return out + "\n";
}

std::string GeneralHelp() {
  std::string s =
      "usage: rowvault COMMAND [ARGS...]\n"
      "       rowvault COMMAND --help\n"
      "       rowvault --version\n"
      "\n"
      "Reads and writes Excel 97-2003 workbooks (.xls) and the compound documents\n"
      "that hold them.\n"
      "\n"
      "Commands:\n";
  // The longest name has to be known before the first line is printed, hence two passes. With a
  // longest name of 8 characters, "new" is followed by 7 spaces, which leaves two between the
  // columns.
  size_t width = 0;
  // Names only, so that the list fits 80 columns; each command's --help has
  // its arguments.
  for (const TCommand& c : Commands()) width = std::max(width, c.Name.size());
  for (const TCommand& c : Commands())
    s += "  " + c.Name + std::string(width - c.Name.size() + 2, ' ') + c.Summary + "\n";
  s +=
      "\n"
      "Option of every command that opens a workbook:\n"
      "  --repair  open a damaged workbook with what can be read of it; each piece\n"
      "            dropped is reported on standard error\n";
  s +=
      "\n"
      "Exit status: 0 on success, 1 when the command fails (the reason is written\n"
      "to standard error), 2 for wrong arguments.\n";
  return s;
}

void PrintTo(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// Deals with the words in a fixed order: version and help, the command's name, help among its
// arguments, the password options, --repair, the argument count, and then the command. Each step
// takes its own words out of rest or returns, so the command gets only what is left.
int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // With no words at all the help is an error message, on standard error with status 2. Help
    // that was asked for goes to standard output with status 0.
    PrintTo(stderr, GeneralHelp());
    return kExitUsage;
  }
  if (IsVersion(args[0])) {
    PrintTo(stdout, "rowvault " ROWVAULT_VERSION "\n");
    return 0;
  }
  if (IsHelp(args[0])) {
    // A name that is not a command falls through to the general help, still with status 0.
    if (args.size() >= 2 && FindCommand(args[1]) != nullptr) {
      const TCommand& c = *FindCommand(args[1]);
      PrintTo(stdout, UsageLine(c) + "\n" + c.Help + PasswordHelpFor(c.Name));
    } else {
      PrintTo(stdout, GeneralHelp());
    }
    return 0;
  }
  const TCommand* command = FindCommand(args[0]);
  if (command == nullptr) {
    PrintTo(stderr, "rowvault: unknown command \"" + args[0] + "\"\n\n" + GeneralHelp());
    return kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Searched before options are taken and arguments counted, so "rowvault cat --help" works
  // although cat needs two arguments.
  for (const std::string& a : rest) {
    if (IsHelp(a) && a != "help") {
      PrintTo(stdout, UsageLine(*command) + "\n" + command->Help + PasswordHelpFor(command->Name));
      return 0;
    }
  }
  // The password options, for every command that opens a workbook.
  try {
    // Must run before the count below, which would otherwise include the password options.
    TakePasswordOptions(command->Name, rest);
  } catch (const EUsage& e) {
    PrintTo(stderr, "rowvault " + command->Name + ": " + e.what() + "\n" + UsageLine(*command));
    return kExitUsage;
  } catch (const std::exception& e) {
    PrintTo(stderr, std::string(e.what()) + "\n");
    return kExitFailure;
  }
  // --repair: every workbook the command opens may be a damaged one; what is
  // dropped of it is reported on standard error.
  if (std::erase(rest, std::string("--repair")) > 0) {
    // The erase has removed every --repair, so repeating it changes nothing and it is not counted
    // as an argument. These settings belong to the class, not to one object, so they are made
    // before the command builds its file object.
    TXLSFile::SetRepairDefault(true);
    TXLSFile::SetRepairSink([](const std::u16string& FileName, const std::u16string& Line) {
      PrintTo(stderr, "rowvault: " + (FileName.empty() ? std::string("-") : Utf16ToUtf8(FileName)) + ": " + Utf16ToUtf8(Line) + "\n");
    });
  }
  // Commands index their arguments relying on this check. An option that a command takes itself,
  // such as --sheets, is still counted here.
  if (rest.size() < command->MinArgs || rest.size() > command->MaxArgs) {
    PrintTo(stderr, "rowvault " + command->Name + ": wrong number of arguments\n" + UsageLine(*command));
    return kExitUsage;
  }
  // The general handler stands last, as it would otherwise also catch bad_alloc. Only a usage
  // error returns from its handler; the others print their reason and fall through to the failure
  // status.
  try {
    return command->Run(rest);
  } catch (const EUsage& e) {
    PrintTo(stderr, "rowvault " + command->Name + ": " + e.what() + "\n" + UsageLine(*command));
    return kExitUsage;
  } catch (const EFileFailure& e) {
    PrintTo(stderr, std::string("rowvault: ") + e.what() + "\n");
  } catch (const std::bad_alloc&) {
    PrintTo(stderr, "Out of memory\n");
  } catch (const std::exception& e) {
    PrintTo(stderr, std::string(e.what()) + "\n");
  }
  return kExitFailure;
}

}  // namespace
}  // namespace rowvault::cli

int main(int argc, char** argv) {
  const int status = rowvault::cli::Run(argc, argv);
  // Called once Run has returned, so the objects local to Run are already destroyed.
  rowvault::cli::EndProcess(status);
  return status;
}
