// The stacks of the formula text encoder (pending spaces) and decoder (texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rowvault {

// Kinds of an attribute space token (0: spaces before a token).
inline constexpr uint8_t attr_kindSpace = 0;
inline constexpr uint8_t attr_bitFEnter = 1;
inline constexpr uint8_t attr_bitFPreSpace = 2;
inline constexpr uint8_t attr_bitFPreEnter = 3;
inline constexpr uint8_t attr_bitFPostSpace = 4;
inline constexpr uint8_t attr_bitFPostEnter = 5;
inline constexpr uint8_t attr_bitFPreFmlaSpace = 6;

struct TWhiteSpace {
  uint8_t Count = 0;
  uint8_t Kind = 0;
};

class TWhiteSpaceStack {
public:
  void Push(TWhiteSpace Ws) { FList.push_back(Ws); }
  // Both raise "WhiteSpace Stack is empty" on an empty stack.
  TWhiteSpace Pop();
  TWhiteSpace Peek() const;
  size_t Count() const { return FList.size(); }
  bool AtLeast(size_t n) const { return FList.size() >= n; }
  void Clear() { FList.clear(); }

private:
  std::vector<TWhiteSpace> FList;
};

// A stack of texts that are joined without copying: each entry is a chain of
// pieces in one character buffer, and joining links chains, so building a text
// of n characters from any nesting costs O(n) in all. Only Pop copies, once.
// Every operation that needs more entries than there are raises
// "String Stack is empty".
class TStringStack {
public:
  void Push(std::u16string_view s);
  // top := top + s; top := s + top.
  void Append(std::u16string_view s);
  void Prepend(std::u16string_view s);
  // The top n entries become one, in order, with Sep between each two (n >= 1).
  void Join(size_t n, std::u16string_view Sep);
  std::u16string Pop();
  size_t Count() const { return FEntries.size(); }
  bool AtLeast(size_t n) const { return FEntries.size() >= n; }

private:
  struct TPiece {
    uint32_t Pos;
    uint32_t Len;
    int32_t Next;
  };
  struct TEntry {
    int32_t Head;
    int32_t Tail;
  };
  int32_t NewPiece(std::u16string_view s);
  void Need(size_t n) const;

  std::u16string FChars;
  std::vector<TPiece> FPieces;
  std::vector<TEntry> FEntries;
};

// The decoder's stack: also the spaces read from attribute tokens that wait
// for the next text. Every text pushed or joined clears them.
class TFormulaStack : public TStringStack {
public:
  std::u16string FmSpaces;
  std::u16string FmPreSpaces;
  std::u16string FmPostSpaces;

  void Push(std::u16string_view s) {
    TStringStack::Push(s);
    ClearSpaces();
  }
  void ClearSpaces() {
    FmSpaces.clear();
    FmPreSpaces.clear();
    FmPostSpaces.clear();
  }
};

}  // namespace rowvault
