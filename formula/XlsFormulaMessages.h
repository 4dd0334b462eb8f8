// Formula token ids, operand classes, the built-in function table and the
// services a formula asks of the workbook around it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rowvault {

// Base ids of the BIFF8 parsed-expression tokens. Operand tokens exist in the
// reference class (0x20-0x3F), the value class (+0x20) and the array class (+0x40).
inline constexpr uint8_t ptgExp = 0x01;
inline constexpr uint8_t ptgTbl = 0x02;
inline constexpr uint8_t ptgAdd = 0x03;
inline constexpr uint8_t ptgSub = 0x04;
inline constexpr uint8_t ptgMul = 0x05;
inline constexpr uint8_t ptgDiv = 0x06;
inline constexpr uint8_t ptgPower = 0x07;
inline constexpr uint8_t ptgConcat = 0x08;
inline constexpr uint8_t ptgLT = 0x09;
inline constexpr uint8_t ptgLE = 0x0A;
inline constexpr uint8_t ptgEQ = 0x0B;
inline constexpr uint8_t ptgGE = 0x0C;
inline constexpr uint8_t ptgGT = 0x0D;
inline constexpr uint8_t ptgNE = 0x0E;
inline constexpr uint8_t ptgIsect = 0x0F;
inline constexpr uint8_t ptgUnion = 0x10;
inline constexpr uint8_t ptgRange = 0x11;
inline constexpr uint8_t ptgUplus = 0x12;
inline constexpr uint8_t ptgUminus = 0x13;
inline constexpr uint8_t ptgPercent = 0x14;
inline constexpr uint8_t ptgParen = 0x15;
inline constexpr uint8_t ptgMissArg = 0x16;
inline constexpr uint8_t ptgStr = 0x17;
inline constexpr uint8_t ptgAttr = 0x19;
inline constexpr uint8_t ptgSheet = 0x1A;
inline constexpr uint8_t ptgEndSheet = 0x1B;
inline constexpr uint8_t ptgErr = 0x1C;
inline constexpr uint8_t ptgBool = 0x1D;
inline constexpr uint8_t ptgInt = 0x1E;
inline constexpr uint8_t ptgNum = 0x1F;
inline constexpr uint8_t ptgArray = 0x20;
inline constexpr uint8_t ptgFunc = 0x21;
inline constexpr uint8_t ptgFuncVar = 0x22;
inline constexpr uint8_t ptgName = 0x23;
inline constexpr uint8_t ptgRef = 0x24;
inline constexpr uint8_t ptgArea = 0x25;
inline constexpr uint8_t ptgMemArea = 0x26;
inline constexpr uint8_t ptgMemErr = 0x27;
inline constexpr uint8_t ptgMemNoMem = 0x28;
inline constexpr uint8_t ptgMemFunc = 0x29;
inline constexpr uint8_t ptgRefErr = 0x2A;
inline constexpr uint8_t ptgAreaErr = 0x2B;
inline constexpr uint8_t ptgRefN = 0x2C;
inline constexpr uint8_t ptgAreaN = 0x2D;
inline constexpr uint8_t ptgMemAreaN = 0x2E;
inline constexpr uint8_t ptgMemNoMemN = 0x2F;
inline constexpr uint8_t ptgNameX = 0x39;
inline constexpr uint8_t ptgRef3d = 0x3A;
inline constexpr uint8_t ptgArea3d = 0x3B;
inline constexpr uint8_t ptgRefErr3d = 0x3C;
inline constexpr uint8_t ptgAreaErr3d = 0x3D;

// Attribute token option bits and space kinds.
inline constexpr uint8_t attr_bitFVolatile = 0x01;
inline constexpr uint8_t attr_bitFIf = 0x02;
inline constexpr uint8_t attr_bitFChoose = 0x04;
inline constexpr uint8_t attr_bitFGoto = 0x08;
inline constexpr uint8_t attr_bitFSum = 0x10;
inline constexpr uint8_t attr_bitFBaxcel = 0x20;
inline constexpr uint8_t attr_bitFSpace = 0x40;

// The class an operand is wanted in.
enum TFmReturnType : int32_t { fmValue = 0, fmRef = 1, fmArray = 2 };

// The operand id of a base (reference-class) id in the given class.
constexpr uint8_t GetRealPtg(uint8_t PtgBase, TFmReturnType ReturnType) {
  return ReturnType == fmValue ? static_cast<uint8_t>(PtgBase + 0x20)
         : ReturnType == fmArray ? static_cast<uint8_t>(PtgBase + 0x40)
                                 : PtgBase;
}

// One entry of the built-in function table, indexed by the BIFF8 function number.
struct TCellFunctionData {
  int32_t Index;
  std::u16string_view Name;  // upper case; "NotAFunction<n>" where no function has the number
  int32_t MinArgCount;
  int32_t MaxArgCount;
  bool Volatile;
  TFmReturnType ReturnType;
  std::u16string_view ParamType;  // a letter per argument (V, R, A; "-" for none); the last repeats
};

inline constexpr int32_t FuncNameCount = 368;
// The 368 entries, FuncNameArray()[i].Index == i.
std::span<const TCellFunctionData, FuncNameCount> FuncNameArray();

// What a formula needs from the workbook and sheet it lives in: the decoder asks
// for texts it cannot make itself, the encoder for sheets and names by text. The
// cell list of a sheet implements it; tests give small fakes.
class TFormulaContext {
public:
  virtual ~TFormulaContext() = default;

  // --- Decoding ---
  // The sheet part of a 3D reference (an EXTERNSHEET index): quoted where needed
  // and followed by "!".
  virtual std::u16string GetSheetName(int32_t ExternSheet) = 0;
  // The text of a defined name (ExternSheet -1, a 0-based index into the NAME
  // list) or of an external name of the reference's book.
  virtual std::u16string GetName(int32_t ExternSheet, int32_t NameIndex) = 0;
  // The body of the ARRAY / TABLE record that belongs to the formula cell at
  // (Row, Col), 0-based. Raise the catalogue messages when there is none.
  virtual std::span<const uint8_t> ArrayFormula(int32_t Row, int32_t Col) = 0;
  virtual std::span<const uint8_t> TableFormula(int32_t Row, int32_t Col) = 0;

  // --- Encoding ---
  // The 0-based index of the sheet of this name (the case of A-Z ignored), or -1.
  virtual int32_t FindSheet(std::u16string_view SheetName) = 0;
  // The EXTERNSHEET index for sheets FirstSheet..LastSheet of this workbook,
  // created when missing.
  virtual int32_t AddExternSheet(int32_t FirstSheet, int32_t LastSheet) = 0;
  // The 1-based NAME-list index of the defined name with this text (letter case
  // ignored) that a formula on this sheet sees: the sheet's own name first, else
  // the workbook-level one; 0 when there is none.
  virtual int32_t FindName(std::u16string_view Name) = 0;
  // The 1-based NAME-list index of the name with this text (letter case
  // ignored) local to sheet Sheet (from 0), as "Sheet1!Name" writes it; 0 when
  // there is none.
  virtual int32_t FindSheetName(int32_t /*Sheet*/, std::u16string_view /*Name*/) { return 0; }
};

}  // namespace rowvault
