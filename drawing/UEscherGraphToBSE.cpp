/*
 * Builds a picture store entry in memory: a fixed 36 byte part, an 8 byte header for the picture
 * record, then the picture record's body. The body starts with the MD5 of the source bytes,
 * followed by the bitmap itself or by what LoadDataWMF makes of a metafile. The finished entry
 * gets its data and sizes set directly, so it counts as loaded without going through Load.
 */
#include "drawing/UEscherGraphToBSE.h"

#include <zlib.h>

#include "drawing/UXlsMD5.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

struct TKindInfo {
  uint8_t BlipType;
  uint16_t BlipId;
  uint16_t Instance;
};

// By TXlsImgTypes.
constexpr TKindInfo Kinds[] = {{2, 0xF01A, 0x3D4}, {3, 0xF01B, 0x216}, {5, 0xF01D, 0x46A},
                               {6, 0xF01E, 0x6E0}, {7, 0xF01F, 0x7A8}, {1, 0xF019, 0}};

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The metafile header and the deflated metafile.
void LoadDataWMF(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Data, TXlsImgTypes DataType) {
  const bool wmf = DataType == xli_Wmf;
  // The lengths cover the fixed reads below: four words from offset 6 end at 14, and the last EMF
  // field read ends at 40.
  if (Data.size() < (wmf ? 14u : 40u)) RaiseMsg(msg::ErrInvalidWmf);
  const uint8_t* d = Data.data();
  Put32(Out, static_cast<uint32_t>(Data.size()));
  if (wmf) {
    for (size_t i = 0; i < 4; ++i) Put32(Out, GetWord(d, 6 + 2 * i));
    // The size in EMU from the placeable header's box and units per inch, as
    // Excel stores it: the units per inch are given back from it.
    uint32_t cx = 0xFFF018, cy = 0xFFF018;
    // Without a placeable header, or with a box that is empty or reversed, the default size above
    // stays.
    if (Data.size() >= 22 && GetLongWord(d, 0) == 0x9AC6CDD7 && GetWord(d, 14) != 0) {
      const int64_t inch = GetWord(d, 14);
      const int64_t w = int64_t{static_cast<int16_t>(GetWord(d, 10))} - static_cast<int16_t>(GetWord(d, 6));
      const int64_t h = int64_t{static_cast<int16_t>(GetWord(d, 12))} - static_cast<int16_t>(GetWord(d, 8));
      if (w > 0 && h > 0) {
        // There are 914400 EMU to the inch: a box 2880 units wide at 1440 units per inch gives
        // 1828800. The product is taken in 64 bits, since it would not fit 32.
        cx = static_cast<uint32_t>(w * 914400 / inch);
        cy = static_cast<uint32_t>(h * 914400 / inch);
      }
    }
    Put32(Out, cx);
    Put32(Out, cy);
  } else {
    Out.insert(Out.end(), d + 8, d + 24);
    // The EMF frame is in hundredths of a millimetre, 360 EMU each: a frame 1000 wide gives
    // 360000.
    Put32(Out, static_cast<uint32_t>((static_cast<int32_t>(GetLongWord(d, 32)) - static_cast<int32_t>(GetLongWord(d, 24))) * 360));
    Put32(Out, static_cast<uint32_t>((static_cast<int32_t>(GetLongWord(d, 36)) - static_cast<int32_t>(GetLongWord(d, 28))) * 360));
  }
  const size_t savedAt = Out.size();
  // Holds the place of the deflated size, which is known only at the end and put in through
  // savedAt.
  Put32(Out, 0);
  Out.push_back(0);     // deflate
  Out.push_back(0xFE);  // no filter
  // A WMF's placeable header is not stored.
  const size_t skip = Data.size() >= 22 && GetLongWord(d, 0) == 0x9AC6CDD7 ? 22 : 0;
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) RaiseMsg(msg::ErrInvalidWmf);
  z.next_in = const_cast<Bytef*>(d + skip);
  z.avail_in = static_cast<uInt>(Data.size() - skip);
  const size_t start = Out.size();
  uint8_t piece[2048];
  int rc = Z_OK;
  // Z_OK means the piece was filled and more output waits, so deflate is called again until it
  // reports the end of the stream.
  while (rc != Z_STREAM_END) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    rc = deflate(&z, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      // Frees zlib's state before RaiseMsg leaves the function.
      deflateEnd(&z);
      RaiseMsg(msg::ErrInvalidWmf);
    }
    Out.insert(Out.end(), piece, piece + (sizeof piece - z.avail_out));
  }
  deflateEnd(&z);
  SetLongWord(Out.data(), savedAt, static_cast<uint32_t>(Out.size() - start));
}

}  // namespace

std::unique_ptr<TEscherBSERecord> ConvertGraphicToBSE(const std::vector<uint8_t>& Data, TXlsImgTypes DataType,
                                                      TEscherDwgGroupCache* DwgGroupCache, TEscherDwgCache* DwgCache) {
  // Values past xli_Unknown share its row of Kinds, which is indexed by the type.
  if (DataType > xli_Unknown) DataType = xli_Unknown;
  const TKindInfo& k = Kinds[DataType];
  const TMd5Digest uid = TMd5Stream::Digest(Data.data(), Data.size());
  std::vector<uint8_t> blip(uid.begin(), uid.end());
  if (DataType == xli_Jpeg || DataType == xli_Png || DataType == xli_Bmp) {
    blip.push_back(0xFF);
    blip.insert(blip.end(), Data.begin(), Data.end());
  } else {
    LoadDataWMF(blip, Data, DataType);
  }
  std::vector<uint8_t> entry;
  entry.reserve(44 + blip.size());
  entry.push_back(k.BlipType);
  entry.push_back(4);  // PICT for the Mac
  // The digest stands at offset 2 of the entry, where TEscherBSERecord::SameAs compares it.
  entry.insert(entry.end(), uid.begin(), uid.end());
  entry.push_back(0xFF);
  entry.push_back(0);
  // The size of the picture record with its own 8 byte header.
  Put32(entry, static_cast<uint32_t>(8 + blip.size()));
  Put32(entry, 0);  // references, counted by the store
  Put32(entry, 0);
  Put32(entry, 0);  // usage, name length, unused
  // The instance takes the upper 12 bits of a little-endian word and the version, 0, the lower 4:
  // 0x46A gives 0x46A0, written as A0 46.
  entry.push_back(static_cast<uint8_t>(k.Instance << 4));
  entry.push_back(static_cast<uint8_t>(k.Instance >> 4));
  entry.push_back(static_cast<uint8_t>(k.BlipId));
  entry.push_back(static_cast<uint8_t>(k.BlipId >> 8));
  Put32(entry, static_cast<uint32_t>(blip.size()));
  entry.insert(entry.end(), blip.begin(), blip.end());

  // Version 2 with the blip type as instance: type 6 gives 0x62.
  const TEscherRecordHeader h{static_cast<uint16_t>(2 | (k.BlipType << 4)), MsofbtBSE,
                              static_cast<uint32_t>(36 + 8 + blip.size())};
  if (h.Size != entry.size()) RaiseMsg(msg::ErrLogical);
  auto r = std::make_unique<TEscherBSERecord>(h, DwgGroupCache != nullptr ? DwgGroupCache->BStore : nullptr, DwgCache,
                                              DwgGroupCache);
  r->Data = std::move(entry);
  // Equal loaded and total sizes make Loaded() true; SplitRecords and SaveHeader raise an error
  // otherwise.
  r->LoadedDataSize = h.Size;
  return r;
}

}  // namespace rowvault
