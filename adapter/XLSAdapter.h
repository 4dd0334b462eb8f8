// The XLS implementation of the workbook contract: the adapter holds the save
// settings, each file object owns one workbook and the image of the compound
// document it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/UExcelAdapter.h"
#include "adapter/XlsBaseTemplateStore.h"
#include "util/UQurRowComments.h"

namespace rowvault {

class TWorkbook;

class TXLSAdapter : public TExcelAdapter {
public:
  TXLSAdapter() { SaveFormat.Include(snXLS); }
  std::unique_ptr<TExcelFile> GetWorkbook() override;

  // Not owned; the caller clears it before the store goes away.
  TXlsBaseTemplateStore* TemplateStore = nullptr;
  TExcelSaveFormatSet SaveFormat;
  bool AllowOverwritingFiles = false;
};

class TXLSFile : public TExcelFile {
public:
  explicit TXLSFile(TXLSAdapter* aAdapter);
  TXLSFile(TXLSAdapter* aAdapter, bool aAllowOverwritingFiles);
  ~TXLSFile() override;

  int32_t GetActiveSheet() override { return FActiveSheet; }
  void SetActiveSheet(int32_t Value) override { FActiveSheet = Value; }

  bool GetInvalidateFormulas() override { return IsFileModified; }
  void SetInvalidateFormulas(bool Value) override { IsFileModified = Value; }
  bool GetIsXltTemplate() override;
  void SetIsXltTemplate(bool Value) override;

  void Connect() override;
  void Disconnect() override;
  void OpenFile(const std::u16string& FileName) override;
  void OpenFileAndSearch(const std::u16string& FileName) override;
  void NewFile(int32_t SheetCount) override;
  void LoadFromStream(TStream& aStream) override;
  void CloseFile() override {}

  void InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) override;
  int32_t SheetCount() override;
  void SelectSheet(int32_t SheetNo) override;

  void RefreshPivotTables() override {}
  void RefreshChartRanges(const std::u16string&) override {}

  void Save(bool AutoClose, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
            const TOnGetOutStream& OnGetOutStream, TStream* DataStream) override;
  // Writes the XLS format into aStream, or into the named file when aStream is null
  // (a half-written file is deleted).
  void SaveAsXls(const std::u16string& FileName, TStream* aStream);

  void BeginSheet() override;
  void EndSheet(int32_t) override {}
  bool CanOptimizeRead() override { return true; }

  bool IsWorksheet(int32_t index) override;

  // The workbook itself, for callers that work below the contract.
  TWorkbook* GetTWorkbook() { return FWorkbook.get(); }
  const std::vector<uint8_t>& OtherStreams() const { return FOtherStreams; }

private:
  void OpenFileImpl(const std::u16string& FileName, bool Search);
  void OpenStream(TStream& aStream);
  TWorkbook& Workbook();

  TXLSAdapter* FAdapter;
  int32_t FActiveSheet = 0;
  std::unique_ptr<TWorkbook> FWorkbook;
  std::vector<uint8_t> FOtherStreams;

public:
  int32_t FirstColumn = 0;
  int32_t LastColumn = 0;
  bool AllowOverwritingFiles = false;
  bool IsFileModified = false;
  TRowComments RowPictures;
};

}  // namespace rowvault
