/*
 * Turns input arguments into streams or loaded workbooks, with "-" standing for standard input.
 * Named workbook files are first checked for their kind and size, and the leading bytes are
 * compared with known foreign formats so that the error can say what the file really is. Standard
 * input is collected in memory, since loading needs more than a forward-only pipe. Text input
 * instead streams front to back from either source. In the other direction, a workbook meant for
 * standard output is saved to a temporary file and copied from there.
 */
#include "cli/CliInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/CliCommon.h"

namespace rowvault::cli {

namespace {

constexpr std::string_view kNotAWorkbook = ", not an Excel 97-2003 workbook";
// Callers compare the result of ForeignFormat with this text to let older Excel files through to
// the engine, so both sides must use this constant.
constexpr std::string_view kOlderExcel = "an older Excel format (Excel 2 to 4) file";
// A workbook on standard input is held whole; no compound document the
// engine writes or reads comes near this.
constexpr size_t kMaxStdinWorkbook = size_t{1} << 31;

// substr clamps to the end of s, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Text in any 8-bit or UTF-8 encoding: no NUL and no control characters but
// tab, CR, LF and FF.
bool LooksLikeText(std::string_view s) {
  if (s.empty()) return false;
  // Reading as unsigned char keeps bytes from 0x80 up from turning negative and counting as
  // control characters.
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') return false;
  return true;
}

std::string ReasonOf(int Error) { return std::strerror(Error); }

// The head of standard input up to 8 bytes for a first look, then the rest.
std::vector<uint8_t> ReadStdinWorkbook() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const std::string name = InputDisplayName("-");
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
    if (n == 0) {
      if (std::ferror(stdin)) throw EFileFailure(name, "read error: " + ReasonOf(errno));
      break;
    }
    // True just once, for the chunk that brings the total to 8 bytes or more. With 3 bytes held, 5
    // are borrowed from the chunk. Foreign input is thus refused before the rest is read; input
    // shorter than 8 bytes skips this look.
    if (data.size() < 8 && data.size() + n >= 8) {
      std::string head(reinterpret_cast<const char*>(data.data()), data.size());
      head.append(reinterpret_cast<const char*>(chunk.data()), 8 - data.size());
      if (std::string kind = ForeignFormat(head); !kind.empty() && kind != kOlderExcel)
        throw EFileFailure(name + " is " + kind + std::string(kNotAWorkbook));
    }
    // Checked before the insert, so the buffer never grows past the limit; exactly 2 GiB is still
    // accepted.
    if (data.size() + n > kMaxStdinWorkbook) throw EFileFailure(name, "more than 2 GiB, too large for a workbook");
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (data.empty()) throw EFileFailure(name, "empty (0 bytes)" + std::string(kNotAWorkbook));
  return data;
}

// The first bytes of a regular file, for ForeignFormat.
std::string FileHead(const std::string& Arg, size_t Count) {
  std::FILE* f = std::fopen(Arg.c_str(), "rb");
  // An empty head matches no format, so a file that can't be opened is left for the engine's own
  // open to report.
  if (f == nullptr) return {};
  std::string head(Count, '\0');
  head.resize(std::fread(head.data(), 1, Count, f));
  std::fclose(f);
  return head;
}

}  // namespace

std::string InputDisplayName(const std::string& Arg) { return Arg == "-" ? "<standard input>" : Arg; }

// Names the format the leading bytes suggest, or returns an empty string for a compound document
// and for anything unrecognised. The order matters: the specific marks come first, because HTML,
// XML and RTF would also pass the text test at the end.
std::string ForeignFormat(std::string_view Head) {
  static constexpr unsigned char ole2[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (Head.size() >= 8 && std::memcmp(Head.data(), ole2, 8) == 0) return {};
  if (StartsWith(Head, "PK\x03\x04")) return "an .xlsx or other zip file";
  // The workbook stream of Excel 2 to 4 stands alone, its BOF record first
  // (record id 0x0009, 0x0209 or 0x0409, then its length).
  if (Head.size() >= 4 && (Head[0] == '\x09') && (Head[1] == '\x00' || Head[1] == '\x02' || Head[1] == '\x04') &&
      Head[3] == '\x00')
    return std::string(kOlderExcel);
  if (StartsWith(Head, "\xFF\xFE") || StartsWith(Head, "\xFE\xFF")) return "a UTF-16 text file";
  std::string_view text = Head;
  // A UTF-8 byte order mark and leading blanks may come before markup, so they are skipped for the
  // HTML and XML tests only.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n'))
    text.remove_prefix(1);
  const std::string lower = Lower(text.substr(0, 512));
  // This runs before the XML test, so an XML declaration followed by "<html" within the first 512
  // bytes is reported as HTML.
  if (StartsWith(lower, "<!doctype html") || StartsWith(lower, "<html") ||
      (StartsWith(lower, "<") && lower.find("<html") != std::string::npos))
    return "an HTML file";
  if (StartsWith(lower, "<?xml")) {
    if (lower.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos)
      return "an XML Spreadsheet 2003 file";
    return "an XML file";
  }
  if (StartsWith(Head, "{\\rtf")) return "an RTF file";
  if (StartsWith(Head, "%PDF")) return "a PDF file";
  // all_of is true for an empty range, so emptiness is excluded first.
  if (!Head.empty() && std::all_of(Head.begin(), Head.end(), [](char c) { return c == '\0'; }))
    return "a file of zero bytes only";
  if (LooksLikeText(Head)) return "a text file (CSV or other text)";
  return {};
}

void CheckRegularFile(const std::string& Arg, bool ForWorkbook) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes. Checking before any open also
  // matters for a FIFO, where opening could block until a writer appears.
  if (::stat(Arg.c_str(), &st) != 0) {
    // errno is saved before building the message, which could overwrite it.
    const int e = errno;
    if (e == ENOENT) throw EFileFailure("No such file or directory: " + Arg);
    throw EFileFailure(Arg, ReasonOf(e));
  }
  if (S_ISDIR(st.st_mode)) throw EFileFailure(Arg, "is a directory, not a file");
  if (S_ISFIFO(st.st_mode)) throw EFileFailure(Arg, "is a FIFO (named pipe), not a regular file; \"-\" reads standard input");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) throw EFileFailure(Arg, "is a device, not a regular file");
  if (!S_ISREG(st.st_mode)) throw EFileFailure(Arg, "is not a regular file");
  if (ForWorkbook && st.st_size == 0) throw EFileFailure(Arg, "is empty (0 bytes)" + std::string(kNotAWorkbook));
}

std::unique_ptr<TStream> OpenDocumentArg(const std::string& Arg) {
  if (Arg == "-") return std::make_unique<TMemoryStream>(ReadStdinWorkbook());
  // For a named file only its kind and size are checked here; its leading bytes are not compared
  // with foreign formats.
  CheckRegularFile(Arg, true);
  return std::make_unique<TFileStream>(FileNameArg(Arg), TFileMode::fmOpenRead);
}

void OpenWorkbookArg(TXLSFile& File, const std::string& Arg) {
  if (Arg == "-") {
    // Reading happens outside AboutFile because its failures already carry the input's name.
    TMemoryStream in(ReadStdinWorkbook());
    AboutFile(InputDisplayName(Arg), [&] { File.LoadFromStream(in); });
    return;
  }
  CheckRegularFile(Arg, true);
  const std::string kind = ForeignFormat(FileHead(Arg, 512));
  // The engine has its say on an older Excel format; the user is told what
  // the file is beside its message.
  if (!kind.empty() && kind != kOlderExcel) throw EFileFailure(Arg + " is " + kind + std::string(kNotAWorkbook));
  try {
    File.OpenFile(FileNameArg(Arg));
  } catch (const std::bad_alloc&) {
    // Running out of memory is no fault of the file, so it passes through without being reworded
    // as one.
    throw;
  } catch (const std::exception& e) {
    // Only an empty kind or the older Excel one gets this far; the latter adds the engine's
    // message in brackets.
    if (kind.empty()) throw EFileFailure(Arg, e.what());
    throw EFileFailure(Arg + " is " + kind + std::string(kNotAWorkbook) + " (" + e.what() + ")");
  }
}

void CheckOutputFolder(const std::string& Out) {
  const std::filesystem::path folder = std::filesystem::path(Out).parent_path();
  std::error_code ec;
  // A bare file name has no parent path and means the current folder, so it passes. The error code
  // overload makes a failed query count as no folder instead of throwing.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) throw EFileFailure("No such file or directory: " + Out);
}

void SaveToStdout(const std::function<void(const std::u16string& Path)>& Save) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rowvault-XXXXXX";
  // mkstemp writes the final name over the X's in path and creates the file, so path must be a
  // writable buffer. Only the name is needed, and the descriptor is closed at once.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EFileFailure(path, ReasonOf(errno));
  ::close(fd);
  // Removes the temporary file on every way out of the function, including an exception from Save
  // or from the copy.
  struct TRemove {
    std::string Path;
    ~TRemove() { std::remove(Path.c_str()); }
  } remove{path};
  Save(FileNameArg(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw EFileFailure(path, ReasonOf(errno));
  std::vector<char> chunk(1 << 16);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    try {
      WriteStdout(chunk.data(), n);
    } catch (...) {
      // The FILE handle has no owner to close it, so it is closed here before the write error
      // travels on.
      std::fclose(f);
      throw;
    }
  }
  std::fclose(f);
  // Raises a write failure that buffering had hidden until now.
  FlushStdout();
}

TTextInput::TTextInput(const std::string& Arg) : FName(InputDisplayName(Arg)) {
  if (Arg == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    FFile = stdin;
    return;
  }
  struct stat st {};
  if (::stat(Arg.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) throw EFileFailure("No such file or directory: " + Arg);
    throw EFileFailure(Arg, ReasonOf(e));
  }
  if (S_ISDIR(st.st_mode)) throw EFileFailure(Arg, "is a directory, not a file");
  // Only a regular file has a size known in advance. FIFOs and devices are allowed here, unlike in
  // CheckRegularFile, and leave FTotal alone.
  if (S_ISREG(st.st_mode)) FTotal = static_cast<uint64_t>(st.st_size);
  FFile = std::fopen(Arg.c_str(), "rb");
  if (FFile == nullptr) throw EFileFailure(Arg, ReasonOf(errno));
  // Set only for a file opened here, so the destructor never closes stdin.
  FOwned = true;
}

TTextInput::~TTextInput() {
  if (FOwned) std::fclose(FFile);
}

int64_t TTextInput::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const size_t n = std::fread(Buffer, 1, static_cast<size_t>(Count), FFile);
  // A short count is normal at the end of input; ferror tells it from a failure, which throws even
  // if some bytes arrived.
  if (n < static_cast<size_t>(Count) && std::ferror(FFile)) throw EFileFailure(FName, "read error: " + ReasonOf(errno));
  FPos += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

void TTextInput::Write(const void*, int64_t) { throw EFileFailure(FName, "opened for reading only"); }
void TTextInput::Seek(int64_t Pos) {
  // Seeking to the current position is accepted as a no-op; any other target fails, even on a
  // regular file.
  if (Pos != FPos) throw EFileFailure(FName, "is read front to back and cannot seek");
}

}  // namespace rowvault::cli
