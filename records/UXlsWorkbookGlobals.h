// The workbook globals: the first section of the workbook stream. Its records
// are sorted into the structures the rest of the engine works on (sheets, shared
// strings, external references, names, fonts, number formats, cell formats);
// every other record is kept in file order, so that saving writes it back where
// it was, while the managed records come out at fixed places.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "drawing/UXlsEscher.h"
#include "formula/UXlsFormula.h"
#include "records/USheetNameList.h"
#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsOtherRecords.h"
#include "records/UXlsReferences.h"
#include "records/UXlsSections.h"
#include "styles/UXlsPalette.h"
#include "styles/UXlsSST.h"
#include "styles/UXlsXF.h"

namespace rowvault {

// The BOUNDSHEET records and the index of their names, always holding the same
// sheets in the same order.
class TBoundSheetList {
 public:
  // Enters the name into the index (a name in use raises "Sheet name already
  // exists: %s" and the record is dropped), then the record into the list.
  void Add(std::unique_ptr<TBoundSheetRecord> aRecord);
  // A new record with OptionFlags and a name made unique from SheetName, at
  // BeforeSheet.
  void InsertSheet(int32_t BeforeSheet, uint16_t OptionFlags, std::u16string_view SheetName);
  void DeleteSheet(int32_t SheetIndex);
  void Clear();

  void SaveToStream(TOle2File& DataStream);
  // Only record SheetIndex.
  void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex);
  int64_t TotalSize() { return FBoundSheets.GetTotalSize(); }
  int64_t TotalRangeSize(int32_t SheetIndex);

  size_t Count() const { return FBoundSheets.Count(); }
  TSheetNameList& SheetNames() { return FSheetNames; }
  TBoundSheetRecordList& BoundSheets() { return FBoundSheets; }
  const TBoundSheetRecordList& BoundSheets() const { return FBoundSheets; }

 private:
  // Raises "Sheet number \"%d\" invalid. Must be between %d and %d".
  void CheckIndex(int32_t SheetIndex) const;

  TSheetNameList FSheetNames;
  TBoundSheetRecordList FBoundSheets;
};

// Builds the NAME record of a named range (its formula encoded into tokens).
using TNameRecordBuilder = std::function<std::unique_ptr<TNameRecord>(const TXlsNamedRange& Range)>;

class TWorkbookGlobals : public TBaseSection {
 public:
  TWorkbookGlobals();
  ~TWorkbookGlobals() override;

  // Clearing drops the shared strings: the sheets whose text cells point into
  // them must be gone first.
  void Clear() override;
  uint64_t TotalSize() override;
  // As TotalSize, with only BOUNDSHEET record SheetIndex.
  uint64_t TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) override;
  // The globals load their strings into their own table; SST is not used.
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                      TSST* SST) override;
  void SaveToStream(TOle2File& DataStream) override;
  // Only BOUNDSHEET record SheetIndex; for putting a range of one sheet on its own.
  void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& aRange) override;

  // --- Sheets ---
  int32_t GetSheetCount() const { return static_cast<int32_t>(FBoundSheets.Count()); }
  std::u16string GetSheetName(int32_t index) const;
  // The name is first made valid; a name used by another sheet raises "Sheet name
  // already exists: %s".
  void SetSheetName(int32_t index, std::u16string_view Value);
  TXlsSheetVisible GetSheetVisible(int32_t index) const;
  void SetSheetVisible(int32_t index, TXlsSheetVisible Value);
  uint16_t GetSheetOptionFlags(int32_t index) const;
  // The stream position of the sheet's BOF.
  void SheetSetOffset(int32_t index, uint32_t Offset);
  // SheetCount new BOUNDSHEET records at BeforeSheet, each named uniquely from
  // Name; references and sheet-local names behind them move along.
  void InsertSheets(int32_t BeforeSheet, int32_t SheetCount, std::u16string_view Name, uint16_t OptionFlags);
  // Refused in a workbook with macros ("Can't delete a sheet on a file containing
  // macros"); names local to the deleted sheets go.
  void DeleteSheets(int32_t SheetIndex, int32_t SheetCount);
  // Takes back an InsertSheets whose sheets could not be made (macros or not).
  void UndoInsertSheets(int32_t BeforeSheet, int32_t SheetCount);

  // --- Settings (defaults when the workbook has no record for them) ---
  int32_t GetActivesheet() const;
  void SetActiveSheet(int32_t Value);
  void SetFirstSheetVisible(int32_t index);
  bool GetIs1904() const;
  void SetIs1904(bool Value);
  bool GetPrecisionAsDisplayed() const;
  void SetPrecisionAsDisplayed(bool Value);
  bool GetSaveExternalLinkValues() const;
  void SetSaveExternalLinkValues(bool Value);
  // 0-based palette position (BIFF colour index Index + 8), colours 0x00BBGGRR.
  uint32_t GetColorPalette(int32_t Index) const;
  // A workbook without a PALETTE record gets a standard one first.
  void SetColorPalette(int32_t Index, uint32_t Value);

  bool GetIsXltTemplate() const { return FIsXltTemplate; }
  void SetIsXltTemplate(bool Value) { FIsXltTemplate = Value; }
  bool HasMacro() const { return FHasMacro; }
  const std::u16string& CodeName() const { return FCodeName; }

  // --- Names ---
  // Adds the name, or replaces the name of the same sheet with the same text in
  // any letter case. Build makes the new record, only when one is needed. An
  // invalid new name raises "Invalid named range: \"%s\"".
  void AddName(TXlsNamedRange& Range, const TNameRecordBuilder& Build);
  // The last name of the sheet (-1: workbook level) with this text in any letter
  // case; null when there is none.
  TNameRecord* GetName(int32_t sheet, std::u16string_view aName) const;
  // Whether Name can be a defined name; a built-in name (one character of code 0
  // to 13) also gets the built-in flag 0x20 in OptionFlags.
  static bool IsValidRangeName(std::u16string_view Name, int32_t& OptionFlags);
  // A built-in name removes the COUNTRY record.
  void CheckInternalNames(int32_t OptionFlags);
  // Removes the last COUNTRY record, if any.
  void DeleteCountry();
  // For the formula decoder.
  int32_t NameCount() const { return static_cast<int32_t>(FNames.Count()); }
  std::u16string NameText(int32_t index) const;

  // --- Owned structures ---
  TSST& SST() { return FSST; }
  TReferences& References() { return FReferences; }
  TBoundSheetList& BoundSheets() { return FBoundSheets; }
  TBaseRecordList& MiscRecords() { return FMiscRecords; }
  TNameRecordList& Names() { return FNames; }
  TXFRecordList& XF() { return FXF; }
  TFontRecordList& Fonts() { return FFonts; }
  TFormatRecordList& Formats() { return FFormats; }
  TDrawingGroup& DrawingGroup() { return FDrawingGroup; }
  // The cached records (null when the workbook has none).
  TWindow1Record* Window1() const { return FWindow1; }
  TPaletteRecord* PaletteCache() const { return FPaletteCache; }
  int32_t PaletteIndex() const { return FPaletteIndex; }

  // The FILEPASS record that a save writes, in the place of the one read or
  // after BOF (and WRITEPROT); an empty body removes it (a plain save).
  void SetFilePass(const std::vector<uint8_t>& aBody);
  // The FILEPASS record read or set; null when there is none.
  const TBaseRecord* FilePass() const;

 private:
  // Places the sub-list records of lists that had no record in the file, so that
  // what is added to them later is written too.
  void PlaceMissingSubLists();
  void PlaceRecord(std::unique_ptr<TBaseRecord> R);
  // Everything but the BOUNDSHEET records.
  uint64_t SizeWithoutSheets();

  TSST FSST;
  TReferences FReferences;
  TBoundSheetList FBoundSheets;
  TBaseRecordList FMiscRecords;
  TNameRecordList FNames;
  TXFRecordList FXF;
  TFontRecordList FFonts;
  TFormatRecordList FFormats;
  TDrawingGroup FDrawingGroup;

  // Not owned: they live in FMiscRecords.
  TWindow1Record* FWindow1 = nullptr;
  T1904Record* F1904 = nullptr;
  TBookBoolRecord* FBookBool = nullptr;
  TPrecisionRecord* FPrecision = nullptr;
  TPaletteRecord* FPaletteCache = nullptr;

  int32_t FPaletteIndex = 0;
  bool FHasMacro = false;
  bool FIsXltTemplate = false;
  std::u16string FCodeName;
  // Sub-list records placed while loading.
  bool FFontsPlaced = false;
  bool FFormatsPlaced = false;
  bool FXFPlaced = false;
};

}  // namespace rowvault
