/*
 * Turns style words into a set of optional settings, writes those settings into a cell format, and
 * spells a format back as words. Parsing first cuts the text into key and value words, then reads
 * them one by one into one style, so a later word overrides an earlier one. Applying touches only
 * the settings that are present, and the caller's callback maps colours to palette indexes. The
 * reverse compares a format with a default and emits a word where they differ. Both directions use
 * the same constant name tables, in which a name's position is its enum value.
 */
#include "styles/UXlsStyleText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "util/UQurMessages.h"

namespace rowvault {

namespace {

struct TNamedColor {
  std::u16string_view Name;
  uint32_t Rgb;
};

// CSS names where they agree with the standard palette; the first name of a
// value is the one shown.
constexpr TNamedColor NamedColors[] = {
    {u"black", 0x000000},   {u"white", 0xFFFFFF},  {u"red", 0xFF0000},     {u"lime", 0x00FF00},
    {u"blue", 0x0000FF},    {u"yellow", 0xFFFF00}, {u"magenta", 0xFF00FF}, {u"cyan", 0x00FFFF},
    {u"maroon", 0x800000},  {u"green", 0x008000},  {u"navy", 0x000080},    {u"olive", 0x808000},
    {u"purple", 0x800080},  {u"teal", 0x008080},   {u"silver", 0xC0C0C0},  {u"gray", 0x808080},
    {u"orange", 0xFF6600},  {u"gold", 0xFFCC00},   {u"brown", 0x993300},   {u"pink", 0xFF99CC},
    {u"lavender", 0xCC99FF}, {u"sky-blue", 0x00CCFF}, {u"light-yellow", 0xFFFF99},
    {u"light-green", 0xCCFFCC}, {u"light-blue", 0x99CCFF}, {u"dark-gray", 0x333333},
    {u"grey", 0x808080},    {u"fuchsia", 0xFF00FF}, {u"aqua", 0x00FFFF},
};

// The position is the TQurPatternStyle value, because ReadWord casts the index and CellStyleText
// indexes with the enum: "solid" is 2 and "gray50" is 3. Inserting or reordering entries changes
// what existing style texts mean. Entry 0 has no name and IndexOf skips it.
constexpr std::u16string_view PatternNames[] = {
    u"",           u"none",         u"solid",          u"gray50",        u"gray75",     u"gray25",
    u"horizontal", u"vertical",     u"down",           u"up",            u"checker",    u"semigray75",
    u"light-horizontal", u"light-vertical", u"light-down", u"light-up", u"grid", u"crisscross",
    u"gray16",     u"gray8",
};

// Positions are TQurBorderStyle values, from 0 for "none" to 13 for "slanted-dash-dot".
constexpr std::u16string_view BorderNames[] = {
    u"none",         u"thin",     u"medium",          u"dashed",         u"dotted",
    u"thick",        u"double",   u"hair",            u"medium-dashed",  u"dash-dot",
    u"medium-dash-dot", u"dash-dot-dot", u"medium-dash-dot-dot", u"slanted-dash-dot",
};

constexpr std::u16string_view AlignNames[] = {u"general", u"left",    u"center", u"right",
                                              u"fill",    u"justify", u"center-across"};
constexpr std::u16string_view VAlignNames[] = {u"top", u"center", u"bottom", u"justify", u"distributed"};
constexpr std::u16string_view UnderlineNames[] = {u"none", u"single", u"double", u"single-accounting",
                                                  u"double-accounting"};
// The order left, right, top, bottom must match the arrays of side pointers in ApplyCellStyle and
// CellStyleText, since the position found here indexes Border and BorderColor.
constexpr std::u16string_view SideNames[] = {u"left", u"right", u"top", u"bottom"};

// Must not return: ReadColor and ReadYes end with a call to it and have no value to give
// afterwards. Callers pass the word as it was typed, so the message shows the user's own spelling.
[[noreturn]] void Refuse(std::u16string_view Word) { RaiseMsg(msg::ErrInvalidCellStyle, {std::u16string(Word)}); }

// Folds ASCII letters only, which is enough because the keys and table names are ASCII. Other
// characters pass unchanged.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string LowerText(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = Lower(c);
  return r;
}

// Gives the position of Value in Names, or -1. Only Value is lowered, so table entries have to be
// in lower case to be found. An empty entry never matches, not even an empty Value.
template <size_t N>
int32_t IndexOf(const std::u16string_view (&Names)[N], std::u16string_view Value) {
  const std::u16string v = LowerText(Value);
  for (size_t i = 0; i < N; ++i)
    if (!Names[i].empty() && Names[i] == v) return static_cast<int32_t>(i);
  return -1;
}

// A decimal number with an optional sign and fraction, nothing else.
bool ReadDecimal(std::u16string_view s, double& Value) {
  // Characters are checked before they are narrowed to char, so the buffer given to strtod holds
  // only digits, dots and a leading sign. Exponents, hex and blanks are refused here.
  std::string a;
  size_t digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= u'0' && c <= u'9') ++digits;
    else if (!((c == u'-' || c == u'+') && i == 0) && c != u'.') return false;
    a += static_cast<char>(c);
  }
  // At least one digit is required, which turns away "", "-" and "."; ".5" and "5." pass. Value is
  // left untouched on these failures.
  if (digits == 0 || a.size() > 24 || std::count(a.begin(), a.end(), '.') > 1) return false;
  Value = std::strtod(a.c_str(), nullptr);
  return std::isfinite(Value);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  c = Lower(c);
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Value is the text to read and Word the whole typed word for the message. A '#' form of any other
// length than seven falls through to the names, matches none and is refused.
TStyleColor ReadColor(std::u16string_view Value, std::u16string_view Word) {
  if (Value.size() == 7 && Value[0] == u'#') {
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
      const int d = HexDigit(Value[i]);
      if (d < 0) Refuse(Word);
      // Each digit moves the earlier ones up four bits, so "#FF6600" ends as 0xFF6600, with red in
      // the high byte.
      rgb = rgb << 4 | static_cast<uint32_t>(d);
    }
    return {false, rgb};
  }
  const std::u16string v = LowerText(Value);
  if (v == u"automatic" || v == u"auto") return {true, 0};
  for (const TNamedColor& n : NamedColors)
    if (n.Name == v) return {false, n.Rgb};
  Refuse(Word);
}

// yes-keys: empty (bare key), yes/no, true/false, 1/0.
bool ReadYes(std::u16string_view Value, bool Bare, std::u16string_view Word) {
  // Bare is tested apart from an empty Value: "bold" means yes, while "bold=" has an empty value
  // that matches neither list and is refused.
  if (Bare) return true;
  const std::u16string v = LowerText(Value);
  if (v == u"yes" || v == u"true" || v == u"1" || v == u"on") return true;
  if (v == u"no" || v == u"false" || v == u"0" || v == u"off") return false;
  Refuse(Word);
}

// One blank-separated word. Bare tells "key" from "key=", which both have an empty Value.
struct TWord {
  std::u16string Key;
  std::u16string Value;
  bool Bare = true;
  std::u16string Text;  // as written, for messages
};

// Cuts the text at blanks outside quotes. Keys are not checked here; a word such as "=x" gets an
// empty key, which ReadWord refuses.
std::vector<TWord> SplitWords(std::u16string_view Text) {
  std::vector<TWord> words;
  size_t p = 0;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (true) {
    while (p < Text.size() && blank(Text[p])) ++p;
    if (p >= Text.size()) break;
    const size_t start = p;
    TWord w;
    while (p < Text.size() && !blank(Text[p]) && Text[p] != u'=') w.Key += Text[p++];
    if (p < Text.size() && Text[p] == u'=') {
      w.Bare = false;
      ++p;
      // A quote opens a quoted value only directly after '='. Elsewhere in an unquoted value it is
      // an ordinary character, as is a further '='.
      if (p < Text.size() && Text[p] == u'"') {
        for (++p;; ++p) {
          if (p >= Text.size()) Refuse(Text.substr(start));
          if (Text[p] == u'"') {
            // Two quotes stand for one: font="A ""B""" gives A "B". The extra step here and the
            // loop's own step together pass both quotes.
            if (p + 1 < Text.size() && Text[p + 1] == u'"') {
              w.Value += u'"';
              ++p;
              continue;
            }
            ++p;
            break;
          }
          w.Value += Text[p];
        }
        // A closing quote must end the word, so font="A"b is refused. The message runs up to and
        // including the first stray character.
        if (p < Text.size() && !blank(Text[p])) Refuse(Text.substr(start, p - start + 1));
      } else {
        while (p < Text.size() && !blank(Text[p])) w.Value += Text[p++];
      }
    }
    w.Text = std::u16string(Text.substr(start, p - start));
    // Only the key is lowered. The value keeps its case because font names and format codes are
    // stored as typed.
    w.Key = LowerText(w.Key);
    words.push_back(std::move(w));
  }
  return words;
}

// Stores one word in s, on top of what earlier words left there. Branches that call needValue
// refuse both "key" and "key="; the yes-keys accept the bare form through ReadYes.
void ReadWord(const TWord& w, TCellStyle& s) {
  const std::u16string& k = w.Key;
  const std::u16string_view v = w.Value;
  auto needValue = [&] {
    if (w.Bare || v.empty()) Refuse(w.Text);
  };
  // Reads v as a number from Min to Max, both ends included, and refuses the word otherwise. Whole
  // numbers are checked by the callers that need them.
  auto number = [&](double Min, double Max) {
    needValue();
    double d = 0;
    if (!ReadDecimal(v, d) || d < Min || d > Max) Refuse(w.Text);
    return d;
  };
  if (k == u"style") {
    if (LowerText(v) != u"none") Refuse(w.Text);
    // Drops everything read so far: "bold style=none italic" keeps the reset and italic but not
    // bold. Reset is set after the clearing, which would otherwise erase it.
    s = TCellStyle();
    s.Reset = true;
  } else if (k == u"font") {
    needValue();
    if (v.size() > 255) Refuse(w.Text);
    s.FontName = std::u16string(v);
  } else if (k == u"size") {
    // Stored in twentieths of a point, rounded: 10.5 becomes 210. The upper limit of 409 gives
    // 8180, well inside uint16_t.
    s.Size20 = static_cast<uint16_t>(std::lround(number(1, 409) * 20));
  } else if (k == u"bold") {
    s.Bold = ReadYes(v, w.Bare, w.Text);
  } else if (k == u"italic") {
    s.Italic = ReadYes(v, w.Bare, w.Text);
  } else if (k == u"strike") {
    s.Strike = ReadYes(v, w.Bare, w.Text);
  } else if (k == u"underline") {
    const int32_t i = w.Bare ? -1 : IndexOf(UnderlineNames, v);
    if (i > 0) s.Underline = static_cast<TQurFontUnderline>(i);
    else s.Underline = ReadYes(v, w.Bare, w.Text) ? fu_Single : fu_None;
  } else if (k == u"super" || k == u"sub") {
    const bool on = ReadYes(v, w.Bare, w.Text);
    const uint8_t mine = k == u"super" ? 1 : 2;
    // Turning one off does not undo the other: "sub super=no" stays subscript. With nothing or the
    // same script named before, the result is 0, which makes ApplyCellStyle clear both flags.
    if (on) s.Script = mine;
    else if (!s.Script || *s.Script == mine) s.Script = 0;
  } else if (k == u"color") {
    needValue();
    s.Color = ReadColor(v, w.Text);
  } else if (k == u"fill") {
    needValue();
    if (LowerText(v) == u"none") {
      // An earlier fill colour has to go as well, because ApplyCellStyle would turn the cell solid
      // again for it. In "fill=none fill=red" the later colour wins in just that way.
      s.Pattern = TQurPatternStyle_None;
      s.Fill.reset();
    } else {
      s.Fill = ReadColor(v, w.Text);
    }
  } else if (k == u"pattern") {
    needValue();
    const int32_t i = IndexOf(PatternNames, v);
    if (i < 0) Refuse(w.Text);
    s.Pattern = static_cast<TQurPatternStyle>(i);
  } else if (k == u"pattern-color") {
    needValue();
    s.PatternColor = ReadColor(v, w.Text);
  } else if (k == u"border" || k == u"border-color") {
    needValue();
    if (k == u"border") {
      const int32_t i = IndexOf(BorderNames, v);
      if (i < 0) Refuse(w.Text);
      // Fills all four sides, so side keys belong after it: "border=thin border-left=thick" keeps
      // the thick left side, the other order loses it.
      s.Border.fill(static_cast<TQurBorderStyle>(i));
    } else {
      s.BorderColor.fill(ReadColor(v, w.Text));
    }
  } else if (k.rfind(u"border-", 0) == 0) {
    // Handles border-SIDE and border-SIDE-color. "border-color" also has this prefix and must be
    // caught by the branch above, since "color" is not a side.
    needValue();
    std::u16string side = k.substr(7);
    // For "border-left-color" the rest is "left-color"; cutting the last six characters leaves
    // "left".
    const bool color = side.size() > 6 && side.compare(side.size() - 6, 6, u"-color") == 0;
    if (color) side.resize(side.size() - 6);
    const int32_t i = IndexOf(SideNames, side);
    if (i < 0) Refuse(w.Text);
    if (color) {
      s.BorderColor[static_cast<size_t>(i)] = ReadColor(v, w.Text);
    } else {
      const int32_t b = IndexOf(BorderNames, v);
      if (b < 0) Refuse(w.Text);
      s.Border[static_cast<size_t>(i)] = static_cast<TQurBorderStyle>(b);
    }
  } else if (k == u"align") {
    needValue();
    const int32_t i = IndexOf(AlignNames, v);
    if (i < 0) Refuse(w.Text);
    s.Align = static_cast<TQurHAlignment>(i);
  } else if (k == u"valign") {
    needValue();
    const int32_t i = IndexOf(VAlignNames, v);
    if (i < 0) Refuse(w.Text);
    s.VAlign = static_cast<TQurVAlignment>(i);
  } else if (k == u"wrap") {
    s.Wrap = ReadYes(v, w.Bare, w.Text);
  } else if (k == u"shrink") {
    s.Shrink = ReadYes(v, w.Bare, w.Text);
  } else if (k == u"rotate") {
    needValue();
    if (LowerText(v) == u"vertical") {
      s.Rotation = 255;
    } else {
      const double d = number(-90, 90);
      // Fractions are refused, but "45.0" is a whole number and passes.
      if (d != std::floor(d)) Refuse(w.Text);
      // Upward angles are stored as they are and downward ones from 91 on: -45 becomes 135 and -90
      // becomes 180. CellStyleText reverses this.
      s.Rotation = static_cast<uint8_t>(d >= 0 ? d : 90 - d);
    }
  } else if (k == u"indent") {
    const double d = number(0, 15);
    if (d != std::floor(d)) Refuse(w.Text);
    s.Indent = static_cast<uint8_t>(d);
  } else if (k == u"format") {
    // Only the bare key is refused. "format=" is accepted and gives the empty code, the same as
    // "General".
    if (w.Bare) Refuse(w.Text);
    // "General" is the format without a code.
    s.Format = LowerText(v) == u"general" ? std::u16string() : std::u16string(v);
  } else if (k == u"locked") {
    s.Locked = ReadYes(v, w.Bare, w.Text);
  } else if (k == u"hidden") {
    s.Hidden = ReadYes(v, w.Bare, w.Text);
  } else {
    Refuse(w.Text);
  }
}

// A value as one word: in double quotes when it holds a blank or a quote.
std::u16string Quoted(std::u16string_view v) {
  // An empty value counts as not plain and comes out as two quotes. Inner quotes are doubled
  // below, which is the form SplitWords reads back.
  bool plain = !v.empty();
  for (char16_t c : v)
    if (c == u' ' || c == u'\t' || c == u'"' || c == u'\r' || c == u'\n') plain = false;
  if (plain) return std::u16string(v);
  std::u16string r = u"\"";
  for (char16_t c : v) {
    if (c == u'"') r += u'"';
    r += c;
  }
  return r + u"\"";
}

// Turns twentieths back into points without trailing zeros: 210 gives "10.5" and 220 gives "11".
std::u16string Points(uint16_t Size20) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", Size20 / 20.0);
  return Utf8ToUtf16(b);
}

}  // namespace

TCellStyle ParseCellStyle(std::u16string_view Text) {
  TCellStyle s;
  // Words are read in the order written into the same s, which is what lets later ones override.
  for (const TWord& w : SplitWords(Text)) ReadWord(w, s);
  return s;
}

void ApplyCellStyle(const TCellStyle& Style, const TQurFormat& Default, const TColorToIndex& ColorIndex,
                    TQurFormat& Fmt) {
  // The reset comes first, so the other settings are laid over the default format and not over the
  // cell's old one.
  if (Style.Reset) Fmt = Default;
  // Automatic colours never reach ColorIndex; each place passes its own automatic index instead.
  auto index = [&](const TStyleColor& c, int32_t Automatic) { return c.Automatic ? Automatic : ColorIndex(c); };
  TQurFont& f = Fmt.Font;
  if (Style.FontName) f.Name = *Style.FontName;
  if (Style.Size20) f.Size20 = *Style.Size20;
  auto flag = [&](const std::optional<bool>& v, TQurFontStyle s) {
    if (v) *v ? f.Style.Include(s) : f.Style.Exclude(s);
  };
  flag(Style.Bold, flsBold);
  flag(Style.Italic, flsItalic);
  flag(Style.Strike, flsStrikeOut);
  if (Style.Underline) f.Underline = *Style.Underline;
  if (Style.Script) {
    // Both flags are cleared before one is set, so a cell changing from superscript to subscript
    // does not end up with both. Script 0 stops after the clearing.
    f.Style.Exclude(flsSuperscript);
    f.Style.Exclude(flsSubscript);
    if (*Style.Script == 1) f.Style.Include(flsSuperscript);
    if (*Style.Script == 2) f.Style.Include(flsSubscript);
  }
  if (Style.Color) f.ColorIndex = index(*Style.Color, AutoFontColor);

  TQurFillPattern& p = Fmt.FillPattern;
  if (Style.Pattern) {
    p.Pattern = *Style.Pattern;
    // Removing the pattern also puts both colours back to automatic, so no colour of the former
    // fill stays in the format.
    if (p.Pattern <= TQurPatternStyle_None) {
      p.FgColorIndex = AutoForeground;
      p.BgColorIndex = AutoBackground;
    }
  }
  // Taken after Style.Pattern is applied, so it sees the new pattern or, if none was named, the
  // cell's own. Thus fill=yellow recolours the background of a gray50 cell but makes an unfilled
  // cell solid yellow.
  const bool patterned = p.Pattern > TQurPatternStyle_Solid;
  if (Style.Fill) {
    // A fill colour is the background of a pattern, or the colour of a solid fill.
    if (patterned) {
      p.BgColorIndex = index(*Style.Fill, AutoBackground);
    } else {
      p.Pattern = TQurPatternStyle_Solid;
      p.FgColorIndex = index(*Style.Fill, AutoForeground);
      p.BgColorIndex = AutoBackground;
    }
  }
  if (Style.PatternColor) p.FgColorIndex = index(*Style.PatternColor, AutoForeground);

  // Same order as SideNames, so index i means the same side here and in Style.Border.
  TQurOneBorder* sides[4] = {&Fmt.Borders.Left, &Fmt.Borders.Right, &Fmt.Borders.Top, &Fmt.Borders.Bottom};
  for (size_t i = 0; i < 4; ++i) {
    if (Style.Border[i]) sides[i]->Style = *Style.Border[i];
    if (Style.BorderColor[i]) sides[i]->ColorIndex = index(*Style.BorderColor[i], AutoForeground);
  }
  if (Style.Align) Fmt.HAlignment = *Style.Align;
  if (Style.VAlign) Fmt.VAlignment = *Style.VAlign;
  if (Style.Wrap) Fmt.WrapText = *Style.Wrap;
  if (Style.Shrink) Fmt.ShrinkToFit = *Style.Shrink;
  if (Style.Rotation) Fmt.Rotation = *Style.Rotation;
  if (Style.Indent) Fmt.Indent = *Style.Indent;
  if (Style.Format) Fmt.Format = *Style.Format;
  if (Style.Locked) Fmt.Locked = *Style.Locked;
  if (Style.Hidden) Fmt.Hidden = *Style.Hidden;
}

std::u16string StyleColorText(const TStyleColor& Color) {
  if (Color.Automatic) return u"automatic";
  // The first match wins, so 0x808080 is written "gray" although "grey" can be read too. A value
  // without a name gets six hex digits, as ReadColor expects: 10 becomes "#00000A".
  for (const TNamedColor& n : NamedColors)
    if (n.Rgb == Color.Rgb) return std::u16string(n.Name);
  char b[16];
  std::snprintf(b, sizeof b, "#%06X", static_cast<unsigned>(Color.Rgb & 0xFFFFFF));
  return Utf8ToUtf16(b);
}

// Builds the text key by key through the add helper below. The order of the words is fixed by the
// order of the statements, and a format equal to Default gives an empty string.
std::u16string CellStyleText(const TQurFormat& Fmt, const TQurFormat& Default, const TIndexToRgb& Rgb) {
  std::u16string out;
  // An empty Value writes the bare key, so a key whose empty value has a meaning needs a word for
  // it, as format does with "General".
  auto add = [&](std::u16string_view Key, std::u16string_view Value = {}) {
    if (!out.empty()) out += u' ';
    out += Key;
    if (!Value.empty()) out += u"=" + Quoted(Value);
  };
  // Palette positions 1 to 56 are colours; anything else is automatic.
  auto color = [&](int32_t Index) {
    // The range check also keeps Rgb from being asked about other indexes. The automatic ones lie
    // outside it: AutoForeground is 57, AutoBackground 58 and AutoFontColor 32760.
    return StyleColorText(Index >= 1 && Index <= 56 ? TStyleColor{false, Rgb(Index)} : TStyleColor{true, 0});
  };
  auto yes = [&](std::u16string_view Key, bool Mine, bool Theirs) {
    // Writes "bold" when only this format has it and "bold=no" when only the default does.
    if (Mine != Theirs) add(Key, Mine ? u"" : u"no");
  };
  const TQurFont &f = Fmt.Font, &d = Default.Font;
  if (f.Name != d.Name && !f.Name.empty()) add(u"font", f.Name);
  if (f.Size20 != d.Size20) add(u"size", Points(f.Size20));
  yes(u"bold", f.Style.Contains(flsBold), d.Style.Contains(flsBold));
  yes(u"italic", f.Style.Contains(flsItalic), d.Style.Contains(flsItalic));
  if (f.Underline != d.Underline) {
    if (f.Underline == fu_Single) add(u"underline");
    else if (f.Underline == fu_None) add(u"underline", u"no");
    else add(u"underline", UnderlineNames[f.Underline]);
  }
  yes(u"strike", f.Style.Contains(flsStrikeOut), d.Style.Contains(flsStrikeOut));
  // The texts are compared as well as the indexes, so two palette positions holding the same
  // colour produce no word.
  if (f.ColorIndex != d.ColorIndex && color(f.ColorIndex) != color(d.ColorIndex)) add(u"color", color(f.ColorIndex));
  // Should both flags be set, superscript counts and subscript is ignored, for the format and the
  // default alike.
  const bool sup = f.Style.Contains(flsSuperscript), sub = f.Style.Contains(flsSubscript) && !sup;
  const bool dsup = d.Style.Contains(flsSuperscript), dsub = d.Style.Contains(flsSubscript) && !dsup;
  if (sup != dsup || sub != dsub) {
    if (sup) add(u"super");
    else if (sub) add(u"sub");
    else add(dsup ? u"super" : u"sub", u"no");
  }

  const TQurFillPattern &p = Fmt.FillPattern, &dp = Default.FillPattern;
  auto none = [](const TQurFillPattern& x) { return x.Pattern <= TQurPatternStyle_None; };
  if (none(p)) {
    if (!none(dp)) add(u"fill", u"none");
  } else if (p.Pattern == TQurPatternStyle_Solid) {
    // A solid fill shows its foreground colour, the one ApplyCellStyle sets for fill, so the
    // background is not compared.
    if (dp.Pattern != p.Pattern || color(p.FgColorIndex) != color(dp.FgColorIndex)) add(u"fill", color(p.FgColorIndex));
  } else if (!(p == dp)) {
    // Automatic colours are what a pattern has without them.
    add(u"pattern", PatternNames[p.Pattern]);
    if (color(p.FgColorIndex) != u"automatic") add(u"pattern-color", color(p.FgColorIndex));
    if (color(p.BgColorIndex) != u"automatic") add(u"fill", color(p.BgColorIndex));
  }

  const TQurOneBorder* sides[4] = {&Fmt.Borders.Left, &Fmt.Borders.Right, &Fmt.Borders.Top, &Fmt.Borders.Bottom};
  const TQurOneBorder* dsides[4] = {&Default.Borders.Left, &Default.Borders.Right, &Default.Borders.Top,
                                    &Default.Borders.Bottom};
  auto styleName = [](TQurBorderStyle s) {
    // A style past the end of the table is written as its number, which keeps the index in bounds.
    return s < std::size(BorderNames) ? std::u16string(BorderNames[s]) : Utf8ToUtf16(std::to_string(int{s}));
  };
  bool allSame = true, anyDiffer = false;
  for (size_t i = 0; i < 4; ++i) {
    allSame = allSame && sides[i]->Style == sides[0]->Style;
    anyDiffer = anyDiffer || sides[i]->Style != dsides[i]->Style;
  }
  // One "border" word replaces four when the sides agree. With thick left and thin others over a
  // default without borders, each side gets its own word; a side equal to its default gets none.
  if (anyDiffer && allSame) {
    add(u"border", styleName(sides[0]->Style));
  } else {
    for (size_t i = 0; i < 4; ++i)
      if (sides[i]->Style != dsides[i]->Style) add(u"border-" + std::u16string(SideNames[i]), styleName(sides[i]->Style));
  }
  // Colours of the sides that are drawn, where they are not the default black.
  std::u16string shared;
  bool one = true;
  size_t drawn = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (sides[i]->Style == fbs_None) continue;
    const std::u16string c = color(sides[i]->ColorIndex);
    // The first drawn side supplies the colour the others are compared with. Sides without a line
    // are skipped, so their stored colour has no effect.
    if (drawn++ == 0) shared = c;
    else if (c != shared) one = false;
  }
  if (drawn > 0 && one) {
    if (shared != u"black") add(u"border-color", shared);
  } else if (drawn > 0) {
    // With mixed colours every drawn side is named, black ones included.
    for (size_t i = 0; i < 4; ++i)
      if (sides[i]->Style != fbs_None)
        add(u"border-" + std::u16string(SideNames[i]) + u"-color", color(sides[i]->ColorIndex));
  }

  if (Fmt.HAlignment != Default.HAlignment)
    add(u"align", Fmt.HAlignment < std::size(AlignNames) ? AlignNames[Fmt.HAlignment] : u"general");
  if (Fmt.VAlignment != Default.VAlignment)
    add(u"valign", Fmt.VAlignment < std::size(VAlignNames) ? VAlignNames[Fmt.VAlignment] : u"bottom");
  yes(u"wrap", Fmt.WrapText, Default.WrapText);
  if (Fmt.Rotation != Default.Rotation) {
    // Undoes the stored form: 45 stays 45, 135 becomes -45, and 255 is "vertical". Values from 181
    // to 254 are written as 0.
    const int r = Fmt.Rotation;
    add(u"rotate", r == 255 ? std::u16string(u"vertical")
                            : Utf8ToUtf16(std::to_string(r <= 90 ? r : r <= 180 ? 90 - r : 0)));
  }
  if (Fmt.Indent != Default.Indent) add(u"indent", Utf8ToUtf16(std::to_string(int{Fmt.Indent})));
  yes(u"shrink", Fmt.ShrinkToFit, Default.ShrinkToFit);
  // The empty code must be written as "General", because add would otherwise produce a bare
  // "format", which ReadWord refuses.
  if (Fmt.Format != Default.Format) add(u"format", Fmt.Format.empty() ? u"General" : Fmt.Format);
  yes(u"locked", Fmt.Locked, Default.Locked);
  yes(u"hidden", Fmt.Hidden, Default.Hidden);
  return out;
}

}  // namespace rowvault
