// The record object model: every record of a workbook stream lives as an object
// that owns its body, and the loader that turns the stream into such objects.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "util/UQurMessages.h"
#include "util/UQurVariant.h"
#include "util/XlsMessages.h"

namespace rowvault {

// Record ids.
inline constexpr uint16_t xlr_FORMULA = 0x0006;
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

// The body of a record. Bodies of up to InlineSize bytes (every cell record)
// live inside the record object: a sheet holds hundreds of thousands of them, and
// one allocation fewer per cell is most of the load time and memory saved.
class TRecordData {
public:
  static constexpr size_t InlineSize = 16;

  TRecordData() noexcept : FSize(0) {}
  explicit TRecordData(size_t aSize);  // zero-filled
  TRecordData(const uint8_t* aData, size_t aSize);
  TRecordData(TRecordData&& o) noexcept;
  TRecordData& operator=(TRecordData&& o) noexcept;
  TRecordData(const TRecordData&) = delete;
  TRecordData& operator=(const TRecordData&) = delete;
  ~TRecordData() { Release(); }

  uint8_t* data() noexcept { return FSize > InlineSize ? FHeap : FInline; }
  const uint8_t* data() const noexcept { return FSize > InlineSize ? FHeap : FInline; }
  uint16_t size() const noexcept { return FSize; }
  uint8_t& operator[](size_t i) noexcept { return data()[i]; }
  uint8_t operator[](size_t i) const noexcept { return data()[i]; }
  TRecordData Clone() const { return TRecordData(data(), FSize); }
  // New size; keeps the common prefix, zero-fills the rest.
  void Resize(size_t aSize);

private:
  void Release() noexcept;
  union {
    uint8_t* FHeap;
    uint8_t FInline[InlineSize];
  };
  uint16_t FSize;
};

class TContinueRecord;
struct TSheetInfo;

class TBaseRecord {
public:
  TBaseRecord(uint16_t aId, TRecordData aData) : Data(std::move(aData)), Id(aId) {}
  virtual ~TBaseRecord();
  TBaseRecord(const TBaseRecord&) = delete;
  TBaseRecord& operator=(const TBaseRecord&) = delete;

  // Declared in this order so that Id fills the tail of Data: the object stays at
  // 40 bytes, which a cell-heavy sheet multiplies by a million.
  [[no_unique_address]] TRecordData Data;
  uint16_t Id;
  std::unique_ptr<TContinueRecord> Continue;

  uint16_t DataSize() const { return Data.size(); }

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
  void SaveDataToStream(TOle2File& Workbook, const uint8_t* aData);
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
};

class TCellRecord : public TBaseRowColRecord {
public:
  // Refuses a body shorter than 6 bytes (row, column, XF).
  TCellRecord(uint16_t aId, TRecordData aData);
  // A new cell: zero-filled body of aDataSize bytes with row, column and XF set.
  TCellRecord(uint16_t aId, uint16_t aRow, uint16_t aCol, uint16_t aXF, uint16_t aDataSize);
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

// Copies aSize bytes from aPos of aRecord's body into pResult (skips them when
// pResult is null), moving into the CONTINUE chain; aRecord and aPos follow.
void ReadMem(const TBaseRecord*& aRecord, int32_t& aPos, int32_t aSize, void* pResult);
// Reads StrLen characters of a BIFF8 string that may continue in CONTINUE records.
void ReadStr(const TBaseRecord*& aRecord, int32_t& aPos, std::string& ShortData, int32_t StrLen, int32_t& DestPos,
             uint8_t& ActualOptionFlags, uint8_t& OptionFlags, std::u16string& WideData);

}  // namespace rowvault
