/*
 * Reads and rewrites OLE2 compound documents, whose streams are chains of sectors linked by a
 * table, the FAT. Opening loads the header, the FAT and the mini FAT into memory; SelectStream
 * then picks a directory entry, and reads follow its chain from StreamPos on. PrepareForWrite
 * turns the same object into a writer: it copies the source to another stream without the data of
 * one named stream, and later writes append that stream's new data after the copy. FinishStream,
 * run by Close or the destructor, adds the tables and goes back to fill in the directory entry and
 * the header. FAT, DIR, FStream and Header therefore describe the source before PrepareForWrite
 * and the output after it.
 */
#include "ole2/UOle2Impl.h"

#include <algorithm>
#include <cstring>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// The link of an entry without a neighbour or child. It is larger than the index of an entry, so
// the tests against the entry count reject it along with broken links.
constexpr uint32_t NOSTREAM = 0xFFFFFFFF;
// Sector sizes from 1 << 7 = 128 bytes, which holds one directory entry, to 1 << 16 = 64 KiB.
constexpr uint16_t MinSectorShift = 7;
constexpr uint16_t MaxSectorShift = 16;

[[noreturn]] void RaiseInvalid() { RaiseMsg(msg::ErrExcelInvalid); }
[[noreturn]] void RaiseFileInvalid() { RaiseMsg(msg::ErrFileIsInvalid, {std::u16string()}); }
[[noreturn]] void RaiseStreamOp(std::u16string_view Name) {
  RaiseMsg(msg::ErrInvalidStreamOp, {std::u16string(Name)});
}

// Reads Count bytes into aData from IniOfs; whatever the stream cannot supply
// reads as zeros (sectors past the end of a short file are not an error).
void StreamRead(TStream& aStream, uint8_t* aData, size_t IniOfs, int64_t Count) {
  int64_t Got = aStream.Read(aData + IniOfs, Count);
  // A failed read counts as nothing read, so the whole range becomes zeros and the sizes below
  // stay non-negative.
  if (Got < 0) Got = 0;
  if (Got < Count) std::memset(aData + IniOfs + Got, 0, static_cast<size_t>(Count - Got));
}

// Only a to z are folded; other letters compare by their exact code, so names that differ in the
// case of an accented letter are different names.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool SameNameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Writes in pieces of at most 4096 bytes: 10000 zeros go out as 4096, 4096 and 1808. A Count of
// zero or less writes nothing, which callers use when no padding is needed.
void WriteZeros(TStream& aStream, int64_t Count) {
  static const uint8_t Zeros[4096] = {};
  while (Count > 0) {
    int64_t n = std::min<int64_t>(Count, sizeof Zeros);
    aStream.Write(Zeros, n);
    Count -= n;
  }
}

// A directory entry as the storage deletion sees it.
struct TOneDirEntry {
  std::u16string Name;
  // The three links are indices into the directory. Left and right join the entries of one storage
  // into a binary tree, and the child link of a storage leads to the top of its own tree.
  uint32_t LeftSid = NOSTREAM;
  uint32_t RightSid = NOSTREAM;
  uint32_t ChildSid = NOSTREAM;
  // Set by RemoveStorages; such an entry is written out cleared and its data is not copied.
  bool Deleted = false;
  // Set by AddRootStream: the entry has no bytes in the source directory, so PrepareForWrite has
  // to compose them.
  bool Added = false;
  uint8_t Type = STGTY_INVALID;
  uint8_t Color = DECOLOR_RED;
};

// The order of siblings in a storage's tree: shorter names first, then by
// their upper-case letters.
int CompareEntryNames(std::u16string_view a, std::u16string_view b) {
  // Length decides before letters, so "Z" comes before "AA". AddRootStream must descend by this
  // order, or a reader that searches the tree would miss the new entry.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Rounds up: 1025 bytes in sectors of 512 give (1025 + 511) / 512 = 3.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// --- TOle2Header --------------------------------------------------------------

uint32_t TOle2Header::Get32(size_t ofs) const { return GetLongWord(Data.data(), ofs); }
// Changes the header in memory only. Save writes just the first DataSize bytes; the FAT sector
// numbers that follow them in the file are written separately by FinishStream.
void TOle2Header::Set32(size_t ofs, uint32_t v) { SetLongWord(Data.data(), ofs, v); }
void TOle2Header::Save(TStream& aStream) const { aStream.Write(Data.data(), DataSize); }

// --- TOle2SectorTable (FAT and mini FAT) ---------------------------------------

uint32_t TOle2SectorTable::GetNextSector(uint32_t Sect) const {
  // Also catches the special marks: an end-of-chain value taken for a sector number lies far
  // beyond the table.
  if (Sect >= Entries.size()) RaiseInvalid();
  return Entries[Sect];
}

// Returns the sector that lies SectOfs links after StartSect. The last answer is remembered, so
// reading forward costs only the new links: after index 8 of a chain, index 10 follows two.
uint32_t TOle2SectorTable::FindSector(int64_t SectOfs, uint32_t StartSect) {
  // A chain longer than the table must loop.
  if (SectOfs < 0 || static_cast<uint64_t>(SectOfs) >= Entries.size()) RaiseInvalid();
  int64_t From = 0;
  uint32_t Res = StartSect;
  // Links lead only forward, so the remembered place serves the same chain at the same or a later
  // index; going back starts again from StartSect.
  if (static_cast<int64_t>(StartSect) == LastFindSectorStart && SectOfs >= LastFindSectorOfs) {
    From = LastFindSectorOfs;
    Res = static_cast<uint32_t>(LastFindSectorRes);
  }
  for (int64_t i = From; i < SectOfs; ++i) Res = GetNextSector(Res);
  // The loop does not check the link it followed last. A chain of exactly SectOfs sectors leaves
  // the end mark in Res, which must not be remembered or returned.
  if (Res >= Entries.size()) RaiseInvalid();  // the chain ended too early
  LastFindSectorStart = StartSect;
  LastFindSectorOfs = SectOfs;
  LastFindSectorRes = Res;
  return Res;
}

// --- TOle2Directory -----------------------------------------------------------

TOle2Directory::TOle2Directory(const uint8_t* aEntry) {
  std::memcpy(Data.data(), aEntry, DirectorySize);
  // The size is kept beside the entry's bytes, because it grows with each write; Save puts it back
  // into them.
  ulSize = GetSize(Data.data(), 0);
}

void TOle2Directory::Save(TStream& aStream) {
  SetSize(Data.data(), 0, static_cast<uint32_t>(ulSize));
  aStream.Write(Data.data(), DirectorySize);
}

std::u16string TOle2Directory::GetName(const uint8_t* Buf, size_t Ofs) {
  // The length is in bytes and includes the closing null: 10 gives (10 - 2) / 2 = 4 characters. A
  // length below 2 or above the 64 bytes of the field gives an empty name.
  unsigned Len = Buf[Ofs + 64];  // only the low byte counts
  if (Len < 2 || Len > 64) return std::u16string();
  size_t Chars = (Len - 2) / 2;
  std::u16string Name(Chars, u'\0');
  for (size_t i = 0; i < Chars; ++i) Name[i] = static_cast<char16_t>(GetWord(Buf, Ofs + 2 * i));
  return Name;
}

// These accessors work on an entry at Ofs inside a larger buffer, so that a whole directory sector
// can be examined and changed in place.
uint16_t TOle2Directory::GetNameSize(const uint8_t* Buf, size_t Ofs) { return GetWord(Buf, Ofs + 64); }
uint8_t TOle2Directory::GetType(const uint8_t* Buf, size_t Ofs) { return Buf[Ofs + 66]; }
uint8_t TOle2Directory::GetColor(const uint8_t* Buf, size_t Ofs) { return Buf[Ofs + 67]; }
void TOle2Directory::SetColor(uint8_t* Buf, size_t Ofs, uint8_t Color) { Buf[Ofs + 67] = Color; }
uint32_t TOle2Directory::GetLeftSid(const uint8_t* Buf, size_t Ofs) { return GetLongWord(Buf, Ofs + 68); }
void TOle2Directory::SetLeftSid(uint8_t* Buf, size_t Ofs, uint32_t Sid) { SetLongWord(Buf, Ofs + 68, Sid); }
uint32_t TOle2Directory::GetRightSid(const uint8_t* Buf, size_t Ofs) { return GetLongWord(Buf, Ofs + 72); }
void TOle2Directory::SetRightSid(uint8_t* Buf, size_t Ofs, uint32_t Sid) { SetLongWord(Buf, Ofs + 72, Sid); }
uint32_t TOle2Directory::GetChildSid(const uint8_t* Buf, size_t Ofs) { return GetLongWord(Buf, Ofs + 76); }
void TOle2Directory::SetChildSid(uint8_t* Buf, size_t Ofs, uint32_t Sid) { SetLongWord(Buf, Ofs + 76, Sid); }
uint32_t TOle2Directory::GetSectStart(const uint8_t* Buf, size_t Ofs) { return GetLongWord(Buf, Ofs + 116); }
void TOle2Directory::SetSectStart(uint8_t* Buf, size_t Ofs, uint32_t Sect) { SetLongWord(Buf, Ofs + 116, Sect); }
uint32_t TOle2Directory::GetSize(const uint8_t* Buf, size_t Ofs) { return GetLongWord(Buf, Ofs + 120); }
void TOle2Directory::SetSize(uint8_t* Buf, size_t Ofs, uint32_t Size) { SetLongWord(Buf, Ofs + 120, Size); }

void TOle2Directory::Clear(uint8_t* Buf, size_t Ofs) {
  std::memset(Buf + Ofs, 0, DirectorySize);
  // Zero would be a real link, to the root entry, so the three links need the mark for none.
  SetLeftSid(Buf, Ofs, NOSTREAM);
  SetRightSid(Buf, Ofs, NOSTREAM);
  SetChildSid(Buf, Ofs, NOSTREAM);
}

// --- TSectorBuffer ------------------------------------------------------------

TSectorBuffer::TSectorBuffer(const TOle2Header* aHeader, TStream* aDataStream)
    : Header(aHeader), DataStream(aDataStream), Data(aHeader->SectorSize) {}

void TSectorBuffer::Load(uint32_t Sect) {
  // The buffer holds one sector, and mini streams often read several pieces from the same one.
  if (FSectorId == static_cast<int64_t>(Sect)) return;
  DataStream->Seek(Header->SectToStPos(Sect));
  // The id is dropped before the read, so that a read that throws does not leave half-filled data
  // under the old or the new number. No sector number equals -1.
  FSectorId = -1;
  StreamRead(*DataStream, Data.data(), 0, Header->SectorSize);
  FSectorId = Sect;
}

// --- TOle2File: opening -------------------------------------------------------

TOle2File::TOle2File(TStream* aStream) : FStream(aStream) { Open(false); }

// With AvoidExceptions, a source that fails the header checks only sets FNotXls97. Damage found
// later, in the FAT or the mini FAT, is raised all the same.
TOle2File::TOle2File(TStream* aStream, bool AvoidExceptions) : FStream(aStream) { Open(AvoidExceptions); }

// Completes an output that was never closed. Close() sets FClosed before it starts, so a failed
// Close() is not tried again here.
TOle2File::~TOle2File() {
  // A range writer has no stream of its own to finish.
  if (FClosed || !FPreparedForWrite || FRangeFileOfs >= 0) return;
  try {
    FinishStream();
  } catch (...) {
    // A destructor cannot report; Close() is the way to see these failures.
  }
}

// The document begins at the stream's current position, not necessarily at 0; sector positions are
// counted from StartOfs.
void TOle2File::Open(bool AvoidExceptions) {
  Header = std::make_unique<TOle2Header>();
  Header->StartOfs = FStream->Position();
  FEncryption = std::make_unique<TEncryptionData>();

  // Puts the stream back where it was, so that the caller can try another format on it. The flag
  // makes CheckSource refuse later operations that need a compound document.
  auto NotCompound = [&]() {
    if (!AvoidExceptions) RaiseFileInvalid();
    FNotXls97 = true;
    Header->NotXls97 = true;
    FStream->Seek(Header->StartOfs);
  };

  int64_t Avail = FStream->Size() - Header->StartOfs;
  if (Avail < TOle2Header::DataSize) return NotCompound();
  StreamRead(*FStream, Header->Data.data(), 0, TOle2Header::DataSize);
  if (!std::equal(TOle2Header::FileSignature.begin(), TOle2Header::FileSignature.end(), Header->Data.begin()))
    return NotCompound();
  // A shift outside the sizes the format knows would make absurd sectors.
  uint16_t Shift = GetWord(Header->Data.data(), 30);
  if (Shift < MinSectorShift || Shift > MaxSectorShift) return NotCompound();

  // The sector size has to be known before the sector count, the tables and the sector buffers,
  // which are all measured with it.
  Header->FuSectorShift = Shift;
  Header->SectorSize = 1u << Shift;
  Header->FulMiniSectorCutoff = GetLongWord(Header->Data.data(), 56);
  FSourceSize = Avail;
  // A partial last sector counts: 1488 bytes after the header make 3 sectors of 512. The number
  // limits chain walks and table sizes, whatever the header claims.
  FFileSectors = std::max<int64_t>(0, CeilDiv(Avail - Header->FirstSectorOfs(), Header->SectorSize));

  FAT = std::make_unique<TOle2FAT>(Header.get());
  MiniFAT = std::make_unique<TOle2MiniFAT>(Header.get());
  // The FAT comes first, since the sectors of the mini FAT are themselves a chain in it.
  LoadFAT();
  LoadMiniFAT();

  std::vector<uint8_t> Sector(Header->SectorSize);
  ReadSector(Header->sectDirStart(), Sector.data());
  // The root is the first entry of the directory. Its start sector and size describe the mini
  // stream, in which the short streams lie.
  ROOT = std::make_unique<TOle2Directory>(Sector.data());
  SectorBuffer = std::make_unique<TSectorBuffer>(Header.get(), FStream);
}

void TOle2File::ReadSector(uint32_t Sect, uint8_t* aData) {
  FStream->Seek(Header->SectToStPos(Sect));
  StreamRead(*FStream, aData, 0, Header->SectorSize);
}

// A chain visits a sector once at most, so a longer walk must be going in circles. A FAT of 13952
// entries and a file of 40 sectors give a limit of 41.
uint64_t TOle2File::MaxChainSteps() const {
  return std::min<uint64_t>(FAT ? FAT->Count() : 0, static_cast<uint64_t>(FFileSectors) + 1);
}

void TOle2File::LoadFAT() {
  // Entries in one FAT sector: 512 / 4 = 128. Entry i of FAT sector k tells what follows sector k
  // * E + i.
  const uint32_t E = Header->SectorSize / 4;
  // Whatever the header claims, a FAT beyond this would describe sectors that the
  // file cannot hold; the 109 header slots always give their share.
  const uint64_t Cap = std::max<uint64_t>(uint64_t{TOle2Header::DifsInHeader} * E,
                                          static_cast<uint64_t>(CeilDiv(FFileSectors, E)) * E + E);
  auto& Entries = FAT->Entries;
  // The reservation is bounded by Cap, so a false count in the header cannot demand a huge
  // allocation.
  Entries.reserve(static_cast<size_t>(
      std::min<uint64_t>((uint64_t{Header->csectFat()} << FAT->uFATEntryShift()) + TOle2Header::DifsInHeader + 16, Cap)));

  std::vector<uint8_t> Sector(Header->SectorSize);
  // Appends the FAT sectors a block of DIFAT entries names; false once the
  // block or the FAT is complete.
  auto ProcessDifBlock = [&](const uint8_t* Block, size_t Bytes) {
    for (size_t ofs = 0; ofs + 4 <= Bytes; ofs += 4) {
      uint32_t Sect = GetLongWord(Block, ofs);
      if (Sect == TOle2Header::ENDOFCHAIN) return false;
      if (Entries.size() >= Cap) return false;
      // An unused slot still takes up the place of its sector. Without the free entries, those of
      // later FAT sectors would move down and describe the wrong sectors.
      if (Sect == TOle2Header::FREESECT) {
        Entries.insert(Entries.end(), E, TOle2Header::FREESECT);
      } else {
        ReadSector(Sect, Sector.data());
        for (uint32_t i = 0; i < E; ++i) Entries.push_back(GetLongWord(Sector.data(), 4 * i));
      }
    }
    return true;
  };

  std::array<uint8_t, TOle2Header::DifEntries> Dif{};
  // The first 109 numbers of FAT sectors stand right behind the part of the header kept in
  // Header->Data.
  FStream->Seek(Header->StartOfs + TOle2Header::DataSize);
  StreamRead(*FStream, Dif.data(), 0, TOle2Header::DifEntries);
  ProcessDifBlock(Dif.data(), Dif.size());

  std::vector<uint8_t> DifSector(Header->SectorSize);
  uint32_t Sect = Header->sectDifStart();
  uint64_t Steps = 0;
  for (uint32_t i = 0; i < Header->csectDif(); ++i) {
    if (Entries.size() >= Cap) break;
    if (Sect == TOle2Header::ENDOFCHAIN) RaiseInvalid();
    if (++Steps > static_cast<uint64_t>(FFileSectors) + 1) RaiseInvalid();  // the chain loops
    ReadSector(Sect, DifSector.data());
    // The last four bytes of a DIFAT sector are not a FAT sector but the number of the next DIFAT
    // sector, so a sector of 512 bytes names 127 FAT sectors.
    ProcessDifBlock(DifSector.data(), Header->SectorSize - 4);
    Sect = GetLongWord(DifSector.data(), Header->SectorSize - 4);
  }
}

void TOle2File::LoadMiniFAT() {
  const uint32_t E = Header->SectorSize / 4;
  const uint64_t Limit = static_cast<uint64_t>(FFileSectors) + 1;
  auto& Entries = MiniFAT->Entries;
  Entries.reserve(static_cast<size_t>(std::min<uint64_t>(Header->csectMiniFat(), Limit) * E + 16));
  std::vector<uint8_t> Sector(Header->SectorSize);
  uint32_t Sect = Header->sectMiniFatStart();
  // The header's count decides how much is read: a chain that ends before it is an error, and
  // sectors beyond it are ignored.
  for (uint32_t i = 0; i < Header->csectMiniFat(); ++i) {
    if (Sect == TOle2Header::ENDOFCHAIN) RaiseInvalid();
    if (i >= Limit) RaiseInvalid();  // the chain loops
    ReadSector(Sect, Sector.data());
    for (uint32_t k = 0; k < E; ++k) Entries.push_back(GetLongWord(Sector.data(), 4 * k));
    Sect = FAT->GetNextSector(Sect);
  }
}

void TOle2File::CheckSource() const {
  if (FNotXls97) RaiseFileInvalid();
  // After PrepareForWrite the tables describe the output, so looking up entries of the source
  // through them would give wrong sectors.
  if (FClosed || FPreparedForWrite) RaiseStreamOp(u"");
}

void TOle2File::CheckReadable() const {
  if (FPreparedForWrite) RaiseStreamOp(u"");
}

// Calls Visit with each sector of a chain until it returns false. A Start that is the end mark
// visits nothing; a link outside the FAT or a chain that loops raises. The next link is looked up
// after Visit returns, so Visit must not replace the FAT.
template <class F>
void TOle2File::WalkChain(uint32_t Start, F&& Visit) {
  const uint64_t Limit = MaxChainSteps();
  uint64_t Steps = 0;
  for (uint32_t Sect = Start; Sect != TOle2Header::ENDOFCHAIN; Sect = FAT->GetNextSector(Sect)) {
    if (Sect >= FAT->Count() || ++Steps > Limit) RaiseInvalid();
    if (!Visit(Sect)) return;
  }
}

// Joins the directory's sectors into one block, so that entry Sid lies at Sid * DirectorySize,
// however its chain is scattered.
std::vector<uint8_t> TOle2File::ReadDirectory() {
  std::vector<uint8_t> Dir;
  WalkChain(Header->sectDirStart(), [&](uint32_t Sect) {
    size_t At = Dir.size();
    Dir.resize(At + Header->SectorSize);
    ReadSector(Sect, Dir.data() + At);
    return true;
  });
  return Dir;
}

// --- TOle2File: reading -------------------------------------------------------

std::unique_ptr<TOle2Directory> TOle2File::FindDir(std::u16string_view DirName) {
  // Scans the entries in the order of the directory and takes the first of that name. The tree is
  // not followed, so a stream inside a storage is found as well as one in the root.
  std::unique_ptr<TOle2Directory> Found;
  std::vector<uint8_t> Sector(Header->SectorSize);
  WalkChain(Header->sectDirStart(), [&](uint32_t Sect) {
    ReadSector(Sect, Sector.data());
    for (size_t Ofs = 0; Ofs + TOle2Directory::DirectorySize <= Sector.size(); Ofs += TOle2Directory::DirectorySize) {
      if (SameNameAscii(TOle2Directory::GetName(Sector.data(), Ofs), DirName)) {
        Found = std::make_unique<TOle2Directory>(Sector.data() + Ofs);
        return false;
      }
    }
    return true;
  });
  return Found;
}

void TOle2File::SelectStream(std::u16string_view StreamName) {
  // Tested ahead of CheckSource so that the error names the stream.
  if (FPreparedForWrite) RaiseStreamOp(StreamName);
  CheckSource();
  std::unique_ptr<TOle2Directory> Found = FindDir(StreamName);
  if (!Found) RaiseFileInvalid();
  // DIR changes only after the search succeeded, so a name that is not found leaves the current
  // stream selected.
  DIR = std::move(Found);
  StreamPos = 0;
  // The loaded run is numbered by the sectors of the old stream and would otherwise pass for data
  // of the new one.
  FBufferIndex = -1;
}

void TOle2File::ReadMem(void* aBuffer, int64_t Count) {
  if (!DIR) return;
  CheckReadable();
  if (Count <= 0) return;
  int64_t Size = DIR->ulSize;
  // Raised before a byte is copied or the position moves, with the number of missing bytes: 16
  // wanted at position 90 of 100 gives 6.
  if (Count > Size - StreamPos) RaiseMsg(msg::ErrEofReached, {Count - (Size - StreamPos)});
  if (FRecords != nullptr) {
    auto* b = static_cast<uint8_t*>(aBuffer);
    // Bytes from memory come first, the rest from the following reader. With 10 bytes in memory,
    // position 8 and Count 6, two come from FRecords and four from FThen.
    const int64_t n = std::min(Count, std::max<int64_t>(FRecordsSize - StreamPos, 0));
    if (n > 0) std::memcpy(b, FRecords + StreamPos, static_cast<size_t>(n));
    if (Count > n) FThen->ReadMem(b + n, Count - n);
    StreamPos += Count;
    return;
  }
  // The two readers below advance StreamPos, but the cipher needs the position of the first byte
  // read.
  const int64_t From = StreamPos;
  // The stream's size alone tells where it is stored: below the cutoff its start is a number of a
  // mini sector, otherwise of a sector of the file.
  if (Size < static_cast<int64_t>(Header->ulMiniSectorCutoff()))
    ReadMini(static_cast<uint8_t*>(aBuffer), Count);
  else
    ReadRegular(static_cast<uint8_t*>(aBuffer), Count);
  if (FEncryption && FEncryption->Engine)
    FEncryption->Engine->Process(static_cast<uint8_t*>(aBuffer), From, static_cast<size_t>(Count));
}

void TOle2File::ReadRegular(uint8_t* aBuffer, int64_t Count) {
  const uint16_t Shift = Header->uSectorShift();
  const int64_t Mask = Header->SectorSize - 1;
  // No stream of a sound file has more sectors than the file or the FAT.
  const int64_t Limit = static_cast<int64_t>(MaxChainSteps());
  int64_t Pos = StreamPos;
  // Most records lie inside the run the previous read loaded.
  if (FBufferIndex >= 0) {
    const int64_t Ofs = Pos - (FBufferIndex << Shift);
    // FBufferIndex is the stream's sector at the front of FRun. With sectors of 512 bytes, a run
    // of 16 from index 8 covers the bytes 4096 to 12287.
    if (Ofs >= 0 && Ofs + Count <= (FRunSectors << Shift)) {
      std::memcpy(aBuffer, FRun.data() + Ofs, static_cast<size_t>(Count));
      StreamPos = Pos + Count;
      return;
    }
  }
  (void)Mask;
  while (Count > 0) {
    int64_t Index = Pos >> Shift;
    if (Index >= Limit) RaiseInvalid();
    // LoadRun supplies at least sector Index but perhaps fewer than the read needs, so the loop
    // loads again at each end of a run.
    if (FBufferIndex < 0 || Index < FBufferIndex || Index >= FBufferIndex + FRunSectors) LoadRun(Index, Limit);
    int64_t Ofs = Pos - (FBufferIndex << Shift);
    int64_t n = std::min(Count, (FRunSectors << Shift) - Ofs);
    std::memcpy(aBuffer, FRun.data() + Ofs, static_cast<size_t>(n));
    aBuffer += n;
    Pos += n;
    Count -= n;
  }
  StreamPos = Pos;
}

// Sector Index of the stream and those after it that follow it in the file,
// in the stream and within Limit, up to 64 KiB. A short read keeps the whole
// sectors it got; a first sector past the end of the source reads as zeros,
// as a sector read by itself does.
void TOle2File::LoadRun(int64_t Index, int64_t Limit) {
  const uint16_t Shift = Header->uSectorShift();
  // 128 sectors of 512 bytes, or a single one of 64 KiB.
  const int64_t MaxSectors = std::max<int64_t>(1, int64_t{65536} >> Shift);
  const int64_t StreamSectors = (DIR->ulSize + Header->SectorSize - 1) >> Shift;
  // Forgets the old run first: the lookups and the read below can throw, and FRun may then be
  // partly overwritten.
  FBufferIndex = -1;
  FRunSectors = 0;
  const uint32_t First = FAT->FindSector(Index, DIR->SectStart());
  int64_t n = 1;
  // The run goes on while each sector's successor is the next one in the file. For the chain 5, 6,
  // 7, 20 it stops with n = 3, and sector 20 takes a load of its own.
  for (uint32_t s = First; n < MaxSectors && Index + n < std::min(Limit, StreamSectors); ++n, ++s)
    if (s + 1 >= FAT->Count() || FAT->GetNextSector(s) != s + 1) break;
  const int64_t Bytes = n << Shift;
  if (FRun.size() < static_cast<size_t>(MaxSectors << Shift)) FRun.resize(static_cast<size_t>(MaxSectors << Shift));
  FStream->Seek(Header->SectToStPos(First));
  int64_t Got = FStream->Read(FRun.data(), Bytes);
  if (Got < 0) Got = 0;
  if (Got < Bytes) {
    // For 1300 bytes out of 2048 and sectors of 512, n becomes 2. The incomplete third sector is
    // dropped here and, when it is asked for, loaded as a first sector whose missing bytes become
    // zeros.
    n = std::max<int64_t>(1, Got >> Shift);
    if (Got < Header->SectorSize) std::memset(FRun.data() + Got, 0, static_cast<size_t>(Header->SectorSize - Got));
  }
  FRunSectors = n;
  FBufferIndex = Index;
}

// Finds sector Index of the mini stream. The chain is remembered as far as it was followed, so
// mini sectors may be read in any order without walking it again from the root.
uint32_t TOle2File::RootSector(uint64_t Index) {
  const uint64_t Limit = MaxChainSteps();
  while (FRootChain.size() <= Index) {
    if (FRootChain.size() >= Limit) RaiseInvalid();
    uint32_t Next = FRootChain.empty() ? ROOT->SectStart() : FAT->GetNextSector(FRootChain.back());
    if (Next >= FAT->Count()) RaiseInvalid();  // past the end of the mini stream
    FRootChain.push_back(Next);
  }
  return FRootChain[Index];
}

void TOle2File::ReadMini(uint8_t* aBuffer, int64_t Count) {
  if (!Header->ValidMiniSectorShift()) RaiseInvalid();
  const uint16_t MiniShift = Header->uMiniSectorShift();
  // With sectors of 512 and mini sectors of 64 bytes this is 9 - 6 = 3, hence 8 mini sectors to a
  // sector.
  const uint16_t PerSectShift = static_cast<uint16_t>(Header->uSectorShift() - MiniShift);
  const int64_t MiniSize = int64_t{1} << MiniShift;
  const uint32_t MiniSectsOn1Sect = 1u << PerSectShift;
  const int64_t MiniSectors = (ROOT->ulSize + MiniSize - 1) >> MiniShift;
  int64_t Pos = StreamPos;
  while (Count > 0) {
    // The chain in the mini FAT gives the mini sector, and the root's chain the sector that holds
    // it. With 8 to a sector, mini sector 13 lies in sector 13 >> 3 = 1 of the mini stream, at
    // byte (13 & 7) * 64 = 320.
    uint32_t m = MiniFAT->FindSector(Pos >> MiniShift, DIR->SectStart());
    if (m >= MiniSectors) RaiseInvalid();  // beyond the root's mini stream
    FBufferIndex = -1;
    SectorBuffer->Load(RootSector(m >> PerSectShift));
    int64_t MiniOffset = static_cast<int64_t>(m & (MiniSectsOn1Sect - 1)) << MiniShift;
    int64_t Start = (Pos & (MiniSize - 1)) + MiniOffset;
    // A copy ends with its mini sector, because the next one of the stream may lie anywhere in the
    // mini stream.
    int64_t n = std::min(Count, MiniOffset + MiniSize - Start);
    std::memcpy(aBuffer, SectorBuffer->Data.data() + Start, static_cast<size_t>(n));
    aBuffer += n;
    Pos += n;
    Count -= n;
  }
  StreamPos = Pos;
}

bool TOle2File::NextEof(int64_t Count) const {
  CheckReadable();
  // True also when Count ends exactly at the end: at position 96 of 100, a Count of 4 gives true.
  return Count >= Length() - StreamPos;
}

bool TOle2File::Eof() const {
  CheckReadable();
  return StreamPos >= Length();
}

// ulSize counts the bytes already handed to the output; those still in the write buffer are added.
int64_t TOle2File::Length() const { return DIR ? DIR->ulSize + PendingWrite() : 0; }

int64_t TOle2File::Position() const {
  // Writing only appends, so the position is the length; StreamPos serves reading alone.
  if (FPreparedForWrite) return DIR ? DIR->ulSize + PendingWrite() : 0;
  return StreamPos;
}

void TOle2File::SeekForward(int64_t Offset) {
  // The position never goes back here; skipping is done by reading, which also moves the reader
  // behind a RecordReader along. An Offset beyond the end raises as a read does.
  if (Offset < StreamPos) RaiseMsg(msg::ErrCantReadProperties);
  if (!DIR) return;
  uint8_t Skip[4096];
  while (StreamPos < Offset) ReadMem(Skip, std::min<int64_t>(Offset - StreamPos, sizeof Skip));
}

// Walks the storage trees with a stack of its own rather than by recursion, so a damaged or very
// deep tree cannot exhaust the call stack. Streams come in tree order, named as "Storage/Stream"
// without the root.
std::vector<TOle2StreamInfo> TOle2File::ListStreams() {
  CheckSource();
  const std::vector<uint8_t> Dir = ReadDirectory();
  const size_t Count = Dir.size() / TOle2Directory::DirectorySize;
  std::vector<TOle2StreamInfo> Result;
  if (Count == 0) return Result;

  // Storage paths as a tree of (parent, name) nodes, so that deep nesting does
  // not copy every prefix.
  struct TPathNode {
    int64_t Parent;
    std::u16string Name;
  };
  std::vector<TPathNode> Paths;
  struct TTask {
    uint32_t Id;
    int64_t Path;  // node of the storage the entry lies in, -1 for the root
    bool Expanded;
  };
  // Each entry is expanded once, which ends cycles. The root is marked beforehand, so a link back
  // to entry 0 is ignored.
  std::vector<bool> Visited(Count, false);
  Visited[0] = true;
  std::vector<TTask> Work;
  Work.push_back({TOle2Directory::GetChildSid(Dir.data(), 0), -1, false});
  while (!Work.empty()) {
    TTask Task = Work.back();
    Work.pop_back();
    // Covers both the mark for no link and links beyond the directory.
    if (Task.Id >= Count) continue;
    const size_t Ofs = size_t{Task.Id} * TOle2Directory::DirectorySize;
    if (!Task.Expanded) {
      if (Visited[Task.Id]) continue;
      Visited[Task.Id] = true;
      // In order: left, the entry itself (and a storage's children), right.
      Work.push_back({TOle2Directory::GetRightSid(Dir.data(), Ofs), Task.Path, false});
      // The stack returns the last task first, so the three are pushed in reverse of the order
      // wanted. The entry comes back with Expanded set and is then listed.
      Work.push_back({Task.Id, Task.Path, true});
      Work.push_back({TOle2Directory::GetLeftSid(Dir.data(), Ofs), Task.Path, false});
      continue;
    }
    uint8_t Type = TOle2Directory::GetType(Dir.data(), Ofs);
    std::u16string Name = TOle2Directory::GetName(Dir.data(), Ofs);
    if (Type == STGTY_STREAM) {
      std::u16string Path = Name;
      // Goes from the innermost storage outwards, putting each name in front.
      for (int64_t p = Task.Path; p >= 0; p = Paths[static_cast<size_t>(p)].Parent)
        Path = Paths[static_cast<size_t>(p)].Name + u"/" + Path;
      Result.push_back({std::move(Path), TOle2Directory::GetSize(Dir.data(), Ofs)});
    } else if (Type == STGTY_STORAGE) {
      Paths.push_back({Task.Path, std::move(Name)});
      // Lies above the task for the right sibling on the stack, so a storage's contents are listed
      // before its next sibling.
      Work.push_back({TOle2Directory::GetChildSid(Dir.data(), Ofs), static_cast<int64_t>(Paths.size()) - 1, false});
    }
  }
  return Result;
}

// --- TOle2File: writing -------------------------------------------------------

namespace {

// Marks the named storages and everything below them deleted and unlinks them
// from the tree. Returns whether every entry must be painted black.
bool RemoveStorages(std::vector<TOneDirEntry>& List, const std::vector<std::u16string>& DeleteStorages) {
  const size_t n = List.size();
  auto Valid = [n](uint32_t Sid) { return Sid < n; };
  bool PaintBlack = false;

  // Starts after the root. The name must match exactly, case included, and entries at any depth
  // qualify.
  for (size_t i = 1; i < n; ++i) {
    if (std::find(DeleteStorages.begin(), DeleteStorages.end(), List[i].Name) == DeleteStorages.end()) continue;
    // Removing a black entry upsets the balance that a red-black tree records in its colours; with
    // all entries black, no red entry has a red neighbour.
    if (List[i].Color == DECOLOR_BLACK) PaintBlack = true;
    struct TMark {
      uint32_t Id;
      bool IsStart;
    };
    // Only what lies below the named entry goes with it. Its own left and right links lead to
    // siblings that stay, while those of its descendants belong to the deleted storage.
    std::vector<TMark> Work{{static_cast<uint32_t>(i), true}};
    while (!Work.empty()) {
      TMark m = Work.back();
      Work.pop_back();
      if (!Valid(m.Id)) continue;
      // A link down to entry 0 would make the root part of the deleted storage.
      if (m.Id == 0) RaiseMsg(msg::ErrCantDeleteRoot);
      TOneDirEntry& e = List[m.Id];
      // Ends cycles, and lets named storages lie inside one another.
      if (e.Deleted) continue;
      e.Deleted = true;
      Work.push_back({e.ChildSid, false});
      if (!m.IsStart) {
        Work.push_back({e.LeftSid, false});
        Work.push_back({e.RightSid, false});
      }
    }
  }

  // Takes the deleted entry that Link points to out of its sibling tree.
  auto Unlink = [&](uint32_t& Link) {
    // Removes a node from a binary search tree by changing the link that leads to it, so it works
    // alike for a storage's child link and a sibling's left or right link.
    TOneDirEntry& x = List[Link];
    bool HasLeft = Valid(x.LeftSid), HasRight = Valid(x.RightSid);
    if (!HasLeft && !HasRight) {
      Link = NOSTREAM;
    } else if (!HasLeft) {
      Link = x.RightSid;
    } else if (!HasRight) {
      Link = x.LeftSid;
    } else {
      // With two subtrees, the smallest entry of the right one takes the place, which keeps the
      // order. If x has A on the left and C on the right, and B is C's left, B takes over A and C,
      // and C receives B's former right subtree.
      uint32_t Parent = NOSTREAM, L = x.RightSid;
      size_t Steps = 0;
      while (Valid(List[L].LeftSid)) {
        if (++Steps > n) RaiseInvalid();
        Parent = L;
        L = List[L].LeftSid;
      }
      List[L].LeftSid = x.LeftSid;
      // When the replacement is x's right neighbour itself, it keeps its right subtree; linking it
      // as above would make it point to itself.
      if (L != x.RightSid) {
        List[Parent].LeftSid = Valid(List[L].RightSid) ? List[L].RightSid : NOSTREAM;
        List[L].RightSid = x.RightSid;
      }
      Link = L;
    }
  };

  // A link to the root, so that the loop can treat it like the others. The work list holds
  // pointers into List, which must not grow while it is in use.
  uint32_t RootLink = 0;
  std::vector<uint32_t*> Work{&RootLink};
  std::vector<bool> Repaired(n, false);
  while (!Work.empty()) {
    uint32_t* Link = Work.back();
    Work.pop_back();
    size_t Steps = 0;
    // The entry that moved up may be deleted too, so the link is repaired until it leads to a
    // remaining entry or nowhere.
    while (Valid(*Link) && *Link != 0 && List[*Link].Deleted) {
      if (++Steps > n) RaiseInvalid();
      Unlink(*Link);
    }
    if (!Valid(*Link) || Repaired[*Link]) continue;
    if (List[*Link].Deleted) RaiseMsg(msg::ErrCantDeleteRoot);
    // Each entry is handled once, which ends the walk even when links form a cycle.
    Repaired[*Link] = true;
    TOneDirEntry& e = List[*Link];
    Work.push_back(&e.ChildSid);
    Work.push_back(&e.RightSid);
    Work.push_back(&e.LeftSid);
  }
  return PaintBlack;
}

// An empty stream Name in the root storage, unless an entry has that name: a
// free entry takes it, or one past the directory's end.
void AddRootStream(std::vector<TOneDirEntry>& List, std::u16string_view Name, bool& PaintBlack) {
  for (const TOneDirEntry& e : List)
    if (!e.Deleted && e.Type != STGTY_INVALID && SameNameAscii(e.Name, Name)) return;
  // Search starts at 1, as entry 0 is the root. Slots freed by RemoveStorages are used again
  // before the directory grows.
  size_t Slot = 1;
  while (Slot < List.size() && !List[Slot].Deleted && List[Slot].Type != STGTY_INVALID) ++Slot;
  if (Slot == List.size()) List.emplace_back();
  TOneDirEntry& e = List[Slot];
  // Wipes what the slot held, including the Deleted mark that would make PrepareForWrite clear the
  // new entry.
  e = TOneDirEntry{};
  e.Name = std::u16string(Name);
  e.Added = true;
  e.Type = STGTY_STREAM;
  e.Color = DECOLOR_BLACK;
  // Descends from the root's child link by CompareEntryNames to an empty link and hangs the entry
  // there. The pointer into List holds because List has already grown.
  uint32_t* Link = &List[0].ChildSid;
  size_t Steps = 0;
  while (*Link < List.size()) {
    if (++Steps > List.size()) RaiseInvalid();
    const int c = CompareEntryNames(Name, List[*Link].Name);
    if (c == 0) RaiseInvalid();
    Link = c < 0 ? &List[*Link].LeftSid : &List[*Link].RightSid;
  }
  *Link = static_cast<uint32_t>(Slot);
  // Balance is not kept: an all-black tree is read by every reader.
  PaintBlack = true;
}

}  // namespace

void TOle2File::PrepareForWrite(TStream* OutStream, std::u16string_view OStreamName,
                                const std::vector<std::u16string>& DeleteStorages, bool aCreate) {
  // Output is laid out as the data of the streams and the directory sectors in turn, then the mini
  // FAT; the target's data follows. OutStream must not be the source: it is written in sequence
  // while each read of a sector moves the source's position.
  if (FPreparedForWrite) RaiseStreamOp(u"");
  CheckSource();
  DIRStartPos = -1;
  DIR.reset();
  const int64_t SS = Header->SectorSize;
  const size_t EntrySize = TOle2Directory::DirectorySize;
  // The new stream is padded up to the cutoff; a cutoff beyond the whole source
  // would make it absurdly long.
  if (Header->ulMiniSectorCutoff() > static_cast<uint64_t>(std::max<int64_t>(4096, FSourceSize))) RaiseInvalid();

  const int64_t IniPos = OutStream->Position();
  // Receives one entry for each sector written, so its size is the number of the next sector. The
  // copying below depends on the two staying in step.
  std::vector<uint32_t> NewFat;
  uint32_t NewDirStart = TOle2Header::ENDOFCHAIN, NewMiniFatStart = TOle2Header::ENDOFCHAIN;
  std::unique_ptr<TOle2Directory> Target;
  int64_t TargetPos = -1;

  // Stays empty when nothing is deleted or created; the directory's links and names then go out as
  // they were read.
  std::vector<TOneDirEntry> List;
  bool PaintBlack = false;
  // 31 characters and the closing null fill the 64 bytes of the name field.
  if (aCreate && OStreamName.size() > 31) RaiseStreamOp(OStreamName);
  if (!DeleteStorages.empty() || aCreate) {
    const std::vector<uint8_t> Dir = ReadDirectory();
    List.resize(Dir.size() / EntrySize);
    if (List.empty()) RaiseInvalid();
    for (size_t i = 0; i < List.size(); ++i) {
      const size_t Ofs = i * EntrySize;
      List[i].Name = TOle2Directory::GetName(Dir.data(), Ofs);
      List[i].Type = TOle2Directory::GetType(Dir.data(), Ofs);
      List[i].Color = TOle2Directory::GetColor(Dir.data(), Ofs);
      List[i].ChildSid = TOle2Directory::GetChildSid(Dir.data(), Ofs);
      List[i].RightSid = TOle2Directory::GetRightSid(Dir.data(), Ofs);
      List[i].LeftSid = TOle2Directory::GetLeftSid(Dir.data(), Ofs);
    }
    // Deletion comes before the new stream, so that its entry can take a freed slot and is placed
    // in the repaired tree.
    PaintBlack = RemoveStorages(List, DeleteStorages);
  }
  if (aCreate) AddRootStream(List, OStreamName, PaintBlack);

  // Every sector of a sound file belongs to one chain at most, so no more can be
  // copied; overlapping chains would otherwise multiply the output.
  const uint64_t CopyLimit = MaxChainSteps();
  uint64_t Copied = 0;
  std::vector<uint8_t> Data(static_cast<size_t>(SS));
  auto AppendSector = [&](uint32_t Sect) {
    if (Sect >= FAT->Count() || ++Copied > CopyLimit) RaiseInvalid();
    // The position check after the write confirms that the sector landed where its number says.
    // One is added because its FAT entry is appended only afterwards.
    ReadSector(Sect, Data.data());
    OutStream->Write(Data.data(), SS);
    if (OutStream->Position() != IniPos + Header->FirstSectorOfs() + static_cast<int64_t>(NewFat.size() + 1) * SS)
      RaiseMsg(msg::ErrNewStreamIo);
  };

  // Leaves room for the header, which FinishStream writes when the table sizes are known.
  OutStream->Seek(IniPos + Header->FirstSectorOfs());
  std::vector<uint8_t> Sector(static_cast<size_t>(SS));
  // Runs on across the directory's sectors, so that it matches the index in List.
  size_t DirIndex = 0;
  int64_t PrevDirFat = -1;
  uint32_t DirSectors = 0;
  // Treats one directory sector: first the data of its streams is copied, then the sector itself
  // is written, since its entries must already hold the new start sectors.
  auto EmitDirSector = [&] {
    int64_t TargetOfs = -1;
    for (size_t Ofs = 0; Ofs + EntrySize <= Sector.size(); Ofs += EntrySize, ++DirIndex) {
      uint8_t* Buf = Sector.data();
      if (PaintBlack) TOle2Directory::SetColor(Buf, Ofs, DECOLOR_BLACK);
      if (DirIndex < List.size()) {
        const TOneDirEntry& e = List[DirIndex];
        if (e.Deleted) {
          TOle2Directory::Clear(Buf, Ofs);
          // Skips the copying as well, so the data of deleted streams does not reach the output.
          continue;
        }
        if (e.Added) {
          TOle2Directory::Clear(Buf, Ofs);
          for (size_t i = 0; i < e.Name.size(); ++i) SetWord(Buf, Ofs + 2 * i, e.Name[i]);
          // The stored length is in bytes and includes the null: "Book" gives 2 * 4 + 2 = 10.
          SetWord(Buf, Ofs + 64, static_cast<uint16_t>(2 * e.Name.size() + 2));
          Buf[Ofs + 66] = STGTY_STREAM;
          TOle2Directory::SetColor(Buf, Ofs, DECOLOR_BLACK);
          TOle2Directory::SetSectStart(Buf, Ofs, TOle2Header::ENDOFCHAIN);
        }
        TOle2Directory::SetLeftSid(Buf, Ofs, e.LeftSid);
        TOle2Directory::SetRightSid(Buf, Ofs, e.RightSid);
        TOle2Directory::SetChildSid(Buf, Ofs, e.ChildSid);
      }
      const uint8_t Type = TOle2Directory::GetType(Buf, Ofs);
      const uint32_t Size = TOle2Directory::GetSize(Buf, Ofs);
      // Only the first entry of the name is rewritten; a later namesake is data
      // like any other stream.
      const bool IsTarget = !Target && SameNameAscii(TOle2Directory::GetName(Buf, Ofs), OStreamName);
      // Streams below the cutoff need no copying of their own: their bytes travel with the root's
      // chain, the mini stream. As that and the mini FAT keep their order, the mini sector numbers
      // in these entries remain right.
      if (Type != STGTY_ROOT && !(Type == STGTY_STREAM && (Size >= Header->ulMiniSectorCutoff() || IsTarget)))
        continue;
      if (IsTarget) {
        // Keeps a copy of the entry with its new links, since FinishStream writes this copy over
        // the one in the file.
        Target = std::make_unique<TOle2Directory>(Buf + Ofs);
        TOle2Directory::SetSectStart(Buf, Ofs, TOle2Header::ENDOFCHAIN);
        TOle2Directory::SetSize(Buf, Ofs, 0);
        TargetOfs = static_cast<int64_t>(Ofs);
        continue;
      }
      uint32_t Src = TOle2Directory::GetSectStart(Buf, Ofs);
      if (Src == TOle2Header::ENDOFCHAIN) continue;
      // An entry without data points nowhere rather than into its neighbour's chain.
      TOle2Directory::SetSectStart(Buf, Ofs, Size > 0 ? static_cast<uint32_t>(NewFat.size()) : TOle2Header::ENDOFCHAIN);
      int64_t Done = 0;
      while (Src != TOle2Header::ENDOFCHAIN && Done < Size) {
        AppendSector(Src);
        Src = FAT->Entries[Src];
        Done += SS;
        // The sector just written has the number NewFat.size(), so its successor is one more:
        // sector 10 links to 11. The copy ends at the stream's size even if its chain goes on.
        NewFat.push_back(Src == TOle2Header::ENDOFCHAIN || Done >= Size ? TOle2Header::ENDOFCHAIN
                                                                         : static_cast<uint32_t>(NewFat.size() + 1));
      }
    }
    // The place of the target's entry in the output, where FinishStream will put its final start
    // and size.
    if (TargetOfs >= 0) TargetPos = OutStream->Position() + TargetOfs;
    OutStream->Write(Sector.data(), SS);
    if (OutStream->Position() != IniPos + Header->FirstSectorOfs() + static_cast<int64_t>(NewFat.size() + 1) * SS)
      RaiseMsg(msg::ErrNewStreamIo);
    // Stream data lies between directory sectors, so the link of the previous one can be filled in
    // only now that the number of this one is known.
    if (PrevDirFat < 0)
      NewDirStart = static_cast<uint32_t>(NewFat.size());
    else
      NewFat[static_cast<size_t>(PrevDirFat)] = static_cast<uint32_t>(NewFat.size());
    PrevDirFat = static_cast<int64_t>(NewFat.size());
    NewFat.push_back(TOle2Header::ENDOFCHAIN);
    ++DirSectors;
  };
  WalkChain(Header->sectDirStart(), [&](uint32_t DirSect) {
    ReadSector(DirSect, Sector.data());
    EmitDirSector();
    return true;
  });
  // An added entry past the directory's end gets a sector of its own.
  if (DirIndex < List.size()) {
    for (size_t Ofs = 0; Ofs + EntrySize <= Sector.size(); Ofs += EntrySize) TOle2Directory::Clear(Sector.data(), Ofs);
    EmitDirSector();
  }
  // Without aCreate, a stream to be rewritten must exist already.
  if (!Target) RaiseStreamOp(u"");

  int64_t PrevMini = -1;
  // Copied unchanged, with links of its own in the new FAT. An empty chain leaves the start at the
  // end mark.
  WalkChain(Header->sectMiniFatStart(), [&](uint32_t Sect) {
    AppendSector(Sect);
    if (PrevMini < 0)
      NewMiniFatStart = static_cast<uint32_t>(NewFat.size());
    else
      NewFat[static_cast<size_t>(PrevMini)] = static_cast<uint32_t>(NewFat.size());
    PrevMini = static_cast<int64_t>(NewFat.size());
    NewFat.push_back(TOle2Header::ENDOFCHAIN);
    return true;
  });

  auto WriteBuf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(WriteBufSize));

  // Switch over; nothing below can fail.
  auto NewFAT = std::make_unique<TOle2FAT>(Header.get());
  NewFAT->Entries = std::move(NewFat);
  FAT = std::move(NewFAT);
  // Left empty: the mini FAT is already in the output, and the new stream does not go into the
  // mini stream.
  MiniFAT = std::make_unique<TOle2MiniFAT>(Header.get());
  FRootChain.clear();
  FStream = OutStream;
  Header->StartOfs = IniPos;
  Header->sectDirStart(NewDirStart);
  Header->sectMiniFatStart(NewMiniFatStart);
  Header->csectDir(DirSectors);
  SectorBuffer = std::make_unique<TSectorBuffer>(Header.get(), OutStream);
  FBufferIndex = -1;
  ROOT.reset();
  DIR = std::move(Target);
  DIRStartPos = TargetPos;
  // The data begins right after the copied sectors. FAT must keep this size until FinishStream,
  // because the file positions of the data are derived from it.
  DIR->SectStart(static_cast<uint32_t>(FAT->Count()));
  DIR->ulSize = 0;
  StreamPos = 0;
  FWriteBuf = std::move(WriteBuf);
  FWriteCur = FWriteBuf.get();
  FWriteEnd = FWriteCur + WriteBufSize;
  FPreparedForWrite = true;
  // A save is encrypted only when asked to be, never by what the read decrypted.
  if (FEncryption) FEncryption->Engine.reset();
}

void TOle2File::WriteMemSlow(const void* Buffer, int64_t Count) {
  if (!DIR) return;
  if (!FPreparedForWrite || FWriteCur == nullptr) RaiseStreamOp(u"");
  if (Count <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // Fill the buffer up before handing it on, so that the output stream sees
  // whole buffers; what is at least a buffer long then goes straight through.
  const int64_t Room = FWriteEnd - FWriteCur;
  // A Count that exactly fits stays in the buffer; only more than the room left causes a flush.
  if (Count > Room) {
    std::memcpy(FWriteCur, p, static_cast<size_t>(Room));
    FWriteCur += Room;
    p += Room;
    Count -= Room;
    FlushWrite();
    if (Count >= WriteBufSize) {
      PutOut(p, Count);
      return;
    }
  }
  // Fits in either case: Count was within the room left, or the buffer has just been emptied and
  // less than a full one remains.
  std::memcpy(FWriteCur, p, static_cast<size_t>(Count));
  FWriteCur += Count;
}

void TOle2File::FlushWrite() {
  const int64_t n = PendingWrite();
  if (n == 0) return;
  // Bytes that fail to be written are dropped, as an unbuffered write would lose them.
  FWriteCur = FWriteBuf.get();
  PutOut(FWriteBuf.get(), n);
}

// The exit for stream data, with three ways: through the cipher, at a fixed file offset for a
// range writer, or at the stream's current position. ulSize grows only after the write went
// through, so it tells where the next bytes belong.
void TOle2File::PutOut(const void* Buffer, int64_t n) {
  if (FEncryption && FEncryption->Engine && FEncryption->EncryptFrom >= 0) {
    PutOutEncrypted(static_cast<const uint8_t*>(Buffer), n);
    return;
  }
  if (FRangeFileOfs < 0) FStream->Write(Buffer, n);
  else if (!FStream->WriteAt(FRangeFileOfs + DIR->ulSize, Buffer, n)) RaiseMsg(msg::ErrNewStreamIo);
  DIR->ulSize += n;
}

TOle2File::TOle2File(TRangeTag, TStream* aStream, int64_t aFileOfs, const TOle2Directory& aDir, int64_t aPos)
    : FStream(aStream),
      DIR(std::make_unique<TOle2Directory>(aDir)),
      FPreparedForWrite(true),
      FWriteBuf(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(WriteBufSize))),
      FRangeFileOfs(aFileOfs) {
  // Sizes of a range count from the start of the whole stream, so it begins at aPos with nothing
  // written yet.
  DIR->ulSize = aPos;
  FWriteCur = FWriteBuf.get();
  FWriteEnd = FWriteCur + WriteBufSize;
}

// Makes a writer for a later part of the same stream, from aPos on, which writes by offset and
// leaves the shared position alone. Returns null, so that the caller can write in sequence, when
// encryption is set, this is not an ordinary writer, or aPos lies before what is already written.
std::unique_ptr<TOle2File> TOle2File::RangeWriter(int64_t aPos) {
  if ((FEncryption && FEncryption->Engine) || !FPreparedForWrite || !DIR || FWriteCur == nullptr || FRangeFileOfs >= 0 || aPos < Position()) return nullptr;
  const int64_t FileOfs = Header->SectToStPos(static_cast<uint32_t>(FAT->Count()));
  // An empty write asks whether the stream can write at an offset at all.
  if (!FStream->WriteAt(FileOfs + aPos, nullptr, 0)) return nullptr;
  return std::make_unique<TOle2File>(TRangeTag{}, FStream, FileOfs, *DIR, aPos);
}

// Makes a reader of aData followed by what aThen has left. Neither is copied or owned: both must
// outlive the reader, and aThen advances as it is read through.
std::unique_ptr<TOle2File> TOle2File::RecordReader(const uint8_t* aData, size_t aSize, TOle2File* aThen) {
  const std::array<uint8_t, TOle2Directory::DirectorySize> entry{};
  auto r = std::make_unique<TOle2File>(TRangeTag{}, nullptr, 0, TOle2Directory(entry.data()), 0);
  // Undoes the writing state that the shared constructor sets up.
  r->FPreparedForWrite = false;
  r->FWriteCur = r->FWriteEnd = nullptr;
  r->FWriteBuf.reset();
  r->FRecordsSize = static_cast<int64_t>(aSize);
  // 10 bytes in memory and a reader at position 40 of 100 make a length of 70.
  r->DIR->ulSize = r->FRecordsSize + (aThen != nullptr ? aThen->Length() - aThen->Position() : 0);
  r->FRecords = aData;
  r->FThen = aThen;
  return r;
}

// Writes plain bytes from offset 0 of aStream, without header or sectors. The destructor does not
// flush such a writer, so what is still buffered must be flushed before it goes.
std::unique_ptr<TOle2File> TOle2File::BufferWriter(TStream* aStream) {
  const std::array<uint8_t, TOle2Directory::DirectorySize> entry{};
  return std::make_unique<TOle2File>(TRangeTag{}, aStream, 0, TOle2Directory(entry.data()), 0);
}

void TOle2File::AdoptRange(TOle2File& aRange) {
  // Both buffers go out first: the range's size must count all its bytes, and this writer's own
  // bytes belong at the position it had before the jump.
  aRange.FlushWrite();
  FlushWrite();
  if (!DIR || !aRange.DIR || aRange.FRangeFileOfs < 0) RaiseStreamOp(u"");
  // The range is written where its position says; the stream goes on after it.
  DIR->ulSize = aRange.DIR->ulSize;
  // Writes by offset did not move the stream, so it is set to the end of the range for the writes
  // in sequence that follow.
  FStream->Seek(Header->SectToStPos(static_cast<uint32_t>(FAT->Count())) + DIR->ulSize);
}

void TOle2File::Write16(uint16_t Value) {
  uint8_t b[2];
  SetWord(b, 0, Value);
  WriteMem(b, 2);
}

void TOle2File::Write32(uint32_t Value) {
  uint8_t b[4];
  SetLongWord(b, 0, Value);
  WriteMem(b, 4);
}

void TOle2File::WriteRaw(const std::vector<uint8_t>& Buffer, size_t StartOfs) {
  // An offset at or past the end means an empty tail; the subtraction below would wrap around for
  // a larger one.
  if (StartOfs >= Buffer.size()) {
    WriteMem(Buffer.data(), 0);
    return;
  }
  WriteMem(Buffer.data() + StartOfs, static_cast<int64_t>(Buffer.size() - StartOfs));
}

void TOle2File::WriteHeaderSlow(uint16_t Id, uint16_t Len) {
  if (DIR && !FPreparedForWrite) RaiseStreamOp(u"");
  uint8_t b[4];
  PutHeader(b, Id, Len);
  WriteMem(b, 4);
  if (FEncryption) FEncryption->ActualRecordLen = Len;
}

// Completes the document. After the F copied sectors come S sectors of data, a spare one, D DIFAT
// sectors and K FAT sectors; then the directory entry and the header are written in their earlier
// places, now that the numbers are final.
void TOle2File::FinishStream() {
  if (!DIR) return;
  FlushWrite();
  // The data is complete; nothing more may go into the buffer.
  FWriteCur = FWriteEnd = nullptr;
  TStream& Out = *FStream;
  const int64_t SS = Header->SectorSize;
  const uint16_t Shift = Header->uSectorShift();
  const uint32_t F = static_cast<uint32_t>(FAT->Count());

  Out.Seek(Header->SectToStPos(F) + DIR->ulSize);
  // Never into the mini stream: short streams are padded with data zeros.
  if (DIR->ulSize < static_cast<int64_t>(Header->ulMiniSectorCutoff())) {
    int64_t Padded = Header->ulMiniSectorCutoff();
    // An encrypted stream's zeros come in whole record headers: readers that
    // decrypt record by record fail on a stream ending inside one.
    if (FEncryption && FEncryption->EncryptFrom >= 0) Padded += DIR->ulSize % 4;
    // For 1001 encrypted bytes and a cutoff of 4096, 1001 % 4 = 1 gives 4097, so 3096 zeros are
    // added, which is 774 headers of four bytes.
    WriteZeros(Out, Padded - DIR->ulSize);
    DIR->ulSize = Padded;
  }
  const int64_t S = (DIR->ulSize + SS - 1) >> Shift;
  // Padding to the sector boundary, then the spare sector (zeros, never part of a chain).
  WriteZeros(Out, (S << Shift) - DIR->ulSize + SS);

  const int64_t E = SS / 4;
  int64_t D = 0, K = 0;
  for (;;) {
    // The FAT must also describe its own sectors and those of the DIFAT, so K and D depend on each
    // other and are raised until they agree.
    const int64_t N = F + S + 1 + D;
    K = CeilDiv(N, E);
    // With N = 128 and E = 128, K starts at 1; 129 sectors then need 2, and 130 still need 2.
    for (int64_t k2; (k2 = CeilDiv(N + K, E)) != K;) K = k2;
    // The header names 109 FAT sectors, and a DIFAT sector names E - 1 more. K = 110 takes one
    // DIFAT sector, which adds to N, so K is worked out again.
    const int64_t D2 = K > TOle2Header::DifsInHeader ? CeilDiv(K - TOle2Header::DifsInHeader, E - 1) : D;
    if (D2 == D) break;
    D = D2;
  }
  const uint32_t FirstDif = static_cast<uint32_t>(F + S + 1);
  const uint32_t FirstFat = static_cast<uint32_t>(FirstDif + D);

  std::vector<uint8_t> Buf(static_cast<size_t>(SS));
  size_t Fill = 0;
  // Gathers 32-bit values and writes each full sector. A DIFAT sector takes exactly E of them, so
  // the FAT starts on a sector boundary.
  auto Put = [&](uint32_t v) {
    SetLongWord(Buf.data(), Fill, v);
    Fill += 4;
    if (Fill == Buf.size()) {
      Out.Write(Buf.data(), SS);
      Fill = 0;
    }
  };
  for (int64_t m = 0; m < D; ++m) {
    for (int64_t j = 0; j < E - 1; ++j) {
      // The index of the FAT sector that this slot names: with E = 128, the first DIFAT sector
      // starts at 109 and the second at 236.
      int64_t k = TOle2Header::DifsInHeader + m * (E - 1) + j;
      Put(k < K ? static_cast<uint32_t>(FirstFat + k) : TOle2Header::FREESECT);
    }
    Put(m + 1 < D ? static_cast<uint32_t>(FirstDif + m + 1) : TOle2Header::FREESECT);
  }
  // From here the values go out in the order of the sectors they describe: copied ones, data,
  // spare, DIFAT, FAT, then free entries up to the end of the sector.
  for (uint32_t v : FAT->Entries) Put(v);
  // The data chain ends at its last data sector. The spare sector after it stays
  // free: readers such as xlrd refuse a chain longer than the stream's size needs.
  for (int64_t i = 1; i < S; ++i) Put(static_cast<uint32_t>(F + i));
  // With F = 10 and S = 3, the entries of sectors 10, 11 and 12 are 11, 12 and the end mark.
  if (S > 0) Put(TOle2Header::ENDOFCHAIN);
  else DIR->SectStart(TOle2Header::ENDOFCHAIN);
  Put(TOle2Header::FREESECT);
  for (int64_t i = 0; i < D; ++i) Put(TOle2Header::DIFSECT);
  for (int64_t i = 0; i < K; ++i) Put(TOle2Header::FATSECT);
  while (Fill != 0) Put(TOle2Header::FREESECT);
  // The stream is put back here at the end, behind the finished document, after the returns to the
  // directory and the header.
  const int64_t End = Out.Position();

  Out.Seek(DIRStartPos);
  // Has to follow the padding and the chain above, which still change the size and perhaps the
  // start sector.
  DIR->Save(Out);

  Header->csectFat(static_cast<uint32_t>(K));
  Header->csectDif(static_cast<uint32_t>(D));
  Header->sectDifStart(D > 0 ? FirstDif : TOle2Header::ENDOFCHAIN);
  Out.Seek(Header->StartOfs);
  Header->Save(Out);
  std::array<uint8_t, TOle2Header::DifEntries> Dif;
  // Bytes of 0xFF make each slot without a FAT sector read as free.
  Dif.fill(0xFF);
  for (int64_t k = 0; k < std::min<int64_t>(K, TOle2Header::DifsInHeader); ++k)
    SetLongWord(Dif.data(), static_cast<size_t>(4 * k), static_cast<uint32_t>(FirstFat + k));
  Out.Write(Dif.data(), Dif.size());
  // Fills the rest of the space before the first sector when sectors are larger than the header.
  WriteZeros(Out, Header->FirstSectorOfs() - TOle2Header::HeaderSize);
  Out.Seek(End);
}

// Frees the tables and buffers, but not the stream, which the caller supplied. With DIR gone,
// ReadMem and WriteMemSlow do nothing and Length is 0.
void TOle2File::Release() {
  FWriteCur = FWriteEnd = nullptr;
  FWriteBuf.reset();
  SectorBuffer.reset();
  FAT.reset();
  MiniFAT.reset();
  FRootChain.clear();
  FRootChain.shrink_to_fit();
  ROOT.reset();
  DIR.reset();
  FEncryption.reset();
}

void TOle2File::Close() {
  if (FClosed) return;
  // Set before the work, so that after a failure neither another Close() nor the destructor writes
  // again. The failure itself is passed on once the memory is released.
  FClosed = true;
  try {
    if (FPreparedForWrite) FinishStream();
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

// --- Encryption ----------------------------------------------------------------

void TOle2File::SetReadPassword(std::u16string_view aPassword) {
  // Only remembered; StartDecryption tries it when the stream turns out to be encrypted.
  if (FEncryption) FEncryption->ReadPassword.Assign(aPassword);
}

void TOle2File::StartDecryption(const uint8_t* aFilePass, size_t aSize) {
  // A RecordReader's bytes were decrypted as they were read.
  if (FRecords != nullptr) {
    // A position beyond the bytes in memory means that the record came from the following reader,
    // which then has to decrypt what comes next.
    if (StreamPos > FRecordsSize) FThen->StartDecryption(aFilePass, aSize);
    return;
  }
  if (!FEncryption || FPreparedForWrite) RaiseStreamOp(u"");
  TEncryptionData& e = *FEncryption;
  if (e.Engine) RaiseMsg(msg::ErrExcelInvalid);  // a second FILEPASS
  const bool Given = !e.ReadPassword.Empty();
  std::unique_ptr<TXlsCipher> Cipher;
  if (Given) {
    Cipher = OpenFilePass(aFilePass, aSize, e.ReadPassword.Text(), e.Scheme);
    if (Cipher) e.UsedPassword = e.ReadPassword;
  }
  if (!Cipher) {
    // The default password is tried even after a given one failed, so a file that opens without
    // asking also opens when a needless password was supplied. UsedPassword records which one
    // worked.
    Cipher = OpenFilePass(aFilePass, aSize, DefaultOpenPassword, e.Scheme);
    if (Cipher) e.UsedPassword.Assign(DefaultOpenPassword);
  }
  if (!Cipher) {
    // A failed attempt may have filled in the scheme, which ReadScheme would otherwise report.
    e.Scheme = TXlsEncryptionScheme{};
    RaiseMsg(Given ? msg::ErrWrongPassword : msg::ErrFileIsPasswordProtected);
  }
  e.Engine = std::make_unique<TXlsRecordCrypt>(std::move(Cipher), false);
  // Decryption begins at the current position, behind the record just read. From then on ReadMem
  // passes each piece to the engine with its position in the stream.
  e.Engine->Start(StreamPos);
}

const TXlsEncryptionScheme& TOle2File::ReadScheme() const {
  static const TXlsEncryptionScheme Plain;
  return FEncryption ? FEncryption->Scheme : Plain;
}

std::u16string_view TOle2File::ReadWithPassword() const {
  return FEncryption ? FEncryption->UsedPassword.Text() : std::u16string_view();
}

void TOle2File::SetWriteEncryption(std::unique_ptr<TXlsRecordCrypt> aEngine) {
  // Call after PrepareForWrite, which discards the engine that was there.
  if (!FPreparedForWrite || !FEncryption) RaiseStreamOp(u"");
  FEncryption->Engine = std::move(aEngine);
  // Bytes stay plain until StartEncryption sets a position; having an engine is not enough.
  FEncryption->EncryptFrom = -1;
}

void TOle2File::StartEncryption() {
  // A FILEPASS in a stream that is not encrypted would make the file unreadable.
  if (!FPreparedForWrite || !FEncryption || !FEncryption->Engine || FEncryption->EncryptFrom >= 0)
    RaiseMsg(msg::ErrNewStreamIo);
  // Position() includes bytes still in the buffer. They were written before this point and stay
  // plain, though they are flushed only later.
  FEncryption->EncryptFrom = Position();
  FEncryption->Engine->Start(FEncryption->EncryptFrom);
}

void TOle2File::PutOutEncrypted(const uint8_t* Buffer, int64_t n) {
  const int64_t From = FEncryption->EncryptFrom;
  // What comes before FILEPASS's end stays plain.
  if (DIR->ulSize < From) {
    // Splits a buffer that spans the start: with 60 bytes out, From at 100 and n = 100, 40 go
    // plain and 60 through the cipher.
    const int64_t Plain = std::min(n, From - DIR->ulSize);
    FStream->Write(Buffer, Plain);
    DIR->ulSize += Plain;
    Buffer += Plain;
    n -= Plain;
  }
  // In pieces of a copy: the caller's bytes stay as they are.
  uint8_t Piece[4096];
  while (n > 0) {
    const int64_t m = std::min<int64_t>(n, sizeof Piece);
    std::memcpy(Piece, Buffer, static_cast<size_t>(m));
    // The engine is told the position in the stream, the same count that ReadMem gives when the
    // file is read back.
    FEncryption->Engine->Process(Piece, DIR->ulSize, static_cast<size_t>(m));
    FStream->Write(Piece, m);
    DIR->ulSize += m;
    Buffer += m;
    n -= m;
  }
}

}  // namespace rowvault
