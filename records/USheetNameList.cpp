#include "records/USheetNameList.h"

#include "util/UQurMessages.h"

namespace rowvault {

namespace {

constexpr size_t MaxSheetNameLength = 31;
// Trailing numbers longer than this are never reached by counting.
constexpr size_t MaxNumberDigits = 9;

std::u16string Decimal(int32_t N) {
  std::u16string s;
  for (char c : std::to_string(N)) s += static_cast<char16_t>(c);
  return s;
}

}  // namespace

std::u16string TSheetNameList::GetFullName(std::u16string_view S, int32_t N) {
  std::u16string s(S);
  if (N != 0) s += Decimal(N);
  return s;
}

std::u16string TSheetNameList::MakeValidSheetName(std::u16string_view aName) {
  std::u16string s(aName.substr(0, MaxSheetNameLength));
  for (char16_t& c : s) {
    switch (c) {
      case u'/':
      case u'\\':
      case u'?':
      case u'[':
      case u']':
      case u'*': c = u'_'; break;
      case u':': c = u'.'; break;
      default: break;
    }
  }
  return s;
}

bool TSheetNameList::FindFullString(std::u16string_view S) const { return FFull.count(WideUpperCase98(S)) != 0; }

bool TSheetNameList::FindRootString(std::u16string_view S) const { return FRoots.count(WideUpperCase98(S)) != 0; }

void TSheetNameList::Insert(std::u16string UpperRoot, int32_t N, std::u16string UpperFull) {
  TRoot& root = FRoots[UpperRoot];
  const bool newSmallest = root.Numbers.empty() || N < *root.Numbers.begin();
  root.Numbers.insert(N);
  if (newSmallest) root.Next = N + 1;
  FFull.emplace(std::move(UpperFull), TEntry{std::move(UpperRoot), N});
}

void TSheetNameList::Remove(const std::u16string& UpperFull) {
  auto it = FFull.find(UpperFull);
  if (it == FFull.end()) RaiseMsg(msg::ErrLogical);
  auto r = FRoots.find(it->second.Root);
  if (r != FRoots.end()) {
    r->second.Numbers.erase(it->second.N);
    if (r->second.Numbers.empty()) {
      FRoots.erase(r);
    } else if (r->second.Next <= *r->second.Numbers.begin()) {
      r->second.Next = *r->second.Numbers.begin() + 1;
    }
  }
  FFull.erase(it);

  // The name is free again: every root that would count past it must stop there.
  size_t digits = 0;
  while (digits < UpperFull.size() && UpperFull[UpperFull.size() - 1 - digits] >= u'0' &&
         UpperFull[UpperFull.size() - 1 - digits] <= u'9') {
    ++digits;
  }
  for (size_t len = 1; len <= digits && len <= MaxNumberDigits; ++len) {
    const size_t at = UpperFull.size() - len;
    if (UpperFull[at] == u'0') continue;  // numbers are written without leading zeros
    int32_t v = 0;
    for (size_t i = at; i < UpperFull.size(); ++i) v = v * 10 + (UpperFull[i] - u'0');
    auto p = FRoots.find(UpperFull.substr(0, at));
    if (p == FRoots.end()) continue;
    TRoot& root = p->second;
    if (v > *root.Numbers.begin() && v < root.Next) root.Next = v;
  }
}

void TSheetNameList::Add(std::u16string_view aName) {
  std::u16string upper = WideUpperCase98(aName);
  if (FFull.count(upper) != 0) RaiseMsg(msg::ErrDuplicatedSheetName, {std::u16string(aName)});
  std::u16string root = upper;
  Insert(std::move(root), 0, std::move(upper));
}

std::u16string TSheetNameList::AddUniqueName(std::u16string_view aName) {
  std::u16string upper = WideUpperCase98(aName);
  auto r = FRoots.find(upper);
  const bool taken = FFull.count(upper) != 0;
  if (r == FRoots.end() && !taken) {
    std::u16string root = upper;
    Insert(std::move(root), 0, std::move(upper));
    return std::u16string(aName);
  }
  // The name itself may be taken as the full name of another root ("Sheet1"
  // built on "Sheet"); counting then starts at 1.
  int32_t n = r == FRoots.end() ? 1 : r->second.Next;
  std::u16string full;
  for (;; ++n) {
    full = upper + Decimal(n);
    if (FFull.count(full) == 0) break;
  }
  Insert(upper, n, full);
  FRoots[upper].Next = n + 1;
  return GetFullName(aName, n);
}

void TSheetNameList::DeleteSheet(std::u16string_view SheetName) { Remove(WideUpperCase98(SheetName)); }

void TSheetNameList::Rename(std::u16string_view OldName, std::u16string_view NewName) {
  if (OldName == NewName) return;
  const std::u16string oldUpper = WideUpperCase98(OldName);
  if (FFull.count(oldUpper) == 0) RaiseMsg(msg::ErrLogical);
  const std::u16string newUpper = WideUpperCase98(NewName);
  if (newUpper != oldUpper && FFull.count(newUpper) != 0) {
    RaiseMsg(msg::ErrDuplicatedSheetName, {std::u16string(NewName)});
  }
  Remove(oldUpper);
  Add(NewName);
}

void TSheetNameList::Clear() {
  FFull.clear();
  FRoots.clear();
}

}  // namespace rowvault
