// What the commands of the rowvault tool share: the command table, argument and
// name escaping, standard output, and output files that vanish on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/UQurEncodings.h"
#include "util/UQurStreams.h"

namespace rowvault::cli {

// Wrong arguments: main prints the message and the command's usage, exit status 2.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One subcommand. A new command is a .cpp file in cli/ holding a
// `const TRegisterCommand` object; main finds it through Commands().
struct TCommand {
  std::string Name;     // "restream"
  std::string Args;     // "IN OUT", for the usage line
  std::string Summary;  // one line for the command list
  std::string Help;     // the paragraphs of `rowvault NAME --help`
  size_t MinArgs = 0;
  size_t MaxArgs = 0;
  // Receives the arguments after the command name (UTF-8, as given); returns
  // the exit status. Engine failures are thrown and reported by main.
  std::function<int(const std::vector<std::string>& Args)> Run;
};

struct TRegisterCommand {
  explicit TRegisterCommand(TCommand aCommand);
};

// Every registered command, sorted by name.
const std::vector<TCommand>& Commands();
const TCommand* FindCommand(std::string_view Name);

// A stream or storage name for one line of output: printable characters as
// UTF-8; control characters and the backslash as \xNN; code units that are no
// character (lone surrogates, U+FFFE, U+FFFF) as \uNNNN.
std::string EscapeName(std::u16string_view Name);
// The reverse: \xNN and \uNNNN (hex digits in either case) become the code unit;
// every other character, a backslash included, stands for itself.
std::u16string UnescapeName(std::string_view Text);

// Removes every "--Name VALUE" and "--Name=VALUE" from Args and returns the last
// value; EUsage when the value is missing.
std::optional<std::string> TakeOption(std::vector<std::string>& Args, const std::string& Name);
// Value as a whole number from Min to Max; EUsage with Message otherwise.
int32_t WholeNumberArg(const std::string& Value, int32_t Min, int32_t Max, const std::string& Message);

// A file name argument as the engine takes it.
std::u16string FileNameArg(const std::string& Arg);

// The value of --sep: ",", ";", "|" or "tab" (also a literal tab).
char16_t SeparatorOption(const std::string& Value);
// The value of --encoding: utf-8, utf-16, windows-1252, ascii (TTextEncoding's names).
TTextEncoding EncodingOption(const std::string& Value);

// Standard input (binary) as a stream that can only be read, front to back.
class TStdinStream : public TStream {
public:
  TStdinStream();
  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Seek(int64_t Pos) override;
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FPos; }

private:
  int64_t FPos = 0;
};

// Writes to standard output (binary) or fails with the file's write message.
void WriteStdout(const void* Data, size_t Count);
void WriteStdout(std::string_view Text);
// Flushes standard output; a failure to write anything so far is raised here.
void FlushStdout();

// An output file that exists only if the command succeeds: created (or
// truncated) on construction, deleted again on destruction unless Commit()
// has closed it successfully. Devices, pipes and symbolic links are written
// to but never deleted.
class TOutputFile {
public:
  explicit TOutputFile(const std::u16string& aFileName);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  TFileStream& Stream() { return *FStream; }
  void Commit();

private:
  std::u16string FFileName;
  bool FDeleteOnFailure;
  std::unique_ptr<TFileStream> FStream;
  bool FCommitted = false;
};

// Fails with the file's write message when Out names the file In (the output
// would overwrite its own source while it is being read).
void CheckNotSameFile(const std::u16string& In, const std::u16string& Out);

}  // namespace rowvault::cli

namespace rowvault::cli {

// --- Ending without taking the model apart ------------------------------------------

// Whether this build frees what a finished command leaves (the sanitizer builds,
// whose leak check then proves the model frees everything).
bool FreesAtExit();

// Hands over what a command no longer needs once its output is complete and in
// place; the process ends without taking it apart (freeing a model of millions
// of records piece by piece is a good part of a command's time). Freed here and
// now when FreesAtExit.
template <class T>
void LeaveToExit(std::unique_ptr<T> Object) {
  if (FreesAtExit()) Object.reset();
  else (void)Object.release();  // the process's end gives the memory back
}

// Flushes standard output and error and ends the process with Status, without
// static destructors or exit handlers; returns (to end as usual) when FreesAtExit.
void EndProcess(int Status);

}  // namespace rowvault::cli
