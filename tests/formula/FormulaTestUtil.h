// A small workbook for the formula text tests: sheets, EXTERNSHEET entries,
// defined names and ARRAY / TABLE bodies, with the texts the real cell list
// gives for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formula/XlsFormulaMessages.h"
#include "util/UQurMessages.h"

namespace rowvault::formulatest {

using Bytes = std::vector<uint8_t>;

// Hands the parser and encoder an in-memory workbook. The lists are public, so a test changes them
// directly before encoding or decoding, and AddExternSheet appends to them during encoding.
class TFakeContext : public TFormulaContext {
public:
  // Zero-based sheet indexes point here. Two names need no quotes, one has a space and one an
  // apostrophe, so both quoting rules are exercised.
  std::vector<std::u16string> Sheets{u"Sheet1", u"Sheet2", u"My Sheet", u"It's"};
  // Each entry is a first and last sheet index into Sheets, and its position is the index the 3D
  // tokens carry. Both halves must be valid, because GetSheetName checks only the position.
  std::vector<std::pair<int32_t, int32_t>> ExternSheets;
  // Defined names: text and sheet (-1 workbook-level); FormulaSheet is the
  // sheet the formula lives on.
  std::vector<std::pair<std::u16string, int32_t>> Names{{u"Sales", -1}, {u"Local", 0}, {u"Other", 1}};
  int32_t FormulaSheet = 0;
  // Keyed by zero-based row and column. The decoder gets spans into these vectors, so an entry
  // must not change while a decode is running.
  std::map<std::pair<int32_t, int32_t>, Bytes> Arrays;
  std::map<std::pair<int32_t, int32_t>, Bytes> Tables;

  // Only ASCII letters, digits and underscores without a leading digit stay bare. Otherwise
  // apostrophes are doubled inside the quotes: It's becomes 'It''s'.
  static std::u16string Quoted(const std::u16string& s) {
    bool plain = !s.empty() && !(s[0] >= u'0' && s[0] <= u'9');
    for (char16_t c : s)
      if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'))
        plain = false;
    if (plain) return s;
    std::u16string r = u"'";
    for (char16_t c : s) {
      if (c == u'\'') r += c;
      r += c;
    }
    return r + u"'";
  }

  std::u16string GetSheetName(int32_t ExternSheet) override {
    if (ExternSheet < 0 || static_cast<size_t>(ExternSheet) >= ExternSheets.size())
      RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{ExternSheet}, std::u16string(u"ExternSheet"), int64_t{0},
                                           static_cast<int64_t>(ExternSheets.size()) - 1});
    auto [first, last] = ExternSheets[static_cast<size_t>(ExternSheet)];
    const std::u16string& a = Sheets[static_cast<size_t>(first)];
    const std::u16string& b = Sheets[static_cast<size_t>(last)];
    if (last == first) return Quoted(a) + u"!";
    // A sheet range takes one pair of quotes around both names if either needs them, as in
    // 'Sheet1:It''s'!.
    if (Quoted(a) == a && Quoted(b) == b) return a + u":" + b + u"!";
    return Quoted(a + u":" + b) + u"!";
  }
  std::u16string GetName(int32_t ExternSheet, int32_t NameIndex) override {
    // The index is zero-based here, while FindName returns it one-based.
    if (NameIndex < 0 || static_cast<size_t>(NameIndex) >= Names.size())
      RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{NameIndex}, std::u16string(u"Name"), int64_t{0},
                                           static_cast<int64_t>(Names.size()) - 1});
    (void)ExternSheet;
    return Names[static_cast<size_t>(NameIndex)].first;
  }
  std::span<const uint8_t> ArrayFormula(int32_t Row, int32_t Col) override { return Find(Arrays, Row, Col); }
  std::span<const uint8_t> TableFormula(int32_t Row, int32_t Col) override { return Find(Tables, Row, Col); }
  int32_t FindSheet(std::u16string_view SheetName) override {
    for (size_t i = 0; i < Sheets.size(); ++i)
      if (WideUpperCase98(Sheets[i]) == WideUpperCase98(SheetName)) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t AddExternSheet(int32_t FirstSheet, int32_t LastSheet) override {
    // An existing pair is reused, so two references to the same sheets share one index; with
    // duplicates the lowest wins.
    for (size_t i = 0; i < ExternSheets.size(); ++i)
      if (ExternSheets[i] == std::pair{FirstSheet, LastSheet}) return static_cast<int32_t>(i);
    ExternSheets.emplace_back(FirstSheet, LastSheet);
    return static_cast<int32_t>(ExternSheets.size() - 1);
  }
  int32_t FindName(std::u16string_view Name) override {
    // Zero stands for not found, so results are one-based. A name local to FormulaSheet wins at
    // once, and a workbook-level one is only remembered until the loop ends.
    int32_t global = 0;
    for (size_t i = 0; i < Names.size(); ++i) {
      if (WideUpperCase98(Names[i].first) != WideUpperCase98(Name)) continue;
      if (Names[i].second == FormulaSheet) return static_cast<int32_t>(i + 1);
      if (Names[i].second == -1 && global == 0) global = static_cast<int32_t>(i + 1);
    }
    return global;
  }

private:
  // Returns a view of the stored bytes, not a copy.
  static std::span<const uint8_t> Find(std::map<std::pair<int32_t, int32_t>, Bytes>& m, int32_t Row, int32_t Col) {
    auto it = m.find({Row, Col});
    if (it == m.end()) RaiseMsg(msg::ErrBadFormula, {int64_t{Row}, int64_t{Col}, int64_t{1}});
    return it->second;
  }
};

// The length word, then the tokens, then the array data.
inline Bytes WithLength(const Bytes& Tokens, const Bytes& ArrayData = {}) {
  // Low byte first, and array data is not counted: three tokens give 03 00 whatever follows them.
  Bytes r{static_cast<uint8_t>(Tokens.size()), static_cast<uint8_t>(Tokens.size() >> 8)};
  r.insert(r.end(), Tokens.begin(), Tokens.end());
  r.insert(r.end(), ArrayData.begin(), ArrayData.end());
  return r;
}

inline std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

}  // namespace rowvault::formulatest
