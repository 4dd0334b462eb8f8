#include "drawing/UXlsPictures.h"

#include <zlib.h>

#include <algorithm>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr size_t MetafileHeaderSize = 34;  // size, bounds, size in EMU, saved size, compression, filter
// No deflate stream expands its input more than this.
constexpr uint64_t MaxInflateRatio = 1032;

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

// At most aDeclared bytes (the size the metafile header gives), and no more than
// deflate can make of aSize bytes: a stream that says otherwise is refused
// before it can take more memory.
void Inflate(std::vector<uint8_t>& Out, const uint8_t* aData, size_t aSize, uint64_t aDeclared) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) RaiseMsg(msg::ErrInvalidWmf);
  const uint64_t limit = std::min<uint64_t>(MaxInflateRatio * aSize + 64, aDeclared);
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
  }
  inflateEnd(&z);
}

}  // namespace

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

void LoadWmfInStream(std::vector<uint8_t>& OutStream, const uint8_t* InStream, size_t InSize, TXlsImgTypes PicType) {
  if (InSize < MetafileHeaderSize) RaiseMsg(msg::ErrInvalidWmf);
  const uint32_t saved = GetLongWord(InStream, 28);
  if (saved > InSize - MetafileHeaderSize) RaiseMsg(msg::ErrInvalidWmf);
  if (PicType == xli_Wmf) {
    uint8_t h[22] = {};
    SetLongWord(h, 0, 0x9AC6CDD7);
    for (size_t i = 0; i < 4; ++i) SetWord(h, 6 + 2 * i, static_cast<uint16_t>(GetLongWord(InStream, 4 + 4 * i)));
    SetWord(h, 14, 96);
    SetWord(h, 20, ComputeAldusChecksum(h));
    OutStream.insert(OutStream.end(), h, h + sizeof h);
  }
  const uint8_t* data = InStream + MetafileHeaderSize;
  if (InStream[32] != 0) OutStream.insert(OutStream.end(), data, data + saved);
  else Inflate(OutStream, data, saved, GetLongWord(InStream, 0));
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
  PicType = KindOf(aEntry.BlipType());
  const bool metafile = blipId == 0xF01A || blipId == 0xF01B || blipId == 0xF01C;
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
        if (headerSize == 40 && GetLongWord(p + skip, 16) == 3) masks = 12;
        offBits += headerSize + 4 * colors + masks;
      } else if (headerSize == 12 && n >= 12) {
        const uint16_t bits = GetWord(p + skip, 10);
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

}  // namespace rowvault
