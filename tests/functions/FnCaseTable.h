// Tables of calls written as formula text with literal arguments, one per
// line: FN(arguments)<TAB>expected, the expected value as kind:value
// (number:1.5, text:abc, boolean:TRUE, error:#NUM!). Arguments are numbers,
// "texts", TRUE/FALSE, array constants {1,2;3,4} and omitted ones.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "FnTestKit.h"

namespace rowvault::fntest {

// Decodes UTF-8 into UTF-16. The lead byte alone fixes the length of a sequence, and each
// following byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
inline std::u16string Utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    // The bound on i + k keeps a sequence cut off at the end of the text from reading past the
    // view.
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    // Code points above the 16-bit range need a surrogate pair: 0x1F600 leaves 0xF600, which
    // splits into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else out += char16_t(cp);
  }
  return out;
}

// A cursor over the argument text. Scalar and Arg both start at P and leave it just behind what
// they consumed, so the caller handles the separators. FS is a view: the text must outlive the
// reader.
class TLiteralReader {
public:
  explicit TLiteralReader(std::string_view s) : FS(s) {}
  std::string_view FS;
  size_t P = 0;

  TEvalValue Scalar() {
    if (P < FS.size() && FS[P] == '"') {
      std::string t;
      // Inside a text a doubled quote stands for one quote and a single one ends it, so "a""b"
      // reads as a"b.
      for (++P; P < FS.size(); ++P) {
        if (FS[P] == '"') {
          if (P + 1 < FS.size() && FS[P + 1] == '"') t += '"', ++P;
          else break;
        } else t += FS[P];
      }
      ++P;
      return TEvalValue::Text(Utf16(t));
    }
    if (FS.substr(P, 4) == "TRUE") return P += 4, TEvalValue::Bool(true);
    if (FS.substr(P, 5) == "FALSE") return P += 5, TEvalValue::Bool(false);
    // strtod needs a terminated string, which a view does not promise, hence the copy. The end
    // pointer then tells how far to move P: three characters for 2.9,3.
    const std::string rest(FS.substr(P));
    char* end = nullptr;
    const double d = std::strtod(rest.c_str(), &end);
    P += size_t(end - rest.c_str());
    return TEvalValue::Number(d);
  }
  TEvalValue Arg() {
    if (P < FS.size() && FS[P] == '{') {
      std::vector<std::vector<TEvalValue>> rows(1);
      for (++P; P < FS.size() && FS[P] != '}';) {
        rows.back().push_back(Scalar());
        if (FS[P] == ';') rows.emplace_back(), ++P;
        else if (FS[P] == ',') ++P;
      }
      ++P;
      // The first row sets the width. Cells of a later row beyond that width are dropped.
      TEvalArray a(int32_t(rows.size()), int32_t(rows[0].size()));
      for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size() && c < rows[0].size(); ++c) a.At(int32_t(r), int32_t(c)) = rows[r][c];
      return TEvalValue::Array(std::move(a));
    }
    // A separator where a value should start means an omitted argument. P stays on it for the
    // caller to step over.
    if (P < FS.size() && (FS[P] == ',' || FS[P] == ')')) return TEvalValue();
    return Scalar();
  }
};

inline TEvalValue ExpectedValue(std::string_view kv) {
  const size_t colon = kv.find(':');
  const std::string_view kind = kv.substr(0, colon), v = kv.substr(colon + 1);
  if (kind == "number") return TEvalValue::Number(std::strtod(std::string(v).c_str(), nullptr));
  if (kind == "text") return TEvalValue::Text(Utf16(v));
  if (kind == "boolean") return TEvalValue::Bool(v == "TRUE");
  for (TEvalErr e : {TEvalErr::Null, TEvalErr::Div0, TEvalErr::Value, TEvalErr::Ref, TEvalErr::Name, TEvalErr::Num,
                     TEvalErr::NA}) {
    const std::u16string_view t = EvalErrText(e);
    if (std::u16string(t) == Utf16(v)) return TEvalValue::Error(e);
  }
  // An unknown kind or error name comes back as a text with "?" in front, so the failure message
  // shows the field that was not understood.
  return TEvalValue::Text(u"?" + Utf16(kv));
}

// Runs every line of the table; Tolerance is relative, for numbers.
inline void RunCaseTable(TFnTestContext& Ctx, std::string_view Table, double Tolerance = 1e-9) {
  size_t from = 0;
  while (from < Table.size()) {
    size_t end = Table.find('\n', from);
    if (end == std::string_view::npos) end = Table.size();
    const std::string_view line = Table.substr(from, end - from);
    from = end + 1;
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string_view::npos) continue;
    const std::string_view call = line.substr(0, tab);
    std::string_view want = line.substr(tab + 1);
    // Cuts off a note after a second tab, so notes never reach the comparison.
    want = want.substr(0, want.find('\t'));
    const size_t open = call.find('(');
    // Dropping the closing parenthesis makes the end of the view the end of the arguments.
    TLiteralReader r(call.substr(0, call.size() - 1));
    r.P = open + 1;
    std::vector<TEvalValue> args;
    while (r.P < r.FS.size()) {
      args.push_back(r.Arg());
      if (r.P < r.FS.size() && r.FS[r.P] == ',') ++r.P;
      else break;
    }
    if (open + 1 == call.size() - 1) args.clear();
    const std::u16string name = Utf16(call.substr(0, open));
    EXPECT_TRUE(Same(ExpectedValue(want), Call(Ctx, name.c_str(), args), Tolerance)) << call;
  }
}

}  // namespace rowvault::fntest
