/*
 * Turns the binary token string of a spreadsheet formula, stored in reverse Polish order, into the
 * text a user would read. RPNToString builds a decoder over the bytes, and its loop reads one
 * token at a time: operands go on a text stack, while operators and functions join or wrap the
 * texts already there, so the last text popped is the formula. Two cursors advance together, one
 * through the tokens and one through the constant data behind them, so tokens owning such data
 * must be handled in order. Names, sheets, and array or table bodies come from the caller's
 * context. Malformed input raises a message instead of giving partial text.
 */
#include "formula/UXlsFormulaParser.h"

#include <charconv>
#include <cmath>

#include "formula/UQurStack.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr char16_t FuncNameProperty[] = u"Function name";

[[noreturn]] void BadToken(int64_t Id) { RaiseMsg(msg::ErrBadToken, {Id}); }

// Widens byte by byte, which is right for plain ASCII such as the digits and signs passed here;
// text in another encoding would come out wrong.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Codes outside the seven listed give the unknown-error text rather than raising, so an odd code
// does not stop the decoding.
std::u16string GetErrorText(uint8_t Code) {
  switch (Code) {
    case xlerrcode_Null: return msg::ErrcodeNull;
    case xlerrcode_Div0: return msg::ErrcodeDiv0;
    case xlerrcode_Value: return msg::ErrcodeValue;
    case xlerrcode_Ref: return msg::ErrcodeRef;
    case xlerrcode_Name: return msg::ErrcodeName;
    case xlerrcode_Num: return msg::ErrcodeNum;
    case xlerrcode_NA: return msg::ErrcodeNA;
    default: return msg::ErrcodeUnknown;
  }
}

std::u16string_view GetBoolText(bool b) { return b ? msg::TrueText : msg::FalseText; }

// One corner: Row 0-based, ColWord with its relative flags.
void Append1Ref(std::u16string& out, uint16_t Row, uint16_t ColWord) {
  // A set flag means relative, so the dollar sign is written when the bit is clear: 0x4000 governs
  // the column and 0x8000 the row. Row 4 with ColWord 0x4002 has a relative column and an absolute
  // row and gives C$5.
  if (!(ColWord & 0x4000)) out += u'$';
  out += EncodeColumn((ColWord & 0xFF) + 1);
  if (!(ColWord & 0x8000)) out += u'$';
  out += Ascii(std::to_string(static_cast<uint32_t>(Row) + 1));
}

// Column half of a corner, for areas that span whole columns; the row flag 0x8000 is ignored
// because no row is written.
void AppendCol(std::u16string& out, uint16_t ColWord) {
  if (!(ColWord & 0x4000)) out += u'$';
  out += EncodeColumn((ColWord & 0xFF) + 1);
}

// Reads the little-endian fields of one token, every read inside [0, FEnd).
class TReader {
public:
  TReader(std::span<const uint8_t> Data, size_t End) : FData(Data.data()), FEnd(End) {}
  // Raises the bad-token message with Id unless n bytes from Pos lie inside.
  void Need(size_t Pos, size_t n, int64_t Id) const {
    if (Pos > FEnd || FEnd - Pos < n) BadToken(Id);
  }
  const uint8_t* Data() const { return FData; }
  size_t End() const { return FEnd; }

private:
  const uint8_t* FData;
  size_t FEnd;
};

// Decodes one token string, once: Run consumes the cursors and the stack, so another formula needs
// a new object. It keeps a view of the bytes and a reference to the context, and both must outlive
// it.
class TDecoder {
public:
  TDecoder(std::span<const uint8_t> Rpn, size_t atPos, TFormulaContext& Context, bool Nested)
      : FRpn(Rpn), FContext(Context), FNested(Nested) {
    // The length word sits in the two bytes before atPos, so atPos must be at least 2. The tokens
    // must fit in what follows; the message carries 0 because no token has been read yet.
    if (atPos < 2 || atPos > Rpn.size()) BadToken(0);
    size_t len = GetWord(Rpn.data(), atPos - 2);
    if (Rpn.size() - atPos < len) BadToken(0);
    FPos = atPos;
    FEnd = atPos + len;
    // Constant data starts where the tokens end. With atPos 22 and a length of 10, tokens fill 22
    // to 31 and the constants begin at 32.
    FArrayPos = FEnd;
  }

  std::u16string Run();

private:
  // Byte and Word check nothing themselves; a caller first proves the range with NeedToken or
  // NeedArray.
  uint8_t Byte(size_t Pos) const { return FRpn[Pos]; }
  uint16_t Word(size_t Pos) const { return GetWord(FRpn.data(), Pos); }
  // The token's data must lie inside the token part.
  void NeedToken(size_t n, uint8_t Id) const {
    // n counts the bytes after the id byte. With FPos 22 and FEnd 25, two data bytes fit and three
    // raise. The first test keeps the unsigned subtraction from wrapping.
    if (FPos + 1 > FEnd || FEnd - FPos - 1 < n) BadToken(Id);
  }
  // Constant data after the tokens, inside the whole array.
  void NeedArray(size_t n, int64_t Id) const {
    // Measured against the whole span, not FEnd, because this data lies behind the tokens.
    // Comparing n with the remaining size avoids an overflow in an addition.
    if (FArrayPos > FRpn.size() || FRpn.size() - FArrayPos < n) BadToken(Id);
  }

  // Puts the spaces remembered from an earlier space token in front of the operand.
  void PushS(std::u16string_view s) {
    std::u16string t = FStack.FmSpaces;
    t += s;
    FStack.Push(t);
  }
  // The left operand was pushed first, so joining the top two texts keeps their order. Remembered
  // spaces go before the operator: 1 and 2 with one space and a plus give "1 +2".
  void Binary(std::u16string_view Op) {
    std::u16string mid = FStack.FmSpaces;
    mid += Op;
    FStack.Join(2, mid);
    FStack.ClearSpaces();
  }
  // This and ProcessString return the number of data bytes after the id byte, which Run needs to
  // find the next token. The other helpers have sizes that Run sets itself.
  size_t ProcessAttr(uint8_t Id);
  size_t ProcessString(uint8_t Id);
  void ProcessFunc(uint8_t Id, bool Var);
  void ProcessArray(uint8_t Id);
  void ReadCachedValueTxt(std::u16string& out, uint8_t Id);
  std::u16string GetTableText(std::span<const uint8_t> Body);

  std::span<const uint8_t> FRpn;
  TFormulaContext& FContext;
  // Set while decoding the body of an array formula, where a further ptgExp or ptgTbl is refused.
  bool FNested;
  size_t FPos = 0;
  size_t FEnd = 0;
  // Next unread constant byte; moved by ptgArray and ptgMemArea.
  size_t FArrayPos = 0;
  TFormulaStack FStack;
  // Becomes empty for array and table formulas, whose equals sign belongs inside the braces.
  std::u16string FStartFormula = u"=";
};

size_t TDecoder::ProcessAttr(uint8_t Id) {
  NeedToken(3, Id);
  uint8_t opt = Byte(FPos + 1);
  uint16_t data = Word(FPos + 2);
  // Tested first because this form has a variable size: a jump table of data + 1 words follows.
  // With data 3 that is 8 more bytes, 11 in all. The jumps affect calculation, not the text, so
  // they are skipped.
  if (opt & attr_bitFChoose) {
    size_t extra = 2 * (static_cast<size_t>(data) + 1);
    NeedToken(3 + extra, Id);
    return 3 + extra;
  }
  // A SUM with one argument stored as an attribute: it wraps the text on top of the stack instead
  // of joining arguments.
  if (opt & attr_bitFSum) {
    std::u16string pre = FStack.FmSpaces;
    pre += u"SUM(";
    FStack.Prepend(pre);
    FStack.Append(u")");
    FStack.ClearSpaces();
  } else if (opt & attr_bitFSpace) {
    // The low byte says where the blanks belong and the high byte how many there are; odd kinds
    // are line breaks. Nothing is pushed: the blanks wait in the stack object for a later token,
    // and assign replaces earlier ones of the same place.
    uint8_t kind = static_cast<uint8_t>(data & 0xFF);
    size_t count = data >> 8;
    char16_t c = (kind & 1) ? u'\r' : u' ';
    switch (kind) {
      case attr_kindSpace:
      case attr_bitFEnter: FStack.FmSpaces.assign(count, c); break;
      case attr_bitFPreSpace:
      case attr_bitFPreEnter: FStack.FmPreSpaces.assign(count, c); break;
      case attr_bitFPostSpace:
      case attr_bitFPostEnter: FStack.FmPostSpaces.assign(count, c); break;
      default: break;
    }
  }
  return 3;
}

size_t TDecoder::ProcessString(uint8_t Id) {
  // 8-bit count, option byte, then optional run and extension headers.
  size_t at = FPos + 1;
  NeedToken(2, Id);
  uint8_t opt = Byte(at + 1);
  // The option byte decides how long the header is, so it is checked in two steps: first the count
  // and option bytes, then 2 more bytes for flag 0x08 and 4 more for flag 0x04.
  NeedToken(2 + ((opt & 0x08) ? 2 : 0) + ((opt & 0x04) ? 4 : 0), Id);
  int64_t len = GetStrLen(false, FRpn.data(), at, false, 0);
  // len covers header and characters from the count byte on. It must end inside the tokens before
  // the string is read, and it is also the size returned to Run.
  if (len < 0 || static_cast<uint64_t>(len) > FEnd - at) BadToken(Id);
  std::u16string s;
  int64_t size = 0;
  GetSimpleString(false, FRpn.data(), FEnd, at, false, 0, s, size);
  std::u16string t = FStack.FmSpaces;
  t.reserve(t.size() + s.size() + 2);
  t += u'"';
  for (char16_t c : s) {
    // A quote inside the text is doubled, so a"b is written as "a""b".
    if (c == u'"') t += u'"';
    t += c;
  }
  t += u'"';
  FStack.Push(t);
  return static_cast<size_t>(len);
}

void TDecoder::ProcessFunc(uint8_t Id, bool Var) {
  NeedToken(Var ? 3 : 2, Id);
  int64_t count;
  uint16_t index;
  if (Var) {
    // The top bit of the count byte is not part of the argument count.
    count = Byte(FPos + 1) & 0x7F;
    index = Word(FPos + 2);
  } else {
    index = Word(FPos + 1);
    count = -1;
  }
  if (index >= FuncNameCount) RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{index}, std::u16string(FuncNameProperty), int64_t{0}, int64_t{FuncNameCount - 1}});
  const TCellFunctionData& f = FuncNameArray()[index];
  // The fixed form stores no count, so the function table supplies it; a wrong MaxArgCount there
  // would join the wrong number of operands.
  if (!Var) count = f.MaxArgCount;
  // Index 255 calls a function by a name that lies on the stack below its arguments and is
  // included in the count. A count of 3 therefore means the name and two arguments, and a count of
  // 0 cannot be valid.
  bool user = Var && index == 255;
  if (user) {
    if (count == 0) BadToken(Id);
    --count;
  }
  std::u16string spaces = FStack.FmSpaces;
  // Without arguments there is no text on the stack to wrap, so a new one is pushed. A call by
  // name is excluded because its name is already there.
  if (count == 0 && !user) {
    spaces += f.Name;
    spaces += u"()";
    FStack.Push(spaces);
    return;
  }
  if (count > 0) {
    FStack.Join(static_cast<size_t>(count), u",");
  }
  if (user) {
    // The name was pushed before the arguments.
    if (count == 0) FStack.Append(u"()");
    else {
      // After the arguments became one text, the two top entries are the name and that text, and
      // joining them with a parenthesis gives name(a,b.
      FStack.Join(2, u"(");
      FStack.Append(u")");
    }
    FStack.Prepend(spaces);
  } else {
    spaces += f.Name;
    spaces += u'(';
    FStack.Prepend(spaces);
    FStack.Append(u")");
  }
  FStack.ClearSpaces();
}

// Appends one element of an array constant and moves FArrayPos past it. A type byte comes first;
// numbers, booleans and errors then take 8 bytes, even where one byte holds the value.
void TDecoder::ReadCachedValueTxt(std::u16string& out, uint8_t Id) {
  NeedArray(1, Id);
  uint8_t type = Byte(FArrayPos);
  ++FArrayPos;
  switch (type) {
    case 1: {
      NeedArray(8, Id);
      std::u16string n = FmFloatToStr(GetDouble(FRpn.data(), FArrayPos));
      out += n;
      FArrayPos += 8;
      break;
    }
    case 2: {
      NeedArray(3, Id);
      size_t count = Word(FArrayPos);
      bool wide = Byte(FArrayPos + 2) & 1;
      // The count is known only after the 3 header bytes, hence the second check. Two narrow
      // characters need 5 bytes here, two wide ones 7.
      NeedArray(3 + count * (wide ? 2 : 1), Id);
      out += u'"';
      for (size_t i = 0; i < count; ++i) {
        char16_t c = wide ? static_cast<char16_t>(Word(FArrayPos + 3 + 2 * i)) : Byte(FArrayPos + 3 + i);
        if (c == u'"') out += u'"';
        out += c;
      }
      out += u'"';
      FArrayPos += 3 + count * (wide ? 2 : 1);
      break;
    }
    case 4:
      NeedArray(8, Id);
      out += GetBoolText(Byte(FArrayPos) == 1);
      FArrayPos += 8;
      break;
    case 16:
      NeedArray(8, Id);
      out += GetErrorText(Byte(FArrayPos));
      FArrayPos += 8;
      break;
    default: BadToken(type);
  }
}

void TDecoder::ProcessArray(uint8_t Id) {
  NeedToken(7, Id);
  NeedArray(3, Id);
  // Both dimensions are stored less one. A byte of 2 and a word of 1 mean 3 columns and 2 rows,
  // read row by row as {1,2,3;4,5,6}.
  size_t cols = static_cast<size_t>(Byte(FArrayPos)) + 1;
  size_t rows = static_cast<size_t>(Word(FArrayPos + 1)) + 1;
  FArrayPos += 3;
  std::u16string t = FStack.FmSpaces;
  t += u'{';
  // Each value takes at least 9 bytes, so a count larger than the data fails
  // at its first missing value.
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) t += u';';
    for (size_t c = 0; c < cols; ++c) {
      if (c > 0) t += u',';
      ReadCachedValueTxt(t, Id);
    }
  }
  t += u'}';
  FStack.Push(t);
}

std::u16string TDecoder::GetTableText(std::span<const uint8_t> Body) {
  if (Body.size() < 16) BadToken(ptgTbl);
  const uint8_t* b = Body.data();
  std::u16string t;
  // Masking the column to its low byte clears both relative flags, so input cells come out
  // absolute: row 4, column 1 gives $B$5.
  Append1Ref(t, GetWord(b, 8), GetWord(b, 10) & 0xFF);
  t += u',';
  // Bit 0x08 of the option flags says that a second input cell is present; the comma is written
  // either way.
  if (b[6] & 0x08) Append1Ref(t, GetWord(b, 12), GetWord(b, 14) & 0xFF);
  return t;
}

std::u16string TDecoder::Run() {
  while (FPos < FEnd) {
    uint8_t id = Byte(FPos);
    // Operand tokens come in three classes that differ in the id bits 0x20 and 0x40. They are
    // folded to one case label: 0x24, 0x44 and 0x64 all become 0x24. Errors still report the id as
    // stored.
    uint8_t base = (id & 0x40) ? static_cast<uint8_t>((id & 0x3F) | 0x20) : static_cast<uint8_t>(id & 0x3F);
    size_t data = 0;
    switch (base) {
      case ptgExp:
      case ptgTbl: {
        NeedToken(4, id);
        // An array body pointing to an array again could recurse without end, so one level is the
        // limit.
        if (FNested) BadToken(id);
        uint16_t row = Word(FPos + 1);
        uint16_t col = Word(FPos + 3);
        std::u16string t = u"{";
        if (base == ptgExp) {
          std::span<const uint8_t> body = FContext.ArrayFormula(row, col);
          if (body.size() < 14) BadToken(id);
          // The nested decoder returns its own equals sign, giving {=...}; the outer one is
          // therefore cleared below.
          t += TDecoder(body, 14, FContext, true).Run();
        } else {
          t += u"=TABLE(";
          t += GetTableText(FContext.TableFormula(row, col));
          t += u')';
        }
        t += u'}';
        FStack.Push(t);
        FStartFormula.clear();
        data = 4;
        break;
      }
      case ptgAdd: Binary(u"+"); break;
      case ptgSub: Binary(u"-"); break;
      case ptgMul: Binary(u"*"); break;
      case ptgDiv: Binary(u"/"); break;
      case ptgPower: Binary(u"^"); break;
      case ptgConcat: Binary(u"&"); break;
      case ptgLT: Binary(u"<"); break;
      case ptgLE: Binary(u"<="); break;
      case ptgEQ: Binary(u"="); break;
      case ptgGE: Binary(u">="); break;
      case ptgGT: Binary(u">"); break;
      case ptgNE: Binary(u"<>"); break;
      case ptgIsect: Binary(u" "); break;
      case ptgUnion: Binary(u","); break;
      case ptgRange: Binary(u":"); break;
      case ptgUplus:
      case ptgUminus: {
        std::u16string pre = FStack.FmSpaces;
        pre += base == ptgUplus ? u'+' : u'-';
        FStack.Prepend(pre);
        FStack.ClearSpaces();
        break;
      }
      case ptgPercent: {
        std::u16string post = FStack.FmSpaces;
        post += u'%';
        FStack.Append(post);
        FStack.ClearSpaces();
        break;
      }
      // Parentheses come from this token alone and are never derived from operator precedence. The
      // two kinds of remembered blanks go before the opening and before the closing parenthesis.
      case ptgParen: {
        std::u16string pre = FStack.FmPreSpaces;
        pre += u'(';
        std::u16string post = FStack.FmPostSpaces;
        post += u')';
        FStack.Prepend(pre);
        FStack.Append(post);
        FStack.ClearSpaces();
        break;
      }
      // An omitted argument is still an entry on the stack, so the function's join finds the right
      // count and writes two commas in a row.
      case ptgMissArg: FStack.Push(FStack.FmSpaces); break;
      case ptgStr: data = ProcessString(id); break;
      case ptgAttr: data = ProcessAttr(id); break;
      case ptgSheet:
      case ptgEndSheet: break;
      case ptgErr:
        NeedToken(1, id);
        PushS(GetErrorText(Byte(FPos + 1)));
        data = 1;
        break;
      case ptgBool:
        NeedToken(1, id);
        PushS(GetBoolText(Byte(FPos + 1) == 1));
        data = 1;
        break;
      case ptgInt:
        NeedToken(2, id);
        PushS(Ascii(std::to_string(Word(FPos + 1))));
        data = 2;
        break;
      case ptgNum:
        NeedToken(8, id);
        PushS(FmFloatToStr(GetDouble(FRpn.data(), FPos + 1)));
        data = 8;
        break;
      case ptgArray:
        ProcessArray(id);
        data = 7;
        break;
      case ptgFunc:
        ProcessFunc(id, false);
        data = 2;
        break;
      case ptgFuncVar:
        ProcessFunc(id, true);
        data = 3;
        break;
      case ptgName:
        NeedToken(4, id);
        // The token stores the name index from 1, the context takes it from 0; -1 stands in place
        // of a sheet reference.
        PushS(FContext.GetName(-1, static_cast<int32_t>(Word(FPos + 1)) - 1));
        data = 4;
        break;
      case ptgRef:
      case ptgRefN: {
        NeedToken(4, id);
        std::u16string t = FStack.FmSpaces;
        Append1Ref(t, Word(FPos + 1), Word(FPos + 3));
        FStack.Push(t);
        data = 4;
        break;
      }
      case ptgArea:
      case ptgAreaN: {
        NeedToken(8, id);
        std::u16string t = FStack.FmSpaces;
        uint16_t r1 = Word(FPos + 1), r2 = Word(FPos + 3), c1 = Word(FPos + 5), c2 = Word(FPos + 7);
        // An area from the first to the last row is shown as columns alone, such as $A:$C.
        if (r1 == 0 && r2 == Max_Rows) {
          AppendCol(t, c1);
          t += u':';
          AppendCol(t, c2);
        } else {
          Append1Ref(t, r1, c1);
          t += u':';
          Append1Ref(t, r2, c2);
        }
        FStack.Push(t);
        data = 8;
        break;
      }
      // Yields no text, but its constant data must be passed over or a later ptgArray would read
      // from the wrong place. It is a count word and 8 bytes per entry: 3 entries take 26 bytes.
      case ptgMemArea: {
        NeedToken(6, id);
        NeedArray(2, id);
        size_t skip = 2 + 8 * static_cast<size_t>(Word(FArrayPos));
        NeedArray(skip, id);
        FArrayPos += skip;
        data = 6;
        break;
      }
      case ptgMemErr:
      case ptgMemNoMem:
        NeedToken(6, id);
        data = 6;
        break;
      // The N forms hold only the size of their sub-expression, as ptgMemFunc.
      case ptgMemAreaN:
      case ptgMemNoMemN:
      case ptgMemFunc:
        NeedToken(2, id);
        data = 2;
        break;
      case ptgRefErr:
      case ptgAreaErr:
      case ptgRefErr3d:
      case ptgAreaErr3d:
        // The stale reference is not read, but its size still differs by token and must be skipped
        // exactly.
        data = base == ptgRefErr ? 4 : base == ptgAreaErr ? 8 : base == ptgRefErr3d ? 6 : 10;
        NeedToken(data, id);
        PushS(msg::ErrcodeRef);
        break;
      case ptgNameX: {
        NeedToken(6, id);
        int32_t sheet = Word(FPos + 1);
        std::u16string t = FStack.FmSpaces;
        // Nothing is added between sheet and name, so GetSheetName has to supply any separator;
        // the 3D references below rely on the same.
        t += FContext.GetSheetName(sheet);
        t += FContext.GetName(sheet, static_cast<int32_t>(Word(FPos + 3)) - 1);
        FStack.Push(t);
        data = 6;
        break;
      }
      case ptgRef3d: {
        NeedToken(6, id);
        std::u16string t = FStack.FmSpaces;
        t += FContext.GetSheetName(Word(FPos + 1));
        Append1Ref(t, Word(FPos + 3), Word(FPos + 5));
        FStack.Push(t);
        data = 6;
        break;
      }
      case ptgArea3d: {
        NeedToken(10, id);
        std::u16string t = FStack.FmSpaces;
        t += FContext.GetSheetName(Word(FPos + 1));
        // Both rows are stored before both columns, so a corner pairs offsets 3 and 7, the other 5
        // and 9.
        Append1Ref(t, Word(FPos + 3), Word(FPos + 7));
        t += u':';
        Append1Ref(t, Word(FPos + 5), Word(FPos + 9));
        FStack.Push(t);
        data = 10;
        break;
      }
      default: BadToken(id);
    }
    // One id byte plus the data. A case that leaves data wrong makes Run read the middle of a
    // token as an id.
    FPos += 1 + data;
  }
  std::u16string last = FStack.Pop();
  return FStartFormula + last;
}

}  // namespace

std::u16string FmFloatToStr(double Value) {
  // Infinity and NaN have no digits to lay out, so they get the #NUM! style error text.
  if (!std::isfinite(Value)) return msg::ErrcodeNum;
  // The shortest digits that read back as Value, or Value rounded to 15
  // significant digits when it needs more (as spreadsheets show it), laid out
  // like a general format: plain for exponents -5..14, else d.dddE+xx.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // Splits scientific text into bare digits and exponent, dropping sign and point: -1.25e+01 gives
  // 125 and 1. The sign is kept in neg.
  auto split = [](const std::string& t, std::string& digits, int& exp) {
    size_t e = t.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
      if (t[i] >= '0' && t[i] <= '9') digits += t[i];
    exp = std::stoi(t.substr(e + 1));
  };
  bool neg = Value < 0;
  std::string digits;
  int exp = 0;
  split(sci, digits, exp);
  // 0.1 + 0.2 needs 17 digits, is rounded to 15 and loses its trailing zeros, giving 0.3. The
  // exponent is split again because rounding can raise it: 999999999999999.9 becomes 1E+15.
  if (digits.size() > 15) {
    res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, 14);
    split(std::string(buf, res.ptr), digits, exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  }
  std::string out = neg ? "-" : "";
  if (exp >= -5 && exp < 15) {
    // Three plain layouts follow. 0.00001 has point -4 and gets four zeros after "0."; 1500 has
    // digits 15 and point 4 and gets two zeros appended; 12.5 has digits 125 and point 2 and is
    // split.
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(point));
      out += '.';
      out += digits.substr(static_cast<size_t>(point));
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "E-" : "E+";
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in 1.5E-07.
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
  return Ascii(out);
}

// atPos is the offset of the first token, with its length word just before it. Rpn must reach past
// the tokens to include any array constants, or formulas using them raise.
std::u16string RPNToString(std::span<const uint8_t> Rpn, size_t atPos, TFormulaContext& Context) {
  return TDecoder(Rpn, atPos, Context, false).Run();
}

}  // namespace rowvault
