// The abstract workbook contract: an adapter makes file objects, and a file object
// is worked on through operations that count sheets, rows and columns from 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/UQurStreams.h"

namespace rowvault {

class TExcelFile;

// Save formats, numbered 0 to 3 in this order.
enum TExcelSaveFormatNative : uint8_t { snXLS = 0, snCSVComma = 1, snCSVSemiColon = 2, snTabDelimited = 3 };

// A set of save formats, one bit per format.
class TExcelSaveFormatSet {
public:
  TExcelSaveFormatSet() = default;
  TExcelSaveFormatSet(std::initializer_list<TExcelSaveFormatNative> f) {
    for (auto x : f) Include(x);
  }
  bool Contains(TExcelSaveFormatNative f) const { return (FBits >> f) & 1u; }
  void Include(TExcelSaveFormatNative f) { FBits = static_cast<uint8_t>(FBits | (1u << f)); }
  void Exclude(TExcelSaveFormatNative f) { FBits = static_cast<uint8_t>(FBits & ~(1u << f)); }
  bool operator==(const TExcelSaveFormatSet&) const = default;

private:
  uint8_t FBits = 0;
};

// Asked for the output name of one save format; may change it.
using TOnGetFileName = std::function<void(TExcelFile& Sender, int32_t FileFormat, std::u16string& Filename)>;
// Asked for the output stream of one save format.
using TOnGetOutStream = std::function<void(TExcelFile& Sender, int32_t FileFormat, TStream*& OutStream)>;

class TExcelAdapter {
public:
  virtual ~TExcelAdapter() = default;
  std::u16string BasePathToOpen;
  // A new file object bound to this adapter, not yet connected.
  virtual std::unique_ptr<TExcelFile> GetWorkbook() = 0;
};

// The file contract. It grows family by family as the engine's parts exist.
class TExcelFile {
public:
  virtual ~TExcelFile() = default;

  // Active sheet.
  virtual int32_t GetActiveSheet() = 0;
  virtual void SetActiveSheet(int32_t Value) = 0;

  // Workbook flags.
  virtual bool GetInvalidateFormulas() = 0;
  virtual void SetInvalidateFormulas(bool Value) = 0;
  virtual bool GetIsXltTemplate() = 0;
  virtual void SetIsXltTemplate(bool Value) = 0;

  // File life cycle.
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void OpenFile(const std::u16string& FileName) = 0;
  virtual void OpenFileAndSearch(const std::u16string& FileName) = 0;
  virtual void NewFile(int32_t SheetCount) = 0;
  virtual void LoadFromStream(TStream& aStream) = 0;
  virtual void CloseFile() = 0;

  // Sheets.
  virtual void InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) = 0;
  virtual int32_t SheetCount() = 0;
  virtual void SelectSheet(int32_t SheetNo) = 0;

  // Report passes.
  virtual void RefreshPivotTables() = 0;
  virtual void RefreshChartRanges(const std::u16string& VarStr) = 0;

  // Saving.
  virtual void Save(bool AutoClose, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
                    const TOnGetOutStream& OnGetOutStream, TStream* DataStream) = 0;

  // Sheet passes.
  virtual void BeginSheet() = 0;
  virtual void EndSheet(int32_t RowOffset) = 0;
  virtual bool CanOptimizeRead() = 0;

  // Sheet kind.
  virtual bool IsWorksheet(int32_t index) = 0;
};

}  // namespace rowvault
