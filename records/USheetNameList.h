// The index of sheet names: keeps them unique (compared exactly, so names that
// differ only in letter case are different names, as stored files may hold them),
// builds unique names for new sheets and cleans names given by the user.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rowvault {

// A name is a root text S and a number n: S itself when n is 0, else S followed by
// n in decimal. New sheets get the root they ask for and, when it is taken, the
// smallest free number above the root's smallest number.
class TSheetNameList {
public:
  // Raises "Sheet name already exists: %s" when the name is taken.
  void Add(std::u16string_view aName);
  // aName itself when it is free, else aName followed by a number; returns the
  // name given.
  std::u16string AddUniqueName(std::u16string_view aName);
  void DeleteSheet(std::u16string_view SheetName);
  // Nothing when the names are equal; raises when NewName is taken.
  void Rename(std::u16string_view OldName, std::u16string_view NewName);
  void Clear();
  size_t Count() const { return FFull.size(); }

  // The first 31 characters, with "/", "\", "?", "[", "]" and "*" turned into "_"
  // and ":" into ".".
  static std::u16string MakeValidSheetName(std::u16string_view aName);
  static std::u16string GetFullName(std::u16string_view S, int32_t N);

  // Whether a sheet has this name.
  bool FindFullString(std::u16string_view S) const;
  // Whether some name was built on this root.
  bool FindRootString(std::u16string_view S) const;

private:
  struct TEntry {
    std::u16string Root;
    int32_t N = 0;
  };
  struct TRoot {
    std::set<int32_t> Numbers;
    // Every number between the smallest one and Next (both excluded) is taken as a
    // full name, so the search for a free number starts at Next.
    int32_t Next = 1;
  };

  void Insert(std::u16string KeyRoot, int32_t N, std::u16string KeyFull);
  void Remove(const std::u16string& KeyFull);

  std::unordered_map<std::u16string, TEntry> FFull;  // by full name
  std::unordered_map<std::u16string, TRoot> FRoots;  // by root
};

}  // namespace rowvault
