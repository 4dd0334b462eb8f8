// The seekable byte streams the compound document object works on: a file and
// a block of memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rowvault {

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many were read (fewer only at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes all Count bytes or fails.
  virtual void Write(const void* Buffer, int64_t Count) = 0;
  // Moves to an absolute position; a position past the end is allowed, and a
  // later write fills the gap with zeros.
  virtual void Seek(int64_t Pos) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // Writes Count bytes at Pos without moving Position, and may be called from
  // another thread while this one goes on writing elsewhere in the stream.
  // False, with nothing written, where the stream cannot do that.
  virtual bool WriteAt(int64_t /*Pos*/, const void* /*Buffer*/, int64_t /*Count*/) { return false; }
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> aData) : FData(std::move(aData)) {}
  TMemoryStream(const uint8_t* aData, size_t aSize) : FData(aData, aData + aSize) {}

  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Seek(int64_t Pos) override;
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }

  const std::vector<uint8_t>& Data() const { return FData; }
  std::vector<uint8_t> TakeData();

private:
  std::vector<uint8_t> FData;
  int64_t FPos = 0;
};

// A read-only view of bytes owned elsewhere, for reading without a copy.
class TMemoryViewStream : public TStream {
public:
  TMemoryViewStream(const uint8_t* aData, size_t aSize) : FData(aData), FSize(static_cast<int64_t>(aSize)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Seek(int64_t Pos) override;
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FSize; }

private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

enum class TFileMode { fmOpenRead, fmCreate };

class TFileStream : public TStream {
public:
  // fmOpenRead opens an existing file for reading; fmCreate creates or truncates
  // it for writing. Failing to open raises the engine's message naming the file.
  TFileStream(const std::u16string& aFileName, TFileMode aMode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Seek(int64_t Pos) override;
  int64_t Position() const override { return FPos; }
  int64_t Size() const override;
  // Straight to the file (POSIX pwrite), beside its buffer and without a seek.
  bool WriteAt(int64_t Pos, const void* Buffer, int64_t Count) override;
  // Flushes and closes; write errors that only show at close are raised here.
  void Close();
  const std::u16string& FileName() const { return FFileName; }

private:
  static constexpr size_t BufferSize = size_t{1} << 16;
  [[noreturn]] void RaiseIo() const;
  [[noreturn]] void RaiseRead() const;
  // Writes at Pos, straight to the file.
  void WriteThrough(const void* Buffer, int64_t Count, int64_t Pos);
  void FlushBuffer();
  std::u16string FFileName;
  std::FILE* FFile = nullptr;
  int FFd = -1;  // FFile's descriptor, for WriteAt from other threads
  // Small writes (a record is a few bytes) gather here: Count bytes bound for
  // FBufferPos, written when they stop being contiguous, fill the buffer, or
  // the file is read, sized or closed.
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FBufferUsed = 0;
  int64_t FBufferPos = 0;
  int64_t FPos = 0;
  mutable int64_t FFilePos = -1;  // where the FILE stands; -1 after a size query
  bool FLastWrite = false;
  bool FWriting = false;
};

// File system helpers on UTF-16 names.
bool FileExists(const std::u16string& aFileName);
// Why aFileName cannot be read as a workbook without opening it (opening a
// FIFO blocks): "it is a directory, not a file" and the like, or "it is empty
// (0 bytes)"; empty for a regular file with data or a name that is not there.
std::u16string NotAWorkbookFile(const std::u16string& aFileName);
// Deletes a regular file; anything else (a device, a folder, a link) is left alone.
void DeleteRegularFile(const std::u16string& aFileName) noexcept;
// Moves aFrom over aTo, replacing it; raises the engine's write failure naming aTo.
void ReplaceFile(const std::u16string& aFrom, const std::u16string& aTo);
// Write fills a new file beside aFileName, which then replaces aFileName; on
// failure the new file is deleted, aFileName is left as it was and the failure
// (naming aFileName, not the file beside it) passes on.
void WriteFileReplacing(const std::u16string& aFileName, const std::function<void(TStream&)>& Write);

// Standard error is a terminal (a console on Windows), not a file or a pipe.
bool StdErrIsTerminal();

}  // namespace rowvault
