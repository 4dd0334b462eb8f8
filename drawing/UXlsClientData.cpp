/*
 * Reads, builds, copies and writes the client records of a shape: an OBJ record with its chart
 * substream or picture data, and a TXO record with its text. Loading takes over the record just
 * read and pulls in more records as long as they belong to the object. CONTINUE records that turn
 * out to hold drawing bytes are cut from the chain into RemainingData, where the caller picks them
 * up. SaveToStream writes the same parts that TotalSize adds up, so the two have to change
 * together.
 */
#include "drawing/UXlsClientData.h"

#include <algorithm>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// Detaches what follows the first aKeep CONTINUE records of a record's chain.
std::unique_ptr<TBaseRecord> DetachAfter(TBaseRecord& aRecord, size_t aKeep) {
  // With aKeep 2 the walk stops at the second CONTINUE and gives away what hangs behind it; with 0
  // the whole chain goes. A chain shorter than aKeep is kept complete.
  TBaseRecord* last = &aRecord;
  for (size_t i = 0; i < aKeep && last->Continue() != nullptr; ++i) last = last->Continue();
  std::unique_ptr<TContinueRecord> rest = last->TakeContinue();
  return rest;
}

// A new object whose OBJ record is a template, numbered MaxId + 1.
std::unique_ptr<TObjClientData> FromTemplate(const uint8_t* aBody, size_t aSize, int32_t& MaxId) {
  auto r = std::make_unique<TObjClientData>();
  r->FObjRecord = std::make_unique<TBaseRecord>(xlr_OBJ, TRecordData(aBody, aSize));
  r->ArrangeId(MaxId);
  return r;
}

}  // namespace

// --- TObjClientData ---------------------------------------------------------------

std::unique_ptr<TObjClientData> TObjClientData::CreateEmptyImg(int32_t& MaxId) {
  static const uint8_t EmptyMsObjImg[38] = {0x15, 0x00, 0x12, 0x00, 0x08, 0x00, 0x01, 0x00, 0x11, 0x60, 0, 0, 0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x07, 0x00, 0x02, 0x00,
                                            0xFF, 0xFF, 0x08, 0x00, 0x02, 0x00, 0x01, 0x00, 0,    0,    0,    0};
  return FromTemplate(EmptyMsObjImg, sizeof EmptyMsObjImg, MaxId);
}

std::unique_ptr<TObjClientData> TObjClientData::CreateEmptyNote(int32_t& MaxId) {
  static const uint8_t EmptyMsObjNote[52] = {
      0x15, 0x00, 0x12, 0x00, 0x19, 0x00, 0x01, 0x00, 0x11, 0x40, 0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0x0D, 0x00, 0x16, 0x00, 0x00, 0x12, 0x23, 0x8C, 0x6C, 0x50, 0x8B, 0x4D, 0xA8, 0xC5,
      0x7B, 0x64, 0xFF, 0xA8, 0xC5, 0xA3, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0,    0,    0,    0};
  return FromTemplate(EmptyMsObjNote, sizeof EmptyMsObjNote, MaxId);
}

std::unique_ptr<TObjClientData> TObjClientData::CreateEmptyAutoFilter(int32_t& MaxId) {
  static const uint8_t EmptyMsObjAutoFilter[70] = {
      0x15, 0x00, 0x12, 0x00, 0x14, 0x00, 0x01, 0x00, 0x01, 0x21, 0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0x0C, 0x00, 0x14, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0x64, 0x00,
      0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x13, 0x00, 0xEE, 0x1F, 0x00, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00, 0x6C, 0x00, 0,    0,    0,    0};
  return FromTemplate(EmptyMsObjAutoFilter, sizeof EmptyMsObjAutoFilter, MaxId);
}

bool TObjClientData::Get_IsAutoFilter() const {
  // A combo box with scroll-bar and list data whose list flags mark it as a
  // filter's drop-down.
  if (!FObjRecord || FObjRecord->DataSize() != 70) return false;
  // The size test above makes these fixed offsets readable. The template of CreateEmptyAutoFilter
  // is 70 bytes long too and passes the test, so new buttons are found again.
  const uint8_t* d = FObjRecord->Data.data();
  return GetWord(d, 0) == ftCmo && GetWord(d, 22) == ftSbs && GetWord(d, 46) == ftLbsData && d[56] == 0x01 &&
         d[57] == 0x03;
}

int32_t TObjClientData::ObjType() const {
  if (!FObjRecord || FObjRecord->DataSize() < 8) return -1;
  const uint8_t* d = FObjRecord->Data.data();
  if (GetWord(d, 0) != ftCmo) return -1;
  return GetWord(d, 4);
}

uint16_t TObjClientData::GetId() const {
  // 0 stands for "no id", whether the record is absent or too short to hold one.
  if (!FObjRecord || FObjRecord->DataSize() < 8) return 0;
  return GetWord(FObjRecord->Data.data(), 6);
}

void TObjClientData::SetId(uint16_t Value) {
  if (FObjRecord && FObjRecord->DataSize() >= 8) SetWord(FObjRecord->Data.data(), 6, Value);
}

void TObjClientData::ArrangeId(int32_t& MaxId) {
  // Raised first, then written: MaxId 4 becomes 5 and the object gets 5. The record takes only 16
  // bits, so ids stay distinct only while MaxId is at most 65535.
  ++MaxId;
  SetId(static_cast<uint16_t>(MaxId));
}

std::unique_ptr<TBaseClientData> TObjClientData::CopyTo() const {
  // Refused before anything is built. In other cases the id is copied with the record's bytes, so
  // a caller that keeps both objects in one drawing must number the copy anew.
  if (HasPictFmla) RaiseMsg(msg::ErrCantCopyOle);
  auto r = std::make_unique<TObjClientData>();
  if (FObjRecord) r->FObjRecord = FObjRecord->CopyTo();
  r->FChart.CopyFrom(&FChart);
  if (FImData) r->FImData = FImData->CopyTo();
  r->HasPictFmla = HasPictFmla;
  return r;
}

void TObjClientData::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* /*SST*/,
                                    std::unique_ptr<TBaseRecord> First) {
  // Emptied first, so that nothing of an earlier load mixes with this one.
  FObjRecord.reset();
  FChart.Clear();
  FImData.reset();
  HasPictFmla = false;
  FObjRecord = std::move(First);
  const int32_t type = ObjType();
  std::unique_ptr<TBaseRecord> chartRest;
  if (type == 5) {
    if (RecordHeader.Id != xlr_BOF) RaiseMsg(msg::ErrExcelInvalid);
    // The chart's substream, kept as it is, down to the EOF that closes it (past
    // the stream's end the loader gives EOF records, so this ends).
    int32_t depth = 0;
    for (;;) {
      std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
      const uint16_t id = R->Id;
      // Substreams may nest, and only the EOF that matches the first BOF ends the loop: BOF, BOF,
      // EOF, EOF takes depth through 1, 2, 1, 0.
      const bool last = id == xlr_EOF && --depth == 0;
      if (id == xlr_BOF) ++depth;
      // CONTINUE records after the chart's EOF hold more of the drawing.
      if (last) chartRest = R->TakeContinue();
      // R is given away here, so its CONTINUE records had to be taken before; left on it, drawing
      // bytes would be saved as part of the chart.
      FChart.Add(std::move(R));
      if (last) break;
    }
  } else if (type == 8 && RecordHeader.Id == xlr_IMDATA) {
    FImData = LoadRecords(DataStream, RecordHeader);
  }
  const uint8_t* d = FObjRecord->Data.data();
  const size_t n = FObjRecord->DataSize();
  // Each subrecord is a type word, a length word and that many bytes. The scan only looks for the
  // picture formula, so a length that runs past the body ends it without an error.
  for (size_t pos = 0; pos + 4 <= n;) {
    const uint16_t ft = GetWord(d, pos);
    const size_t len = GetWord(d, pos + 2);
    if (ft == ftEnd || pos + 4 + len > n) break;
    if (ft == ftPictFmla) HasPictFmla = true;
    pos += 4 + len;
  }
  // The loader hangs the CONTINUE records after an OBJ on it; they hold drawing data.
  RemainingData = FObjRecord->TakeContinue();
  if (RemainingData == nullptr) RemainingData = std::move(chartRest);
}

void TObjClientData::SaveToStream(TOle2File& DataStream) {
  if (!FObjRecord) RaiseMsg(msg::ErrExcelInvalid);
  FObjRecord->SaveToStream(DataStream);
  if (FImData) FImData->SaveToStream(DataStream);
  FChart.SaveToStream(DataStream);
}

int64_t TObjClientData::TotalSize() {
  if (!FObjRecord) RaiseMsg(msg::ErrExcelInvalid);
  return FObjRecord->TotalSize() + (FImData ? FImData->TotalSize() : 0) + FChart.GetTotalSize();
}

// --- TTXO -------------------------------------------------------------------------

std::u16string TTXO::GetValue() const {
  std::u16string r;
  if (!FTXO || FTXO->DataSize() < 12) return r;
  // The TXO holds its character count at offset 10. Counting down from it stops the loop before
  // the formatting runs, which follow the text in the same chain.
  size_t left = GetWord(FTXO->Data.data(), 10);
  for (const TBaseRecord* c = FTXO->Continue(); c != nullptr && left > 0; c = c->Continue()) {
    if (c->DataSize() == 0) continue;
    const uint8_t* d = c->Data.data();
    const bool wide = (d[0] & 1) != 0;
    // One byte of the record is the width byte: 9 bytes hold 4 wide characters or 8 narrow ones.
    // The count may end before the record does.
    const size_t chars = std::min<size_t>(left, (c->DataSize() - 1u) / (wide ? 2u : 1u));
    for (size_t i = 0; i < chars; ++i) r += wide ? static_cast<char16_t>(GetWord(d, 1 + 2 * i)) : char16_t{d[1 + i]};
    left -= chars;
  }
  return r;
}

std::unique_ptr<TTXO> TTXO::CreateFromData() {
  auto r = std::make_unique<TTXO>();
  // Long enough for the two lengths at offsets 10 and 12, so SetValue can be used on it at once.
  TRecordData body(18);
  SetWord(body.data(), 0, 0x0212);
  r->FTXO = std::make_unique<TBaseRecord>(xlr_TXO, std::move(body));
  return r;
}

void TTXO::SetValue(std::u16string_view Text) {
  // Excel keeps at most this many characters in a comment.
  constexpr size_t MaxChars = 32767;
  if (Text.size() > MaxChars)
    RaiseMsg(msg::ErrXlsIndexOutBounds,
             {static_cast<int64_t>(Text.size()), std::u16string(u"Comment"), int64_t{0}, int64_t{MaxChars}});
  // Both checks come before the first write, so a refused text leaves the old one in place. The
  // length limit also lets the count fit its 16-bit field.
  if (!FTXO || FTXO->DataSize() < 14) RaiseMsg(msg::ErrChangingEscher);
  uint8_t* d = FTXO->Data.data();
  SetWord(d, 10, static_cast<uint16_t>(Text.size()));
  SetWord(d, 12, Text.empty() ? 0 : 16);
  // Drops the old text and runs together. An empty text is complete after this, with both lengths
  // at 0 and no CONTINUE.
  FTXO->TakeContinue();
  if (Text.empty()) return;
  const bool wide = IsWide(Text);
  // Each CONTINUE of the text starts with its own width byte; none may pass the
  // largest record body.
  const size_t perRecord = static_cast<size_t>(MaxRecordDataSize) / (wide ? 2u : 1u);
  TBaseRecord* tail = FTXO.get();
  // tail moves on with each call, so the records hang one behind the other in the order they were
  // made.
  auto append = [&tail](TRecordData body) {
    auto c = std::make_unique<TContinueRecord>(xlr_CONTINUE, std::move(body));
    TContinueRecord* next = c.get();
    tail->SetContinue(std::move(c));
    tail = next;
  };
  for (size_t from = 0; from < Text.size(); from += perRecord) {
    const size_t n = std::min(perRecord, Text.size() - from);
    TRecordData body(static_cast<uint16_t>(1 + n * (wide ? 2 : 1)));
    uint8_t* b = body.data();
    b[0] = wide ? 1 : 0;
    const std::u16string_view part = Text.substr(from, n);
    if (wide) {
      for (size_t i = 0; i < n; ++i) SetWord(b, 1 + 2 * i, part[i]);
    } else {
      CompressBestUnicode(part, b, 1);
    }
    append(std::move(body));
  }
  TRecordData runs(16);
  // Two entries of 8 bytes, the 16 announced at offset 12: the second starts at the text's length
  // and so closes the first run.
  SetWord(runs.data(), 8, static_cast<uint16_t>(Text.size()));
  append(std::move(runs));
}

std::unique_ptr<TBaseClientData> TTXO::CopyTo() const {
  auto r = std::make_unique<TTXO>();
  if (FTXO) r->FTXO = FTXO->CopyTo();
  return r;
}

void TTXO::LoadFromStream(TOle2File& /*DataStream*/, TRecordHeader& /*RecordHeader*/, TSST* /*SST*/,
                          std::unique_ptr<TBaseRecord> First) {
  FTXO = std::move(First);
  if (FTXO->Continue() == nullptr) return;
  // Too short to hold the two lengths, so no CONTINUE can be counted as text and all of them go
  // back to the drawing.
  if (FTXO->DataSize() < 14) {
    RemainingData = FTXO->TakeContinue();
    return;
  }
  size_t chars = GetWord(FTXO->Data.data(), 10);
  int64_t runBytes = GetWord(FTXO->Data.data(), 12);
  if (chars == 0) {
    RemainingData = FTXO->TakeContinue();
    return;
  }
  // The text: each CONTINUE starts with its own character width.
  size_t keep = 0;
  const TBaseRecord* c = FTXO->Continue();
  for (; c != nullptr && chars > 0; c = c->Continue(), ++keep) {
    // An empty CONTINUE has no width byte to read; it still counts in keep, since the loop step
    // runs.
    if (c->DataSize() == 0) continue;
    const bool wide = (c->Data.data()[0] & 1) != 0;
    // Taking no more than is left keeps the unsigned count from wrapping below 0.
    chars -= std::min<size_t>(chars, (c->DataSize() - 1u) / (wide ? 2u : 1u));
  }
  // Then the formatting runs.
  for (; c != nullptr && runBytes > 0; c = c->Continue(), ++keep) runBytes -= c->DataSize();
  // Two text records and one of runs give keep 3; what follows the third CONTINUE is drawing data.
  RemainingData = DetachAfter(*FTXO, keep);
}

void TTXO::SaveToStream(TOle2File& DataStream) {
  if (FTXO) FTXO->SaveToStream(DataStream);
}

int64_t TTXO::TotalSize() { return FTXO ? FTXO->TotalSize() : 0; }

}  // namespace rowvault
