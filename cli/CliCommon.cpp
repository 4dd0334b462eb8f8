/*
 * Keeps the table of commands and supplies what they share for arguments, names, standard streams
 * and output files. Commands enter the table through constructors that run during static
 * initialisation, and lookups read the same table later. Option helpers turn bad values into
 * EUsage, while stream failures are thrown as engine exceptions. Output is buffered, so a command
 * has to flush standard output or commit its file before it can count as done. Ending the process
 * skips destructors except in sanitizer builds.
 */
#include "cli/CliCommon.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "util/UQurMessages.h"

namespace rowvault::cli {

namespace {

// A function-local static is built on first use, so registering objects in other source files can
// run in any order without meeting an unbuilt vector.
std::vector<TCommand>& Registry() {
  static std::vector<TCommand> commands;
  return commands;
}

bool IsNonCharacter(char16_t c) { return (c >= 0xD800 && c < 0xE000) || c == 0xFFFE || c == 0xFFFF; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of Digits hex digits at Text[Pos], or -1.
int32_t HexAt(std::string_view Text, size_t Pos, size_t Digits) {
  // Callers pass a Pos no greater than the text's size. At most 4 digits are asked for, so the
  // value stays within 0xFFFF and -1 remains free to mean failure.
  if (Pos + Digits > Text.size()) return -1;
  int32_t v = 0;
  for (size_t i = 0; i < Digits; ++i) {
    int d = HexValue(Text[Pos + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

[[noreturn]] void RaiseStdoutError() {
  // The text for errno is fetched first, before building the message can change errno.
  std::u16string reason = Utf8ToUtf16(std::strerror(errno));
  throw Exception(FormatMsg(msg::ErrCantWriteToFile, {std::u16string(u"<standard output>")}) + u": " + reason);
}

}  // namespace

TRegisterCommand::TRegisterCommand(TCommand aCommand) {
  auto& commands = Registry();
  // Inserting at the lower bound keeps the table sorted after each registration. Insertion can
  // move the elements, so pointers from FindCommand hold only once registration is over.
  auto at = std::lower_bound(commands.begin(), commands.end(), aCommand.Name,
                             [](const TCommand& c, const std::string& name) { return c.Name < name; });
  commands.insert(at, std::move(aCommand));
}

const std::vector<TCommand>& Commands() { return Registry(); }

const TCommand* FindCommand(std::string_view Name) {
  for (const TCommand& c : Registry())
    if (c.Name == Name) return &c;
  return nullptr;
}

std::string EscapeName(std::u16string_view Name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  size_t start = 0;  // first code unit not yet written
  // Writes the plain run before end and starts the next run after the unit at end, which the
  // caller writes in escaped form.
  auto flush = [&](size_t end) {
    out += Utf16ToUtf8(Name.substr(start, end - start));
    start = end + 1;
  };
  for (size_t i = 0; i < Name.size(); ++i) {
    char16_t c = Name[i];
    bool pairStart = c >= 0xD800 && c < 0xDC00 && i + 1 < Name.size() && Name[i + 1] >= 0xDC00 && Name[i + 1] < 0xE000;
    if (pairStart) {
      ++i;  // a valid surrogate pair is one printable character
      continue;
    }
    // These units all lie below 0xA0, so two hex digits suffice; a backslash comes out as \x5C,
    // which keeps UnescapeName unambiguous.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == u'\\') {
      flush(i);
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else if (IsNonCharacter(c)) {
      flush(i);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
    }
  }
  out += Utf16ToUtf8(Name.substr(std::min(start, Name.size())));
  return out;
}

std::u16string UnescapeName(std::string_view Text) {
  std::u16string out;
  size_t plain = 0;  // start of the text not yet converted
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\\' || i + 1 >= Text.size()) continue;
    int32_t v = -1;
    size_t len = 0;
    if (Text[i + 1] == 'x') {
      v = HexAt(Text, i + 2, 2);
      len = 4;
    } else if (Text[i + 1] == 'u') {
      v = HexAt(Text, i + 2, 4);
      len = 6;
    }
    // An unknown or incomplete escape stays in the plain run, backslash included.
    if (v < 0) continue;
    out += Utf8ToUtf16(Text.substr(plain, i - plain));
    out += static_cast<char16_t>(v);
    // The loop adds the last step itself. Decoding resumes after the escape, so "\x5Cx41" gives
    // "\x41" as text and is not decoded twice.
    i += len - 1;
    plain = i + 1;
  }
  out += Utf8ToUtf16(Text.substr(plain));
  return out;
}

std::optional<std::string> TakeOption(std::vector<std::string>& Args, const std::string& Name) {
  const std::string flag = "--" + Name, prefix = flag + "=";
  std::optional<std::string> value;
  std::vector<std::string> rest;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == flag) {
      if (i + 1 >= Args.size()) throw EUsage(flag + " needs a value");
      // The next argument is taken whatever it looks like, even if it starts with "--".
      value = Args[++i];
    } else if (Args[i].rfind(prefix, 0) == 0) {
      value = Args[i].substr(prefix.size());
    } else {
      rest.push_back(Args[i]);
    }
  }
  // Args is replaced only at the end, so a missing value throws with the list unchanged.
  Args.swap(rest);
  return value;
}

int32_t WholeNumberArg(const std::string& Value, int32_t Min, int32_t Max, const std::string& Message) {
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(Value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoll stops at the first character it can't use: "12x" gives used = 2 against a size of 3 and
  // is refused. The range is checked on the wide value, before narrowing.
  if (used == 0 || used != Value.size() || n < Min || n > Max) throw EUsage(Message);
  return static_cast<int32_t>(n);
}

std::u16string FileNameArg(const std::string& Arg) { return Utf8ToUtf16(Arg); }

char16_t SeparatorOption(const std::string& Value) {
  if (Value == ",") return u',';
  if (Value == ";") return u';';
  if (Value == "tab" || Value == "\t") return u'\t';
  if (Value == "|") return u'|';
  throw EUsage("--sep takes \",\", \";\", \"|\" or \"tab\"");
}

TTextEncoding EncodingOption(const std::string& Value) {
  TTextEncoding e = TTextEncoding::teUtf8;
  if (!EncodingFromName(Value, e)) throw EUsage("--encoding takes utf-8, utf-16, windows-1252 or ascii");
  return e;
}

TStdinStream::TStdinStream() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
}

int64_t TStdinStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const size_t n = std::fread(Buffer, 1, static_cast<size_t>(Count), stdin);
  // An error after some bytes have arrived doesn't throw here; those bytes are handed back first.
  if (n == 0 && std::ferror(stdin)) throw Exception(u"Can't read the standard input");
  FPos += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

void TStdinStream::Write(const void*, int64_t) { RaiseMsg(msg::ErrInvalidStreamOp, {std::u16string(u"stdin")}); }
void TStdinStream::Seek(int64_t) { RaiseMsg(msg::ErrInvalidStreamOp, {std::u16string(u"stdin")}); }

void WriteStdout(const void* Data, size_t Count) {
#if defined(_WIN32)
  // The static initialiser switches the mode once, on the first call, so line feeds aren't
  // expanded to CR LF.
  static const bool binary = (_setmode(_fileno(stdout), _O_BINARY), true);
  (void)binary;
#endif
  if (Count == 0) return;
  if (std::fwrite(Data, 1, Count, stdout) != Count) RaiseStdoutError();
}

void WriteStdout(std::string_view Text) { WriteStdout(Text.data(), Text.size()); }

void FlushStdout() {
  // fwrite may only have filled the buffer, so the flush can be the first to fail. ferror also
  // catches a failure from an earlier write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) RaiseStdoutError();
}

namespace {
// Only a plain file may be deleted after a failure: never a device such as
// /dev/null, a pipe, or the file behind a symbolic link.
bool IsPlainFileOrMissing(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, not its target. If the query fails, the type is
  // neither of the two accepted, so the file is kept.
  std::filesystem::file_status st = std::filesystem::symlink_status(p, ec);
  return st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::regular;
}
}  // namespace

TOutputFile::TOutputFile(const std::u16string& aFileName)
    : FFileName(aFileName), FDeleteOnFailure(IsPlainFileOrMissing(Utf16ToUtf8(aFileName))) {
  // If this throws, the destructor doesn't run, so nothing is deleted.
  FStream = std::make_unique<TFileStream>(aFileName, TFileMode::fmCreate);
}

TOutputFile::~TOutputFile() {
  if (FCommitted) return;
  // Closing comes before removal because Windows refuses to delete a file that is open this way.
  FStream.reset();  // closes the file; nothing more can be reported here
  if (!FDeleteOnFailure) return;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(Utf16ToUtf8(FFileName)), ec);
}

void TOutputFile::Commit() {
  // If closing throws, FCommitted stays false and the destructor still removes the file.
  FStream->Close();
  FCommitted = true;
}

void CheckNotSameFile(const std::u16string& In, const std::u16string& Out) {
  std::error_code ec;
  // This compares the files themselves, so two spellings or a link to the same file are caught. An
  // output that doesn't exist yet passes. Call it before creating a TOutputFile, which truncates.
  if (std::filesystem::equivalent(std::filesystem::path(Utf16ToUtf8(In)), std::filesystem::path(Utf16ToUtf8(Out)), ec))
    RaiseMsg(msg::ErrCantWriteToFile, {Out});
}

}  // namespace rowvault::cli

namespace rowvault::cli {

// The feature tests are nested because a compiler without __has_feature can't parse its use, even
// behind a defined() check on the same line.
bool FreesAtExit() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

void EndProcess(int Status) {
  // Here the function returns, so a caller must still pass its status on in the usual way.
  if (FreesAtExit()) return;
  // What a command wrote is flushed and checked by the command; here only the rest.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit need not flush stdio buffers, hence the two flushes above.
  std::_Exit(Status);
}

}  // namespace rowvault::cli
