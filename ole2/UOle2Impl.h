// The compound document (OLE2, version 3 or 4 layout) through which every workbook
// stream is read, and the writer that rewrites a document with a new stream.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/UXlsFilePass.h"
#include "crypto/UXlsRecordCrypt.h"
#include "crypto/UXlsSecret.h"
#include "util/UQurStreams.h"

namespace rowvault {

enum STGTY : uint8_t {
  STGTY_INVALID = 0,
  STGTY_STORAGE = 1,
  STGTY_STREAM = 2,
  STGTY_LOCKBYTES = 3,
  STGTY_PROPERTY = 4,
  STGTY_ROOT = 5,
};

enum DECOLOR : uint8_t { DECOLOR_RED = 0, DECOLOR_BLACK = 1 };

class TOle2Header {
public:
  static constexpr int32_t HeaderSize = 512;
  static constexpr int32_t DifsInHeader = 109;
  static constexpr int32_t DifEntries = 436;
  static constexpr int32_t DataSize = 76;  // header bytes before the DIFAT entries
  static constexpr uint32_t ENDOFCHAIN = 0xFFFFFFFE;
  static constexpr uint32_t DIFSECT = 0xFFFFFFFC;
  static constexpr uint32_t FATSECT = 0xFFFFFFFD;
  static constexpr uint32_t FREESECT = 0xFFFFFFFF;
  static constexpr std::array<uint8_t, 8> FileSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

  bool NotXls97 = false;
  std::array<uint8_t, DataSize> Data{};
  int64_t StartOfs = 0;
  uint32_t SectorSize = 512;
  uint16_t FuSectorShift = 9;
  uint32_t FulMiniSectorCutoff = 4096;

  uint32_t csectFat() const { return Get32(44); }
  void csectFat(uint32_t v) { Set32(44, v); }
  uint32_t sectDirStart() const { return Get32(48); }
  void sectDirStart(uint32_t v) { Set32(48, v); }
  uint32_t sectMiniFatStart() const { return Get32(60); }
  void sectMiniFatStart(uint32_t v) { Set32(60, v); }
  uint32_t csectMiniFat() const { return Get32(64); }
  void csectMiniFat(uint32_t v) { Set32(64, v); }
  uint32_t sectDifStart() const { return Get32(68); }
  void sectDifStart(uint32_t v) { Set32(68, v); }
  uint32_t csectDif() const { return Get32(72); }
  void csectDif(uint32_t v) { Set32(72, v); }

  uint16_t uSectorShift() const { return FuSectorShift; }
  uint16_t uMiniSectorShift() const { return static_cast<uint16_t>(Data[32] | (Data[33] << 8)); }
  // Only valid after ValidMiniSectorShift(); the mini stream is the only user.
  uint32_t MiniSectorSize() const { return 1u << uMiniSectorShift(); }
  bool ValidMiniSectorShift() const { return uMiniSectorShift() > 0 && uMiniSectorShift() < uSectorShift(); }
  uint32_t ulMiniSectorCutoff() const { return FulMiniSectorCutoff; }
  uint16_t uDIFEntryShift() const { return static_cast<uint16_t>(FuSectorShift - 2); }

  int64_t SectToStPos(uint32_t Sect) const { return SectToStPos(StartOfs, Sect); }
  int64_t SectToStPos(int64_t Ofs, uint32_t Sect) const {
    return Ofs + FirstSectorOfs() + (static_cast<int64_t>(Sect) << FuSectorShift);
  }
  // The header fills the whole first sector: 4,096 bytes in a version 4 document.
  int64_t FirstSectorOfs() const { return SectorSize > HeaderSize ? SectorSize : HeaderSize; }
  // Version 4 counts its directory sectors in the header; version 3 leaves it 0.
  void csectDir(uint32_t v) { Set32(40, Data[26] >= 4 ? v : 0); }
  void Save(TStream& aStream) const;

private:
  uint32_t Get32(size_t ofs) const;
  void Set32(size_t ofs, uint32_t v);
};

// The whole FAT as one array: entry i is the successor of sector i.
// A table of sector successors (the FAT, or the mini FAT for mini sectors):
// entry i is the successor of sector i. Lookups continue from the previous one,
// so reading a stream in order walks each link once.
class TOle2SectorTable {
public:
  explicit TOle2SectorTable(const TOle2Header* aHeader) : Header(aHeader) {}
  const TOle2Header* Header;
  std::vector<uint32_t> Entries;

  size_t Count() const { return Entries.size(); }
  // A sector outside the table (a damaged chain) fails with "File invalid".
  uint32_t GetNextSector(uint32_t Sect) const;
  // Sector number SectOfs (counted from 0) of the chain that starts at StartSect.
  uint32_t FindSector(int64_t SectOfs, uint32_t StartSect);

private:
  int64_t LastFindSectorStart = -1;
  int64_t LastFindSectorOfs = -1;
  int64_t LastFindSectorRes = 0;
};

// The whole FAT as one array.
class TOle2FAT : public TOle2SectorTable {
public:
  using TOle2SectorTable::TOle2SectorTable;
  uint16_t uFATEntryShift() const { return static_cast<uint16_t>(Header->uSectorShift() - 2); }
};

// The mini FAT: successors of the mini sectors of the mini stream.
class TOle2MiniFAT : public TOle2SectorTable {
public:
  using TOle2SectorTable::TOle2SectorTable;
};

class TOle2Directory {
public:
  static constexpr int32_t DirectorySize = 128;

  explicit TOle2Directory(const uint8_t* aEntry);
  std::array<uint8_t, DirectorySize> Data{};
  int64_t ulSize = 0;

  std::u16string Name() const { return GetName(Data.data(), 0); }
  uint16_t NameSize() const { return GetNameSize(Data.data(), 0); }
  uint8_t ObjType() const { return GetType(Data.data(), 0); }
  uint32_t SectStart() const { return GetSectStart(Data.data(), 0); }
  void SectStart(uint32_t v) { SetSectStart(Data.data(), 0, v); }
  uint32_t xulSize() const { return GetSize(Data.data(), 0); }
  void xulSize(uint32_t v) { SetSize(Data.data(), 0, v); }
  void Save(TStream& aStream);

  // The same fields on an entry at offset Ofs of a sector buffer.
  static std::u16string GetName(const uint8_t* Buf, size_t Ofs);
  static uint16_t GetNameSize(const uint8_t* Buf, size_t Ofs);
  static uint8_t GetType(const uint8_t* Buf, size_t Ofs);
  static uint8_t GetColor(const uint8_t* Buf, size_t Ofs);
  static void SetColor(uint8_t* Buf, size_t Ofs, uint8_t Color);
  static uint32_t GetLeftSid(const uint8_t* Buf, size_t Ofs);
  static void SetLeftSid(uint8_t* Buf, size_t Ofs, uint32_t Sid);
  static uint32_t GetRightSid(const uint8_t* Buf, size_t Ofs);
  static void SetRightSid(uint8_t* Buf, size_t Ofs, uint32_t Sid);
  static uint32_t GetChildSid(const uint8_t* Buf, size_t Ofs);
  static void SetChildSid(uint8_t* Buf, size_t Ofs, uint32_t Sid);
  static uint32_t GetSectStart(const uint8_t* Buf, size_t Ofs);
  static void SetSectStart(uint8_t* Buf, size_t Ofs, uint32_t Sect);
  static uint32_t GetSize(const uint8_t* Buf, size_t Ofs);
  static void SetSize(uint8_t* Buf, size_t Ofs, uint32_t Size);
  static void Clear(uint8_t* Buf, size_t Ofs);
};

// One-sector read cache.
class TSectorBuffer {
public:
  TSectorBuffer(const TOle2Header* aHeader, TStream* aDataStream);
  const TOle2Header* Header;
  TStream* DataStream;
  std::vector<uint8_t> Data;
  int64_t FSectorId = -1;
  bool Changed = false;  // the buffer is never written back
  void Load(uint32_t Sect);
};

struct TEncryptionData {
  TSecretText ReadPassword;  // opens an encrypted stream; empty: Excel's default password
  // Decrypts the records after FILEPASS, or encrypts those a save writes after it.
  std::unique_ptr<TXlsRecordCrypt> Engine;
  int32_t ActualRecordLen = 0;
  // What the FILEPASS read said, and the password that opened it.
  TXlsEncryptionScheme Scheme;
  TSecretText UsedPassword;
  int64_t EncryptFrom = -1;  // writing: the stream position where encryption begins
};

// A stream of the document as the directory tree shows it.
struct TOle2StreamInfo {
  std::u16string Path;  // storage names and the stream name, joined by "/"
  int64_t Size = 0;
};

class TOle2File {
  struct TRangeTag {
    explicit TRangeTag() = default;
  };

public:
  // Opens the compound document that starts at aStream's current position.
  explicit TOle2File(TStream* aStream);
  // For RangeWriter only (the tag is private).
  TOle2File(TRangeTag, TStream* aStream, int64_t aFileOfs, const TOle2Directory& aDir, int64_t aPos);
  // With AvoidExceptions, a missing or wrong header only sets NotXls97.
  TOle2File(TStream* aStream, bool AvoidExceptions);
  ~TOle2File();  // finishes a pending write; errors there are lost, use Close()
  TOle2File(const TOle2File&) = delete;
  TOle2File& operator=(const TOle2File&) = delete;

  bool NotXls97() const { return FNotXls97; }
  std::u16string FileName() const { return std::u16string(); }

  // Reading.
  void SelectStream(std::u16string_view StreamName);
  void ReadMem(void* aBuffer, int64_t Count);
  bool NextEof(int64_t Count) const;
  bool Eof() const;
  int64_t Length() const;
  int64_t Position() const;
  void SeekForward(int64_t Offset);
  std::vector<TOle2StreamInfo> ListStreams();
  // Whether the stream read is being decrypted.
  bool ReadDecrypts() const { return FEncryption && FEncryption->Engine && !FPreparedForWrite; }
  // A reader of aSize bytes of records at aData (owned elsewhere), without any
  // compound document: for loading a section from bytes kept in memory. With
  // aThen, the rest of aThen's stream follows them (read from aThen).
  static std::unique_ptr<TOle2File> RecordReader(const uint8_t* aData, size_t aSize, TOle2File* aThen = nullptr);

  // Writing.
  // With aCreate, a stream of that name is added to the root storage when
  // there is none.
  void PrepareForWrite(TStream* OutStream, std::u16string_view OStreamName,
                       const std::vector<std::u16string>& DeleteStorages, bool aCreate = false);
  // Writes gather in a buffer of the stream's own: a sheet is written a record
  // of a few bytes at a time, and each must cost a bounds check and a copy,
  // not a trip down to the file. Everything else takes the out-of-line path.
  void WriteMem(const void* Buffer, int64_t Count) {
    // Count - 1 wraps for Count <= 0, and no room is left while no stream is written.
    uint8_t* const p = FWriteCur;
    if (static_cast<uint64_t>(Count) - 1 < static_cast<uint64_t>(FWriteEnd - p)) {
      std::memcpy(p, Buffer, static_cast<size_t>(Count));
      FWriteCur = p + Count;
    } else {
      WriteMemSlow(Buffer, Count);
    }
  }
  void Write16(uint16_t Value);
  void Write32(uint32_t Value);
  void WriteRaw(const std::vector<uint8_t>& Buffer, size_t StartOfs = 0);
  void WriteHeader(uint16_t Id, uint16_t Len) {
    uint8_t* const p = FWriteCur;
    if (FWriteEnd - p >= 4) {
      PutHeader(p, Id, Len);
      FWriteCur = p + 4;
      if (FEncryption) FEncryption->ActualRecordLen = Len;
    } else {
      WriteHeaderSlow(Id, Len);
    }
  }
  // WriteRecord for a body that can be read as 16 bytes even when shorter (a
  // body kept inside its record object): one fixed-size copy whatever its
  // length. The bytes copied past the record lie beyond the buffer's end of
  // data and are overwritten by the next write. Longer bodies go as WriteRecord.
  void WriteSmallRecord(uint16_t Id, uint16_t Len, const uint8_t* Body16) {
    uint8_t* const p = FWriteCur;  // a local: the byte stores could alias the member
    if (Len <= 16 && FWriteEnd - p >= 20) {
      PutHeader(p, Id, Len);
      std::memcpy(p + 4, Body16, 16);
      FWriteCur = p + Len + 4;
      if (FEncryption) FEncryption->ActualRecordLen = Len;
    } else {
      WriteRecord(Id, Len, Body16);
    }
  }
  // WriteHeader(Id, Len), then the Len bytes of Body, in one piece.
  void WriteRecord(uint16_t Id, uint16_t Len, const uint8_t* Body) {
    uint8_t* const p = FWriteCur;
    if (FWriteEnd - p >= int64_t{Len} + 4) {
      PutHeader(p, Id, Len);
      if (Len > 0) std::memcpy(p + 4, Body, Len);
      FWriteCur = p + Len + 4;
      if (FEncryption) FEncryption->ActualRecordLen = Len;
    } else {
      WriteHeader(Id, Len);
      if (Len > 0) WriteMem(Body, Len);
    }
  }
  bool PreparedForWrite() const { return FPreparedForWrite; }
  // Whether records written from now on may go through an encryption engine
  // (which needs to see every record header).
  bool WritesEncrypted() const { return FEncryption && FEncryption->Engine && FPreparedForWrite; }
  // A writer that hands its bytes to aStream through WriteAt from position 0,
  // without any compound document: for comparing what records write.
  static std::unique_ptr<TOle2File> BufferWriter(TStream* aStream);
  // Hands the buffered bytes of a BufferWriter to its stream.
  void FlushBuffer() { FlushWrite(); }

  // A writer of the stream being written from stream position aPos on, which
  // may run on another thread beside this one: it has a buffer of its own and
  // writes its bytes straight to their places in the output. Null when the
  // output cannot be written that way. Its bytes join this stream through
  // AdoptRange, once this stream has reached aPos; dropped, it leaves only
  // bytes in the output that a later write covers.
  std::unique_ptr<TOle2File> RangeWriter(int64_t aPos);
  // Flushes the range writer aRange, which starts where this stream stands
  // now, and goes on after its last byte.
  void AdoptRange(TOle2File& aRange);

  // Finishes a pending write (the document is complete only afterwards) and
  // releases everything; reports the failures that the destructor would lose.
  void Close();

  // Encrypted workbook streams. The password that opens one (empty: Excel's
  // default password, which is also tried after a given one).
  void SetReadPassword(std::u16string_view aPassword);
  // The loader has read FILEPASS: the records after it are decrypted from
  // here on. Fails with "The password is wrong", or with "File is password
  // protected" when no password was given.
  void StartDecryption(const uint8_t* aFilePass, size_t aSize);
  // The scheme of the stream read (Kind None when it was plain) and the
  // password that opened it.
  const TXlsEncryptionScheme& ReadScheme() const;
  std::u16string_view ReadWithPassword() const;
  // Writing: the records written after the next FILEPASS go through aEngine.
  void SetWriteEncryption(std::unique_ptr<TXlsRecordCrypt> aEngine);
  // FILEPASS has just been written.
  void StartEncryption();

private:
  void Open(bool AvoidExceptions);
  void LoadFAT();
  void LoadMiniFAT();
  std::unique_ptr<TOle2Directory> FindDir(std::u16string_view DirName);
  void CheckSource() const;
  void CheckReadable() const;
  void ReadSector(uint32_t Sect, uint8_t* aData);
  // Calls Visit(sector) for every sector of the FAT chain from Start until
  // Visit returns false or the chain ends; a damaged chain fails.
  template <class F> void WalkChain(uint32_t Start, F&& Visit);
  std::vector<uint8_t> ReadDirectory();
  void ReadRegular(uint8_t* aBuffer, int64_t Count);
  void ReadMini(uint8_t* aBuffer, int64_t Count);
  uint32_t RootSector(uint64_t Index);
  void FinishStream();
  void Release();
  static void PutHeader(uint8_t* p, uint16_t Id, uint16_t Len) {
    const uint32_t h = Id | (uint32_t{Len} << 16);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &h, 4);  // one store
    } else {
      p[0] = static_cast<uint8_t>(h);
      p[1] = static_cast<uint8_t>(h >> 8);
      p[2] = static_cast<uint8_t>(h >> 16);
      p[3] = static_cast<uint8_t>(h >> 24);
    }
  }
  void WriteMemSlow(const void* Buffer, int64_t Count);
  void WriteHeaderSlow(uint16_t Id, uint16_t Len);
  // Hands the buffered bytes to the output stream.
  void FlushWrite();
  int64_t PendingWrite() const { return FWriteCur != nullptr ? FWriteCur - FWriteBuf.get() : 0; }
  // No chain of a sound file is longer than the file or the FAT.
  uint64_t MaxChainSteps() const;

  TStream* FStream;
  std::unique_ptr<TOle2Header> Header;
  std::unique_ptr<TOle2FAT> FAT;
  std::unique_ptr<TOle2MiniFAT> MiniFAT;
  std::unique_ptr<TSectorBuffer> SectorBuffer;
  std::unique_ptr<TOle2Directory> ROOT;
  std::unique_ptr<TEncryptionData> FEncryption;
  std::unique_ptr<TOle2Directory> DIR;
  int64_t StreamPos = 0;
  bool FPreparedForWrite = false;
  int64_t DIRStartPos = -1;
  bool FNotXls97 = false;
  bool FClosed = false;
  int64_t FFileSectors = 0;          // sectors the source can hold, from its size
  int64_t FSourceSize = 0;           // bytes of the source from the header on
  std::vector<uint32_t> FRootChain;  // the mini stream's sectors, read as needed
  int64_t FBufferIndex = -1;         // first sector of the selected regular stream in FRun
  // Sectors of the regular stream that follow each other in the file are read
  // in one go: a stream written in order is then read in a few large reads
  // instead of a seek and a read per sector.
  std::vector<uint8_t> FRun;
  int64_t FRunSectors = 0;
  void LoadRun(int64_t Index, int64_t Limit);
  // The write buffer; FWriteCur and FWriteEnd are null unless a stream is being
  // written, so that the inline paths fall through to the checks of the slow ones.
  static constexpr int64_t WriteBufSize = int64_t{1} << 16;
  std::unique_ptr<uint8_t[]> FWriteBuf;
  uint8_t* FWriteCur = nullptr;
  uint8_t* FWriteEnd = nullptr;
  // A range writer's output position of stream position 0; -1 for a file.
  int64_t FRangeFileOfs = -1;
  const uint8_t* FRecords = nullptr;  // a RecordReader's bytes
  int64_t FRecordsSize = 0;
  TOle2File* FThen = nullptr;  // what a RecordReader reads after them
  // Hands n bytes at the stream's end to the output.
  void PutOut(const void* Buffer, int64_t n);
  void PutOutEncrypted(const uint8_t* Buffer, int64_t n);
};

}  // namespace rowvault
