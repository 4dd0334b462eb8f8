// The record object model: every record of a workbook stream lives as an object
// that owns its body, and the loader that turns the stream into such objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "records/UXlsRecordPool.h"
#include "util/UQurMessages.h"
#include "util/UQurVariant.h"
#include "util/XlsMessages.h"

namespace rowvault {

// Record ids.
inline constexpr uint16_t xlr_FORMULA = 0x0006;
// The id some writers give FORMULA in BIFF8 sheets; read as FORMULA.
inline constexpr uint16_t xlr_FORMULA4 = 0x0406;
inline constexpr uint16_t xlr_EOF = 0x000A;
inline constexpr uint16_t xlr_PRECISION = 0x000E;
inline constexpr uint16_t xlr_REFMODE = 0x000F;
inline constexpr uint16_t xlr_HEADER = 0x0014;
inline constexpr uint16_t xlr_FOOTER = 0x0015;
inline constexpr uint16_t xlr_EXTERNSHEET = 0x0017;
inline constexpr uint16_t xlr_NAME = 0x0018;
inline constexpr uint16_t xlr_VERTICALPAGEBREAKS = 0x001A;
inline constexpr uint16_t xlr_HORIZONTALPAGEBREAKS = 0x001B;
inline constexpr uint16_t xlr_NOTE = 0x001C;
inline constexpr uint16_t xlr_1904 = 0x0022;
inline constexpr uint16_t xlr_EXTERNNAME = 0x0023;
inline constexpr uint16_t xlr_EXTERNNAME2 = 0x0223;
inline constexpr uint16_t xlr_LEFTMARGIN = 0x0026;
inline constexpr uint16_t xlr_RIGHTMARGIN = 0x0027;
inline constexpr uint16_t xlr_TOPMARGIN = 0x0028;
inline constexpr uint16_t xlr_BOTTOMMARGIN = 0x0029;
inline constexpr uint16_t xlr_PRINTGRIDLINES = 0x002B;
inline constexpr uint16_t xlr_FILEPASS = 0x002F;
inline constexpr uint16_t xlr_FONT = 0x0031;
inline constexpr uint16_t xlr_CONTINUE = 0x003C;
inline constexpr uint16_t xlr_WINDOW1 = 0x003D;
inline constexpr uint16_t xlr_PANE = 0x0041;
inline constexpr uint16_t xlr_CODEPAGE = 0x0042;
inline constexpr uint16_t xlr_PLS = 0x004D;
inline constexpr uint16_t xlr_DEFCOLWIDTH = 0x0055;
inline constexpr uint16_t xlr_XCT = 0x0059;
inline constexpr uint16_t xlr_CRN = 0x005A;
inline constexpr uint16_t xlr_OBJ = 0x005D;
inline constexpr uint16_t xlr_TEMPLATE = 0x0060;
inline constexpr uint16_t xlr_COLINFO = 0x007D;
inline constexpr uint16_t xlr_GUTS = 0x0080;
inline constexpr uint16_t xlr_WSBOOL = 0x0081;
inline constexpr uint16_t xlr_HCENTER = 0x0083;
inline constexpr uint16_t xlr_VCENTER = 0x0084;
inline constexpr uint16_t xlr_BOUNDSHEET = 0x0085;
inline constexpr uint16_t xlr_PALETTE = 0x0092;
inline constexpr uint16_t xlr_STANDARDWIDTH = 0x0099;
inline constexpr uint16_t xlr_AUTOFILTERINFO = 0x009D;
inline constexpr uint16_t xlr_AUTOFILTER = 0x009E;
inline constexpr uint16_t xlr_FILTERMODE = 0x009B;
inline constexpr uint16_t xlr_SCL = 0x00A0;
inline constexpr uint16_t xlr_SETUP = 0x00A1;
inline constexpr uint16_t xlr_MULRK = 0x00BD;
inline constexpr uint16_t xlr_MULBLANK = 0x00BE;
inline constexpr uint16_t xlr_OBPROJ = 0x00D3;
inline constexpr uint16_t xlr_RSTRING = 0x00D6;
inline constexpr uint16_t xlr_DBCELL = 0x00D7;
inline constexpr uint16_t xlr_BOOKBOOL = 0x00DA;
inline constexpr uint16_t xlr_XF = 0x00E0;
inline constexpr uint16_t xlr_CELLMERGING = 0x00E5;
inline constexpr uint16_t xlr_MSODRAWINGGROUP = 0x00EB;
inline constexpr uint16_t xlr_MSODRAWING = 0x00EC;
inline constexpr uint16_t xlr_MSODRAWINGSELECTION = 0x00ED;
inline constexpr uint16_t xlr_SST = 0x00FC;
inline constexpr uint16_t xlr_LABELSST = 0x00FD;
inline constexpr uint16_t xlr_EXTSST = 0x00FF;
inline constexpr uint16_t xlr_TABID = 0x013D;
inline constexpr uint16_t xlr_SUPBOOK = 0x01AE;
inline constexpr uint16_t xlr_CONDFMT = 0x01B0;
inline constexpr uint16_t xlr_CF = 0x01B1;
inline constexpr uint16_t xlr_DVAL = 0x01B2;
inline constexpr uint16_t xlr_TXO = 0x01B6;
inline constexpr uint16_t xlr_HLINK = 0x01B8;
inline constexpr uint16_t xlr_CODENAME = 0x01BA;
inline constexpr uint16_t xlr_RECALCID = 0x01C1;
inline constexpr uint16_t xlr_DIMENSIONS = 0x0200;
inline constexpr uint16_t xlr_BLANK = 0x0201;
inline constexpr uint16_t xlr_NUMBER = 0x0203;
inline constexpr uint16_t xlr_LABEL = 0x0204;
inline constexpr uint16_t xlr_BOOLERR = 0x0205;
inline constexpr uint16_t xlr_STRING = 0x0207;
inline constexpr uint16_t xlr_ROW = 0x0208;
inline constexpr uint16_t xlr_INDEX = 0x020B;
inline constexpr uint16_t xlr_ARRAY = 0x0221;
inline constexpr uint16_t xlr_DEFAULTROWHEIGHT = 0x0225;
inline constexpr uint16_t xlr_TABLE = 0x0236;
inline constexpr uint16_t xlr_WINDOW2 = 0x023E;
inline constexpr uint16_t xlr_RK = 0x027E;
inline constexpr uint16_t xlr_STYLE = 0x0293;
inline constexpr uint16_t xlr_FORMAT = 0x041E;
inline constexpr uint16_t xlr_SHRFMLA = 0x04BC;
inline constexpr uint16_t xlr_SCREENTIP = 0x0800;
inline constexpr uint16_t xlr_BOF = 0x0809;
inline constexpr uint16_t xlr_BEGIN = 0x1033;
inline constexpr uint16_t xlr_END = 0x1034;
inline constexpr uint16_t xlr_ChartAI = 0x1051;
inline constexpr uint16_t xlr_ChartFbi = 0x1060;

// BOF substream types.
inline constexpr uint16_t xlb_Globals = 0x0005;
inline constexpr uint16_t xlb_Worksheet = 0x0010;
inline constexpr uint16_t xlb_Chart = 0x0020;

class TContinueRecord;

// The body of a record, and the CONTINUE records that follow it. Bodies of up to
// InlineSize bytes (every cell record) live inside the record object: a sheet
// holds hundreds of thousands of them, and one allocation fewer per cell is most
// of the load time and memory saved. Larger bodies, and any body with a CONTINUE
// chain, live in one heap block that starts with the body size and the chain:
// almost no record has a CONTINUE, so no record object pays for the link.
// A body of InlineSize bytes or less without a chain is always inline.
class TRecordData {
public:
  static constexpr size_t InlineSize = 16;

  TRecordData() noexcept : FInline{}, FSize(0) {}
  // Zero-filled. Inline: every new cell is made with one.
  explicit TRecordData(size_t aSize) : FSize(0) {
    if (aSize <= InlineSize) {
      std::memset(FInline, 0, InlineSize);
      FSize = static_cast<uint16_t>(aSize);
    } else {
      NewZeroedHeap(aSize);
    }
  }
  TRecordData(const uint8_t* aData, size_t aSize);
  // The chain moves with the body; o is left empty.
  TRecordData(TRecordData&& o) noexcept : FSize(o.FSize) {
    std::memcpy(FInline, o.FInline, InlineSize);
    o.FSize = 0;
  }
  // Takes o's body, and o's chain when it brings one. A body without a chain
  // keeps the chain already here: replacing a record's body leaves its CONTINUE
  // records in place.
  TRecordData& operator=(TRecordData&& o) noexcept;
  TRecordData(const TRecordData&) = delete;
  TRecordData& operator=(const TRecordData&) = delete;
  ~TRecordData() {
    if (FSize == HeapMark) ReleaseHeap();
  }

  uint8_t* data() noexcept { return FSize == HeapMark ? FHeap + sizeof(THeapHead) : FInline; }
  const uint8_t* data() const noexcept { return FSize == HeapMark ? FHeap + sizeof(THeapHead) : FInline; }
  uint16_t size() const noexcept { return FSize == HeapMark ? static_cast<uint16_t>(Head().Size) : FSize; }
  uint8_t& operator[](size_t i) noexcept { return data()[i]; }
  uint8_t operator[](size_t i) const noexcept { return data()[i]; }
  // The body only; copies of a chain are made record by record.
  TRecordData Clone() const { return TRecordData(data(), size()); }
  // New size; keeps the common prefix, zero-fills the rest, keeps the chain.
  void Resize(size_t aSize);

  // The first CONTINUE record after this body, null when none.
  TContinueRecord* Continue() const noexcept { return FSize == HeapMark ? Head().Chain : nullptr; }
  // Detaches the whole chain.
  std::unique_ptr<TContinueRecord> TakeContinue() noexcept;
  // Replaces the chain (null removes it). An inline body moves to the heap
  // first, which may raise; then nothing has changed.
  void SetContinue(std::unique_ptr<TContinueRecord> aContinue);

private:
  struct THeapHead {
    TContinueRecord* Chain;  // owned
    uint32_t Size;
    // Body bytes the block holds (Size rounded up to 16, in the padding the
    // head has anyway): a body that grows a little, as a cell formula given its
    // shared formula's tokens does, stays in its block.
    uint32_t Capacity;
  };
  static constexpr uint16_t HeapMark = 0xFFFF;

  const THeapHead& Head() const noexcept { return *reinterpret_cast<const THeapHead*>(FHeap); }
  THeapHead& Head() noexcept { return *reinterpret_cast<THeapHead*>(FHeap); }
  // A block for aSize body bytes and never fewer than InlineSize, so that an
  // inline body always fits a block already held.
  static uint8_t* NewBlock(size_t aSize, bool aZeroed);
  // The heap body of the size constructor.
  void NewZeroedHeap(size_t aSize);
  static void FreeBlock(uint8_t* aBlock) noexcept;
  // Frees a chain record by record: a damaged file may carry one far too long
  // for the recursion of nested destructors.
  static void FreeChain(TContinueRecord* aChain) noexcept;
  void ReleaseHeap() noexcept;
  // Back to inline once a small body has lost its chain.
  void Compact() noexcept;

  union {
    uint8_t* FHeap;
    uint8_t FInline[InlineSize];
  };
  uint16_t FSize;  // HeapMark while the body is in FHeap
};

struct TSheetInfo;

class TBaseRecord {
public:
  TBaseRecord(uint16_t aId, TRecordData aData) : Data(std::move(aData)), Id(aId) {}
  // Inline, so that the destructor of a cell class is one call.
  virtual ~TBaseRecord() = default;
  TBaseRecord(const TBaseRecord&) = delete;
  TBaseRecord& operator=(const TBaseRecord&) = delete;

  // Record objects come from the record pool (small, no per-object header);
  // the virtual destructor hands delete the size of the dynamic type. A class
  // aligned beyond what operator new guarantees goes to the aligned global one.
  static void* operator new(std::size_t aSize) { return TRecordPool::Allocate(aSize); }
  static void operator delete(void* p, std::size_t aSize) noexcept { TRecordPool::Free(p, aSize); }
  static void* operator new(std::size_t aSize, std::align_val_t aAlign) { return ::operator new(aSize, aAlign); }
  static void operator delete(void* p, std::size_t, std::align_val_t aAlign) noexcept { ::operator delete(p, aAlign); }

  // Id fills the tail of Data and, on 64-bit, the base's data ends 4 bytes
  // before its size: a derived class's first 4-byte member takes that padding
  // (a LABELSST cell is 40 bytes, not 48), which a cell-heavy sheet multiplies
  // by a million. The CONTINUE chain is kept by Data.
  [[no_unique_address]] TRecordData Data;
  uint16_t Id;

  uint16_t DataSize() const { return Data.size(); }
  // The first CONTINUE record, null when none.
  TContinueRecord* Continue() const noexcept { return Data.Continue(); }
  std::unique_ptr<TContinueRecord> TakeContinue() noexcept;
  // Replaces the chain; see TRecordData::SetContinue.
  void SetContinue(std::unique_ptr<TContinueRecord> aContinue);

  // The virtual constructor used by copying: a new object of this record's class.
  virtual std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const;
  // A deep copy: body, class and CONTINUE chain. Classes with more state extend it.
  virtual std::unique_ptr<TBaseRecord> DoCopyTo() const;
  virtual void SaveToStream(TOle2File& Workbook);
  virtual int64_t TotalSize();
  virtual int64_t TotalSizeNoHeaders();

  std::unique_ptr<TBaseRecord> CopyTo() const { return DoCopyTo(); }
  // Raises when the record already has a CONTINUE.
  void AddContinue(std::unique_ptr<TContinueRecord> aContinue);
  // Writes the header, the given body (DataSize bytes) and the CONTINUE chain.
  void SaveDataToStream(TOle2File& Workbook, const uint8_t* aData) {
    // Nearly every record is a cell: a short body inside the object, which
    // can be read as a whole 16 bytes (so can a heap block), and no CONTINUE.
    const uint16_t n = DataSize();
    if (n <= TRecordData::InlineSize && Continue() == nullptr && aData == Data.data())
      Workbook.WriteSmallRecord(Id, n, aData);
    else
      SaveDataAndChain(Workbook, aData);
  }

protected:
  // For constructors of fixed layouts: a shorter body raises "Record with ID 0x%x is invalid".
  void RequireDataSize(size_t aMinSize) const;

private:
  void SaveDataAndChain(TOle2File& Workbook, const uint8_t* aData);
};

template <class T>
std::unique_ptr<T> CopyRecord(const T* aRecord) {
  if (aRecord == nullptr) return nullptr;
  std::unique_ptr<TBaseRecord> r = aRecord->CopyTo();
  return std::unique_ptr<T>(static_cast<T*>(r.release()));
}

class TContinueRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
};

// Kept while the file is open, never written (index records the engine rebuilds
// or drops).
class TIgnoreRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  void SaveToStream(TOle2File& Workbook) override;
  int64_t TotalSize() override;
};

class TBaseRecordList;

// Stands in a record list for a whole other list, saved in its place.
class TSubListRecord : public TBaseRecord {
public:
  explicit TSubListRecord(TBaseRecordList* aSubList) : TBaseRecord(0, TRecordData()), FSubList(aSubList) {}
  TBaseRecordList* FSubList;  // not owned
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
  void SaveToStream(TOle2File& Workbook) override;
  int64_t TotalSize() override;
};

// A record whose body starts with a 16-bit row and a 16-bit column.
class TBaseRowColRecord : public TBaseRecord {
public:
  // Refuses a body shorter than 4 bytes.
  TBaseRowColRecord(uint16_t aId, TRecordData aData);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  virtual void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                        const TSheetInfo& SheetInfo);
  virtual void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset);
  virtual int64_t FixTotalSize(bool NeedsRecalc);

  uint16_t GetRow() const { return GetWord(Data.data(), 0); }
  void SetRow(uint16_t v) { SetWord(Data.data(), 0, v); }
  uint16_t GetColumn() const { return GetWord(Data.data(), 2); }
  void SetColumn(uint16_t v) { SetWord(Data.data(), 2, v); }

protected:
  // For bodies made here, known to be long enough: no check.
  struct TSizeKnown {};
  TBaseRowColRecord(uint16_t aId, TRecordData aData, TSizeKnown) : TBaseRecord(aId, std::move(aData)) {}
};

class TCellRecord : public TBaseRowColRecord {
public:
  // Refuses a body shorter than 6 bytes (row, column, XF).
  TCellRecord(uint16_t aId, TRecordData aData);
  // A new cell: zero-filled body of aDataSize bytes with row, column and XF set.
  // Inline: a sheet is filled with millions of these.
  TCellRecord(uint16_t aId, uint16_t aRow, uint16_t aCol, uint16_t aXF, uint16_t aDataSize)
      : TBaseRowColRecord(aId, TRecordData(std::max<uint16_t>(aDataSize, 6)), TSizeKnown{}) {
    uint8_t* d = Data.data();
    SetWord(d, 0, aRow);
    SetWord(d, 2, aCol);
    SetWord(d, 4, aXF);
  }
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  uint16_t GetXF() const { return GetWord(Data.data(), 4); }
  void SetXF(uint16_t v) { SetWord(Data.data(), 4, v); }

  virtual TVariant GetValue() const { return TVariant(); }
  virtual void SetValue(const TVariant& /*Value*/) {}
  // Joining neighbouring cells into one MULRK/MULBLANK record when saving.
  virtual bool CanJoinNext(TCellRecord* NextRecord, int32_t MaxCol);
  virtual void SaveFirstMul(TOle2File& Workbook, int64_t JoinedRecordSize);
  virtual void SaveMidMul(TOle2File& Workbook);
  virtual void SaveLastMul(TOle2File& Workbook);
  virtual int64_t TotalSizeFirst();
  virtual int64_t TotalSizeMid();
  virtual int64_t TotalSizeLast();
};

// Context of every arrangement call (rows, columns or sheets moving).
struct TSheetInfo {
  int32_t InsSheet = -1;
  int32_t FormulaSheet = -1;
  std::function<int32_t(int32_t)> GetSheet;  // sheet reference index -> sheet number (-1 none)
  std::function<int32_t(int32_t)> SetSheet;  // sheet number -> sheet reference index
  class TNameRecordList* Names = nullptr;
};

// Reads the next record (its header is in RecordHeader), attaches its CONTINUE
// records and the records that belong to it, and leaves the following header in
// RecordHeader. The caller owns the result.
std::unique_ptr<TBaseRecord> LoadRecords(TOle2File& DataStream, TRecordHeader& RecordHeader);
void LoadContinues(TOle2File& DataStream, TBaseRecord& Master, TRecordHeader& RecordHeader);
// Reads the next record header, or an EOF header when fewer than 4 bytes are left.
void ReadNextHeader(TOle2File& DataStream, TRecordHeader& RecordHeader);
// The object of the right class for a record body just read; takes the body.
std::unique_ptr<TBaseRecord> CreateRecordById(uint16_t aId, TRecordData aData);

// Copies aSize bytes from aPos of aRecord's body into pResult (skips them when
// pResult is null), moving into the CONTINUE chain; aRecord and aPos follow.
// Having read up to the end of a body, aRecord stays on it with aPos = DataSize.
void ReadMem(const TBaseRecord*& aRecord, int32_t& aPos, int32_t aSize, void* pResult);
// Reads the characters DestPos..StrLen-1 of a BIFF8 string that may continue in
// CONTINUE records (StrLen is the whole character count). The caller sets
// OptionFlags and ActualOptionFlags to the string's flags byte. 8-bit characters
// go to ShortData while the string is 8-bit; when a CONTINUE starts a 16-bit
// segment, the characters so far move to WideData and OptionFlags bit 0 is set.
// Both buffers are grown to StrLen when shorter; on return DestPos = StrLen.
void ReadStr(const TBaseRecord*& aRecord, int32_t& aPos, std::string& ShortData, int32_t StrLen, int32_t& DestPos,
             uint8_t& ActualOptionFlags, uint8_t& OptionFlags, std::u16string& WideData);

// A text as a BIFF8 string with a LenBytes-byte character count (1 or 2), no
// runs, 8-bit characters when every one fits: how the records of this unit store
// their texts. A text too long for the count raises "Invalid String record".
size_t BiffStringSize(std::u16string_view s, int LenBytes);
// Writes it at p; returns the bytes written (BiffStringSize).
size_t WriteBiffString(uint8_t* p, std::u16string_view s, int LenBytes);
// Reads the BIFF8 string with a LenBytes-byte count at aPos of a record body;
// one that does not fit raises "Error reading record".
std::u16string ReadBiffString(const TRecordData& aData, size_t aPos, int LenBytes);

// Gives every record class its virtual constructor.
template <class Self, class Base = TBaseRecord>
class TRecordOf : public Base {
public:
  using Base::Base;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override {
    return std::make_unique<Self>(aId, std::move(aData));
  }
};

// FILEPASS: the records after it are encrypted. Saving it starts the
// encryption of the writer, which the save must have given one.
class TFilePassRecord : public TRecordOf<TFilePassRecord> {
public:
  using TRecordOf::TRecordOf;
  void SaveToStream(TOle2File& Workbook) override;
};

// The ROW record: row, first column, last column + 1, height (twips), two
// reserved words, option flags, XF word.
class TRowRecord : public TRecordOf<TRowRecord, TBaseRowColRecord> {
public:
  static constexpr uint16_t StandardHeight = 255;
  // Loading: refuses a body under 16 bytes and clears the word at offset 8.
  TRowRecord(uint16_t aId, TRecordData aData);
  // A standard row: height 255, XF 15, no options.
  explicit TRowRecord(uint16_t aRow);

  uint16_t GetMinCol() const { return GetWord(Data.data(), 2); }
  void SetMinCol(uint16_t v) { SetWord(Data.data(), 2, v); }
  uint16_t GetMaxCol() const { return GetWord(Data.data(), 4); }
  void SetMaxCol(uint16_t v) { SetWord(Data.data(), 4, v); }
  uint16_t GetHeight() const { return GetWord(Data.data(), 6); }
  void SetHeight(uint16_t v) { SetWord(Data.data(), 6, v); }
  uint16_t GetOptions() const { return GetWord(Data.data(), 12); }
  void SetOptions(uint16_t v) { SetWord(Data.data(), 12, v); }

  uint8_t GetRowOutlineLevel() const { return Data[12] & 0x07; }
  void SetRowOutlineLevel(uint8_t Level) { Data[12] = static_cast<uint8_t>((Data[12] & ~0x07) | (Level & 0x07)); }
  void Hide(bool Value) { Data[12] = static_cast<uint8_t>(Value ? (Data[12] | 0x20) : (Data[12] & ~0x20)); }
  bool IsHidden() const { return (Data[12] & 0x20) != 0; }
  void ManualHeight() { Data[12] |= 0x40; }
  void AutoHeight() { Data[12] &= static_cast<uint8_t>(~0x40); }
  bool IsAutoHeight() const { return (Data[12] & 0x40) == 0; }
  bool IsFormatted() const { return (Data[12] & 0x80) != 0; }
  bool IsModified() const { return Data[12] != 0 || Data[13] != 1; }
  uint16_t GetXF() const { return IsFormatted() ? static_cast<uint16_t>(GetWord(Data.data(), 14) & 0x0FFF) : 15; }
  void SetXF(uint16_t Value);

  // Saves with the first column raised to aMinCol and the last column + 1
  // lowered to aMaxCol + 1 when outside them; the stored values stay.
  void SaveRangeToStream(TOle2File& DataStream, int32_t aMinCol, int32_t aMaxCol);
};

// Page margins of a sheet, in inches.
struct TXlsMargins {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  double Header = 0;
  double Footer = 0;
};

// Printer settings of a PLS record.
struct TPrinterDriverSettings {
  uint16_t OperatingEnviroment = 0;
  std::vector<uint8_t> Data;
};

// A record whose body is one 16-bit value.
template <class Self>
class TWordRecord : public TRecordOf<Self> {
public:
  TWordRecord(uint16_t aId, TRecordData aData) : TRecordOf<Self>(aId, std::move(aData)) { this->RequireDataSize(2); }

protected:
  uint16_t GetWordValue() const { return GetWord(this->Data.data(), 0); }
  void SetWordValue(uint16_t v) { SetWord(this->Data.data(), 0, v); }
};

class TWindow1Record : public TRecordOf<TWindow1Record> {
public:
  TWindow1Record(uint16_t aId, TRecordData aData);
  uint16_t GetActiveSheet() const { return GetWord(Data.data(), 10); }
  // Also makes the first tab the first visible one and selects one tab.
  void SetActiveSheet(uint16_t Value);
  uint16_t GetFirstSheetVisible() const { return GetWord(Data.data(), 12); }
  void SetFirstSheetVisible(uint16_t Value) { SetWord(Data.data(), 12, Value); }
  // A window of width or height 0 is saved as 1.
  void SaveToStream(TOle2File& Workbook) override;
};

class TWindow2Record : public TRecordOf<TWindow2Record> {
public:
  // 18 bytes on a worksheet, 10 on a chart sheet (which has no zoom).
  TWindow2Record(uint16_t aId, TRecordData aData);
  bool GetShowGridLines() const { return GetBit(0x0002); }
  void SetShowGridLines(bool v) { SetBit(0x0002, v); }
  bool GetShowGridHeaders() const { return GetBit(0x0004); }
  void SetShowGridHeaders(bool v) { SetBit(0x0004, v); }
  bool GetIsFrozen() const { return GetBit(0x0008); }
  void SetIsFrozen(bool v) { SetBit(0x0008, v); }
  bool GetIsFrozenButNoSplit() const { return GetBit(0x0100); }
  void SetIsFrozenButNoSplit(bool v) { SetBit(0x0100, v); }
  bool GetSelected() const { return GetBit(0x0200); }
  // The selected and the active-tab bits move together.
  void SetSelected(bool v) { SetBit(0x0600, v); }
  // 100 when the body has no zoom word; setting it there does nothing.
  int32_t GetSheetZoom() const;
  void SetSheetZoom(int32_t Value);
  // A copy is never selected.
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;

private:
  bool GetBit(uint16_t b) const { return (GetWord(Data.data(), 0) & b) != 0; }
  void SetBit(uint16_t b, bool v) {
    uint16_t w = GetWord(Data.data(), 0);
    SetWord(Data.data(), 0, static_cast<uint16_t>(v ? (w | b) : (w & ~b)));
  }
};

class TSCLRecord : public TRecordOf<TSCLRecord> {
public:
  TSCLRecord(uint16_t aId, TRecordData aData);
  explicit TSCLRecord(int32_t aZoom);
  int32_t GetZoom() const;
  void SetZoom(int32_t Value);
};

class TPaneRecord : public TRecordOf<TPaneRecord> {
public:
  TPaneRecord(uint16_t aId, TRecordData aData);
  uint16_t Get_ColSplit() const { return GetWord(Data.data(), 0); }
  void Set_ColSplit(uint16_t v) { SetWord(Data.data(), 0, v); }
  uint16_t Get_RowSplit() const { return GetWord(Data.data(), 2); }
  void Set_RowSplit(uint16_t v) { SetWord(Data.data(), 2, v); }
  uint16_t Get_FirstVisibleRow() const { return GetWord(Data.data(), 4); }
  void Set_FirstVisibleRow(uint16_t v) { SetWord(Data.data(), 4, v); }
  uint16_t Get_FirstVisibleCol() const { return GetWord(Data.data(), 6); }
  void Set_FirstVisibleCol(uint16_t v) { SetWord(Data.data(), 6, v); }
  uint16_t Get_ActivePane() const { return GetWord(Data.data(), 8); }
  void Set_ActivePane(uint16_t v) { SetWord(Data.data(), 8, v); }
  // Makes the active pane one that exists for the current splits.
  void EnsureSelectedVisible();
};

class TGutsRecord : public TRecordOf<TGutsRecord> {
public:
  TGutsRecord(uint16_t aId, TRecordData aData);
  bool RecalcNeeded = false;
  uint16_t GetRowLevel() const { return GetWord(Data.data(), 4); }
  uint16_t GetColLevel() const { return GetWord(Data.data(), 6); }
  void SetRowLevel(int32_t Value) { SetLevel(0, Value); }
  void SetColLevel(int32_t Value) { SetLevel(2, Value); }
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;

private:
  void SetLevel(size_t Ofs, int32_t Value);
};

class TDefColWidthRecord : public TWordRecord<TDefColWidthRecord> {
public:
  using TWordRecord::TWordRecord;
  uint16_t GetWidth() const { return GetWordValue(); }
  void SetWidth(uint16_t v) { SetWordValue(v); }
  // Widths of 256 characters and more are saved as 255.
  void SaveToStream(TOle2File& Workbook) override;
};

class TStandardWidthRecord : public TWordRecord<TStandardWidthRecord> {
public:
  using TWordRecord::TWordRecord;
  uint16_t GetWidth() const { return GetWordValue(); }
  void SetWidth(uint16_t v) { SetWordValue(v); }
};

class TDefRowHeightRecord : public TRecordOf<TDefRowHeightRecord> {
public:
  TDefRowHeightRecord(uint16_t aId, TRecordData aData);
  uint16_t GetHeight() const { return GetWord(Data.data(), 2); }
  void SetHeight(uint16_t v) { SetWord(Data.data(), 2, v); }
};

// HEADER and FOOTER: the text as a BIFF8 string with a 16-bit count, or no body.
class TPageHeaderFooterRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  std::u16string GetText() const;
  // The body is rebuilt; the owner adapts its list size.
  void SetText(std::u16string_view Value);
};

class TPageHeaderRecord : public TRecordOf<TPageHeaderRecord, TPageHeaderFooterRecord> {
public:
  using TRecordOf::TRecordOf;
};

class TPageFooterRecord : public TRecordOf<TPageFooterRecord, TPageHeaderFooterRecord> {
public:
  using TRecordOf::TRecordOf;
};

class TPrintGridLinesRecord : public TWordRecord<TPrintGridLinesRecord> {
public:
  using TWordRecord::TWordRecord;
  bool GetValue() const { return GetWordValue() == 1; }
  void SetValue(bool v) { SetWordValue(v ? 1 : 0); }
};

class T1904Record : public TWordRecord<T1904Record> {
public:
  using TWordRecord::TWordRecord;
  bool GetIs1904() const { return GetWordValue() == 1; }
  void SetIs1904(bool v) { SetWordValue(v ? 1 : 0); }
};

// HCENTER and VCENTER.
class TPrintCenteredRecord : public TWordRecord<TPrintCenteredRecord> {
public:
  using TWordRecord::TWordRecord;
  bool GetCentered() const { return GetWordValue() == 1; }
  void SetCentered(bool v) { SetWordValue(v ? 1 : 0); }
};

class TRefModeRecord : public TWordRecord<TRefModeRecord> {
public:
  using TWordRecord::TWordRecord;
  bool GetIsR1C1() const { return GetWordValue() != 1; }
  void SetIsR1C1(bool v) { SetWordValue(v ? 0 : 1); }
};

class TPrecisionRecord : public TWordRecord<TPrecisionRecord> {
public:
  using TWordRecord::TWordRecord;
  bool GetPrecisionAsDisplayed() const { return GetWordValue() == 0; }
  void SetPrecisionAsDisplayed(bool v) { SetWordValue(v ? 0 : 1); }
};

class TBookBoolRecord : public TWordRecord<TBookBoolRecord> {
public:
  using TWordRecord::TWordRecord;
  bool GetSaveExternalLinkValues() const { return GetWordValue() != 1; }
  void SetSaveExternalLinkValues(bool v) { SetWordValue(v ? 0 : 1); }
};

// LEFTMARGIN, RIGHTMARGIN, TOPMARGIN and BOTTOMMARGIN: one double (inches).
class TMarginRecord : public TRecordOf<TMarginRecord> {
public:
  TMarginRecord(uint16_t aId, TRecordData aData);
  double GetValue() const { return GetDouble(Data.data(), 0); }
  void SetValue(double v);
};

struct TSetupRec {
  uint16_t PaperSize = 0;
  uint16_t Scale = 0;
  uint16_t PageStart = 0;
  uint16_t FitWidth = 0;
  uint16_t FitHeight = 0;
  uint16_t GrBit = 0;
  uint16_t Resolution = 0;
  uint16_t VResolution = 0;
  double HeaderMargin = 0;
  double FooterMargin = 0;
  uint16_t Copies = 0;
};

class TSetupRecord : public TRecordOf<TSetupRecord> {
public:
  static constexpr size_t SetupSize = 34;
  TSetupRecord(uint16_t aId, TRecordData aData);
  TSetupRec GetValue() const;
  void SetValue(const TSetupRec& Value);

  uint16_t GetFitWidth() const { return GetWord(Data.data(), 6); }
  void SetFitWidth(uint16_t v) { SetWord(Data.data(), 6, v); }
  uint16_t GetFitHeight() const { return GetWord(Data.data(), 8); }
  void SetFitHeight(uint16_t v) { SetWord(Data.data(), 8, v); }
  double GetHeaderMargin() const { return GetDouble(Data.data(), 16); }
  void SetHeaderMargin(double v) { SetDouble(Data.data(), 16, v); }
  double GetFooterMargin() const { return GetDouble(Data.data(), 24); }
  void SetFooterMargin(double v) { SetDouble(Data.data(), 24, v); }
  uint16_t GetPrintOptions() const { return GetWord(Data.data(), 10); }
  // Only the low 8 bits are kept.
  void SetPrintOptions(uint16_t Value) { SetWord(Data.data(), 10, static_cast<uint16_t>(Value & 0xFF)); }

  // While option bit 2 (fpo_NoPls) is set the printer fields hold nothing and
  // read as the defaults; setting one clears the bit.
  uint16_t GetPrintPaperSize() const { return NoPls() ? 0 : GetWord(Data.data(), 0); }
  void SetPrintPaperSize(uint16_t v) { SetPrinterField(0, v); }
  uint16_t GetScale() const { return NoPls() ? 100 : GetWord(Data.data(), 2); }
  void SetScale(uint16_t v) { SetPrinterField(2, v); }
  uint16_t GetPrintCopies() const { return NoPls() ? 1 : GetWord(Data.data(), 32); }
  void SetPrintCopies(uint16_t v) { SetPrinterField(32, v); }
  uint16_t GetPrintXResolution() const { return NoPls() ? 100 : GetWord(Data.data(), 12); }
  void SetPrintXResolution(uint16_t v) { SetPrinterField(12, v); }
  uint16_t GetPrintYResolution() const { return NoPls() ? 100 : GetWord(Data.data(), 14); }
  void SetPrintYResolution(uint16_t v) { SetPrinterField(14, v); }

private:
  bool NoPls() const { return (GetWord(Data.data(), 10) & fpo_NoPls) != 0; }
  void SetPrinterField(size_t Ofs, uint16_t v);
};

class TWsBoolRecord : public TWordRecord<TWsBoolRecord> {
public:
  using TWordRecord::TWordRecord;
  uint16_t GetValue() const { return GetWordValue(); }
  void SetValue(uint16_t v) { SetWordValue(v); }
  bool GetOutlineAutomaticStyles() const { return GetBit(0x0020); }
  void SetOutlineAutomaticStyles(bool v) { SetBit(0x0020, v); }
  bool GetOutlineSummaryRowsBelowDetail() const { return GetBit(0x0040); }
  void SetOutlineSummaryRowsBelowDetail(bool v) { SetBit(0x0040, v); }
  bool GetOutlineSummaryColsRightOfDetail() const { return GetBit(0x0080); }
  void SetOutlineSummaryColsRightOfDetail(bool v) { SetBit(0x0080, v); }
  bool GetFitToPage() const { return GetBit(0x0100); }
  void SetFitToPage(bool v) { SetBit(0x0100, v); }

private:
  bool GetBit(uint16_t b) const { return (GetWordValue() & b) != 0; }
  void SetBit(uint16_t b, bool v) { SetWordValue(static_cast<uint16_t>(v ? (GetWordValue() | b) : (GetWordValue() & ~b))); }
};

// PLS: the operating environment word and the printer driver's own bytes, which
// continue in CONTINUE records when they do not fit one record.
class TPlsRecord : public TRecordOf<TPlsRecord> {
public:
  TPlsRecord(uint16_t aId, TRecordData aData);
  explicit TPlsRecord(const TPrinterDriverSettings& aPrinterData);
  TPrinterDriverSettings GetPrinterDriverSettings() const;
  // Replaces the body and its CONTINUE records; the owner adapts its list size.
  void SetPrinterDriverSettings(const TPrinterDriverSettings& Value);
};

class TAutoFilterInfoRecord : public TWordRecord<TAutoFilterInfoRecord> {
public:
  using TWordRecord::TWordRecord;
  uint16_t Get_DropDownCount() const { return GetWordValue(); }
  void Set_DropDownCount(uint16_t v) { SetWordValue(v); }
};

// The text result of the formula before it; never written by itself, because
// the formula that owns the value writes its own STRING record.
class TStringRecord : public TRecordOf<TStringRecord> {
public:
  TStringRecord(uint16_t aId, TRecordData aData);
  std::u16string Value() const;
  void SaveToStream(TOle2File& Workbook) override;
  int64_t TotalSize() override;
};

}  // namespace rowvault
