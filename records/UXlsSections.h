// The base of every section of a workbook stream: a run of records from a BOF
// record to its EOF record.
#pragma once

#include <cstdint>
#include <memory>

#include "records/UXlsOtherRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {

class TSST;

class TBaseSection {
public:
  TBaseSection() = default;
  virtual ~TBaseSection() = default;
  TBaseSection(const TBaseSection&) = delete;
  TBaseSection& operator=(const TBaseSection&) = delete;

  // Set by the section's own loader.
  std::unique_ptr<TBOFRecord> FBOF;
  std::unique_ptr<TEOFRecord> FEOF;

  // Subclasses clear their own lists first, then call this.
  virtual void Clear();
  // BOF plus EOF; subclasses add what they write.
  virtual uint64_t TotalSize();
  virtual uint64_t TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange);
  // First is the BOF already read, which the section keeps; RecordHeader holds
  // the header after it, and on return the header after the section's EOF. Text
  // cells attach to SST while they load.
  virtual void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                              TSST* SST) = 0;
  virtual void SaveToStream(TOle2File& DataStream) = 0;
  virtual void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& aRange) = 0;

protected:
  // Sum of the BOF and EOF sizes (a missing one counts 0).
  uint64_t BofEofSize() const;
};

}  // namespace rowvault
