#include "drawing/UXlsPictures.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr size_t MetafileHeaderSize = 34;  // size, bounds, size in EMU, saved size, compression, filter
// No deflate stream expands its input more than this.
constexpr uint64_t MaxInflateRatio = 1032;

// The argument uses the store's own numbering, not that of TXlsImgTypes: 5 gives xli_Jpeg, whose
// value is 2. Other numbers, 4 among them, give xli_Unknown.
TXlsImgTypes KindOf(uint8_t aBlipType) {
  switch (aBlipType) {
    case 2: return xli_Emf;
    case 3: return xli_Wmf;
    case 5: return xli_Jpeg;
    case 6: return xli_Png;
    case 7: return xli_Bmp;
    default: return xli_Unknown;
  }
}

// The size a metafile gives itself in its own header, once Data holds that
// header: nBytes of an EMF's EMR_HEADER, mtSize (in words) of a WMF; 0 while
// unknown or for a header that is not one.
uint64_t OwnMetafileSize(const uint8_t* Data, size_t Size, TXlsImgTypes PicType) {
  if (PicType == xli_Emf && Size >= 52 && GetLongWord(Data, 0) == 1 && GetLongWord(Data, 40) == 0x464D4520)
    return GetLongWord(Data, 48);
  if (PicType == xli_Wmf && Size >= 10 && (GetWord(Data, 0) == 1 || GetWord(Data, 0) == 2))
    return uint64_t{GetLongWord(Data, 6)} * 2;
  return 0;
}

// At most aDeclared bytes (the size the metafile header gives), no more than
// deflate can make of aSize bytes, and no more than the metafile says of itself
// in its own header: a stream that says otherwise is refused before it can take
// more memory.
void Inflate(std::vector<uint8_t>& Out, const uint8_t* aData, size_t aSize, uint64_t aDeclared,
             TXlsImgTypes PicType) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) RaiseMsg(msg::ErrInvalidWmf);
  uint64_t limit = std::min<uint64_t>(MaxInflateRatio * aSize + 64, aDeclared);
  bool ownSizeSeen = false;
  const size_t start = Out.size();
  z.next_in = const_cast<Bytef*>(aData);
  z.avail_in = static_cast<uInt>(aSize);
  int rc = Z_OK;
  uint8_t piece[2048];
  while (rc != Z_STREAM_END) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t n = sizeof piece - z.avail_out;
    if ((rc != Z_OK && rc != Z_STREAM_END) || (rc == Z_OK && n == 0 && z.avail_in == 0) ||
        Out.size() - start + n > limit) {
      inflateEnd(&z);
      RaiseMsg(msg::ErrInvalidWmf);
    }
    Out.insert(Out.end(), piece, piece + n);
    if (!ownSizeSeen && Out.size() - start >= 52) {
      ownSizeSeen = true;
      const uint64_t own = OwnMetafileSize(Out.data() + start, Out.size() - start, PicType);
      if (own > 0) limit = std::min(limit, own);
      if (Out.size() - start > limit) {
        inflateEnd(&z);
        RaiseMsg(msg::ErrInvalidWmf);
      }
    }
  }
  inflateEnd(&z);
}

}  // namespace

// XORs the ten words before the checksum field, so aHeader needs 20 readable bytes with their
// final values.
uint16_t ComputeAldusChecksum(const uint8_t* aHeader) {
  uint16_t r = 0;
  for (size_t i = 0; i < 10; ++i) r = static_cast<uint16_t>(r ^ GetWord(aHeader, 2 * i));
  return r;
}

std::string_view ImageExtension(TXlsImgTypes aType) {
  switch (aType) {
    case xli_Emf: return "emf";
    case xli_Wmf: return "wmf";
    case xli_Jpeg: return "jpg";
    case xli_Png: return "png";
    case xli_Bmp: return "bmp";
    default: return "bin";
  }
}

namespace {

// The units per inch of a stored metafile, from its box and its size in EMU;
// 96 when the size is the placeholder 0xFFF018 or gives no sound value.
uint16_t WmfUnitsPerInch(const uint8_t* aHeader) {
  // A box 2880 units wide with a width of 1828800 EMU (two inches) gives 1440. Adding cx / 2
  // rounds to nearest, and the 64-bit product cannot overflow.
  const uint32_t cx = GetLongWord(aHeader, 20);
  const int64_t w = int64_t{static_cast<int16_t>(GetLongWord(aHeader, 12))} - static_cast<int16_t>(GetLongWord(aHeader, 4));
  if (cx == 0xFFF018 || cx == 0 || w <= 0) return 96;
  const int64_t inch = (w * 914400 + cx / 2) / cx;
  return inch >= 1 && inch <= 65535 ? static_cast<uint16_t>(inch) : 96;
}

}  // namespace

void LoadWmfInStream(std::vector<uint8_t>& OutStream, const uint8_t* InStream, size_t InSize, TXlsImgTypes PicType) {
  if (InSize < MetafileHeaderSize) RaiseMsg(msg::ErrInvalidWmf);
  const uint32_t saved = GetLongWord(InStream, 28);
  if (saved > InSize - MetafileHeaderSize) RaiseMsg(msg::ErrInvalidWmf);
  if (PicType == xli_Wmf) {
    uint8_t h[22] = {};
    SetLongWord(h, 0, 0x9AC6CDD7);
    for (size_t i = 0; i < 4; ++i) SetWord(h, 6 + 2 * i, static_cast<uint16_t>(GetLongWord(InStream, 4 + 4 * i)));
    SetWord(h, 14, WmfUnitsPerInch(InStream));
    SetWord(h, 20, ComputeAldusChecksum(h));
    OutStream.insert(OutStream.end(), h, h + sizeof h);
  }
  const uint8_t* data = InStream + MetafileHeaderSize;
  if (InStream[32] != 0) OutStream.insert(OutStream.end(), data, data + saved);
  else Inflate(OutStream, data, saved, GetLongWord(InStream, 0), PicType);
}

void SaveGraphicToStream(const TEscherBSERecord& aEntry, std::vector<uint8_t>& OutStream, TXlsImgTypes& PicType) {
  OutStream.clear();
  const std::vector<uint8_t>& d = aEntry.Data;
  // The entry's fixed part and its name, then the picture's own record.
  if (d.size() < 36 + 8u + d[33]) RaiseMsg(msg::ErrChangingEscher);
  const size_t blip = 36 + size_t{d[33]};
  const uint16_t instance = static_cast<uint16_t>(GetWord(d.data(), blip) >> 4);
  const uint16_t blipId = GetWord(d.data(), blip + 2);
  const uint32_t blipSize = GetLongWord(d.data(), blip + 4);
  if (blipSize > d.size() - blip - 8) RaiseMsg(msg::ErrChangingEscher);
  const uint8_t* p = d.data() + blip + 8;
  // An odd instance carries a second identifier.
  const size_t uids = (instance & 1) != 0 ? 32 : 16;
  // The kind comes from the entry, while the layout below follows the id of the picture's own
  // record.
  PicType = KindOf(aEntry.BlipType());
  const bool metafile = blipId == 0xF01A || blipId == 0xF01B || blipId == 0xF01C;
  // Pictures other than metafiles have one more byte after the identifiers: a PNG with two
  // identifiers starts at 33.
  const size_t skip = uids + (metafile ? 0 : 1);
  if (blipSize < skip) RaiseMsg(msg::ErrChangingEscher);
  if (metafile) {
    LoadWmfInStream(OutStream, p + skip, blipSize - skip, PicType);
    return;
  }
  const size_t n = blipSize - skip;
  if (PicType == xli_Bmp) {
    // A file header in front of the bitmap: its size and where the pixels start.
    uint32_t offBits = 14;
    if (n >= 16) {
      const uint32_t headerSize = GetLongWord(p + skip, 0);
      uint32_t colors = 0;
      uint32_t masks = 0;
      if (headerSize >= 40 && n >= 36) {
        const uint16_t bits = GetWord(p + skip, 14);
        colors = GetLongWord(p + skip, 32);
        if (colors == 0 && bits <= 8) colors = 1u << bits;
        // Only the 40-byte header has its three colour masks after it; longer headers include
        // them. With 8 bits and a colour count of 0, the pixels start at 14 + 40 + 4 * 256 = 1078.
        if (headerSize == 40 && GetLongWord(p + skip, 16) == 3) masks = 12;
        offBits += headerSize + 4 * colors + masks;
      } else if (headerSize == 12 && n >= 12) {
        const uint16_t bits = GetWord(p + skip, 10);
        // This older header has palette entries of three bytes, so 8 bits give 14 + 12 + 768 =
        // 794.
        offBits += 12 + (bits <= 8 ? 3u << bits : 0u);
      }
    }
    uint8_t h[14] = {'B', 'M'};
    SetLongWord(h, 2, static_cast<uint32_t>(14 + n));
    SetLongWord(h, 10, offBits);
    OutStream.insert(OutStream.end(), h, h + sizeof h);
  }
  OutStream.insert(OutStream.end(), p + skip, p + skip + n);
}

// --- Picture files handed in -------------------------------------------------------

namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
int32_t Le32s(const uint8_t* p) { return static_cast<int32_t>(GetLongWord(p, 0)); }
int32_t Le16s(const uint8_t* p) { return static_cast<int16_t>(GetWord(p, 0)); }

int32_t Clip(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Walks the segments from just after the start marker until a frame header gives the size. Info
// stays untouched when it returns false.
bool JpegSize(const uint8_t* d, size_t n, TImageFileInfo& Info) {
  size_t p = 2;
  while (p + 4 <= n) {
    if (d[p] != 0xFF) return false;
    const uint8_t marker = d[p + 1];
    if (marker == 0xFF) {
      ++p;
      continue;
    }
    // These markers stand alone, with no length field to read.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    const size_t len = Be16(d + p + 2);
    if (len < 2) return false;
    // C4, C8 and CC lie within the frame header range but do not start a frame.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (p + 9 > n) return false;
      Info.Height = static_cast<int32_t>(Be16(d + p + 5));
      Info.Width = static_cast<int32_t>(Be16(d + p + 7));
      return true;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20.
    p += 2 + len;
  }
  return false;
}

}  // namespace

bool ReadImageFileInfo(const uint8_t* d, size_t n, TImageFileInfo& Info) {
  Info = TImageFileInfo();
  if (n >= 24 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) {
    Info.Kind = xli_Png;
    Info.Width = Clip(Be32(d + 16));
    Info.Height = Clip(Be32(d + 20));
    return true;
  }
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
    Info.Kind = xli_Jpeg;
    // The result is ignored on purpose: a JPEG without a readable frame header is still a JPEG,
    // with its size left at the initial value.
    JpegSize(d, n, Info);
    return true;
  }
  if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
    Info.Kind = xli_Bmp;
    Info.DataOffset = 14;
    if (GetLongWord(d, 14) == 12) {
      Info.Width = static_cast<int32_t>(GetWord(d, 18));
      Info.Height = static_cast<int32_t>(GetWord(d, 20));
    } else {
      // Height may be negative for rows stored top down. Taking the absolute value in 64 bits also
      // covers INT32_MIN, which Clip then lowers to INT32_MAX.
      Info.Width = Clip(std::abs(int64_t{Le32s(d + 18)}));
      Info.Height = Clip(std::abs(int64_t{Le32s(d + 22)}));
    }
    return true;
  }
  if (n >= 22 && GetLongWord(d, 0) == 0x9AC6CDD7u) {
    Info.Kind = xli_Wmf;
    // Zero units per inch would divide by zero, so 1440 stands in. At 1440, a box 2880 wide gives
    // 192 pixels; a reversed box gives 0.
    const int32_t inch = GetWord(d, 14) != 0 ? GetWord(d, 14) : 1440;
    Info.Width = Clip((int64_t{Le16s(d + 10)} - Le16s(d + 6)) * 96 / inch);
    Info.Height = Clip((int64_t{Le16s(d + 12)} - Le16s(d + 8)) * 96 / inch);
    return true;
  }
  if (n >= 18 && (GetWord(d, 0) == 1 || GetWord(d, 0) == 2) && GetWord(d, 2) == 9) {
    // A metafile without a placeable header says nothing of its size.
    Info.Kind = xli_Wmf;
    return true;
  }
  // An EMF cannot be caught by the test above, because its first four bytes hold 1 and so the
  // second word is 0, not 9.
  if (n >= 88 && GetLongWord(d, 0) == 1 && GetLongWord(d, 40) == 0x464D4520u) {
    Info.Kind = xli_Emf;
    // The frame, in hundredths of a millimetre.
    Info.Width = Clip((int64_t{Le32s(d + 32)} - Le32s(d + 24)) * 96 / 2540);
    Info.Height = Clip((int64_t{Le32s(d + 36)} - Le32s(d + 28)) * 96 / 2540);
    return true;
  }
  return false;
}

}  // namespace rowvault
