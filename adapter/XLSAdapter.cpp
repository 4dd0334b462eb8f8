#include "adapter/XLSAdapter.h"

#include <atomic>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"

#if defined(_WIN32)
#include <process.h>
#define ROWVAULT_GETPID _getpid
#else
#include <unistd.h>
#define ROWVAULT_GETPID getpid
#endif

namespace rowvault {

std::unique_ptr<TExcelFile> TXLSAdapter::GetWorkbook() { return std::make_unique<TXLSFile>(this, AllowOverwritingFiles); }

TXLSFile::TXLSFile(TXLSAdapter* aAdapter) : TXLSFile(aAdapter, false) {}

TXLSFile::TXLSFile(TXLSAdapter* aAdapter, bool aAllowOverwritingFiles)
    : FAdapter(aAdapter), AllowOverwritingFiles(aAllowOverwritingFiles) {}

TXLSFile::~TXLSFile() = default;

TWorkbook& TXLSFile::Workbook() {
  if (!FWorkbook) RaiseMsg(msg::ErrNoOpenFile);
  return *FWorkbook;
}

void TXLSFile::Connect() { FWorkbook = std::make_unique<TWorkbook>(); }

void TXLSFile::Disconnect() { FWorkbook.reset(); }

bool TXLSFile::GetIsXltTemplate() { return Workbook().GetIsXltTemplate(); }

void TXLSFile::SetIsXltTemplate(bool Value) { Workbook().SetIsXltTemplate(Value); }

void TXLSFile::OpenFile(const std::u16string& FileName) { OpenFileImpl(FileName, false); }

void TXLSFile::OpenFileAndSearch(const std::u16string& FileName) { OpenFileImpl(FileName, true); }

void TXLSFile::OpenFileImpl(const std::u16string& FileName, bool Search) {
  if (FAdapter != nullptr && FAdapter->TemplateStore != nullptr) {
    TMemoryStream stored(FAdapter->TemplateStore->GetStoredFile(FileName));
    OpenStream(stored);
    return;
  }
  std::u16string name = (Search && FAdapter != nullptr) ? SearchPathStr(FAdapter->BasePathToOpen, FileName) : FileName;
  TFileStream file(name, TFileMode::fmOpenRead);
  OpenStream(file);
}

void TXLSFile::LoadFromStream(TStream& aStream) { OpenStream(aStream); }

void TXLSFile::OpenStream(TStream& aStream) {
  TWorkbook& workbook = Workbook();
  // The image of every other stream, carried into each saved file unchanged. It
  // outlives the document object, which writes into it until it is closed.
  TMemoryStream image;
  TOle2File ole(&aStream);
  ole.SelectStream(msg::WorkbookStrName);
  workbook.LoadFromStream(ole);
  ole.PrepareForWrite(&image, msg::WorkbookStrName, {});
  ole.Close();
  FOtherStreams = image.TakeData();
  FActiveSheet = workbook.GetActiveSheet() + 1;
  IsFileModified = false;
}

void TXLSFile::NewFile(int32_t SheetCount) {
  const std::vector<uint8_t>& empty = QurEmptySheet();
  TMemoryViewStream stream(empty.data(), empty.size());
  OpenStream(stream);
  InsertAndCopySheets(-1, 2, SheetCount - 1);
  IsFileModified = true;
}

void TXLSFile::InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) {
  // Sheets count from 1 here; 0 or -1 (what NewFile passes) both mean new empty sheets.
  if (SheetCount > 0) Workbook().InsertSheets(CopyFrom > 0 ? CopyFrom - 1 : -1, InsertBefore - 1, SheetCount);
  IsFileModified = true;
}

int32_t TXLSFile::SheetCount() { return Workbook().SheetCount(); }

void TXLSFile::SelectSheet(int32_t SheetNo) { Workbook().SetActiveSheet(SheetNo - 1); }

bool TXLSFile::IsWorksheet(int32_t index) { return Workbook().IsWorksheet(index - 1); }

void TXLSFile::BeginSheet() {
  // Drawings are kept as plain records until the drawing layer exists, so no row
  // holds a picture the engine knows of.
  RowPictures.Clear();
}

void TXLSFile::Save(bool /*AutoClose*/, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
                    const TOnGetOutStream& OnGetOutStream, TStream* DataStream) {
  TExcelSaveFormatSet formats;
  if (FAdapter != nullptr) formats = FAdapter->SaveFormat;
  else formats.Include(snXLS);
  for (TExcelSaveFormatNative format : {snXLS, snCSVComma, snCSVSemiColon, snTabDelimited}) {
    if (!formats.Contains(format)) continue;
    std::u16string name = FileName;
    TStream* out = DataStream;
    if (out == nullptr && OnGetOutStream) OnGetOutStream(*this, format, out);
    if (out == nullptr) {
      if (OnGetFileName) OnGetFileName(*this, format, name);
      if (!AllowOverwritingFiles && FileExists(name)) RaiseMsg(msg::ErrCantWriteToFile, {name});
    }
    // Delimited text arrives with its own unit; until then asking for it is refused
    // rather than silently skipped.
    if (format != snXLS) RaiseMsg(msg::ErrLogical);
    SaveAsXls(name, out);
  }
}

namespace {
std::u16string TempNameFor(const std::u16string& FileName) {
  static std::atomic<unsigned> counter{0};
  return FileName + u".~" + Utf8ToUtf16(std::to_string(ROWVAULT_GETPID())) + u"-" +
         Utf8ToUtf16(std::to_string(counter++));
}
}  // namespace

void TXLSFile::SaveAsXls(const std::u16string& FileName, TStream* aStream) {
  auto write = [this](TStream& out) {
    TMemoryViewStream image(FOtherStreams.data(), FOtherStreams.size());
    TOle2File ole(&image);
    ole.PrepareForWrite(&out, msg::WorkbookStrName, {});
    Workbook().SaveToStream(ole, IsFileModified);
    ole.Close();
  };
  if (aStream != nullptr) {
    write(*aStream);
    return;
  }
  // Written beside the target and moved over it only when complete, so that a
  // failure never leaves a half-written file nor destroys the one it replaces.
  const std::u16string temp = TempNameFor(FileName);
  try {
    TFileStream file(temp, TFileMode::fmCreate);
    write(file);
    file.Close();
    ReplaceFile(temp, FileName);
  } catch (const Exception& e) {
    DeleteRegularFile(temp);
    // Name the file the caller asked for, not the temporary one.
    std::u16string m = e.Message();
    if (m.find(temp) == std::u16string::npos) throw;
    for (size_t p = m.find(temp); p != std::u16string::npos; p = m.find(temp, p + FileName.size()))
      m.replace(p, temp.size(), FileName);
    throw Exception(m);
  } catch (...) {
    DeleteRegularFile(temp);
    throw;
  }
}

}  // namespace rowvault
