// Limits and codes shared by the record engine, little-endian byte helpers and
// the helpers for the BIFF8 string layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rowvault {

inline constexpr int32_t MaxRecordDataSize = 8223;
inline constexpr int32_t MaxExternSheetDataSize = 8220;
inline constexpr int32_t MaxHPageBreaks = 1025;
inline constexpr int32_t MaxVPageBreaks = 1025;
inline constexpr int32_t Max_Columns = 255;
inline constexpr int32_t Max_Rows = 65535;
inline constexpr int32_t MaxSheets = 65000;
inline constexpr uint16_t xlr_BofVersion = 0x0600;
inline constexpr int32_t Date1904Diff = 1462;
inline constexpr int32_t QUR_VAR_LOCALE_USER_DEFAULT = 1024;
inline constexpr double ColMult = 256.0 / 7.0;
inline constexpr int32_t RowMult = 15;
inline constexpr int32_t DefColWidthAdapt = 293;

inline constexpr uint8_t xlerrcode_Null = 0x00;
inline constexpr uint8_t xlerrcode_Div0 = 0x07;
inline constexpr uint8_t xlerrcode_Value = 0x0F;
inline constexpr uint8_t xlerrcode_Ref = 0x17;
inline constexpr uint8_t xlerrcode_Name = 0x1D;
inline constexpr uint8_t xlerrcode_Num = 0x24;
inline constexpr uint8_t xlerrcode_NA = 0x2A;

// Option bits of the SETUP record.
inline constexpr uint16_t fpo_LeftToRight = 0x01;
inline constexpr uint16_t fpo_Orientation = 0x02;
inline constexpr uint16_t fpo_NoPls = 0x04;
inline constexpr uint16_t fpo_NoColor = 0x08;
inline constexpr uint16_t fpo_Draft = 0x10;
inline constexpr uint16_t fpo_Notes = 0x20;
inline constexpr uint16_t fpo_NoOrient = 0x40;
inline constexpr uint16_t fpo_UsePage = 0x80;

enum TInternalNameRange : uint8_t {
  InternalNameRange_Consolidate_Area = 0,
  InternalNameRange_Auto_Open = 1,
  InternalNameRange_Auto_Close = 2,
  InternalNameRange_Extract = 3,
  InternalNameRange_Database = 4,
  InternalNameRange_Criteria = 5,
  InternalNameRange_Print_Area = 6,
  InternalNameRange_Print_Titles = 7,
  InternalNameRange_Recorder = 8,
  InternalNameRange_Data_Form = 9,
  InternalNameRange_Auto_Activate = 10,
  InternalNameRange_Auto_Deactivate = 11,
  InternalNameRange_Sheet_Title = 12,
  InternalNameRange_Filter_DataBase = 13,
};

// The name spreadsheets show for a built-in name, which is stored as one
// character code (TInternalNameRange); no other name can hold such a
// character, so any other name is shown as it stands.
inline std::u16string ShownRangeName(const std::u16string& Name) {
  static const char16_t* const kBuiltIn[] = {
      u"Consolidate_Area", u"Auto_Open",   u"Auto_Close",      u"Extract",     u"Database",
      u"Criteria",         u"Print_Area",  u"Print_Titles",    u"Recorder",    u"Data_Form",
      u"Auto_Activate",    u"Auto_Deactivate", u"Sheet_Title", u"_FilterDatabase"};
  if (Name.size() == 1 && Name[0] < sizeof kBuiltIn / sizeof kBuiltIn[0]) return kBuiltIn[Name[0]];
  return Name;
}

// The header in front of every record body.
struct TRecordHeader {
  uint16_t Id = 0;
  uint16_t Size = 0;
};

// --- Byte helpers (little-endian) -------------------------------------------

inline uint16_t GetWord(const uint8_t* Pdata, size_t tPos) {
  return static_cast<uint16_t>(Pdata[tPos] | (Pdata[tPos + 1] << 8));
}
inline uint32_t GetLongWord(const uint8_t* Pdata, size_t tPos) {
  return static_cast<uint32_t>(Pdata[tPos]) | (static_cast<uint32_t>(Pdata[tPos + 1]) << 8) |
         (static_cast<uint32_t>(Pdata[tPos + 2]) << 16) | (static_cast<uint32_t>(Pdata[tPos + 3]) << 24);
}
inline uint64_t GetInt64(const uint8_t* Pdata, size_t tPos) {
  return static_cast<uint64_t>(GetLongWord(Pdata, tPos)) | (static_cast<uint64_t>(GetLongWord(Pdata, tPos + 4)) << 32);
}
inline void SetWord(uint8_t* Pdata, size_t tPos, uint16_t number) {
  Pdata[tPos] = static_cast<uint8_t>(number);
  Pdata[tPos + 1] = static_cast<uint8_t>(number >> 8);
}
inline void SetLongWord(uint8_t* Pdata, size_t tPos, uint32_t number) {
  for (int i = 0; i < 4; ++i) Pdata[tPos + i] = static_cast<uint8_t>(number >> (8 * i));
}
inline void SetInt64(uint8_t* Pdata, size_t tPos, uint64_t number) {
  SetLongWord(Pdata, tPos, static_cast<uint32_t>(number));
  SetLongWord(Pdata, tPos + 4, static_cast<uint32_t>(number >> 32));
}
// Bytes as they stand in memory (the machine's order), from any alignment.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
// Asks for the cache line at p ahead of its use; changes nothing.
inline void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
// Asks the system to back the whole 2 MiB pages inside [p, p + n) with large
// pages: for a buffer read at random, such as the string table of a large
// workbook, it saves a page-table walk on most reads. Only a hint, and nothing
// on systems without it.
void AdviseLargePages(void* p, size_t n) noexcept;
inline double GetDouble(const uint8_t* Pdata, size_t tPos) {
  uint64_t bits = GetInt64(Pdata, tPos);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void SetDouble(uint8_t* Pdata, size_t tPos, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  SetInt64(Pdata, tPos, bits);
}

// Adds Offset to the 16-bit (8-bit) value at tPos; a result outside 0..Max
// fails with the "too many entries" message and leaves the data unchanged.
void IncWord(uint8_t* Pdata, size_t tPos, int64_t Offset, int64_t Max);
void IncByte(uint8_t* Pdata, size_t tPos, int64_t Offset, int64_t Max);
// Adds the low 32 bits of Offset, wrapping, without a check.
void IncLongWord(uint8_t* Pdata, size_t tPos, int64_t Offset);
void IncMax(uint16_t& X, int64_t N, int64_t Max);
void IncMaxMin(uint16_t& X, int64_t N, int64_t Max, int64_t Min);

// --- BIFF8 string layout -----------------------------------------------------

// Total size in bytes of the string at tPos (count, flags, run and extended
// headers, characters, runs and extended data). Reads only what the layout names;
// the caller guarantees the header bytes lie inside the data.
int64_t GetStrLen(bool Length16Bit, const uint8_t* Pdata, size_t tPos, bool UseExtStrLen, uint32_t ExtStrLen);
// Reads the string at tPos; runs and extended data are skipped. DataSize bounds
// every read: a string that does not fit fails with "Error reading record".
void GetSimpleString(bool Length16Bit, const uint8_t* Pdata, size_t DataSize, size_t tPos, bool UseExtStrLen,
                     uint32_t ExtStrLen, std::u16string& St, int64_t& StSize);
// Some character is above 255.
bool IsWide(std::u16string_view W);
// One byte per character; characters above 255 become "?".
void CompressBestUnicode(std::u16string_view w, uint8_t* PData, size_t PDataPos);
std::string WideStringToStringNoCodePage(std::u16string_view W);
std::u16string StringToWideStringNoCodePage(std::string_view s);

// --- Formula token id sets ---------------------------------------------------

// A set of token ids (0..255) tested in one step.
struct TTokenSet {
  uint64_t Bits[4] = {0, 0, 0, 0};
  constexpr TTokenSet() = default;
  constexpr TTokenSet(std::initializer_list<uint8_t> Ids) {
    for (uint8_t id : Ids) Bits[id >> 6] |= uint64_t{1} << (id & 63);
  }
  // Ids First..Last.
  static constexpr TTokenSet Range(uint8_t First, uint8_t Last) {
    TTokenSet s;
    for (int id = First; id <= Last; ++id) s.Bits[id >> 6] |= uint64_t{1} << (id & 63);
    return s;
  }
  constexpr bool Contains(uint8_t Id) const { return (Bits[Id >> 6] >> (Id & 63)) & 1; }
  constexpr TTokenSet operator+(const TTokenSet& o) const {
    TTokenSet s;
    for (int i = 0; i < 4; ++i) s.Bits[i] = Bits[i] | o.Bits[i];
    return s;
  }
};

// The three classes (reference, value, array) of an operand's base id.
constexpr TTokenSet TokenClasses(uint8_t Base) {
  return TTokenSet{Base, static_cast<uint8_t>(Base + 0x20), static_cast<uint8_t>(Base + 0x40)};
}

inline constexpr TTokenSet tk_Arrayformula{0x01};
inline constexpr TTokenSet tk_Table{0x02};
inline constexpr TTokenSet tk_BinaryOps = TTokenSet::Range(0x03, 0x11);
inline constexpr TTokenSet tk_UnaryOps = TTokenSet::Range(0x12, 0x14);
inline constexpr TTokenSet tk_MissArg{0x16};
inline constexpr TTokenSet tk_Str{0x17};
inline constexpr TTokenSet tk_Attr{0x19};
inline constexpr TTokenSet tk_Err{0x1C};
inline constexpr TTokenSet tk_Bool{0x1D};
inline constexpr TTokenSet tk_Int{0x1E};
inline constexpr TTokenSet tk_Num{0x1F};
inline constexpr TTokenSet tk_MemFunc{0x29};
inline constexpr TTokenSet tk_Array = TokenClasses(0x20);
inline constexpr TTokenSet tk_Func = TokenClasses(0x21);
inline constexpr TTokenSet tk_FuncVar = TokenClasses(0x22);
inline constexpr TTokenSet tk_Name = TokenClasses(0x23);
inline constexpr TTokenSet tk_Ref = TokenClasses(0x24);
inline constexpr TTokenSet tk_Area = TokenClasses(0x25);
inline constexpr TTokenSet tk_RefErr = TokenClasses(0x2A);
inline constexpr TTokenSet tk_AreaErr = TokenClasses(0x2B);
inline constexpr TTokenSet tk_RefN = TokenClasses(0x2C);
inline constexpr TTokenSet tk_AreaN = TokenClasses(0x2D);
inline constexpr TTokenSet tk_NameX = TokenClasses(0x39);
inline constexpr TTokenSet tk_Ref3D = TokenClasses(0x3A);
inline constexpr TTokenSet tk_Area3D = TokenClasses(0x3B);
inline constexpr TTokenSet tk_Ref3DErr = TokenClasses(0x3C);
inline constexpr TTokenSet tk_Area3DErr = TokenClasses(0x3D);
inline constexpr TTokenSet tk_Operand = tk_Array + tk_Name + tk_Ref + tk_Area + tk_RefErr + tk_AreaErr + tk_RefN +
                                        tk_AreaN + tk_NameX + tk_Ref3D + tk_Area3D + tk_Ref3DErr + tk_Area3DErr;

// Distance from a good reference id to its error twin.
inline constexpr int32_t tk_RefToRefErr = 6;
inline constexpr int32_t tk_AreaToAreaErr = 6;
inline constexpr int32_t tk_Ref3DToRef3DErr = 2;
inline constexpr int32_t tk_Area3DToArea3DErr = 2;

}  // namespace rowvault
