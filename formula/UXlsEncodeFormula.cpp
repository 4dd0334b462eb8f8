/*
 * Turns the text of a formula into BIFF8 tokens by recursive descent. Parse runs the grammar from
 * Expression down through PerTerm, NegTerm, RefTerm, IsectTerm and RangeTerm to Factor, and
 * operands are emitted before their operators, which gives postfix order. The levels share the
 * read position, the token buffer, the offset of the last operand or operator token, whose class
 * may still be changed, and a stack of space counts waiting for their token. Array constants also
 * fill a second buffer that follows the tokens in the output. Parse decodes its own result once as
 * a check, and the size and copy methods are meant to be used after it has returned.
 */
#include "formula/UXlsEncodeFormula.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "formula/UQurStack.h"
#include "formula/UXlsFormulaParser.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// The reader stops before passing this 1-based position.
constexpr size_t MaxFormulaLen = 1024;
constexpr char16_t ErrArrayFormulas[] = u"Writing array formulas is not yet supported";
constexpr char16_t ErrExternNames[] = u"External names are not supported: ";

struct TErrorConst {
  std::u16string_view Text;
  uint8_t Code;
};
constexpr TErrorConst ErrorConsts[] = {
    {msg::ErrcodeNull, xlerrcode_Null}, {msg::ErrcodeDiv0, xlerrcode_Div0}, {msg::ErrcodeValue, xlerrcode_Value},
    {msg::ErrcodeRef, xlerrcode_Ref},   {msg::ErrcodeName, xlerrcode_Name}, {msg::ErrcodeNum, xlerrcode_Num},
    {msg::ErrcodeNA, xlerrcode_NA},
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAZ(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAlpha(char16_t c) { return IsAZ(c) || c == u'\\' || c == u'_'; }
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The function number of an upper-case name, or -1; the table sorted by name once.
int32_t FindFormula(std::u16string_view Name) {
  static const auto sorted = [] {
    std::array<const TCellFunctionData*, FuncNameCount> a{};
    auto table = FuncNameArray();
    for (size_t i = 0; i < a.size(); ++i) a[i] = &table[i];
    std::sort(a.begin(), a.end(), [](auto* x, auto* y) { return x->Name < y->Name; });
    return a;
  }();
  // lower_bound gives the first entry not less than Name, so the equality test is still needed to
  // tell a hit from a neighbour. Names compare exactly, so the caller must pass upper case.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), Name, [](auto* f, std::u16string_view n) { return f->Name < n; });
  return it != sorted.end() && (*it)->Name == Name ? (*it)->Index : -1;
}

TFmReturnType FuncParamType(int32_t Index, int32_t Position) {
  std::u16string_view p = FuncNameArray()[static_cast<size_t>(Index)].ParamType;
  if (p.empty()) RaiseMsg(msg::ErrLogical);
  // ParamType holds one letter per parameter, and the last letter serves all further arguments.
  // With "VR", position 0 gives V, while positions 1 and 5 both give R.
  char16_t c = p[std::min(static_cast<size_t>(Position), p.size() - 1)];
  switch (c) {
    case u'V':
    case u'-': return fmValue;
    case u'R': return fmRef;
    case u'A': return fmArray;
    default: RaiseMsg(msg::ErrLogical);
  }
}

// One part of a reference as read: Row and Col 1-based, 0 when absent.
struct TRefPart {
  int32_t Row = 0;
  int32_t Col = 0;
  bool AbsRow = false;
  bool AbsCol = false;
  // Max_Rows and Max_Columns are the last 0-based indexes, hence the + 1 against the 1-based Row
  // and Col.
  bool IsCell() const { return Row >= 1 && Row <= Max_Rows + 1 && Col >= 1 && Col <= Max_Columns + 1; }
  bool IsWholeRow() const { return Col == 0 && Row >= 1 && Row <= Max_Rows + 1; }
  bool IsWholeCol() const { return Row == 0 && Col >= 1 && Col <= Max_Columns + 1; }
  // The 0-based column with the relative flags in the top bits: 0x8000 for a relative row, 0x4000
  // for a relative column. B3 gives 0xC001 and $B3 gives 0x8001. Force3d leaves both flags clear,
  // which makes the reference absolute whatever was typed.
  uint16_t ColWord(bool Force3d) const {
    uint16_t w = static_cast<uint16_t>(Col - 1);
    if (!Force3d && !AbsRow) w |= 0x8000;
    if (!Force3d && !AbsCol) w |= 0x4000;
    return w;
  }
};

// A cell or an area as read, ready to be emitted.
struct TRef {
  TRefPart First;
  // Filled only when Area is set; a single cell uses First alone.
  TRefPart Last;
  bool Area = false;
};

}  // namespace

// Holds the whole state of one parse, so the public class can forward to it and the header needs
// none of the grammar.
class TParseString::TImpl {
public:
  // The text and the sheet name are copied, so the caller's views may go away after construction.
  // The context is kept by reference and must outlive Parse.
  TImpl(std::u16string_view aw, TFormulaContext& Context, bool aForce3D, std::u16string_view aDefault3DExternSheet,
        TFmReturnType ReturnType)
      : Fw(aw), FContext(Context), Default3DExternSheet(aDefault3DExternSheet), Force3d(aForce3D),
        InitialRefMode(ReturnType) {}

  void Parse();

  std::u16string Fw;
  TFormulaContext& FContext;
  std::u16string Default3DExternSheet;
  bool Force3d;
  // The class wanted for the result of the whole formula, applied to the last token once
  // everything is read.
  TFmReturnType InitialRefMode;
  std::vector<uint8_t> FParsedData;
  std::vector<uint8_t> FParsedArrayData;  // the values of array constants, in the order of their tokens

private:
  // --- Characters (FPos is 0-based) ---
  char16_t PeekChar() const { return FPos < Fw.size() ? Fw[FPos] : 0; }
  bool AtEnd() const { return FPos >= Fw.size(); }
  char16_t Peek2Char() const { return FPos + 1 < Fw.size() ? Fw[FPos + 1] : 0; }
  // Looks past spaces without consuming them, so that the routine which later takes the character
  // can still count them with SkipWhiteSpace.
  size_t PosWs() const {
    size_t p = FPos;
    while (p < Fw.size() && Fw[p] == u' ') ++p;
    return p;
  }
  char16_t PeekCharWs() const {
    size_t p = PosWs();
    return p < Fw.size() ? Fw[p] : 0;
  }
  void NextChar() {
    // Every consumed character passes through here, so this one test bounds the formula: 1023
    // characters can be read, and consuming a 1024th raises.
    if (FPos + 1 >= MaxFormulaLen) RaiseMsg(msg::ErrFormulaTooLong, {Fw});
    ++FPos;
  }
  // Unexpected end or character at the next non-space position.
  [[noreturn]] void RaiseUnexpected() const {
    size_t p = PosWs();
    if (p >= Fw.size()) RaiseMsg(msg::ErrUnexpectedEof, {Fw});
    RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, Fw[p]), static_cast<int64_t>(p + 1), Fw});
  }

  // --- Whitespace ---
  TWhiteSpace ReadSpaces() {
    uint8_t count = 0;
    while (PeekChar() == u' ' && count < 255) {
      NextChar();
      ++count;
    }
    // The character after the spaces decides their kind, because the token stores spaces before
    // "(" and before ")" differently from plain ones.
    char16_t c = PeekChar();
    uint8_t kind = c == u'(' ? attr_bitFPreSpace : c == u')' ? attr_bitFPostSpace : attr_kindSpace;
    return {count, kind};
  }
  // Pushes an entry even when there are no spaces. Each push needs exactly one pop, from AddParsed
  // with PopWs, AddSpaceAttr, DiscardNormalWhiteSpace or UndoSkipWhiteSpace; Parse raises if an
  // entry is left over.
  void SkipWhiteSpace() { StackWs.Push(ReadSpaces()); }
  // Drops the entry and goes back before the spaces, so that the next routine to try the same
  // operand can push them again.
  void UndoSkipWhiteSpace(size_t Pos) {
    StackWs.Pop();
    FPos = Pos;
  }
  void AddSpaceAttr(TWhiteSpace Ws) {
    if (Ws.Count > 0) AddParsed({ptgAttr, attr_bitFSpace, Ws.Kind, Ws.Count}, false);
  }
  void DiscardNormalWhiteSpace() {
    // Used after a function argument: plain spaces there are dropped, while those before a
    // parenthesis are kept as a token.
    TWhiteSpace Ws = StackWs.Pop();
    if (Ws.Kind != attr_kindSpace) AddSpaceAttr(Ws);
  }
  void AddParsed(std::initializer_list<uint8_t> Bytes, bool PopWs) { AddParsed(Bytes.begin(), Bytes.size(), PopWs); }
  void AddParsed(const uint8_t* Bytes, size_t n, bool PopWs) {
    // The spaces must be written first, since their ptgAttr precedes the token it belongs to.
    // Operators are emitted after their operands, and the stack hands back the right entry because
    // nested operands have popped their own by then.
    if (PopWs) AddSpaceAttr(StackWs.Pop());
    // Remembers where the id byte will land. Parentheses and attributes are passed over, so after
    // "(A1)" the offset still points at the token for A1 and its class can be changed.
    if (Bytes[0] != ptgParen && Bytes[0] != ptgAttr) LastRefOp = static_cast<int64_t>(FParsedData.size());
    FParsedData.insert(FParsedData.end(), Bytes, Bytes + n);
  }

  // --- Operand classes ---
  void ConvertLastRefValueType(TFmReturnType Mode) {
    // Nothing has been emitted yet, so there is no token to convert.
    if (LastRefOp < 0) RaiseMsg(msg::ErrLogical);
    uint8_t& id = FParsedData[static_cast<size_t>(LastRefOp)];
    if (id < 0x20) return;  // operators and constants have no class
    // Bits 0x60 hold the class: 0x20 reference, 0x40 value, 0x60 array. fmValue turns 0x24 into
    // 0x44 but leaves an array token alone, fmArray turns either into 0x64, and fmRef changes
    // nothing.
    uint8_t cls = id & 0x60;
    if (Mode == fmValue && cls != 0x60) id = static_cast<uint8_t>((id & 0x9F) | 0x40);
    else if (Mode == fmArray) id = static_cast<uint8_t>((id & 0x9F) | 0x60);
  }

  // --- Grammar; each returns false when it found no operand (nothing consumed) ---
  bool Expression(int Level = 0);
  int BinaryOp(int& Len, uint8_t& Token) const;
  bool PerTerm();
  bool NegTerm();
  bool RefTerm();
  bool IsectTerm();
  bool RangeTerm();
  bool Factor();
  bool StartsIntersection() const;
  bool LastGivesRef() const;
  void GetArray();
  void GetArrayValue();
  std::u16string ReadQuoted(char16_t Quote);
  void GetString();
  void GetError();
  void GetNumber();
  void GetAlpha();
  void GetQuotedSheet();
  void GetFormula(const std::u16string& Name);
  bool ReadPart(TRefPart& Part);
  bool GetReference(TRef& Ref);
  void AddReference(const TRef& Ref, int32_t ExternSheet);
  void Get3DRef(std::u16string_view SheetText);

  size_t FPos = 0;
  // Offset in FParsedData of the last token that is neither ptgParen nor ptgAttr, or -1 before the
  // first one. An offset is kept rather than a pointer because the buffer moves as it grows.
  int64_t LastRefOp = -1;
  // One entry per open parenthesis, u'1' for a function's and u'0' for a grouping one. The top
  // entry decides whether a comma separates arguments or forms a union.
  std::vector<char16_t> DirectlyInFormula;
  TWhiteSpaceStack StackWs;
};

void TParseString::TImpl::Parse() {
  // All state is reset, so Parse can run again on the same object even after an earlier run raised
  // halfway.
  FPos = 0;
  LastRefOp = -1;
  DirectlyInFormula.clear();
  FParsedData.clear();
  FParsedArrayData.clear();
  StackWs.Clear();
  if (PeekChar() != u'=') RaiseMsg(msg::ErrFormulaStart, {Fw});
  NextChar();
  if (!Expression()) RaiseUnexpected();
  ConvertLastRefValueType(InitialRefMode);
  // Expression stops at the first character it can't use, such as the ")" in "=1)", so anything
  // left over is reported here.
  if (!AtEnd()) RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, PeekChar()), static_cast<int64_t>(FPos + 1), Fw});
  if (StackWs.Count() > 0) RaiseMsg(msg::ErrLogical);
  // The token length is stored in 16 bits. The next test holds tokens and array data together to
  // the same limit.
  if (FParsedData.size() > 0xFFFF) RaiseMsg(msg::ErrFormulaTooLong, {Fw});
  if (FParsedData.size() + FParsedArrayData.size() > 0xFFFF) RaiseMsg(msg::ErrFormulaTooLong, {Fw});
  // Builds the layout that CopyToPtr writes and decodes it from offset 2, after the length. The
  // resulting text is discarded; what matters is that a failure to decode becomes an error about
  // the formula.
  std::vector<uint8_t> check(2 + FParsedData.size());
  SetWord(check.data(), 0, static_cast<uint16_t>(FParsedData.size()));
  if (!FParsedData.empty()) std::memcpy(check.data() + 2, FParsedData.data(), FParsedData.size());
  check.insert(check.end(), FParsedArrayData.begin(), FParsedArrayData.end());
  try {
    RPNToString(check, 2, FContext);
  } catch (const Exception&) {
    RaiseMsg(msg::ErrFormulaCantBeEvaluated, {Fw});
  }
}

// The binary operator at the next non-space position: its level (0 comparisons,
// 1 "&", 2 "+" "-", 3 "*" "/", 4 "^"), its length and token; -1 for none.
int TParseString::TImpl::BinaryOp(int& Len, uint8_t& Token) const {
  size_t p = PosWs();
  char16_t c = p < Fw.size() ? Fw[p] : 0;
  char16_t d = p + 1 < Fw.size() ? Fw[p + 1] : 0;
  Len = 1;
  switch (c) {
    case u'=': Token = ptgEQ; return 0;
    case u'<':
      // The two characters must be adjacent. "< =" reads as ptgLT, and then "=" fails because it
      // can't start an operand.
      if (d == u'=') { Len = 2; Token = ptgLE; }
      else if (d == u'>') { Len = 2; Token = ptgNE; }
      else Token = ptgLT;
      return 0;
    case u'>':
      if (d == u'=') { Len = 2; Token = ptgGE; }
      else Token = ptgGT;
      return 0;
    case u'&': Token = ptgConcat; return 1;
    case u'+': Token = ptgAdd; return 2;
    case u'-': Token = ptgSub; return 2;
    case u'*': Token = ptgMul; return 3;
    case u'/': Token = ptgDiv; return 3;
    case u'^': Token = ptgPower; return 4;
    default: return -1;
  }
}

// Left-associative levels by precedence climbing: one frame per operator
// rather than one per level, so nesting costs little stack.
bool TParseString::TImpl::Expression(int Level) {
  if (!PerTerm()) return false;
  for (;;) {
    int len = 0;
    uint8_t token = 0;
    int level = BinaryOp(len, token);
    // BinaryOp gives -1 when there is no operator, which is below every Level, so this one test
    // ends the loop both for that and for an operator that binds more loosely and belongs to an
    // outer call.
    if (level < Level) return true;
    // Must run before the right side is read, because the first token emitted there moves
    // LastRefOp away from the left operand.
    ConvertLastRefValueType(fmValue);
    SkipWhiteSpace();
    for (int i = 0; i < len; ++i) NextChar();
    // level + 1 makes equal operators group to the left. In "2^3^2" the inner call has Level 5,
    // reads 3 and stops at the second "^" of level 4, which gives 2 3 ^ 2 ^. In "2+3*4" it has
    // Level 3 and takes the "*" too, giving 2 3 4 * +.
    if (!Expression(level + 1)) RaiseUnexpected();
    ConvertLastRefValueType(fmValue);
    AddParsed({token}, true);
  }
}

// Percent signs apply after any leading signs, so "-5%" gives 5, ptgUminus, ptgPercent. Several in
// a row are accepted, each with its own spaces.
bool TParseString::TImpl::PerTerm() {
  if (!NegTerm()) return false;
  bool first = true;
  while (PeekCharWs() == u'%') {
    // Once is enough: after the first ptgPercent the last token is an operator, which has no
    // class.
    if (first) ConvertLastRefValueType(fmValue);
    first = false;
    SkipWhiteSpace();
    NextChar();
    AddParsed({ptgPercent}, true);
  }
  return true;
}

// Signs bind closer than "^" and "%": "-2^2" gives 2, ptgUminus, 2, ptgPower, that is (-2)^2. They
// are gathered in a loop, so a long run of signs doesn't deepen the recursion.
bool TParseString::TImpl::NegTerm() {
  std::vector<uint8_t> signs;
  for (char16_t c = PeekCharWs(); c == u'-' || c == u'+'; c = PeekCharWs()) {
    SkipWhiteSpace();
    NextChar();
    signs.push_back(c == u'-' ? ptgUminus : ptgUplus);
  }
  if (!RefTerm()) {
    // Once a sign has been consumed, a missing operand must be an error, because returning false
    // promises that nothing was read.
    if (!signs.empty()) RaiseUnexpected();
    return false;
  }
  if (signs.empty()) return true;
  ConvertLastRefValueType(fmValue);
  // The sign nearest the operand applies first; each pops the spaces before it.
  for (auto it = signs.rbegin(); it != signs.rend(); ++it) AddParsed({*it}, true);
  return true;
}

// Unions of intersections of ranges: ":" binds closest, then the space, then ",".
bool TParseString::TImpl::RefTerm() {
  if (!IsectTerm()) return false;
  for (;;) {
    char16_t c = PeekCharWs();
    // Inside a function's own parentheses the comma is left for GetFormula. In "SUM((A1,B1))" the
    // inner parenthesis puts u'0' on top, so the comma there forms a union and SUM gets one
    // argument.
    bool inArgs = !DirectlyInFormula.empty() && DirectlyInFormula.back() == u'1';
    if (!(c == u',' && !inArgs)) return true;
    SkipWhiteSpace();
    NextChar();
    if (!IsectTerm()) RaiseUnexpected();
    ConvertLastRefValueType(fmRef);
    AddParsed({ptgUnion}, true);
  }
}

// A space between two references is their intersection (one space is the
// operator; more are kept as spaces before the second reference).
bool TParseString::TImpl::IsectTerm() {
  if (!RangeTerm()) return false;
  while (StartsIntersection()) {
    // Only the first space is consumed as the operator. In "A1  B2" the second one is counted by
    // the right operand and written as a ptgAttr before its token. No entry was pushed for the
    // operator itself, so ptgIsect is added without popping one.
    const size_t at = FPos;
    NextChar();
    if (!RangeTerm()) RaiseUnexpected();
    // Only references intersect: "=A1 2" has a character too many.
    if (!LastGivesRef()) RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, u' '), static_cast<int64_t>(at + 1), Fw});
    ConvertLastRefValueType(fmRef);
    AddParsed({ptgIsect}, false);
  }
  return true;
}

bool TParseString::TImpl::LastGivesRef() const {
  if (LastRefOp < 0) return false;
  const uint8_t id = FParsedData[static_cast<size_t>(LastRefOp)];
  // Folds the value and array forms onto the reference form, 0x44 to 0x24, so each kind is
  // compared once. Ids below 0x20 have no class and stay as they are.
  const uint8_t base = id >= 0x20 ? static_cast<uint8_t>((id & 0x1F) | 0x20) : id;
  // Functions count whatever they return, since some of them give references. As parentheses don't
  // move LastRefOp, "(A1)" qualifies, while "(A1+B1)" ends in ptgAdd and doesn't.
  const bool ref = base == ptgRef || base == ptgArea || base == ptgRef3d || base == ptgArea3d || base == ptgName ||
                   base == ptgNameX || base == ptgFunc || base == ptgFuncVar || id == ptgRange || id == ptgUnion ||
                   id == ptgIsect;
  return ref;
}

bool TParseString::TImpl::StartsIntersection() const {
  if (PeekChar() != u' ' || !LastGivesRef()) return false;
  const char16_t c = PeekCharWs();
  // The next character must be able to start a reference; the digit is there for whole rows such
  // as "1:3". Otherwise, as in "A1 +B1", the space stays unread and is stored with the operator.
  return IsAlpha(c) || IsDigit(c) || c == u'$' || c == u'\'' || c == u'(';
}

// GetReference already takes "A1:B2" as one area token. This loop handles ranges with a computed
// end, such as "A1:INDEX(...)" or "(A1):B2", with ptgRange.
bool TParseString::TImpl::RangeTerm() {
  if (!Factor()) return false;
  while (PeekCharWs() == u':') {
    SkipWhiteSpace();
    NextChar();
    if (!Factor()) RaiseUnexpected();
    ConvertLastRefValueType(fmRef);
    AddParsed({ptgRange}, true);
  }
  return true;
}

bool TParseString::TImpl::Factor() {
  size_t p = PosWs();
  if (p >= Fw.size()) RaiseMsg(msg::ErrUnexpectedEof, {Fw});
  char16_t c = Fw[p];
  // No operand starts with a character from 256 up. Such characters are still accepted inside
  // quoted text and quoted sheet names.
  if (c >= 256) RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, c), static_cast<int64_t>(p + 1), Fw});
  switch (c) {
    case u'(': {
      SkipWhiteSpace();
      NextChar();
      // Commas inside a grouping parenthesis form unions, even when the parenthesis is itself
      // within a function argument.
      DirectlyInFormula.push_back(u'0');
      if (!Expression()) RaiseUnexpected();
      DirectlyInFormula.pop_back();
      if (PeekCharWs() != u')') RaiseMsg(msg::ErrMissingParen, {Fw});
      SkipWhiteSpace();
      NextChar();
      AddSpaceAttr(StackWs.Pop());  // before ")"
      AddSpaceAttr(StackWs.Pop());  // before "("
      AddParsed({ptgParen}, false);
      return true;
    }
    case u'"': GetString(); return true;
    case u'{':
      // A defined name's tokens carry no constant data.
      if (Force3d) RaiseMsg(ErrArrayFormulas);
      GetArray();
      return true;
    case u'#': GetError(); return true;
    default: break;
  }
  // References are tried before numbers and names, since "1:3" begins like a number and "A1" like
  // a name. GetReference doesn't skip spaces itself, so they are pushed first and taken back if it
  // fails.
  size_t start = FPos;
  SkipWhiteSpace();
  TRef ref;
  if (GetReference(ref)) {
    AddReference(ref, -1);
    return true;
  }
  UndoSkipWhiteSpace(start);
  char16_t next = p + 1 < Fw.size() ? Fw[p + 1] : 0;
  if (IsDigit(c) || (c == u'.' && IsDigit(next))) GetNumber();
  else if (IsAlpha(c)) GetAlpha();
  else if (c == u'\'') GetQuotedSheet();
  else return false;
  return true;
}

// An array constant {1,2;3,4}: ptgArray, its values row by row after the
// tokens (columns - 1 in a byte, rows - 1 in a word, then each value).
void TParseString::TImpl::GetArray() {
  SkipWhiteSpace();
  NextChar();
  const size_t head = FParsedArrayData.size();
  // Reserves the three size bytes, which are known only at the closing brace. They are found again
  // through the index head, because appending values can move the buffer.
  FParsedArrayData.insert(FParsedArrayData.end(), 3, 0);
  int64_t cols = 0, rows = 1, inRow = 0;
  for (;;) {
    while (PeekChar() == u' ') NextChar();
    GetArrayValue();
    ++inRow;
    while (PeekChar() == u' ') NextChar();
    const char16_t c = PeekChar();
    if (c == u',') {
      NextChar();
      continue;
    }
    if (c != u';' && c != u'}') RaiseUnexpected();
    // The first row fixes the width, and each later row must match it. {1,2;3,4} ends with cols 2
    // and rows 2, stored as 1 and 1; {1,2;3} raises at the brace.
    if (rows == 1) cols = inRow;
    else if (inRow != cols) RaiseUnexpected();
    NextChar();
    if (c == u'}') break;
    ++rows;
    inRow = 0;
  }
  if (cols > Max_Columns + 1 || rows > Max_Rows + 1) RaiseMsg(msg::ErrFormulaTooLong, {Fw});
  FParsedArrayData[head] = static_cast<uint8_t>(cols - 1);
  SetWord(FParsedArrayData.data(), head + 1, static_cast<uint16_t>(rows - 1));
  // The token itself carries only zero bytes after its id. It starts in the value class, and a
  // parameter that wants an array can still turn it into the array class.
  AddParsed({static_cast<uint8_t>(ptgArray | 0x40), 0, 0, 0, 0, 0, 0, 0}, true);
}

// One value of an array constant: a number (with its sign), a text, TRUE or
// FALSE, or an error.
void TParseString::TImpl::GetArrayValue() {
  // Each value begins with a type byte: 1 number, 2 text, 4 logical, 16 error. All but text are
  // padded to 9 bytes in total.
  auto& a = FParsedArrayData;
  const char16_t c = PeekChar();
  if (c == u'"') {
    const std::u16string t = ReadQuoted(u'"');
    if (t.size() > 255) RaiseMsg(msg::ErrInvalidStringRecord);
    bool wide = false;
    // A single character above 0xFF makes the whole text use two bytes per character.
    for (char16_t ch : t) wide = wide || ch > 0xFF;
    a.push_back(2);
    a.push_back(static_cast<uint8_t>(t.size()));
    a.push_back(0);
    a.push_back(wide ? 1 : 0);
    for (char16_t ch : t) {
      a.push_back(static_cast<uint8_t>(ch & 0xFF));
      if (wide) a.push_back(static_cast<uint8_t>(ch >> 8));
    }
    return;
  }
  if (c == u'#') {
    static constexpr std::pair<std::u16string_view, uint8_t> errors[] = {
        {u"#NULL!", xlerrcode_Null}, {u"#DIV/0!", xlerrcode_Div0}, {u"#VALUE!", xlerrcode_Value},
        {u"#REF!", xlerrcode_Ref},   {u"#NAME?", xlerrcode_Name},  {u"#NUM!", xlerrcode_Num},
        {u"#N/A", xlerrcode_NA}};
    for (auto [text, code] : errors) {
      // Keeps the comparison below from reading past the end of the text.
      if (Fw.size() - FPos < text.size()) continue;
      bool same = true;
      for (size_t k = 0; k < text.size() && same; ++k) same = Upper(Fw[FPos + k]) == text[k];
      if (!same) continue;
      for (size_t k = 0; k < text.size(); ++k) NextChar();
      a.push_back(16);
      a.push_back(code);
      a.insert(a.end(), 7, 0);
      return;
    }
    RaiseUnexpected();
  }
  if (IsAZ(c)) {
    std::u16string w;
    const size_t start = FPos;
    while (IsAZ(PeekChar())) w += Upper(PeekChar()), NextChar();
    if (w != u"TRUE" && w != u"FALSE") {
      // Goes back to the start of the word, so the error names its first letter rather than
      // whatever follows it.
      FPos = start;
      RaiseUnexpected();
    }
    a.push_back(4);
    a.push_back(w == u"TRUE" ? 1 : 0);
    a.insert(a.end(), 7, 0);
    return;
  }
  // The sign is kept apart from the digits because std::from_chars accepts no leading "+".
  double sign = 1;
  if (c == u'-' || c == u'+') {
    sign = c == u'-' ? -1 : 1;
    NextChar();
  }
  const size_t start = FPos;
  while (IsDigit(PeekChar()) || PeekChar() == u'.') NextChar();
  if ((PeekChar() == u'e' || PeekChar() == u'E') && FPos > start) {
    NextChar();
    if (PeekChar() == u'-' || PeekChar() == u'+') NextChar();
    while (IsDigit(PeekChar())) NextChar();
  }
  std::string digits;
  for (size_t k = start; k < FPos; ++k) digits += static_cast<char>(Fw[k]);
  double v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The scan above is loose and takes "1.2.3" or "1e" whole. from_chars stops early on both, so
  // comparing its end pointer with the end of the digits rejects them.
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !std::isfinite(v))
    RaiseUnexpected();
  a.push_back(1);
  a.insert(a.end(), 8, 0);
  SetDouble(a.data(), a.size() - 8, sign * v);
}

// The text between Quote and the next lone Quote; two in a row stand for one.
std::u16string TParseString::TImpl::ReadQuoted(char16_t Quote) {
  // FPos must be on the opening quote; on return it is just past the closing one.
  NextChar();
  std::u16string s;
  for (;;) {
    if (AtEnd()) RaiseMsg(msg::ErrUnterminatedString, {Fw});
    char16_t c = PeekChar();
    if (c == Quote) {
      // A doubled quote skips its first half here and appends the second below, so "a""b" yields
      // a"b.
      if (Peek2Char() != Quote) {
        NextChar();
        return s;
      }
      NextChar();
    }
    s += c;
    NextChar();
  }
}

void TParseString::TImpl::GetString() {
  SkipWhiteSpace();
  std::u16string s = ReadQuoted(u'"');
  // The token has one byte for the length, which counts characters, not bytes.
  if (s.size() > 255) RaiseMsg(msg::ErrInvalidStringRecord);
  bool wide = IsWide(s);
  std::vector<uint8_t> t{ptgStr, static_cast<uint8_t>(s.size()), static_cast<uint8_t>(wide ? 1 : 0)};
  for (char16_t ch : s) {
    t.push_back(static_cast<uint8_t>(ch));
    if (wide) t.push_back(static_cast<uint8_t>(ch >> 8));
  }
  AddParsed(t.data(), t.size(), true);
}

void TParseString::TImpl::GetError() {
  SkipWhiteSpace();
  std::u16string s;
  // Adds one character at a time and stops at the first match, so whatever follows the error text
  // is left for the caller. Letters are raised to upper case first, so lower case works too.
  while (s.size() < 7) {  // the longest error text
    if (AtEnd()) break;
    s += Upper(PeekChar());
    NextChar();
    for (const TErrorConst& e : ErrorConsts) {
      if (s == e.Text) {
        AddParsed({ptgErr, e.Code}, true);
        return;
      }
    }
  }
  RaiseMsg(msg::ErrUnexpectedId, {s, Fw});
}

void TParseString::TImpl::GetNumber() {
  SkipWhiteSpace();
  size_t start = FPos;
  std::string text;
  while (IsDigit(PeekChar()) || PeekChar() == u'.') {
    text += static_cast<char>(PeekChar());
    NextChar();
  }
  if (PeekChar() == u'e' || PeekChar() == u'E') {
    char16_t s = Peek2Char();
    bool sign = s == u'+' || s == u'-';
    // Looks ahead to make sure a digit follows the "e", after an optional sign. If none does, the
    // "e" is not consumed and the number ends before it.
    char16_t d = sign ? (FPos + 2 < Fw.size() ? Fw[FPos + 2] : 0) : s;
    if (IsDigit(d)) {
      text += 'e';
      NextChar();
      if (sign) {
        text += static_cast<char>(s);
        NextChar();
      }
      while (IsDigit(PeekChar())) {
        text += static_cast<char>(PeekChar());
        NextChar();
      }
    }
  }
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // Catches text with two points as well as values out of range for a double, such as "1e999". The
  // message points at the number's first character.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size())
    RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, Fw[start]), static_cast<int64_t>(start + 1), Fw});
  // Whole numbers from 0 to 65535 take the short ptgInt form: 300 is stored as 0x2C, 0x01, while
  // 1.5 and 70000 need ptgNum with 8 bytes. The range tests come first because converting a double
  // outside the range of uint16_t is undefined.
  if (v >= 0 && v <= 65535 && v == static_cast<double>(static_cast<uint16_t>(v))) {
    uint16_t n = static_cast<uint16_t>(v);
    AddParsed({ptgInt, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}, true);
  } else {
    uint8_t t[9] = {ptgNum};
    SetDouble(t, 1, v);
    AddParsed(t, sizeof t, true);
  }
}

void TParseString::TImpl::GetAlpha() {
  SkipWhiteSpace();
  // name is upper-cased for function and sheet lookup; start lets FindName see the text as typed.
  size_t start = FPos;
  std::u16string name;
  // The colon is included so that "Sheet1:Sheet3!A1" arrives as one piece. The character after the
  // word then decides between function, sheet and name.
  for (char16_t c = PeekChar(); IsAlpha(c) || IsDigit(c) || c == u'.' || c == u':'; c = PeekChar()) {
    name += Upper(c);
    NextChar();
  }
  // The parenthesis must follow directly. In "SUM (A1)" the word is looked up as a defined name
  // instead.
  if (PeekChar() == u'(') {
    GetFormula(name);
    return;
  }
  if (PeekChar() == u'!') {
    Get3DRef(name);
    return;
  }
  if (name == msg::TrueText || name == msg::FalseText) {
    AddParsed({ptgBool, static_cast<uint8_t>(name == msg::TrueText ? 1 : 0)}, true);
    return;
  }
  // A defined name the formula's sheet or the workbook knows.
  int32_t index = name.find(u':') == std::u16string::npos ? FContext.FindName(std::u16string_view(Fw).substr(start, name.size())) : 0;
  if (index > 0 && index <= 0xFFFF) {
    AddParsed({ptgName, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 0, 0}, true);
    return;
  }
  RaiseMsg(msg::ErrUnexpectedId, {name, Fw});
}

void TParseString::TImpl::GetQuotedSheet() {
  SkipWhiteSpace();
  std::u16string s = ReadQuoted(u'\'');
  if (PeekChar() != u'!') {
    if (AtEnd()) RaiseMsg(msg::ErrUnexpectedEof, {Fw});
    RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, PeekChar()), static_cast<int64_t>(FPos + 1), Fw});
  }
  Get3DRef(s);
}

void TParseString::TImpl::Get3DRef(std::u16string_view SheetText) {
  // The caller has already pushed the spaces before the sheet name; the token emitted below pops
  // them.
  NextChar();  // "!"
  size_t colon = SheetText.find(u':');
  // "Sheet1:Sheet3" gives the two ends of a sheet range. Without a colon, first and last are the
  // same sheet.
  std::u16string_view first = SheetText.substr(0, colon);
  std::u16string_view last = colon == std::u16string_view::npos ? first : SheetText.substr(colon + 1);
  int32_t s1 = FContext.FindSheet(first);
  if (s1 < 0) RaiseMsg(msg::ErrInvalidSheet, {std::u16string(first)});
  int32_t s2 = FContext.FindSheet(last);
  if (s2 < 0) RaiseMsg(msg::ErrInvalidSheet, {std::u16string(last)});
  int32_t extern3d = FContext.AddExternSheet(s1, s2);
  size_t start = FPos;
  TRef ref;
  if (GetReference(ref)) {
    AddReference(ref, extern3d);
    return;
  }
  FPos = start;
  TRefPart part;
  ReadPart(part);
  // A lone row or column is not a reference. Sheet1!A is reported as "0, 1", its row and column,
  // instead of being looked up as a name.
  if ((part.IsWholeRow() || part.IsWholeCol()) && !IsAlpha(PeekChar()) && !IsDigit(PeekChar())) {
    std::u16string t;
    for (char c : std::to_string(part.Row) + ", " + std::to_string(part.Col)) t += static_cast<char16_t>(c);
    RaiseMsg(msg::ErrUnexpectedId, {t, Fw});
  }
  FPos = start;
  std::u16string name;
  for (char16_t c = PeekChar(); IsAlpha(c) || IsDigit(c) || c == u'.' || c == u'_'; c = PeekChar()) {
    name += Upper(c);
    NextChar();
  }
  if (name.empty()) RaiseUnexpected();
  // A name local to that sheet, as the decoder writes one used on another sheet.
  if (s1 == s2) {
    // Only a single sheet can own a local name, so a sheet range goes straight to the error below.
    const int32_t index = FContext.FindSheetName(s1, name);
    if (index > 0 && index <= 0xFFFF) {
      AddParsed({ptgName, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 0, 0}, true);
      return;
    }
  }
  RaiseMsg(std::u16string(ErrExternNames) + name);
}

// "$", column letters, "$", row digits; false when nothing of a reference was read.
bool TParseString::TImpl::ReadPart(TRefPart& Part) {
  // May move FPos even when it returns false, for instance past a lone "$", so callers restore the
  // position themselves.
  Part = {};
  bool dollar = false;
  if (PeekChar() == u'$') {
    dollar = true;
    NextChar();
  }
  // Letters count in base 26 with A as 1, so AB is 1 * 26 + 2 = 28. The loop stops once the value
  // passes the last column, which keeps long words from overflowing; such a value then fails
  // IsCell.
  while (IsAZ(PeekChar()) && Part.Col <= Max_Columns + 1) {
    Part.Col = Part.Col * 26 + (Upper(PeekChar()) - u'A' + 1);
    NextChar();
  }
  // A leading "$" belongs to the column if letters follow and to the row otherwise, as in "$5".
  if (Part.Col > 0) Part.AbsCol = dollar;
  else Part.AbsRow = dollar;
  if (Part.Col > 0 && PeekChar() == u'$') {
    Part.AbsRow = true;
    NextChar();
  }
  bool digits = false;
  while (IsDigit(PeekChar()) && Part.Row <= Max_Rows + 1) {
    Part.Row = Part.Row * 10 + (PeekChar() - u'0');
    digits = true;
    NextChar();
  }
  if (!digits) Part.Row = 0;
  return Part.Col > 0 || digits;
}

// A cell, an area or a range of whole rows or columns at FPos; text that goes
// on as a name ("A1B", "IV1(") is not one.
bool TParseString::TImpl::GetReference(TRef& Ref) {
  size_t start = FPos;
  Ref = {};
  if (!ReadPart(Ref.First) || !(Ref.First.IsCell() || Ref.First.IsWholeRow() || Ref.First.IsWholeCol())) {
    FPos = start;
    return false;
  }
  if (PeekChar() == u':') {
    size_t colon = FPos;
    NextChar();
    TRefPart second;
    bool ok = ReadPart(second);
    // Both ends must have the same shape. If they don't, FPos returns to the colon and the first
    // cell stands alone, leaving RangeTerm to read what follows.
    if (ok && Ref.First.IsCell() && second.IsCell()) Ref.Area = true;
    else if (ok && Ref.First.IsWholeRow() && second.IsWholeRow()) {
      // Absolute, so that a copied or moved formula keeps spanning every column.
      Ref.First.Col = 1;
      second.Col = Max_Columns + 1;
      Ref.First.AbsCol = second.AbsCol = true;
      Ref.Area = true;
    } else if (ok && Ref.First.IsWholeCol() && second.IsWholeCol()) {
      Ref.First.Row = 1;
      second.Row = Max_Rows + 1;
      Ref.First.AbsRow = second.AbsRow = true;
      Ref.Area = true;
    }
    if (Ref.Area) Ref.Last = second;
    else FPos = colon;
  }
  char16_t c = PeekChar();
  // Tested after an area too, so in "A1:B2!C3" the first part is given up here and read again by
  // GetAlpha as a pair of sheets.
  bool nameGoesOn = IsAlpha(c) || IsDigit(c) || c == u'.' || c == u'(' || c == u'!';
  // A row or column without a second end is refused, which is how a plain "5" gets through to
  // GetNumber.
  if ((!Ref.Area && !Ref.First.IsCell()) || nameGoesOn) {
    FPos = start;
    return false;
  }
  return true;
}

void TParseString::TImpl::AddReference(const TRef& Ref, int32_t ExternSheet) {
  // ExternSheet is -1 for a reference typed without a sheet. Only those are moved to the default
  // sheet and made absolute; one typed with a sheet keeps its relative flags.
  bool force = Force3d && ExternSheet < 0;
  if (force) {
    int32_t sheet = FContext.FindSheet(Default3DExternSheet);
    if (sheet < 0) RaiseMsg(msg::ErrInvalidSheet, {Default3DExternSheet});
    ExternSheet = FContext.AddExternSheet(sheet, sheet);
  }
  std::vector<uint8_t> t;
  auto word = [&t](uint32_t w) {
    t.push_back(static_cast<uint8_t>(w));
    t.push_back(static_cast<uint8_t>(w >> 8));
  };
  bool is3d = ExternSheet >= 0;
  t.push_back(Ref.Area ? (is3d ? ptgArea3d : ptgArea) : (is3d ? ptgRef3d : ptgRef));
  if (is3d) word(static_cast<uint32_t>(ExternSheet));
  // Rows come before columns, low byte first. B3:D7 is written as rows 2 and 6, then column words
  // 0xC001 and 0xC003.
  word(static_cast<uint32_t>(Ref.First.Row - 1));
  if (Ref.Area) {
    word(static_cast<uint32_t>(Ref.Last.Row - 1));
    word(Ref.First.ColWord(force));
    word(Ref.Last.ColWord(force));
  } else {
    word(Ref.First.ColWord(force));
  }
  AddParsed(t.data(), t.size(), true);
}

void TParseString::TImpl::GetFormula(const std::u16string& Name) {
  int32_t index = FindFormula(Name);
  if (index < 0) RaiseMsg(msg::ErrFunctionNotFound, {Name, Fw});
  const TCellFunctionData& f = FuncNameArray()[static_cast<size_t>(index)];
  DirectlyInFormula.push_back(u'1');
  NextChar();  // "("
  int32_t count = 0;
  for (;;) {
    if (Expression()) {
      // Converts the argument just read while LastRefOp still points at it; count is its 0-based
      // position.
      ConvertLastRefValueType(FuncParamType(index, count));
      ++count;
      SkipWhiteSpace();
      DiscardNormalWhiteSpace();
    } else {
      TWhiteSpace ws = ReadSpaces();
      // Tells no arguments from an omitted one. "NOW()" adds nothing, while "IF(,1)" and "IF(A1,)"
      // each get a ptgMissArg, which counts as an argument.
      if (count == 0 && PeekChar() != u',') {
        AddSpaceAttr(ws);
      } else {
        ws.Kind = PeekChar() == u')' ? attr_bitFPostSpace : attr_kindSpace;
        AddSpaceAttr(ws);
        AddParsed({ptgMissArg}, false);
        ++count;
      }
    }
    char16_t c = PeekChar();
    if (c == u',') {
      NextChar();
      if (AtEnd()) RaiseMsg(msg::ErrUnexpectedEof, {Fw});
      continue;
    }
    if (c == u')') break;
    if (AtEnd()) RaiseMsg(msg::ErrUnexpectedEof, {Fw});
    RaiseMsg(msg::ErrUnexpectedChar, {std::u16string(1, c), static_cast<int64_t>(FPos + 1), Fw});
  }
  NextChar();  // ")"
  DirectlyInFormula.pop_back();
  // Checked only after the whole list has been read, so the message can give the number found.
  if (count < f.MinArgCount || count > f.MaxArgCount)
    RaiseMsg(msg::ErrInvalidNumberOfParams, {Name, int64_t{f.MinArgCount}, int64_t{count}});
  uint8_t cls = static_cast<uint8_t>(GetRealPtg(0, f.ReturnType) + 0x20);
  uint8_t lo = static_cast<uint8_t>(index), hi = static_cast<uint8_t>(index >> 8);
  // A function with a fixed number of arguments needs no count in its token, as the reader knows
  // it from the function; the others store it in a byte after the id. Popping here places the
  // spaces that stood before the name.
  if (f.MinArgCount == f.MaxArgCount) AddParsed({static_cast<uint8_t>(ptgFunc - 0x20 + cls), lo, hi}, true);
  else AddParsed({static_cast<uint8_t>(ptgFuncVar - 0x20 + cls), static_cast<uint8_t>(count), lo, hi}, true);
}

TParseString::TParseString(std::u16string_view aw, TFormulaContext& Context, TFmReturnType ReturnType)
    : FImpl(std::make_unique<TImpl>(aw, Context, false, std::u16string_view(), ReturnType)) {}

TParseString::TParseString(std::u16string_view aw, TFormulaContext& Context, bool aForce3D,
                           std::u16string_view aDefault3DExternSheet, TFmReturnType ReturnType)
    : FImpl(std::make_unique<TImpl>(aw, Context, aForce3D, aDefault3DExternSheet, ReturnType)) {}

// Defined here because unique_ptr needs the complete TImpl to delete it, and the header only
// declares that class.
TParseString::~TParseString() = default;

void TParseString::Parse() { FImpl->Parse(); }

int32_t TParseString::TotalSize() const {
  // Gives the bytes CopyToPtr writes, so the target needs this much room from aPos on.
  // CopyToPtrNoLen needs two bytes less.
  return static_cast<int32_t>(2 + FImpl->FParsedData.size() + FImpl->FParsedArrayData.size());
}

void TParseString::CopyToPtr(uint8_t* Ptr, size_t aPos) const {
  // The length counts the tokens; the constant data follows them.
  SetWord(Ptr, aPos, static_cast<uint16_t>(FImpl->FParsedData.size()));
  CopyToPtrNoLen(Ptr, aPos + 2);
}

void TParseString::CopyToPtrNoLen(uint8_t* Ptr, size_t destIndex) const {
  const auto& d = FImpl->FParsedData;
  const auto& a = FImpl->FParsedArrayData;
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!d.empty()) std::memcpy(Ptr + destIndex, d.data(), d.size());
  if (!a.empty()) std::memcpy(Ptr + destIndex + d.size(), a.data(), a.size());
}

}  // namespace rowvault
