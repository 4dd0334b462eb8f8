/*
 * Rewrites one formula's tokens in a single forward pass and then settles what depends on the new
 * sizes. The pass notes where each token starts in the old and new bytes and queues jumps and
 * sub-expression lengths, which are recounted from those positions afterwards. Constant arrays are
 * converted last, one for each array token met. All results gather in local buffers and are
 * appended to the outputs only on success, so a caller can fall back to something else with its
 * outputs untouched.
 */
#include "legacy/ULegacyFormula.h"

#include <map>
#include <string>
#include <string_view>

#include "legacy/ULegacyBiff8Writer.h"
#include "util/UQurCodePage.h"

namespace rowvault {

namespace {

uint16_t W(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A BIFF5 row word: 14 bits of row, then the column's and the row's relative flags.
void PutRef(std::vector<uint8_t>& B, uint16_t RowWord, uint8_t Col, bool Offsets) {
  // With Offsets, the row word 0xBFFF is a relative row of 0x3FFF, which is extended to 0xFFFF,
  // that is -1. A row without the 0x8000 flag is absolute and keeps its value.
  uint16_t Row = RowWord & 0x3FFF;
  // An offset (shared formulas, names) is a signed 14-bit number.
  if (Offsets && (RowWord & 0x8000) && (Row & 0x2000)) Row |= 0xC000;
  Put16(B, Row);
  // The two relative flags move to the column word, since the row now takes all 16 bits of its
  // own.
  Put16(B, static_cast<uint16_t>(Col | (RowWord & 0xC000)));
}

struct TJump {
  size_t OutPos;   // where the 16-bit count goes in the output
  size_t OutBase;  // the output position the count is counted from
  size_t Target;   // the old token position it leads to
  int Adjust;      // subtracted from the difference (a skip counts one less)
};

}  // namespace

bool ConvertLegacyFormula(const uint8_t* Tokens, size_t Cce, const uint8_t* Extra, size_t ExtraLen,
                          const TLegacyFormulaContext& Ctx, std::vector<uint8_t>& OutTokens,
                          std::vector<uint8_t>& OutExtra) {
  std::vector<uint8_t> T, X;
  std::map<size_t, size_t> NewPos;  // old token start -> new token start
  std::vector<TJump> Jumps;
  size_t ArrayCount = 0;
  const bool B5 = Ctx.Biff >= 5;
  size_t i = 0;
  // Tests for n more bytes after the token byte, which i has already passed.
  auto Need = [&](size_t n) { return i + n <= Cce; };
  while (i < Cce) {
    NewPos[i] = T.size();
    const uint8_t Ptg = Tokens[i++];
    // From 0x20 up, bits 5 and 6 hold the operand class: 0x24, 0x44 and 0x64 all become 0x24 here.
    // The unfolded byte is what gets written, so the class survives.
    const uint8_t Base = Ptg < 0x20 ? Ptg : static_cast<uint8_t>((Ptg & 0x1F) | 0x20);
    T.push_back(Ptg);
    switch (Base) {
      case 0x01:  // exp
      case 0x02:  // table
        if (!Need(4)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + 4);
        i += 4;
        break;
      case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
      case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
      case 0x15: case 0x16:
        break;
      case 0x17: {  // string
        // The order matters: the length byte may be read only once the first test has shown that
        // it is there.
        if (!Need(1) || !Need(1 + size_t{Tokens[i]})) return false;
        const size_t n = Tokens[i];
        std::u16string s = CodePageToUtf16(
            std::string_view(reinterpret_cast<const char*>(Tokens + i + 1), n), Ctx.CodePage);
        // The count is written in one byte, so a longer text cannot be stored.
        if (s.size() > 255) return false;
        PutUnicodeString(T, s, false);
        i += 1 + n;
        break;
      }
      case 0x19: {  // attribute
        if (!Need(3)) return false;
        const uint8_t Grbit = Tokens[i];
        const uint16_t w = W(Tokens + i + 1);
        T.insert(T.end(), Tokens + i, Tokens + i + 3);
        i += 3;
        const size_t End = i;
        if (Grbit & 0x04) {  // choose: w + 1 offsets from the start of the table
          const size_t n = size_t{w} + 1;
          if (!Need(2 * n)) return false;
          // The offsets are counted from the start of the table in the old and the new bytes
          // alike. With w = 2 there are three of them, written as zeros until the recount.
          const size_t OutBase = T.size();
          for (size_t k = 0; k < n; ++k) {
            Jumps.push_back({T.size(), OutBase, End + W(Tokens + i + 2 * k), 0});
            Put16(T, 0);
          }
          i += 2 * n;
        } else if (Grbit & 0x02) {  // if: to the false branch
          // T.size() - 2 is the word just copied, which the recount overwrites.
          Jumps.push_back({T.size() - 2, T.size(), End + w, 0});
        } else if (Grbit & 0x08) {  // skip: one byte less than the distance
          // An old count of 3 leads to End + 4. If the tokens in between take 9 bytes when
          // rewritten, 8 is stored.
          Jumps.push_back({T.size() - 2, T.size(), End + w + 1, 1});
        }
        break;
      }
      case 0x1C:  // error
      case 0x1D:  // bool
        if (!Need(1)) return false;
        T.push_back(Tokens[i++]);
        break;
      case 0x1E:  // int
        if (!Need(2)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + 2);
        i += 2;
        break;
      case 0x1F:  // number
        if (!Need(8)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + 8);
        i += 8;
        break;
      case 0x20:  // array: its values follow the tokens
        if (!Need(7)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + 7);
        i += 7;
        ++ArrayCount;
        break;
      case 0x21:  // function
        if (!Need(2)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + 2);
        i += 2;
        break;
      case 0x22:  // function with a count of arguments
        if (!Need(3)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + 3);
        i += 3;
        break;
      case 0x23: {  // name
        // Of these bytes only the index word is used; the new token holds the mapped index and a
        // zero word.
        const size_t n = B5 ? 14 : 10;
        if (!Need(n) || !Ctx.NameIndex) return false;
        const uint16_t Index = Ctx.NameIndex(W(Tokens + i));
        if (Index == 0) return false;
        Put16(T, Index);
        Put16(T, 0);
        i += n;
        break;
      }
      case 0x24:  // reference
      case 0x2A:  // deleted reference
      case 0x2C:  // relative reference
        if (!Need(3)) return false;
        // Taking 8 off turns the relative token into the plain one of the same class, such as 0x4C
        // into 0x44.
        if (Base == 0x2C && Ctx.InName && !B5) T.back() = static_cast<uint8_t>(Ptg - 0x08);
        PutRef(T, W(Tokens + i), Tokens[i + 2], Base == 0x2C);
        i += 3;
        break;
      case 0x25:  // area
      case 0x2B:
      case 0x2D: {
        if (!Need(6)) return false;
        const uint16_t r1 = W(Tokens + i), r2 = W(Tokens + i + 2);
        const bool Off = Base == 0x2D && !(Ctx.InName && !B5);
        if (Base == 0x2D && !Off) T.back() = static_cast<uint8_t>(Ptg - 0x08);
        std::vector<uint8_t> a, b;
        PutRef(a, r1, Tokens[i + 4], Off);
        PutRef(b, r2, Tokens[i + 5], Off);
        // PutRef writes a row and then its column, while an area wants both rows before both
        // columns, so the two pairs are interleaved.
        T.insert(T.end(), {a[0], a[1], b[0], b[1], a[2], a[3], b[2], b[3]});
        i += 6;
        break;
      }
      case 0x26:  // sub-expressions: their length is recounted below
      case 0x27:
      case 0x28:
      case 0x29:
      case 0x2E:
      case 0x2F: {
        if (!B5) return false;
        const size_t n = Base <= 0x28 && Base != 0x29 ? 6 : 2;
        if (!Need(n)) return false;
        T.insert(T.end(), Tokens + i, Tokens + i + n);
        const size_t CcePos = T.size() - 2;
        // The length is the last word of the token's data. It is treated as a jump to the first
        // token after the sub-expression.
        Jumps.push_back({CcePos, T.size(), i + n + W(Tokens + i + n - 2), 0});
        i += n;
        break;
      }
      case 0x3A:  // 3-D reference
      case 0x3B:  // 3-D area
      case 0x3C:
      case 0x3D: {
        if (!B5 || !Ctx.SheetRef) return false;
        const bool Area = Base == 0x3B || Base == 0x3D;
        // Both forms have 14 bytes before the cell part, which takes 6 bytes for an area and 3 for
        // a single reference.
        const size_t n = Area ? 20 : 17;
        if (!Need(n)) return false;
        const int16_t Ixals = static_cast<int16_t>(W(Tokens + i));
        if (Ixals >= 0) return false;  // another workbook
        const uint16_t First = W(Tokens + i + 10), Last = W(Tokens + i + 12);
        Put16(T, Ctx.SheetRef(First, Last));
        const uint8_t* r = Tokens + i + 14;
        if (Area) {
          std::vector<uint8_t> a, b;
          PutRef(a, W(r), r[4], false);
          PutRef(b, W(r + 2), r[5], false);
          T.insert(T.end(), {a[0], a[1], b[0], b[1], a[2], a[3], b[2], b[3]});
        } else {
          PutRef(T, W(r), r[2], false);
        }
        i += n;
        break;
      }
      default:
        return false;
    }
  }
  // The end of the formula is a valid target too, for instance of a sub-expression that closes it.
  NewPos[Cce] = T.size();
  for (const TJump& j : Jumps) {
    // A target inside a token has no entry in the map, and the formula is refused.
    auto it = NewPos.find(j.Target);
    if (it == NewPos.end()) return false;
    const int64_t d = static_cast<int64_t>(it->second) - static_cast<int64_t>(j.OutBase) - j.Adjust;
    if (d < 0 || d > 0xFFFF) return false;
    T[j.OutPos] = static_cast<uint8_t>(d);
    T[j.OutPos + 1] = static_cast<uint8_t>(d >> 8);
  }

  // Constant arrays: BIFF5 counts columns (0 meaning 256) and rows, BIFF8
  // counts both less one; strings get a 2-byte count and a flags byte.
  size_t e = 0;
  // The bytes 3, 2, 0 mean 3 columns and 2 rows. They are written as 2, 1, 0, and six values
  // follow.
  for (size_t k = 0; k < ArrayCount; ++k) {
    if (e + 3 > ExtraLen) return false;
    const size_t Cols = Extra[e] == 0 ? 256 : Extra[e];
    const size_t Rows = W(Extra + e + 1);
    if (Rows == 0 || Cols > 256) return false;
    Put8(X, static_cast<uint8_t>(Cols - 1));
    Put16(X, static_cast<uint16_t>(Rows - 1));
    e += 3;
    for (size_t v = 0; v < Cols * Rows; ++v) {
      if (e >= ExtraLen) return false;
      const uint8_t Type = Extra[e++];
      X.push_back(Type);
      // A string brings its own length; a value of another type takes 8 bytes, copied as they are.
      if (Type == 0x02) {
        if (e >= ExtraLen || e + 1 + Extra[e] > ExtraLen) return false;
        const size_t n = Extra[e];
        PutUnicodeString(X, CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(Extra + e + 1), n), Ctx.CodePage), true);
        e += 1 + n;
      } else {
        if (e + 8 > ExtraLen) return false;
        X.insert(X.end(), Extra + e, Extra + e + 8);
        e += 8;
      }
    }
  }
  // Callers store the token length in 16 bits.
  if (T.size() > 0xFFFF) return false;
  OutTokens.insert(OutTokens.end(), T.begin(), T.end());
  OutExtra.insert(OutExtra.end(), X.begin(), X.end());
  return true;
}

}  // namespace rowvault
