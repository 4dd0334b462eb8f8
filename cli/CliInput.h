// The inputs of the commands: what a file argument names is checked before
// anything opens it (a FIFO without a writer would block open, a directory
// reads as nothing), "-" stands for standard input, and a failure names the
// file it is about.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adapter/XLSAdapter.h"
#include "util/UQurStreams.h"

namespace rowvault::cli {

// A failure about one file or input, its text naming the file ("FILE: reason"
// or "FILE is ..."); main prints it after "rowvault: ".
class EFileFailure : public std::runtime_error {
public:
  explicit EFileFailure(const std::string& Message) : std::runtime_error(Message) {}
  EFileFailure(const std::string& File, const std::string& Reason) : std::runtime_error(File + ": " + Reason) {}
};

// How an argument is shown in messages: "<standard input>" for "-".
std::string InputDisplayName(const std::string& Arg);

// Runs F; an engine failure (or any other but running out of memory) comes
// back as EFileFailure about File, its text kept whole.
template <class F>
decltype(auto) AboutFile(const std::string& File, F&& Fn) {
  try {
    return Fn();
  } catch (const EFileFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EFileFailure(File, e.what());
  }
}

// What the first bytes of a file show it to be when it is plainly no Excel
// 97-2003 workbook: "an HTML file", "an .xlsx (zip) file", ...; empty when it
// may be one (a compound document) or nothing can be told.
std::string ForeignFormat(std::string_view Head);

// Fails with EFileFailure unless Arg names a regular file; with ForWorkbook a
// 0-byte file fails too. Nothing is opened.
void CheckRegularFile(const std::string& Arg, bool ForWorkbook);

// A compound document argument as a stream: standard input for "-" (read
// whole), else the regular file, checked as CheckRegularFile does.
std::unique_ptr<TStream> OpenDocumentArg(const std::string& Arg);

// Opens the workbook argument into File: "-" reads standard input whole
// first. A file that is not a workbook says what it is; every failure names
// the file.
void OpenWorkbookArg(TXLSFile& File, const std::string& Arg);

// Fails with "No such file or directory: OUT" when the folder OUT is to be
// written in does not exist.
void CheckOutputFolder(const std::string& Out);

// "-o -": Save writes a complete file at a path of its own, which then goes to
// standard output and is removed.
void SaveToStdout(const std::function<void(const std::u16string& Path)>& Save);

// A text input read front to back in pieces: standard input for "-", else a
// regular file, a FIFO or a device (never a directory). A read error fails,
// naming the input; it is never taken for the end.
class TTextInput : public TStream {
public:
  explicit TTextInput(const std::string& Arg);
  ~TTextInput() override;
  TTextInput(const TTextInput&) = delete;
  TTextInput& operator=(const TTextInput&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Seek(int64_t Pos) override;
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FPos; }
  // The size of a regular file, 0 when not known.
  uint64_t Total() const { return FTotal; }
  const std::string& Name() const { return FName; }

private:
  std::string FName;
  std::FILE* FFile = nullptr;
  bool FOwned = false;
  int64_t FPos = 0;
  uint64_t FTotal = 0;
};

}  // namespace rowvault::cli
