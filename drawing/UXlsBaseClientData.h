// The BIFF records that follow a shape's client atoms in a sheet's drawing: the
// base of the OBJ and TXO holders.
#pragma once

#include <cstdint>
#include <memory>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

class TEscherDggRecord;
class TSST;

class TBaseClientData {
public:
  virtual ~TBaseClientData();

  // CONTINUE records that followed the client records but hold more of the
  // drawing; the drawing goes on loading from them.
  std::unique_ptr<TBaseRecord> RemainingData;

  virtual uint16_t GetId() const { return 0; }
  virtual void SetId(uint16_t /*Value*/) {}
  virtual void ArrangeId(int32_t& /*MaxId*/) {}
  virtual std::unique_ptr<TBaseClientData> CopyTo() const = 0;
  // First is the record just read; RecordHeader holds the header after it.
  virtual void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* SST,
                              std::unique_ptr<TBaseRecord> First) = 0;
  virtual void SaveToStream(TOle2File& DataStream) = 0;
  virtual int64_t TotalSize() = 0;

  // What hangs on the object follows the sheet's rows, columns and sheets (an
  // embedded chart's series); nothing by default.
  virtual void ArrangeInsertRowsAndCols(int32_t /*aRowPos*/, int32_t /*aRowCount*/, int32_t /*aColPos*/,
                                        int32_t /*aColCount*/, const TSheetInfo& /*SheetInfo*/) {}
  // The object was copied RowOfs rows down and ColOfs columns across.
  virtual void ArrangeCopyRowsAndCols(int32_t /*RowOfs*/, int32_t /*ColOfs*/) {}
  virtual void ArrangeCopySheet(const TSheetInfo& /*SheetInfo*/) {}
  // A copy made by CopyTo takes new ids for drawings of its own (an embedded
  // chart's) from the workbook's drawing group.
  virtual void TakeNewDrawingIds(TEscherDggRecord& /*Dgg*/) {}
};

}  // namespace rowvault
