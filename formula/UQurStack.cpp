/*
 * Implements a stack of pending space runs and a stack of texts held as linked pieces. The
 * characters of pushed texts go to the end of one shared buffer and pieces refer to them by
 * position, so combining entries only adds pieces and rewrites links. An entry is known by the
 * first and last piece of its chain, and Pop follows the links from the first to build the string.
 */
#include "formula/UQurStack.h"

#include "util/UQurMessages.h"

namespace rowvault {

namespace {
constexpr char16_t ErrWsStackEmpty[] = u"WhiteSpace Stack is empty";
constexpr char16_t ErrStringStackEmpty[] = u"String Stack is empty";
}  // namespace

TWhiteSpace TWhiteSpaceStack::Pop() {
  // Peek raises on an empty stack, so pop_back is not reached without an element.
  TWhiteSpace Ws = Peek();
  FList.pop_back();
  return Ws;
}

TWhiteSpace TWhiteSpaceStack::Peek() const {
  if (FList.empty()) RaiseMsg(ErrWsStackEmpty);
  return FList.back();
}

int32_t TStringStack::NewPiece(std::u16string_view s) {
  // Pos is the buffer's size before the append, so this must come first. Next is -1 until another
  // piece is linked behind.
  FPieces.push_back({static_cast<uint32_t>(FChars.size()), static_cast<uint32_t>(s.size()), -1});
  FChars.append(s);
  return static_cast<int32_t>(FPieces.size() - 1);
}

void TStringStack::Need(size_t n) const {
  if (FEntries.size() < n) RaiseMsg(ErrStringStackEmpty);
}

void TStringStack::Push(std::u16string_view s) {
  int32_t p = NewPiece(s);
  FEntries.push_back({p, p});
}

void TStringStack::Append(std::u16string_view s) {
  Need(1);
  if (s.empty()) return;
  int32_t p = NewPiece(s);
  TEntry& e = FEntries.back();
  FPieces[static_cast<size_t>(e.Tail)].Next = p;
  e.Tail = p;
}

void TStringStack::Prepend(std::u16string_view s) {
  Need(1);
  if (s.empty()) return;
  int32_t p = NewPiece(s);
  TEntry& e = FEntries.back();
  FPieces[static_cast<size_t>(p)].Next = e.Head;
  e.Head = p;
}

void TStringStack::Join(size_t n, std::u16string_view Sep) {
  if (n == 0) RaiseMsg(msg::ErrLogical);
  Need(n);
  size_t first = FEntries.size() - n;
  // The lowest of the n entries comes first in the text. With n == 1 the loop does not run and the
  // entry is put back unchanged.
  TEntry joined = FEntries[first];
  for (size_t i = first + 1; i < FEntries.size(); ++i) {
    if (!Sep.empty()) {
      int32_t p = NewPiece(Sep);
      FPieces[static_cast<size_t>(joined.Tail)].Next = p;
      joined.Tail = p;
    }
    FPieces[static_cast<size_t>(joined.Tail)].Next = FEntries[i].Head;
    joined.Tail = FEntries[i].Tail;
  }
  FEntries.resize(first);
  FEntries.push_back(joined);
}

std::u16string TStringStack::Pop() {
  Need(1);
  TEntry e = FEntries.back();
  FEntries.pop_back();
  // The first walk only adds up lengths, so that the output is allocated once.
  size_t len = 0;
  for (int32_t p = e.Head; p >= 0; p = FPieces[static_cast<size_t>(p)].Next) len += FPieces[static_cast<size_t>(p)].Len;
  std::u16string out;
  out.reserve(len);
  for (int32_t p = e.Head; p >= 0; p = FPieces[static_cast<size_t>(p)].Next) {
    const TPiece& pc = FPieces[static_cast<size_t>(p)];
    out.append(FChars, pc.Pos, pc.Len);
  }
  return out;
}

}  // namespace rowvault
