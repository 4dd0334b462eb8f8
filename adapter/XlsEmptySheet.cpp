// The empty workbook is described here field by field, one line per record or
// property, and encoded once on first use. Nothing in it is computed from the
// platform: the same bytes come out on every machine.
#include "adapter/XlsEmptySheet.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// --- Field encoders (little-endian) -------------------------------------------

TBytes U8(uint8_t v) { return TBytes{v}; }
TBytes U16(uint16_t v) {
  TBytes b(2);
  SetWord(b.data(), 0, v);
  return b;
}
TBytes U32(uint32_t v) {
  TBytes b(4);
  SetLongWord(b.data(), 0, v);
  return b;
}
TBytes U64(uint64_t v) {
  TBytes b(8);
  SetInt64(b.data(), 0, v);
  return b;
}
TBytes F64(double v) {
  TBytes b(8);
  SetDouble(b.data(), 0, v);
  return b;
}
TBytes Zeros(size_t n) { return TBytes(n, 0); }

void Append(TBytes& aTo, const TBytes& aBytes) { aTo.insert(aTo.end(), aBytes.begin(), aBytes.end()); }

TBytes Join(std::initializer_list<TBytes> aParts) {
  TBytes r;
  for (const TBytes& p : aParts) Append(r, p);
  return r;
}

// Fills with aFill up to aSize bytes.
TBytes PadTo(TBytes aBytes, size_t aSize, uint8_t aFill) {
  if (aBytes.size() < aSize) aBytes.resize(aSize, aFill);
  return aBytes;
}

size_t RoundUp(size_t n, size_t aUnit) { return (n + aUnit - 1) / aUnit * aUnit; }

// All text of the template is ASCII, so one byte per character is exact.
TBytes Chars8(std::string_view s) { return TBytes(s.begin(), s.end()); }
TBytes Chars16(std::u16string_view s) {
  TBytes b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) SetWord(b.data(), i * 2, s[i]);
  return b;
}

// BIFF8 strings: character count, option flags (0 = 8-bit characters,
// 1 = 16-bit characters), the characters.
TBytes XlString16(std::string_view s) { return Join({U16(static_cast<uint16_t>(s.size())), U8(0), Chars8(s)}); }
TBytes XlString8(std::string_view s) { return Join({U8(static_cast<uint8_t>(s.size())), U8(0), Chars8(s)}); }
TBytes XlWideString8(std::u16string_view s) {
  return Join({U8(static_cast<uint8_t>(s.size())), U8(1), Chars16(s)});
}

// A class or format id in its stored byte order.
TBytes Guid(uint32_t aData1, uint16_t aData2, uint16_t aData3, std::array<uint8_t, 8> aData4) {
  return Join({U32(aData1), U16(aData2), U16(aData3), TBytes(aData4.begin(), aData4.end())});
}

// --- Workbook stream ------------------------------------------------------------

namespace rt {  // record ids
constexpr uint16_t BOF = 0x0809;
constexpr uint16_t INTERFACEHDR = 0x00E1;
constexpr uint16_t MMS = 0x00C1;
constexpr uint16_t INTERFACEEND = 0x00E2;
constexpr uint16_t WRITEACCESS = 0x005C;
constexpr uint16_t CODEPAGE = 0x0042;
constexpr uint16_t DSF = 0x0161;
constexpr uint16_t EXCEL9FILE = 0x01C0;
constexpr uint16_t TABID = 0x013D;
constexpr uint16_t FNGROUPCOUNT = 0x009C;
constexpr uint16_t WINDOWPROTECT = 0x0019;
constexpr uint16_t PROTECT = 0x0012;
constexpr uint16_t PASSWORD = 0x0013;
constexpr uint16_t PROT4REV = 0x01AF;
constexpr uint16_t PROT4REVPASS = 0x01BC;
constexpr uint16_t WINDOW1 = 0x003D;
constexpr uint16_t BACKUP = 0x0040;
constexpr uint16_t HIDEOBJ = 0x008D;
constexpr uint16_t DATEMODE = 0x0022;
constexpr uint16_t PRECISION = 0x000E;
constexpr uint16_t REFRESHALL = 0x01B7;
constexpr uint16_t BOOKBOOL = 0x00DA;
constexpr uint16_t FONT = 0x0031;
constexpr uint16_t FORMAT = 0x041E;
constexpr uint16_t XF = 0x00E0;
constexpr uint16_t STYLE = 0x0293;
constexpr uint16_t USESELFS = 0x0160;
constexpr uint16_t BOUNDSHEET = 0x0085;
constexpr uint16_t COUNTRY = 0x008C;
constexpr uint16_t RECALCID = 0x01C1;
constexpr uint16_t SST = 0x00FC;
constexpr uint16_t EXTSST = 0x00FF;
constexpr uint16_t BOOKEXT = 0x0863;
constexpr uint16_t EOF_ = 0x000A;  // EOF is a C library macro
constexpr uint16_t INDEX = 0x020B;
constexpr uint16_t CALCMODE = 0x000D;
constexpr uint16_t CALCCOUNT = 0x000C;
constexpr uint16_t REFMODE = 0x000F;
constexpr uint16_t ITERATION = 0x0011;
constexpr uint16_t DELTA = 0x0010;
constexpr uint16_t SAVERECALC = 0x005F;
constexpr uint16_t PRINTHEADERS = 0x002A;
constexpr uint16_t PRINTGRIDLINES = 0x002B;
constexpr uint16_t GRIDSET = 0x0082;
constexpr uint16_t GUTS = 0x0080;
constexpr uint16_t DEFAULTROWHEIGHT = 0x0225;
constexpr uint16_t WSBOOL = 0x0081;
constexpr uint16_t HEADER = 0x0014;
constexpr uint16_t FOOTER = 0x0015;
constexpr uint16_t HCENTER = 0x0083;
constexpr uint16_t VCENTER = 0x0084;
constexpr uint16_t SETUP = 0x00A1;
constexpr uint16_t DEFCOLWIDTH = 0x0055;
constexpr uint16_t DIMENSIONS = 0x0200;
constexpr uint16_t WINDOW2 = 0x023E;
constexpr uint16_t SELECTION = 0x001D;
constexpr uint16_t PHONETICINFO = 0x00EF;
}  // namespace rt

class TRecordStream {
public:
  // Appends one record; returns the stream position of its header.
  size_t Add(uint16_t aId, std::initializer_list<TBytes> aFields) {
    size_t pos = FData.size();
    TBytes body = Join(aFields);
    Append(FData, U16(aId));
    Append(FData, U16(static_cast<uint16_t>(body.size())));
    Append(FData, body);
    return pos;
  }
  size_t Position() const { return FData.size(); }
  // Fills in a stream position that is known only once later records are placed.
  void SetPosition(size_t aRecordPos, size_t aBodyOffset, size_t aValue) {
    SetLongWord(FData.data(), aRecordPos + 4 + aBodyOffset, static_cast<uint32_t>(aValue));
  }
  TBytes Take() { return std::move(FData); }

private:
  TBytes FData;
};

constexpr uint16_t kBofGlobals = 0x0005;
constexpr uint16_t kBofWorksheet = 0x0010;
constexpr uint16_t kBuild = 0x1338;
constexpr uint16_t kYear = 0x07CD;
constexpr uint32_t kHistoryFlags = 0x0000C0C1;
constexpr uint32_t kLowestVersion = 0x00000306;
constexpr uint16_t kUtf16CodePage = 1200;
constexpr std::string_view kUserName = "Rowvault";
constexpr size_t kWriteAccessSize = 112;
constexpr uint16_t kBuiltInStyle = 0x8000;  // STYLE: the XF word names a built-in style
constexpr uint8_t kNoOutlineLevel = 0xFF;
constexpr size_t kStreamSize = 4096;  // every stream reaches the mini-stream cutoff

// BOF: version, section kind, then the build, year and history of the Excel
// that saved the original of this workbook.
TBytes Bof(uint16_t aKind) {
  return Join({U16(xlr_BofVersion), U16(aKind), U16(kBuild), U16(kYear), U32(kHistoryFlags), U32(kLowestVersion)});
}

TBytes Arial10() {
  //           height    attributes colour       weight    escapement underline family charset reserved name
  return Join({U16(200), U16(0),    U16(0x7FFF), U16(400), U16(0),    U8(0),    U8(0), U8(0),  U8(0x7F), XlWideString8(u"Arial")});
}

// XF fields in record order; rotation, indent, borders and fill are the same
// in every cell format of the template.
TBytes Xf(uint16_t aFont, uint16_t aFormat, uint16_t aTypeParent, uint8_t aAlignment, uint8_t aUsedAttributes) {
  return Join({U16(aFont), U16(aFormat), U16(aTypeParent), U8(aAlignment), U8(0), U8(0), U8(aUsedAttributes), U32(0),
               U32(0), U16(0x20C0)});
}

constexpr uint16_t kStyleXf = 0xFFF5;  // style format, locked, no parent
constexpr uint16_t kCellXf = 0x0001;   // cell format, locked, parent style 0
constexpr uint8_t kBottom = 0x20;

TBytes WorkbookStream() {
  TRecordStream w;

  // Workbook globals.
  w.Add(rt::BOF,           {Bof(kBofGlobals)});
  w.Add(rt::INTERFACEHDR,  {U16(kUtf16CodePage)});
  w.Add(rt::MMS,           {U16(0)});
  w.Add(rt::INTERFACEEND,  {});
  w.Add(rt::WRITEACCESS,   {PadTo(XlString16(kUserName), kWriteAccessSize, ' ')});
  w.Add(rt::CODEPAGE,      {U16(kUtf16CodePage)});
  w.Add(rt::DSF,           {U16(0)});
  w.Add(rt::EXCEL9FILE,    {});
  w.Add(rt::TABID,         {U16(1)});
  w.Add(rt::FNGROUPCOUNT,  {U16(14)});
  w.Add(rt::WINDOWPROTECT, {U16(0)});
  w.Add(rt::PROTECT,       {U16(0)});
  w.Add(rt::PASSWORD,      {U16(0)});
  w.Add(rt::PROT4REV,      {U16(0)});
  w.Add(rt::PROT4REVPASS,  {U16(0)});
  //                        x         y         width       height     flags        active  first   selected tab ratio
  w.Add(rt::WINDOW1,       {U16(360), U16(240), U16(14940), U16(9150), U16(0x0038), U16(0), U16(0), U16(1),  U16(600)});
  w.Add(rt::BACKUP,        {U16(0)});
  w.Add(rt::HIDEOBJ,       {U16(0)});
  w.Add(rt::DATEMODE,      {U16(0)});
  w.Add(rt::PRECISION,     {U16(1)});
  w.Add(rt::REFRESHALL,    {U16(0)});
  w.Add(rt::BOOKBOOL,      {U16(0)});
  w.Add(rt::FONT,          {Arial10()});
  w.Add(rt::FONT,          {Arial10()});
  w.Add(rt::FONT,          {Arial10()});
  w.Add(rt::FONT,          {Arial10()});
  //                        index    format code (8-bit characters)
  w.Add(rt::FORMAT,        {U16(5),  XlString16(R"("$U"\ #,##0;"$U"\ \-#,##0)")});
  w.Add(rt::FORMAT,        {U16(6),  XlString16(R"("$U"\ #,##0;[Red]"$U"\ \-#,##0)")});
  w.Add(rt::FORMAT,        {U16(7),  XlString16(R"("$U"\ #,##0.00;"$U"\ \-#,##0.00)")});
  w.Add(rt::FORMAT,        {U16(8),  XlString16(R"("$U"\ #,##0.00;[Red]"$U"\ \-#,##0.00)")});
  w.Add(rt::FORMAT,        {U16(42), XlString16(R"(_ "$U"\ * #,##0_ ;_ "$U"\ * \-#,##0_ ;_ "$U"\ * "-"_ ;_ @_ )")});
  w.Add(rt::FORMAT,        {U16(41), XlString16(R"(_ * #,##0_ ;_ * \-#,##0_ ;_ * "-"_ ;_ @_ )")});
  w.Add(rt::FORMAT,        {U16(44), XlString16(R"(_ "$U"\ * #,##0.00_ ;_ "$U"\ * \-#,##0.00_ ;_ "$U"\ * "-"??_ ;_ @_ )")});
  w.Add(rt::FORMAT,        {U16(43), XlString16(R"(_ * #,##0.00_ ;_ * \-#,##0.00_ ;_ * "-"??_ ;_ @_ )")});
  //                           font format type and parent alignment used attributes
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0x00)});  // 0: Normal style
  w.Add(rt::XF,            {Xf(1, 0,  kStyleXf, kBottom, 0xF4)});  // 1
  w.Add(rt::XF,            {Xf(1, 0,  kStyleXf, kBottom, 0xF4)});  // 2
  w.Add(rt::XF,            {Xf(2, 0,  kStyleXf, kBottom, 0xF4)});  // 3
  w.Add(rt::XF,            {Xf(2, 0,  kStyleXf, kBottom, 0xF4)});  // 4
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 5
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 6
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 7
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 8
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 9
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 10
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 11
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 12
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 13
  w.Add(rt::XF,            {Xf(0, 0,  kStyleXf, kBottom, 0xF4)});  // 14
  w.Add(rt::XF,            {Xf(0, 0,  kCellXf,  kBottom, 0x00)});  // 15: default cell format
  w.Add(rt::XF,            {Xf(1, 43, kStyleXf, kBottom, 0xF8)});  // 16: Comma style
  w.Add(rt::XF,            {Xf(1, 41, kStyleXf, kBottom, 0xF8)});  // 17: Comma [0] style
  w.Add(rt::XF,            {Xf(1, 44, kStyleXf, kBottom, 0xF8)});  // 18: Currency style
  w.Add(rt::XF,            {Xf(1, 42, kStyleXf, kBottom, 0xF8)});  // 19: Currency [0] style
  w.Add(rt::XF,            {Xf(1, 9,  kStyleXf, kBottom, 0xF8)});  // 20: Percent style
  //                        XF                     built-in id outline level
  w.Add(rt::STYLE,         {U16(kBuiltInStyle | 16), U8(3), U8(kNoOutlineLevel)});  // Comma
  w.Add(rt::STYLE,         {U16(kBuiltInStyle | 17), U8(6), U8(kNoOutlineLevel)});  // Comma [0]
  w.Add(rt::STYLE,         {U16(kBuiltInStyle | 18), U8(4), U8(kNoOutlineLevel)});  // Currency
  w.Add(rt::STYLE,         {U16(kBuiltInStyle | 19), U8(7), U8(kNoOutlineLevel)});  // Currency [0]
  w.Add(rt::STYLE,         {U16(kBuiltInStyle | 0),  U8(0), U8(kNoOutlineLevel)});  // Normal
  w.Add(rt::STYLE,         {U16(kBuiltInStyle | 20), U8(5), U8(kNoOutlineLevel)});  // Percent
  w.Add(rt::USESELFS,      {U16(0)});
  //                        BOF position          visible worksheet name
  size_t boundSheet =
  w.Add(rt::BOUNDSHEET,    {U32(0) /* set below */, U8(0), U8(0), XlString8("Sheet1")});
  //                        default  system country
  w.Add(rt::COUNTRY,       {U16(1),  U16(598)});
  //                        record type       reserved build
  w.Add(rt::RECALCID,      {U16(rt::RECALCID), U16(0), U32(114210)});
  //                        total references, unique strings
  w.Add(rt::SST,           {U32(0), U32(0)});
  //                        strings per bucket
  w.Add(rt::EXTSST,        {U16(8)});
  //                        future-record header: type, flags, reserved   size     flags   last byte
  w.Add(rt::BOOKEXT,       {U16(rt::BOOKEXT), U16(0), Zeros(8),           U32(21), U32(0), U8(0x98)});
  w.Add(rt::EOF_,          {});

  // Worksheet "Sheet1".
  w.SetPosition(boundSheet, 0, w.Position());
  w.Add(rt::BOF,           {Bof(kBofWorksheet)});
  //                        reserved first row last row + 1 DEFCOLWIDTH position
  size_t index =
  w.Add(rt::INDEX,         {U32(0), U32(0),   U32(0),       U32(0) /* set below */});
  w.Add(rt::CALCMODE,      {U16(1)});
  w.Add(rt::CALCCOUNT,     {U16(100)});
  w.Add(rt::REFMODE,       {U16(1)});
  w.Add(rt::ITERATION,     {U16(0)});
  w.Add(rt::DELTA,         {F64(0.001)});
  w.Add(rt::SAVERECALC,    {U16(1)});
  w.Add(rt::PRINTHEADERS,  {U16(0)});
  w.Add(rt::PRINTGRIDLINES, {U16(0)});
  w.Add(rt::GRIDSET,       {U16(1)});
  w.Add(rt::GUTS,          {U16(0), U16(0), U16(0), U16(0)});
  //                        flags   height (twips)
  w.Add(rt::DEFAULTROWHEIGHT, {U16(0), U16(255)});
  w.Add(rt::WSBOOL,        {U16(0x04C1)});
  w.Add(rt::HEADER,        {});
  w.Add(rt::FOOTER,        {});
  w.Add(rt::HCENTER,       {U16(0)});
  w.Add(rt::VCENTER,       {U16(0)});
  //                        paper   scale     first   fit width fit height flags           resolutions     header margin footer margin copies
  w.Add(rt::SETUP,         {U16(0), U16(255), U16(1), U16(1),   U16(1),    U16(fpo_NoPls), U16(0), U16(0), F64(0.5),     F64(0.5),     U16(0)});
  w.SetPosition(index, 12, w.Position());
  w.Add(rt::DEFCOLWIDTH,   {U16(8)});
  //                        first row last row + 1 first col last col + 1 reserved
  w.Add(rt::DIMENSIONS,    {U32(0),   U32(0),      U16(0),   U16(0),      U16(0)});
  //                        flags        top row left col grid colour reserved zoom: preview normal reserved
  w.Add(rt::WINDOW2,       {U16(0x06B6), U16(0), U16(0),  U16(64),    U16(0),  U16(0),       U16(0), U32(0)});
  //                        pane   active row col     range index  ranges  A1:A1
  w.Add(rt::SELECTION,     {U8(3), U16(0),    U16(0), U16(0),      U16(1), U16(0), U16(0), U8(0), U8(0)});
  //                        font    settings     ranges
  w.Add(rt::PHONETICINFO,  {U16(0), U16(0x0037), U16(0)});
  w.Add(rt::EOF_,          {});

  return PadTo(w.Take(), kStreamSize, 0);
}

// --- Property-set streams ---------------------------------------------------------

// Typed property values: a 4-byte type, then the data; padding is the section's.
TBytes Lpstr(std::string_view s) { return Join({U32(static_cast<uint32_t>(s.size() + 1)), Chars8(s), U8(0)}); }
TBytes VtI2(uint16_t v) { return Join({U32(0x0002), U16(v)}); }
TBytes VtI4(uint32_t v) { return Join({U32(0x0003), U32(v)}); }
TBytes VtBool(bool v) { return Join({U32(0x000B), U16(v ? 0xFFFF : 0)}); }
TBytes VtLpstr(std::string_view s) { return Join({U32(0x001E), Lpstr(s)}); }
TBytes VtFiletime(uint64_t v) { return Join({U32(0x0040), U64(v)}); }
TBytes VtVecLpstr(std::initializer_list<std::string_view> aItems) {
  TBytes r = Join({U32(0x101E), U32(static_cast<uint32_t>(aItems.size()))});
  for (std::string_view s : aItems) Append(r, Lpstr(s));
  return r;
}
TBytes VtVecVariant(std::initializer_list<TBytes> aItems) {
  TBytes r = Join({U32(0x100C), U32(static_cast<uint32_t>(aItems.size()))});
  for (const TBytes& v : aItems) Append(r, v);
  return r;
}

struct TProperty {
  uint32_t Id;
  TBytes Value;
  bool Aligned = true;  // zero bytes follow up to a multiple of 4 from the section start
};

constexpr uint16_t kAnsiCodePage = 1252;

// A property-set stream with one section.
TBytes PropertySetStream(const TBytes& aFormatId, std::initializer_list<TProperty> aProperties) {
  constexpr uint32_t kSectionOffset = 48;
  const size_t count = aProperties.size();
  TBytes pairs;
  TBytes values;
  size_t pos = 8 + 8 * count;  // section size, property count, (id, offset) pairs
  for (const TProperty& p : aProperties) {
    Append(pairs, Join({U32(p.Id), U32(static_cast<uint32_t>(pos))}));
    Append(values, p.Value);
    pos += p.Value.size();
    if (p.Aligned) {
      values.resize(values.size() + RoundUp(pos, 4) - pos, 0);
      pos = RoundUp(pos, 4);
    }
  }
  const size_t sectionSize = RoundUp(pos, 4);
  values.resize(values.size() + sectionSize - pos, 0);
  // byte order, format version, system id, class id, sections; the one section.
  TBytes stream = Join({U16(0xFFFE), U16(0), U32(0x00020205), Zeros(16), U32(1), aFormatId, U32(kSectionOffset),
                        U32(static_cast<uint32_t>(sectionSize)), U32(static_cast<uint32_t>(count)), pairs, values});
  return PadTo(std::move(stream), kStreamSize, 0);
}

TBytes SummaryInformationStream() {
  return PropertySetStream(Guid(0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}), {
      {0x01, VtI2(kAnsiCodePage)},                   // code page
      {0x04, VtLpstr("a")},                          // author
      {0x08, VtLpstr("a")},                          // last saved by
      {0x12, VtLpstr("Microsoft Excel")},            // application name
      {0x0C, VtFiletime(0x01C36CB9E304D480)},        // created
      {0x0D, VtFiletime(0x01C36CBA0D569200)},        // last saved
      {0x13, VtI4(0)},                               // security
  });
}

TBytes DocumentSummaryInformationStream() {
  return PropertySetStream(Guid(0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}), {
      {0x01, VtI2(kAnsiCodePage)},                   // code page
      {0x0F, VtLpstr("a")},                          // company
      {0x17, VtI4(0x000B1338)},                      // application version
      {0x0B, VtBool(false)},                         // scale
      {0x10, VtBool(false)},                         // links up to date
      {0x13, VtBool(false)},                         // shared document
      {0x16, VtBool(false)},                         // hyperlinks changed
      // Titles of parts: the heading pairs follow at an odd offset, as in the
      // workbook this template reproduces; saved files copy these bytes as they are.
      {0x0D, VtVecLpstr({"Sheet1"}), /*Aligned=*/false},
      {0x0C, VtVecVariant({VtLpstr("Worksheets"), VtI4(1)})},  // heading pairs
  });
}

// --- Compound document --------------------------------------------------------------

constexpr size_t kSectorSize = 512;
constexpr size_t kDirEntrySize = 128;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kBlack = 1;

struct TDirEntry {
  std::u16string_view Name;
  uint8_t Type;
  uint8_t Color;
  uint32_t Left, Right, Child;
  TBytes ClassId;
  const TBytes* Stream;  // none: no data (the root, whose mini stream is empty)
};

TBytes DirEntryBytes(const TDirEntry& e, uint32_t aStart) {
  TBytes name = Chars16(e.Name);
  const uint16_t nameLength = static_cast<uint16_t>(name.size() + 2);  // counts the terminating zero
  const uint32_t size = e.Stream ? static_cast<uint32_t>(e.Stream->size()) : 0;
  //           name                      length          type       colour      siblings and child
  return Join({PadTo(std::move(name), 64, 0), U16(nameLength), U8(e.Type), U8(e.Color), U32(e.Left), U32(e.Right), U32(e.Child),
  //           class id                        state bits times      start        size     size, high half
               PadTo(e.ClassId, 16, 0), U32(0), Zeros(16), U32(aStart), U32(size), U32(0)});
}

// Streams in directory order, each in its own contiguous chain from sector 0,
// then one FAT sector and one directory sector: enough for this document.
TBytes CompoundDocument(std::initializer_list<TDirEntry> aEntries) {
  TBytes sectors;
  std::vector<uint32_t> fat;
  TBytes directory;
  for (const TDirEntry& e : aEntries) {
    uint32_t start = kEndOfChain;
    if (e.Stream && !e.Stream->empty()) {
      start = static_cast<uint32_t>(fat.size());
      const size_t count = RoundUp(e.Stream->size(), kSectorSize) / kSectorSize;
      for (size_t k = 1; k < count; ++k) fat.push_back(start + static_cast<uint32_t>(k));
      fat.push_back(kEndOfChain);
      Append(sectors, PadTo(*e.Stream, count * kSectorSize, 0));
    }
    Append(directory, DirEntryBytes(e, start));
  }
  const uint32_t fatSector = static_cast<uint32_t>(fat.size());
  fat.push_back(kFatSect);
  const uint32_t dirSector = static_cast<uint32_t>(fat.size());
  fat.push_back(kEndOfChain);

  TBytes fatBytes;
  for (uint32_t next : fat) Append(fatBytes, U32(next));
  while (fatBytes.size() < kSectorSize) Append(fatBytes, U32(kFreeSect));
  // Unused directory slots: empty entries with no siblings or child.
  while (directory.size() % kSectorSize != 0) {
    Append(directory, Join({Zeros(68), U32(kNoEntry), U32(kNoEntry), U32(kNoEntry), Zeros(kDirEntrySize - 80)}));
  }

  TBytes doc = Join({
      TBytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1},  // signature
      Zeros(16),             // class id
      U16(0x003E),           // minor version
      U16(0x0003),           // major version
      U16(0xFFFE),           // byte order
      U16(9),                // sector shift: 512-byte sectors
      U16(6),                // mini sector shift
      Zeros(6),              // reserved
      U32(0),                // directory sectors (always 0 in version 3)
      U32(1),                // FAT sectors
      U32(dirSector),        // first directory sector
      U32(0),                // transaction signature
      U32(kStreamSize),      // mini stream cutoff
      U32(kEndOfChain),      // first mini FAT sector: none
      U32(0),                // mini FAT sectors
      U32(kEndOfChain),      // first DIFAT sector: none
      U32(0),                // DIFAT sectors
      U32(fatSector),        // DIFAT[0]
  });
  doc = PadTo(std::move(doc), kSectorSize, 0xFF);  // DIFAT[1..108] free
  Append(doc, sectors);
  Append(doc, fatBytes);
  Append(doc, directory);
  return doc;
}

TBytes BuildQurEmptySheet() {
  const TBytes workbook = WorkbookStream();
  const TBytes summary = SummaryInformationStream();
  const TBytes docSummary = DocumentSummaryInformationStream();
  const TBytes excelClassId = Guid(0x00020820, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46});
  // Entry 2 is the root of the sibling tree, with 1 on its left and 3 on its right.
  return CompoundDocument({
      // name                                   type         colour  left      right     child     class id      stream
      {u"Root Entry",                           kTypeRoot,   kBlack, kNoEntry, kNoEntry, 2,        excelClassId, nullptr},
      {u"Workbook",                             kTypeStream, kBlack, kNoEntry, kNoEntry, kNoEntry, {},           &workbook},
      {u"\x0005" u"SummaryInformation",         kTypeStream, kBlack, 1,        3,        kNoEntry, {},           &summary},
      {u"\x0005" u"DocumentSummaryInformation", kTypeStream, kBlack, kNoEntry, kNoEntry, kNoEntry, {},           &docSummary},
  });
}

}  // namespace

const std::vector<uint8_t>& QurEmptySheet() {
  static const std::vector<uint8_t> bytes = BuildQurEmptySheet();
  return bytes;
}

}  // namespace rowvault
