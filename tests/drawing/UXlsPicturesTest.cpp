#include "drawing/UXlsPictures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "drawing/UEscherGraphToBSE.h"
#include "tests/drawing/EscherTestUtil.h"

namespace rowvault {
namespace {

using namespace eschertest;
using recordtest::FailureOf;
using recordtest::Fill;

// A picture store entry of blip type aType holding the blip record aBlip.
std::unique_ptr<TEscherBSERecord> Entry(uint8_t aType, const Bytes& aBlip) {
  // The fixed part takes 2 + 16 + 2 + 4 + 4 + 4 + 4 = 36 bytes and the blip follows it. The size
  // field is taken from the blip really passed in, so a test that wants a false length must change
  // the blip's own header.
  const Bytes data = Concat({Bytes{aType, 4}, Fill(16, 9), Word(0xFF), Long(static_cast<uint32_t>(aBlip.size())),
                             Long(1), Long(0), Bytes(4, 0), aBlip});
  // The low four bits hold version 2 and the rest the blip type, so type 6 gives 0x62.
  TEscherRecordHeader h{static_cast<uint16_t>(2 | (aType << 4)), MsofbtBSE, static_cast<uint32_t>(data.size())};
  auto r = std::make_unique<TEscherBSERecord>(h, nullptr, nullptr, nullptr);
  r->Data = data;
  // Data is assigned directly instead of being loaded, so the count of loaded bytes has to be set
  // to match it.
  r->LoadedDataSize = h.Size;
  return r;
}

Bytes Deflate(const Bytes& b) {
  // compressBound gives the worst case for the buffer; compress2 then puts the real length in n,
  // and the resize drops the unused tail.
  uLongf n = compressBound(static_cast<uLong>(b.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, b.data(), static_cast<uLong>(b.size()), 9), Z_OK);
  out.resize(n);
  return out;
}

Bytes Metafile(const Bytes& aCompressed, uint32_t aSize, uint8_t aCompression = 0) {
  // After the 16-byte identifier come the inflated size, four bounds, two extents, the stored
  // size, the compression byte and a filter byte, 50 bytes in all before the data. Compression 0
  // means deflate and 0xFE means stored as is.
  return Concat({Fill(16, 1), Long(aSize), Long(10), Long(20), Long(300), Long(400), Long(0xFFF018), Long(0xFFF018),
                 Long(static_cast<uint32_t>(aCompressed.size())), Bytes{aCompression, 0xFE}, aCompressed});
}

Bytes Given(const TEscherBSERecord& e, TXlsImgTypes& kind) {
  std::vector<uint8_t> out;
  SaveGraphicToStream(e, out, kind);
  return out;
}

TEST(Pictures, BitmapsComeBackAsStored) {
  const Bytes png = Concat({Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, Fill(100, 2)});
  for (uint16_t instance : {0x6E0, 0x6E1}) {  // one identifier, or two
    // The second identifier adds 16 bytes before the tag byte 0xFF. A reader that skipped a fixed
    // 17 bytes would return part of that identifier in front of the PNG.
    const size_t uids = instance == 0x6E0 ? 16 : 32;
    const Bytes blip = Atom(static_cast<uint16_t>(instance << 4), 0xF01E, Concat({Fill(uids, 3), Bytes{0xFF}, png}));
    TXlsImgTypes kind = xli_Unknown;
    EXPECT_EQ(Given(*Entry(6, blip), kind), png) << instance;
    EXPECT_EQ(kind, xli_Png);
  }
  // A bitmap gets a file header: its size and where its pixels start.
  const Bytes dib = Concat({Long(40), Long(1), Long(1), Word(1), Word(8), Long(0), Bytes(16, 0), Long(0), Long(0),
                            Fill(256 * 4 + 4, 5)});
  TXlsImgTypes kind = xli_Unknown;
  const Bytes bmp = Given(*Entry(7, Atom(0x7A80, 0xF01F, Concat({Fill(16, 3), Bytes{0xFF}, dib}))), kind);
  EXPECT_EQ(kind, xli_Bmp);
  // Eight bits a pixel with a colour count of zero means a full palette, so the pixels start at 14
  // + 40 + 256 * 4 = 1078.
  EXPECT_EQ(bmp, Concat({Bytes{'B', 'M'}, Long(static_cast<uint32_t>(14 + dib.size())), Long(0),
                         Long(14 + 40 + 256 * 4), dib}));
}

TEST(Pictures, MetafilesAreInflatedAndWmfGetsItsPlaceableHeader) {
  const Bytes body = Fill(5000, 8);
  TXlsImgTypes kind = xli_Unknown;
  const Bytes emf = Given(*Entry(2, Atom(0x3D40, 0xF01A, Metafile(Deflate(body), 5000))), kind);
  EXPECT_EQ(kind, xli_Emf);
  EXPECT_EQ(emf, body);

  // The declared size is 5022 for a body of 5000, because it counts the 22-byte placeable header
  // that is not in the compressed data.
  const Bytes wmf = Given(*Entry(3, Atom(0x2160, 0xF01B, Metafile(Deflate(body), 5022))), kind);
  EXPECT_EQ(kind, xli_Wmf);
  ASSERT_EQ(wmf.size(), 22 + body.size());
  const Bytes header = Concat({Long(0x9AC6CDD7), Word(0), Word(10), Word(20), Word(300), Word(400), Word(96), Long(0)});
  EXPECT_EQ(Bytes(wmf.begin(), wmf.begin() + 20), header);
  // The checksum covers the 20 bytes before it, so it can be computed from the expected header
  // alone.
  EXPECT_EQ(GetWord(wmf.data(), 20), ComputeAldusChecksum(header.data()));
  EXPECT_EQ(Bytes(wmf.begin() + 22, wmf.end()), body);

  // Stored without compression: copied.
  EXPECT_EQ(Given(*Entry(2, Atom(0x3D40, 0xF01A, Metafile(body, 5000, 0xFE))), kind), body);
}

TEST(Pictures, DamagedEntriesAreRefused) {
  const Bytes good = Deflate(Fill(5000, 8));
  Bytes bad = good;
  bad[good.size() / 2] ^= 0xFF;
  bad[3] ^= 0x55;
  Bytes lyingSize = Metafile(good, 5000);
  SetLongWord(lyingSize.data(), 16 + 28, 100000);  // more compressed bytes than there are
  // An EMF header (EMR_HEADER, " EMF" signature) of 108 bytes in all, and a WMF
  // header of 9 words in all, each followed by 4 MiB of zeros.
  Bytes emfHeader = Fill(88, 0);
  SetLongWord(emfHeader.data(), 0, 1);
  SetLongWord(emfHeader.data(), 40, 0x464D4520);
  SetLongWord(emfHeader.data(), 48, 108);
  const Bytes emfBomb = Deflate(Concat({emfHeader, Bytes(4 << 20, 0)}));
  Bytes wmfHeader = Fill(18, 0);
  SetWord(wmfHeader.data(), 0, 1);
  SetLongWord(wmfHeader.data(), 6, 9);
  const Bytes wmfBomb = Deflate(Concat({wmfHeader, Bytes(4 << 20, 0)}));
  Bytes blipTooLong = Atom(0x6E00, 0xF01E, Fill(40, 1));
  SetLongWord(blipTooLong.data(), 4, 4000);
  const struct {
    const char* what;
    std::unique_ptr<TEscherBSERecord> entry;
    const char* message;
  } cases[] = {
      {"damaged deflate data", Entry(2, Atom(0x3D40, 0xF01A, Metafile(bad, 5000))), "Wmf file is invalid"},
      {"deflate data cut short", Entry(2, Atom(0x3D40, 0xF01A, Metafile(Bytes(good.begin(), good.begin() + 20), 5000))),
       "Wmf file is invalid"},
      {"a compressed size that lies", Entry(2, Atom(0x3D40, 0xF01A, lyingSize)), "Wmf file is invalid"},
      {"more data than the size it declares", Entry(2, Atom(0x3D40, 0xF01A, Metafile(good, 4999))),
       "Wmf file is invalid"},
      // The metafile says in its own header that it is far smaller than what
      // inflates: refused before it takes the memory the stream asks for.
      {"an EMF longer than its own header says", Entry(2, Atom(0x3D40, 0xF01A, Metafile(emfBomb, 4 << 20))),
       "Wmf file is invalid"},
      {"a WMF longer than its own header says", Entry(3, Atom(0x2160, 0xF01B, Metafile(wmfBomb, 4 << 20))),
       "Wmf file is invalid"},
      {"a blip larger than its entry", Entry(6, blipTooLong), "Error processing Escher record"},
      {"an entry with no blip", Entry(6, {}), "Error processing Escher record"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    TXlsImgTypes kind;
    EXPECT_EQ(FailureOf([&] { SaveGraphicToStream(*c.entry, out, kind); }), c.message) << c.what;
  }
}

// Picture files as callers hand them in: kind, size in pixels, where the data starts.
TEST(Pictures, PictureFilesAreKnownByTheirHeaders) {
  // PNG stores its numbers high byte first, unlike Long: 300 becomes 0, 0, 1, 44.
  auto be = [](uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
  const Bytes png = Concat({Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, be(13), Bytes{'I', 'H', 'D', 'R'}, be(300),
                            be(200), Fill(5, 0)});
  // A JPEG whose frame header follows an application segment.
  const Bytes jpeg = Concat({Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xC0, 0, 11, 8, 0, 45, 0, 120}, Fill(6, 1)});
  // A negative height marks rows stored from the top down; the size reported must still be 32.
  const Bytes bmp = Concat({Bytes{'B', 'M'}, Fill(12, 0), Long(40), Long(64), Long(uint32_t(-32)), Fill(30, 0)});
  // 2880 by 1440 units at 1440 to the inch is 2 by 1 inches, or 192 by 96 pixels at 96 to the
  // inch.
  const Bytes wmf = Concat({Long(0x9AC6CDD7), Word(0), Word(0), Word(0), Word(2880), Word(1440), Word(1440), Fill(6, 0)});
  // The frame is in hundredths of a millimetre: 5080 is 50.8 mm, two inches, hence 192 pixels.
  const Bytes emf = Concat({Long(1), Long(88), Fill(16, 0), Long(0), Long(0), Long(5080), Long(2540), Long(0x464D4520),
                            Fill(44, 0)});
  const struct {
    const char* name;
    Bytes data;
    TXlsImgTypes kind;
    int32_t w, h;
    size_t from;
  } cases[] = {{"png", png, xli_Png, 300, 200, 0},   {"jpeg", jpeg, xli_Jpeg, 120, 45, 0},
               {"bmp", bmp, xli_Bmp, 64, 32, 14},    {"wmf", wmf, xli_Wmf, 192, 96, 0},
               {"emf", emf, xli_Emf, 192, 96, 0},
               {"wmf without placeable header", Concat({Word(1), Word(9), Fill(14, 0)}), xli_Wmf, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageFileInfo info;
    ASSERT_TRUE(ReadImageFileInfo(c.data.data(), c.data.size(), info));
    EXPECT_EQ(info.Kind, c.kind);
    EXPECT_EQ(info.Width, c.w);
    EXPECT_EQ(info.Height, c.h);
    EXPECT_EQ(info.DataOffset, c.from);
  }
  // Other files, and headers cut short, are not pictures; a cut JPEG has no size.
  TImageFileInfo info;
  // Twenty bytes of the PNG end after the width, before the height; sixty bytes of the EMF are
  // fewer than the 88 its header declares.
  for (const Bytes& b : {Bytes{'G', 'I', 'F', '8', '9', 'a'}, Bytes(png.begin(), png.begin() + 20), Bytes{'B', 'M', 1},
                         Bytes(emf.begin(), emf.begin() + 60), Bytes{}})
    EXPECT_FALSE(ReadImageFileInfo(b.data(), b.size(), info));
  // Twelve bytes end just after the frame header's length, before its height and width.
  ASSERT_TRUE(ReadImageFileInfo(jpeg.data(), 12, info));
  EXPECT_EQ(info.Width, 0);
}

// A metafile comes back with the units per inch it came with (kept as its size
// in EMU, as Excel keeps it), so byte for byte; without a size, at 96.
TEST(Pictures, WmfKeepsItsUnitsPerInch) {
  for (uint16_t inch : {uint16_t{1440}, uint16_t{1000}, uint16_t{96}}) {
    // The bounds are always 2 by 1 inches, whatever the units. The body is the smallest whole
    // metafile: a 9-word header and a 3-word end record, 12 words as its size field says.
    Bytes wmf = Concat({Long(0x9AC6CDD7), Word(0), Word(0), Word(0), Word(2 * inch), Word(inch), Word(inch), Long(0),
                        Word(0), Word(1), Word(9), Word(0x300), Long(12), Word(0), Long(3), Word(0), Long(3), Word(0)});
    // The checksum depends on the bounds and units, so it is filled in last, over the zero left
    // for it at offset 20.
    SetWord(wmf.data(), 20, ComputeAldusChecksum(wmf.data()));
    const std::unique_ptr<TEscherBSERecord> e = ConvertGraphicToBSE(wmf, xli_Wmf, nullptr, nullptr);
    TXlsImgTypes kind;
    EXPECT_EQ(Given(*e, kind), wmf) << inch;
  }
  const Bytes stored = Metafile(Deflate(Fill(30, 4)), 30);
  const Bytes blip = Atom(0x2160, 0xF01B, stored);
  TXlsImgTypes kind;
  // The units per inch are at offset 14 of the placeable header, after the 4-byte key, a 2-byte
  // handle and 8 bytes of bounds.
  EXPECT_EQ(GetWord(Given(*Entry(3, blip), kind).data(), 14), 96);
}

}  // namespace
}  // namespace rowvault
