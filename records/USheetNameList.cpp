/*
 * Keeps two maps in step: FFull finds a name by its full text, and FRoots holds, for each root,
 * the numbers in use under it. The public methods look for clashes first and then go through
 * Insert and Remove, which update both maps. AddUniqueName probes numbers upward from the root's
 * Next, so Remove has to pull Next back whenever a freed name opens a gap below it.
 */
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

bool TSheetNameList::FindFullString(std::u16string_view S) const { return FFull.count(std::u16string(S)) != 0; }

bool TSheetNameList::FindRootString(std::u16string_view S) const { return FRoots.count(std::u16string(S)) != 0; }

void TSheetNameList::Insert(std::u16string KeyRoot, int32_t N, std::u16string KeyFull) {
  TRoot& root = FRoots[KeyRoot];
  // A new smallest number leaves nothing between itself and Next, so Next restarts right after it.
  // A larger number does not move Next, since lower ones may still be free.
  const bool newSmallest = root.Numbers.empty() || N < *root.Numbers.begin();
  root.Numbers.insert(N);
  if (newSmallest) root.Next = N + 1;
  FFull.emplace(std::move(KeyFull), TEntry{std::move(KeyRoot), N});
}

void TSheetNameList::Remove(const std::u16string& KeyFull) {
  auto it = FFull.find(KeyFull);
  if (it == FFull.end()) RaiseMsg(msg::ErrLogical);
  auto r = FRoots.find(it->second.Root);
  if (r != FRoots.end()) {
    r->second.Numbers.erase(it->second.N);
    if (r->second.Numbers.empty()) {
      FRoots.erase(r);
    } else if (r->second.Next <= *r->second.Numbers.begin()) {
      // With numbers 0 and 5 and Next 1, removing 0 leaves 5 as the smallest, so Next becomes 6.
      r->second.Next = *r->second.Numbers.begin() + 1;
    }
  }
  FFull.erase(it);

  // The name is free again: every root that would count past it must stop there.
  size_t digits = 0;
  while (digits < KeyFull.size() && KeyFull[KeyFull.size() - 1 - digits] >= u'0' &&
         KeyFull[KeyFull.size() - 1 - digits] <= u'9') {
    ++digits;
  }
  // Each digit suffix is tried, because one name can block several roots: "Sheet12" is number 2 on
  // root "Sheet1" and number 12 on root "Sheet". Nine digits at most keep v within int32_t.
  for (size_t len = 1; len <= digits && len <= MaxNumberDigits; ++len) {
    const size_t at = KeyFull.size() - len;
    if (KeyFull[at] == u'0') continue;  // numbers are written without leading zeros
    int32_t v = 0;
    for (size_t i = at; i < KeyFull.size(); ++i) v = v * 10 + (KeyFull[i] - u'0');
    auto p = FRoots.find(KeyFull.substr(0, at));
    if (p == FRoots.end()) continue;
    TRoot& root = p->second;
    // begin() relies on roots without numbers having been erased. If "Sheet" has smallest number 0
    // and Next 15, freeing "Sheet12" sets Next to 12.
    if (v > *root.Numbers.begin() && v < root.Next) root.Next = v;
  }
}

void TSheetNameList::Add(std::u16string_view aName) {
  std::u16string key = std::u16string(aName);
  if (FFull.count(key) != 0) RaiseMsg(msg::ErrDuplicatedSheetName, {std::u16string(aName)});
  std::u16string root = key;
  Insert(std::move(root), 0, std::move(key));
}

std::u16string TSheetNameList::AddUniqueName(std::u16string_view aName) {
  std::u16string key = std::u16string(aName);
  auto r = FRoots.find(key);
  const bool taken = FFull.count(key) != 0;
  if (r == FRoots.end() && !taken) {
    std::u16string root = key;
    Insert(std::move(root), 0, std::move(key));
    return std::u16string(aName);
  }
  // The name itself may be taken as the full name of another root ("Sheet1"
  // built on "Sheet"); counting then starts at 1.
  int32_t n = r == FRoots.end() ? 1 : r->second.Next;
  std::u16string full;
  for (;; ++n) {
    full = key + Decimal(n);
    if (FFull.count(full) == 0) break;
  }
  Insert(key, n, full);
  // The numbers the loop skipped are all taken as full names, so Next may jump past them.
  FRoots[key].Next = n + 1;
  return GetFullName(aName, n);
}

void TSheetNameList::DeleteSheet(std::u16string_view SheetName) { Remove(std::u16string(SheetName)); }

void TSheetNameList::Rename(std::u16string_view OldName, std::u16string_view NewName) {
  if (OldName == NewName) return;
  const std::u16string oldKey = std::u16string(OldName);
  if (FFull.count(oldKey) == 0) RaiseMsg(msg::ErrLogical);
  const std::u16string newKey = std::u16string(NewName);
  if (newKey != oldKey && FFull.count(newKey) != 0) {
    RaiseMsg(msg::ErrDuplicatedSheetName, {std::u16string(NewName)});
  }
  // Both checks come before this, so a refused rename leaves the index as it was. Add files the
  // new name as a root of its own with number 0, even when it ends in digits.
  Remove(oldKey);
  Add(NewName);
}

void TSheetNameList::Clear() {
  FFull.clear();
  FRoots.clear();
}

}  // namespace rowvault
