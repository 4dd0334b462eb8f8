// The client records of a shape: the OBJ record (with the embedded chart or the
// picture data that hang on it) and the TXO record of a text box or comment.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "drawing/UXlsBaseClientData.h"
#include "drawing/UXlsChart.h"
#include "records/UXlsBaseRecordLists.h"

namespace rowvault {

inline constexpr uint16_t xlr_IMDATA = 0x007F;

// OBJ subrecord types.
inline constexpr uint16_t ftEnd = 0x00;
inline constexpr uint16_t ftCf = 0x07;
inline constexpr uint16_t ftPioGrbit = 0x08;
inline constexpr uint16_t ftPictFmla = 0x09;
inline constexpr uint16_t ftSbs = 0x0C;
inline constexpr uint16_t ftNts = 0x0D;
inline constexpr uint16_t ftLbsData = 0x13;
inline constexpr uint16_t ftCmo = 0x15;

class TObjClientData : public TBaseClientData {
public:
  std::unique_ptr<TBaseRecord> FObjRecord;
  // The BOF..EOF records of an embedded chart, as read; empty without one.
  TChartRecordList FChart;
  std::unique_ptr<TBaseRecord> FImData;
  bool HasPictFmla = false;

  // A new picture object numbered MaxId + 1 (MaxId follows).
  static std::unique_ptr<TObjClientData> CreateEmptyImg(int32_t& MaxId);
  // A new comment object numbered MaxId + 1 (MaxId follows).
  static std::unique_ptr<TObjClientData> CreateEmptyNote(int32_t& MaxId);
  // A new autofilter drop-down (a combo box) numbered MaxId + 1 (MaxId follows).
  static std::unique_ptr<TObjClientData> CreateEmptyAutoFilter(int32_t& MaxId);

  // True for the drop-down of an autofilter, as Excel writes it.
  bool Get_IsAutoFilter() const;

  // The object type of the common object data (5 chart, 8 picture, 0x19 comment), -1 without one.
  int32_t ObjType() const;
  uint16_t GetId() const override;
  void SetId(uint16_t Value) override;
  void ArrangeId(int32_t& MaxId) override;
  std::unique_ptr<TBaseClientData> CopyTo() const override;
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* SST,
                      std::unique_ptr<TBaseRecord> First) override;
  void SaveToStream(TOle2File& DataStream) override;
  int64_t TotalSize() override;

  // Passed on to the embedded chart's series.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo) override {
    FChart.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
  }
  void ArrangeCopyRowsAndCols(int32_t RowOfs, int32_t ColOfs) override { FChart.ArrangeCopyRowsAndCols(RowOfs, ColOfs); }
  void ArrangeCopySheet(const TSheetInfo& SheetInfo) override { FChart.ArrangeCopySheet(SheetInfo); }
  void TakeNewDrawingIds(TEscherDggRecord& Dgg) override { FChart.TakeNewDrawingIds(Dgg); }
};

class TTXO : public TBaseClientData {
public:
  // The TXO record with the CONTINUE records of its text and runs.
  std::unique_ptr<TBaseRecord> FTXO;

  // A new empty text box record.
  static std::unique_ptr<TTXO> CreateFromData();

  // The text; formatting runs are not read.
  std::u16string GetValue() const;
  // Replaces the text and its runs (one run of font 0). Refuses a text longer
  // than a text box holds with the index message naming "Comment".
  void SetValue(std::u16string_view Text);
  std::unique_ptr<TBaseClientData> CopyTo() const override;
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* SST,
                      std::unique_ptr<TBaseRecord> First) override;
  void SaveToStream(TOle2File& DataStream) override;
  int64_t TotalSize() override;
};

}  // namespace rowvault
