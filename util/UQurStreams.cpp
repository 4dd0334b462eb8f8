/*
 * Byte streams over memory and files, plus helpers that check, delete and replace files. Reads and
 * writes share one position per stream, which Seek just sets. The file stream gathers small writes
 * in a buffer of its own on top of stdio, so FPos, the caller's position, can differ from
 * FFilePos, where stdio stands. Callers must use Close to learn of a late write failure.
 * WriteFileReplacing relies on this: it writes a temporary file, closes it and renames it over the
 * target.
 */
#include "util/UQurStreams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/UQurMessages.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define ROWVAULT_GETPID _getpid
#else
#include <unistd.h>
#define ROWVAULT_GETPID getpid
#endif

namespace rowvault {

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  // Returns what is left when that is less than Count: at position 8 of 10, a request for 5 gives
  // 2, and the next one 0.
  if (Count <= 0 || FPos >= Size()) return 0;
  int64_t n = std::min(Count, Size() - FPos);
  std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

void TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  size_t end = static_cast<size_t>(FPos + Count);
  if (end > FData.size()) {
    // Grow geometrically so that appending record by record stays linear.
    if (end > FData.capacity()) FData.reserve(std::max(end, FData.capacity() * 2));
    // A Seek past the end leaves a gap that is filled with zeros here: at size 10, Seek(15) and a
    // 5-byte write give size 20 with bytes 10 to 14 zero.
    FData.resize(end);
  }
  std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
  FPos += Count;
}

void TMemoryStream::Seek(int64_t Pos) { FPos = std::max<int64_t>(Pos, 0); }

std::vector<uint8_t> TMemoryStream::TakeData() {
  FPos = 0;
  return std::move(FData);
}

int64_t TMemoryViewStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPos >= FSize) return 0;
  int64_t n = std::min(Count, FSize - FPos);
  std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

void TMemoryViewStream::Write(const void*, int64_t) { RaiseMsg(msg::ErrInvalidStreamOp, {std::u16string()}); }

void TMemoryViewStream::Seek(int64_t Pos) { FPos = std::max<int64_t>(Pos, 0); }

namespace {
std::FILE* OpenFile(const std::u16string& name, const char* mode) {
#if defined(_WIN32)
  std::wstring wname(name.begin(), name.end());
  std::wstring wmode(mode, mode + std::strlen(mode));
  return _wfopen(wname.c_str(), wmode.c_str());
#else
  return std::fopen(Utf16ToUtf8(name).c_str(), mode);
#endif
}

int SeekFile(std::FILE* f, int64_t pos) {
#if defined(_WIN32)
  return _fseeki64(f, pos, SEEK_SET);
#else
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET);
#endif
}
}  // namespace

TFileStream::TFileStream(const std::u16string& aFileName, TFileMode aMode)
    : FFileName(aFileName), FWriting(aMode == TFileMode::fmCreate) {
  FFile = OpenFile(aFileName, FWriting ? "w+b" : "rb");
  if (FFile == nullptr) {
    if (FWriting) RaiseIo();
    RaiseMsg(msg::ErrCantFindFile, {aFileName});
  }
#if !defined(_WIN32)
  FFd = fileno(FFile);
#endif
}

TFileStream::~TFileStream() {
  if (FFile == nullptr) return;
  try {
    FlushBuffer();
  } catch (...) {
    // Only Close reports failures.
  }
  std::fclose(FFile);
}

void TFileStream::Close() {
  if (FFile == nullptr) return;
  try {
    FlushBuffer();
  } catch (...) {
    // Closed and cleared before rethrowing, so the destructor does not close the same handle
    // again.
    std::fclose(FFile);
    FFile = nullptr;
    throw;
  }
  // stdio may still hold bytes that are written out here, so a failed fclose counts as a failed
  // write.
  int rc = std::fclose(FFile);
  FFile = nullptr;
  if (rc != 0 && FWriting) RaiseIo();
}

void TFileStream::RaiseIo() const {
  std::u16string reason = Utf8ToUtf16(std::strerror(errno));
  throw Exception(FormatMsg(msg::ErrCantWriteToFile, {FFileName}) + u": " + reason);
}

void TFileStream::RaiseRead() const {
  std::u16string reason = Utf8ToUtf16(std::strerror(errno));
  throw Exception(u"Can't read the file \"" + FFileName + u"\": " + reason);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FFile == nullptr) return 0;
  FlushBuffer();
  // Only seek when needed (or when switching from writing): it drops stdio's buffer.
  // A failed seek or read is an error, never the end of the file (a directory
  // opens, then fails every read).
  if (FFilePos != FPos || FLastWrite) {
    if (SeekFile(FFile, FPos) != 0) RaiseRead();
  }
  FLastWrite = false;
  size_t n = std::fread(Buffer, 1, static_cast<size_t>(Count), FFile);
  if (n < static_cast<size_t>(Count) && std::ferror(FFile)) RaiseRead();
  FPos += static_cast<int64_t>(n);
  FFilePos = FPos;
  return static_cast<int64_t>(n);
}

void TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (FFile == nullptr || !FWriting) RaiseMsg(msg::ErrCantWriteToFile, {FFileName});
  // Pending bytes must stay one contiguous run that fits the buffer. With 40 bytes pending from
  // position 100, a write at 140 can join them, while one at 200 flushes first. A Count of
  // BufferSize or more also flushes them, which keeps the direct write below in order.
  if (FBufferUsed > 0 && (FPos != FBufferPos + static_cast<int64_t>(FBufferUsed) ||
                          FBufferUsed + static_cast<uint64_t>(Count) > BufferSize))
    FlushBuffer();
  if (static_cast<uint64_t>(Count) >= BufferSize) {
    WriteThrough(Buffer, Count, FPos);
  } else {
    if (!FBuffer) FBuffer = std::make_unique<uint8_t[]>(BufferSize);
    if (FBufferUsed == 0) FBufferPos = FPos;
    std::memcpy(FBuffer.get() + FBufferUsed, Buffer, static_cast<size_t>(Count));
    FBufferUsed += static_cast<size_t>(Count);
  }
  FPos += Count;
}

void TFileStream::WriteThrough(const void* Buffer, int64_t Count, int64_t Pos) {
  // A switch from reading to writing needs a seek even at the right position: C requires it
  // between the two on an update stream.
  if (FFilePos != Pos || !FLastWrite) {
    if (SeekFile(FFile, Pos) != 0) RaiseIo();
  }
  FLastWrite = true;
  if (std::fwrite(Buffer, 1, static_cast<size_t>(Count), FFile) != static_cast<size_t>(Count)) RaiseIo();
  FFilePos = Pos + Count;
}

void TFileStream::FlushBuffer() {
  if (FBufferUsed == 0) return;
  const size_t n = FBufferUsed;
  // Cleared before the write, so after a failure the destructor finds nothing pending and does not
  // retry.
  FBufferUsed = 0;
  WriteThrough(FBuffer.get(), static_cast<int64_t>(n), FBufferPos);
}

void TFileStream::Seek(int64_t Pos) { FPos = std::max<int64_t>(Pos, 0); }

// Writes at Pos without moving FPos or the descriptor's offset, so FFilePos stays true. The bytes
// bypass both the pending buffer and stdio's. False means nothing was written; a failing write
// raises.
bool TFileStream::WriteAt(int64_t Pos, const void* Buffer, int64_t Count) {
#if defined(_WIN32)
  // A positioned WriteFile moves the handle's pointer under the C runtime.
  (void)Pos;
  (void)Buffer;
  (void)Count;
  return false;
#else
  if (FFile == nullptr || !FWriting || Pos < 0 || FFd < 0) return false;
  const int fd = FFd;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    const ssize_t n = pwrite(fd, p, static_cast<size_t>(std::min<int64_t>(Count, int64_t{1} << 30)), static_cast<off_t>(Pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseIo();
    p += n;
    Pos += n;
    Count -= n;
  }
  return true;
#endif
}

int64_t TFileStream::Size() const {
  if (FFile == nullptr) return 0;
  // Pending writes end the file at most at their end.
  const int64_t pendingEnd = FBufferUsed > 0 ? FBufferPos + static_cast<int64_t>(FBufferUsed) : 0;
  std::fflush(FFile);
  // The seek to the end moves stdio's position. No FPos equals -1, since Seek keeps it at 0 or
  // above, so the next read or write seeks back.
  FFilePos = -1;
#if defined(_WIN32)
  _fseeki64(FFile, 0, SEEK_END);
  int64_t size = _ftelli64(FFile);
#else
  fseeko(FFile, 0, SEEK_END);
  int64_t size = ftello(FFile);
#endif
  // Pending bytes are counted, not flushed: 100 bytes on disk and 40 pending from position 90 give
  // 130.
  return std::max(size, pendingEnd);
}

namespace {
std::filesystem::path FsPath(const std::u16string& name) {
#if defined(_WIN32)
  return std::filesystem::path(std::wstring(name.begin(), name.end()));
#else
  return std::filesystem::path(Utf16ToUtf8(name));
#endif
}
}  // namespace

bool FileExists(const std::u16string& aFileName) {
  std::error_code ec;
  return std::filesystem::exists(FsPath(aFileName), ec);
}

// An empty result means no objection. A missing file, or one whose status can't be read, gets that
// too. Links are followed, so the answer describes their target.
std::u16string NotAWorkbookFile(const std::u16string& aFileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(FsPath(aFileName), ec);
  switch (st.type()) {
    case fs::file_type::regular: {
      const auto size = fs::file_size(FsPath(aFileName), ec);
      return !ec && size == 0 ? u"it is empty (0 bytes)" : u"";
    }
    case fs::file_type::directory: return u"it is a directory, not a file";
    case fs::file_type::fifo: return u"it is a FIFO (named pipe), not a regular file";
    case fs::file_type::character:
    case fs::file_type::block: return u"it is a device, not a regular file";
    case fs::file_type::not_found:
    case fs::file_type::none: return u"";
    default: return ec ? u"" : u"it is not a regular file";
  }
}

void DeleteRegularFile(const std::u16string& aFileName) noexcept {
  std::error_code ec;
  // symlink_status does not follow links, so a link, device or directory at this name is left in
  // place.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(FsPath(aFileName), ec)))
    std::filesystem::remove(FsPath(aFileName), ec);
}

void ReplaceFile(const std::u16string& aFrom, const std::u16string& aTo) {
  std::error_code ec;
  std::filesystem::rename(FsPath(aFrom), FsPath(aTo), ec);
  if (ec) {
    throw Exception(FormatMsg(msg::ErrCantWriteToFile, {aTo}) + u": " + Utf8ToUtf16(ec.message()));
  }
}

void WriteFileReplacing(const std::u16string& aFileName, const std::function<void(TStream&)>& Write) {
  static std::atomic<unsigned> counter{0};
  // Next to the target, so the rename stays within one directory. Process id and counter keep the
  // names apart: book.xlsx becomes, say, book.xlsx.~4321-0.
  const std::u16string temp = aFileName + u".~" + Utf8ToUtf16(std::to_string(ROWVAULT_GETPID())) + u"-" +
                              Utf8ToUtf16(std::to_string(counter++));
  try {
    TFileStream file(temp, TFileMode::fmCreate);
    Write(file);
    // Must come before the rename: it raises late write errors while the target is still
    // untouched.
    file.Close();
    ReplaceFile(temp, aFileName);
  } catch (const Exception& e) {
    // Unwinding has already run the stream's destructor, so the file is closed, which Windows
    // needs before deleting it.
    DeleteRegularFile(temp);
    std::u16string m = e.Message();
    // Rethrown as is, keeping its type, unless it names the temporary file; then the text is
    // rebuilt with the caller's file name.
    if (m.find(temp) == std::u16string::npos) throw;
    for (size_t p = m.find(temp); p != std::u16string::npos; p = m.find(temp, p + aFileName.size()))
      m.replace(p, temp.size(), aFileName);
    throw Exception(m);
  } catch (...) {
    DeleteRegularFile(temp);
    throw;
  }
}

bool StdErrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace rowvault
