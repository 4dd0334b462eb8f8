#include "util/UQurFontMeasurer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "util/UQurMessages.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#endif

namespace rowvault {

namespace {

// The pixel height of the em square at 96 pixels per inch, as GDI's
// -MulDiv(points, 96, 72) gives it: twentieths of a point / 15, rounded.
int32_t EmPixels(uint16_t Size20) { return std::max<int32_t>(1, (Size20 + 7) / 15); }

std::u16string FamilyOf(const TMeasureFont& Font) { return Font.Name.empty() ? std::u16string(u"Arial") : Font.Name; }

}  // namespace

#if defined(_WIN32)

// --- GDI ---------------------------------------------------------------------------

namespace {

class TGdiMeasurer final : public TFontMeasurer {
public:
  TGdiMeasurer() : FDC(CreateCompatibleDC(nullptr)) {}
  ~TGdiMeasurer() override {
    if (FDC != nullptr) {
      if (FOldFont != nullptr) SelectObject(FDC, FOldFont);
      DeleteDC(FDC);
    }
    for (auto& f : FFonts) DeleteObject(f.second);
  }
  TGdiMeasurer(const TGdiMeasurer&) = delete;
  TGdiMeasurer& operator=(const TGdiMeasurer&) = delete;

  TTextExtent TextExtent(const TMeasureFont& Font, std::u16string_view Text) override {
    Select(Font);
    TTextExtent result;
    result.Height = FMetrics.tmHeight;
    // Control characters take no room, as on Linux (GDI would draw boxes).
    std::u16string printable;
    if (std::any_of(Text.begin(), Text.end(), [](char16_t c) { return c < 0x20; })) {
      for (char16_t c : Text)
        if (c >= 0x20) printable += c;
      Text = printable;
    }
    // GDI takes an int count; cell texts are far below it, but measure in
    // pieces all the same.
    constexpr size_t Piece = 1 << 20;
    for (size_t at = 0; at < Text.size(); at += Piece) {
      const size_t n = std::min(Piece, Text.size() - at);
      SIZE size{};
      if (!GetTextExtentPoint32W(FDC, reinterpret_cast<const wchar_t*>(Text.data() + at), static_cast<int>(n), &size))
        RaiseMsg(msg::ErrCantLoadFont, {FamilyOf(Font)});
      result.Width += size.cx;
    }
    return result;
  }

  TFontLineMetrics LineMetrics(const TMeasureFont& Font) override {
    Select(Font);
    return {FMetrics.tmAscent, FMetrics.tmDescent, FMetrics.tmExternalLeading};
  }

private:
  void Select(const TMeasureFont& Font) {
    if (FDC == nullptr) RaiseMsg(msg::ErrCantLoadFont, {FamilyOf(Font)});
    if (FHasCurrent && Font == FCurrent) return;
    HFONT& font = FFonts[Font];
    if (font == nullptr) {
      LOGFONTW lf{};
      lf.lfHeight = -EmPixels(Font.Size20);
      lf.lfWeight = Font.Bold ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = Font.Italic;
      lf.lfUnderline = Font.Underline;
      lf.lfStrikeOut = Font.StrikeOut;
      lf.lfCharSet = DEFAULT_CHARSET;
      lf.lfOutPrecision = OUT_TT_PRECIS;
      lf.lfQuality = DEFAULT_QUALITY;
      const std::u16string name = FamilyOf(Font).substr(0, LF_FACESIZE - 1);
      std::memcpy(lf.lfFaceName, name.data(), name.size() * sizeof(char16_t));
      font = CreateFontIndirectW(&lf);
      if (font == nullptr) {
        FFonts.erase(Font);
        RaiseMsg(msg::ErrCantLoadFont, {FamilyOf(Font)});
      }
    }
    HGDIOBJ old = SelectObject(FDC, font);
    if (FOldFont == nullptr) FOldFont = old;
    GetTextMetricsW(FDC, &FMetrics);
    FCurrent = Font;
    FHasCurrent = true;
  }

  struct TLess {
    bool operator()(const TMeasureFont& a, const TMeasureFont& b) const {
      return std::tie(a.Name, a.Size20, a.Bold, a.Italic, a.Underline, a.StrikeOut) <
             std::tie(b.Name, b.Size20, b.Bold, b.Italic, b.Underline, b.StrikeOut);
    }
  };
  HDC FDC;
  HGDIOBJ FOldFont = nullptr;
  std::map<TMeasureFont, HFONT, TLess> FFonts;
  TMeasureFont FCurrent;
  bool FHasCurrent = false;
  TEXTMETRICW FMetrics{};
};

}  // namespace

std::unique_ptr<TFontMeasurer> CreateFontMeasurer() { return std::make_unique<TGdiMeasurer>(); }

#else

// --- FreeType and fontconfig -------------------------------------------------------

namespace {

// The fonts fontconfig knows, loaded once for the process (about 6 ms) and
// released when the library unloads; a configuration of our own rather than
// fontconfig's implicit one, which is never freed.
FcConfig* FontConfig() {
  struct TConfig {
    FcConfig* Config = FcInitLoadConfigAndFonts();
    ~TConfig() {
      if (Config != nullptr) FcConfigDestroy(Config);
    }
  };
  static const TConfig config;
  return config.Config;
}

// One font file opened. Advances are kept per pixel size and character, so a
// text costs one hash look-up per character after its first measuring.
struct TFace {
  FT_Face Face = nullptr;
  bool Bold = false;  // the file itself is bold: no emboldening
  int32_t Ppem = 0;   // the size set on Face
  // By pixel size and character; -1 for a character the font lacks.
  std::unordered_map<uint64_t, int32_t> Advances;
  int32_t MetricsPpem = 0;  // the size Metrics holds, 0 for none
  TFontLineMetrics Metrics;
  ~TFace() {
    if (Face != nullptr) FT_Done_Face(Face);
  }
};

class TFreeTypeMeasurer final : public TFontMeasurer {
public:
  TFreeTypeMeasurer() {
    if (FT_Init_FreeType(&FLibrary) != 0) FLibrary = nullptr;
  }
  ~TFreeTypeMeasurer() override {
    FFiles.clear();  // faces before the library
    if (FLibrary != nullptr) FT_Done_FreeType(FLibrary);
  }
  TFreeTypeMeasurer(const TFreeTypeMeasurer&) = delete;
  TFreeTypeMeasurer& operator=(const TFreeTypeMeasurer&) = delete;

  TTextExtent TextExtent(const TMeasureFont& Font, std::u16string_view Text) override {
    TFace& face = Open(Font);
    const int32_t ppem = EmPixels(Font.Size20);
    const bool embolden = Font.Bold && !face.Bold;
    TTextExtent result;
    const TFontLineMetrics m = Metrics(face, ppem);
    result.Height = m.Ascent + m.Descent;
    for (size_t i = 0; i < Text.size(); ++i) {
      char32_t c = Text[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
        ++i;
      }
      if (c < 0x20) continue;  // control characters take no room
      int32_t advance = Advance(face, ppem, c);
      if (advance < 0) {
        // Another font's glyph, else the font's own box for a missing one.
        TFace& other = *Fallback(Font, c, face);
        advance = &other != &face ? Advance(other, ppem, c) : Advance(face, ppem, c, true);
      }
      result.Width += advance;
      // GDI's emboldening makes every character one pixel wider.
      if (embolden) ++result.Width;
    }
    return result;
  }

  TFontLineMetrics LineMetrics(const TMeasureFont& Font) override {
    return Metrics(Open(Font), EmPixels(Font.Size20));
  }

private:
  void SetSize(TFace& f, int32_t ppem) {
    if (f.Ppem == ppem) return;
    FT_Set_Pixel_Sizes(f.Face, 0, static_cast<FT_UInt>(ppem));
    f.Ppem = ppem;
  }

  // Ascent and descent as GDI takes them from a TrueType font (its Windows
  // metrics), the line gap as GDI's external leading.
  TFontLineMetrics Metrics(TFace& f, int32_t ppem) {
    if (f.MetricsPpem == ppem) return f.Metrics;
    const FT_Face face = f.Face;
    const double scale = face->units_per_EM > 0 ? static_cast<double>(ppem) / face->units_per_EM : 0.0;
    double ascent = face->ascender, descent = -face->descender, gap = face->height - face->ascender + face->descender;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      const double winHeight = os2->usWinAscent + os2->usWinDescent;
      gap = std::max(0.0, gap - (winHeight - (ascent + descent)));
      ascent = os2->usWinAscent;
      descent = os2->usWinDescent;
    }
    auto px = [scale](double units) { return static_cast<int32_t>(units * scale + 0.5); };
    f.Metrics = {px(ascent), px(descent), px(std::max(0.0, gap))};
    f.MetricsPpem = ppem;
    return f.Metrics;
  }

  // The advance of c, or of the font's missing-glyph box with NotDef.
  int32_t Advance(TFace& f, int32_t ppem, char32_t c, bool NotDef = false) {
    const uint64_t key = (static_cast<uint64_t>(NotDef) << 63) | (static_cast<uint64_t>(ppem) << 32) | c;
    auto it = f.Advances.find(key);
    if (it != f.Advances.end()) return it->second;
    int32_t advance = -1;
    if (const FT_UInt glyph = NotDef ? 0 : FT_Get_Char_Index(f.Face, c); glyph != 0 || NotDef) {
      SetSize(f, ppem);
      // Hinted advances are whole pixels, as GDI's are.
      advance = FT_Load_Glyph(f.Face, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0
                    ? static_cast<int32_t>((f.Face->glyph->advance.x + 32) >> 6)
                    : 0;
    }
    f.Advances.emplace(key, advance);
    return advance;
  }

  // The face fontconfig chooses for the family and style (Arial is Liberation
  // Sans where fonts-liberation is installed).
  TFace& Open(const TMeasureFont& Font) {
    // Autofit asks for one font many times in a row.
    if (FLast != nullptr && Font.Bold == FLastBold && Font.Italic == FLastItalic && Font.Name == FLastName)
      return *FLast;
    const auto key = std::make_tuple(Font.Name, Font.Bold, Font.Italic);
    auto it = FByRequest.find(key);
    TFace* face = it != FByRequest.end() ? it->second : Match(Font, 0);
    if (face == nullptr) RaiseMsg(msg::ErrCantLoadFont, {FamilyOf(Font)});
    if (it == FByRequest.end()) FByRequest.emplace(key, face);
    FLast = face;
    FLastName = Font.Name;
    FLastBold = Font.Bold;
    FLastItalic = Font.Italic;
    return *face;
  }

  // A face with character c when the font lacks it (as a text renderer falls
  // back); the font itself when fontconfig knows none.
  TFace* Fallback(const TMeasureFont& Font, char32_t c, TFace& Primary) {
    const auto key = std::make_tuple(Font.Name, Font.Bold, Font.Italic, c);
    auto it = FFallbacks.find(key);
    if (it != FFallbacks.end()) return it->second;
    TFace* face = Match(Font, c);
    if (face == nullptr || FT_Get_Char_Index(face->Face, c) == 0) face = &Primary;
    FFallbacks.emplace(key, face);
    return face;
  }

  // Asks fontconfig for the family in the style, holding character c when c is
  // not 0, and opens the file it names (once per file).
  TFace* Match(const TMeasureFont& Font, char32_t c) {
    FcConfig* config = FontConfig();
    if (FLibrary == nullptr || config == nullptr) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    const std::string family = Utf16ToUtf8(FamilyOf(Font));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, Font.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, Font.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (c != 0) {
      if (FcCharSet* set = FcCharSetCreate()) {
        FcCharSetAddChar(set, c);
        FcPatternAddCharSet(pattern, FC_CHARSET, set);
        FcCharSetDestroy(set);
      }
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return nullptr;
    FcChar8* file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR;
    TFace* face = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
      face = OpenFile(reinterpret_cast<const char*>(file), index, weight >= FC_WEIGHT_DEMIBOLD);
    }
    FcPatternDestroy(match);
    return face;
  }

  TFace* OpenFile(const std::string& Path, int Index, bool Bold) {
    const std::string key = Path + '\n' + std::to_string(Index);
    auto it = FFiles.find(key);
    if (it != FFiles.end()) return it->second.get();
    auto face = std::make_unique<TFace>();
    if (FT_New_Face(FLibrary, Path.c_str(), Index, &face->Face) != 0) {
      face->Face = nullptr;
      return nullptr;
    }
    face->Bold = Bold;
    return FFiles.emplace(key, std::move(face)).first->second.get();
  }

  FT_Library FLibrary = nullptr;
  TFace* FLast = nullptr;  // the face of the last request
  std::u16string FLastName;
  bool FLastBold = false, FLastItalic = false;
  std::map<std::string, std::unique_ptr<TFace>> FFiles;
  std::map<std::tuple<std::u16string, bool, bool>, TFace*> FByRequest;
  std::map<std::tuple<std::u16string, bool, bool, char32_t>, TFace*> FFallbacks;
};

}  // namespace

std::unique_ptr<TFontMeasurer> CreateFontMeasurer() { return std::make_unique<TFreeTypeMeasurer>(); }

#endif

}  // namespace rowvault
