#include "sheet/UXlsTextLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rowvault {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

class TLayout {
public:
  TLayout(TFontMeasurer& aMeasurer, const TCellText& aCell) : FMeasurer(aMeasurer), FCell(aCell) {
    FLineHeights.reserve(FCell.Runs.size());
    for (const TLayoutRun& r : FCell.Runs) {
      const TFontLineMetrics m = FMeasurer.LineMetrics(r.Font);
      FLineHeights.push_back(m.Ascent + m.Descent);
      if (&r == &FCell.Runs.front() || r.First < FCell.Text.size()) FGap = std::max(FGap, m.LineGap);
    }
  }

  TTextBox Lay() {
    if (FCell.Runs.empty()) return {};
    TTextBox box = FCell.Rotation == 255 ? Vertical() : Horizontal();
    // The line gap of the font once: lines follow each other at their own
    // height, the gap keeps a block of large text from being cramped.
    box.Height += FGap;
    if (FCell.Rotation == 0 || FCell.Rotation > 180) return box;
    const double degrees = FCell.Rotation <= 90 ? FCell.Rotation : FCell.Rotation - 90;
    const double rad = degrees * std::numbers::pi / 180.0;
    const double c = std::abs(std::cos(rad)), s = std::abs(std::sin(rad));
    return {box.Width * c + box.Height * s, box.Width * s + box.Height * c};
  }

private:
  TTextBox Horizontal() {
    TTextBox box;
    const std::u16string_view t = FCell.Text;
    size_t a = 0;
    while (true) {
      size_t b = a;
      while (b < t.size() && t[b] != u'\n' && t[b] != u'\r') ++b;
      Paragraph(a, b, box);
      if (b >= t.size()) break;
      a = b + (t[b] == u'\r' && b + 1 < t.size() && t[b + 1] == u'\n' ? 2 : 1);
    }
    return box;
  }

  // The run holding character i.
  size_t RunAt(size_t i) const {
    auto it = std::upper_bound(FCell.Runs.begin() + 1, FCell.Runs.end(), i,
                               [](size_t x, const TLayoutRun& r) { return x < r.First; });
    return static_cast<size_t>(it - FCell.Runs.begin()) - 1;
  }

  // Calls f(run, first, last) for the pieces of [a, b) in one run each.
  template <class F>
  void Pieces(size_t a, size_t b, F&& f) const {
    size_t r = RunAt(a);
    while (a < b) {
      const size_t end = r + 1 < FCell.Runs.size() ? std::min(b, std::max(a, FCell.Runs[r + 1].First)) : b;
      if (end > a) f(r, a, end);
      a = end;
      ++r;
    }
  }

  double Width(size_t a, size_t b) {
    double w = 0;
    Pieces(a, b, [&](size_t r, size_t x, size_t y) {
      w += FMeasurer.TextExtent(FCell.Runs[r].Font, FCell.Text.substr(x, y - x)).Width;
    });
    return w;
  }

  // As high as the highest font of [a, b); an empty line as its run's font.
  double Height(size_t a, size_t b) const {
    if (a >= b) return FLineHeights[RunAt(std::min(a, FCell.Text.size()))];
    int32_t h = 0;
    Pieces(a, b, [&](size_t r, size_t, size_t) { h = std::max(h, FLineHeights[r]); });
    return h;
  }

  void AddLine(size_t a, size_t b, double w, TTextBox& box) const {
    box.Width = std::max(box.Width, w);
    box.Height += Height(a, b);
  }

  void Paragraph(size_t a, size_t b, TTextBox& box) {
    if (!FCell.Wrap || FCell.WrapWidth <= 0) {
      AddLine(a, b, Width(a, b), box);
      return;
    }
    // Advances character by character (a surrogate pair is one character, its
    // advance on the high half).
    std::vector<double> adv(b - a, 0.0);
    Pieces(a, b, [&](size_t r, size_t x, size_t y) {
      for (size_t i = x; i < y; ++i) {
        const size_t n = IsHighSurrogate(FCell.Text[i]) && i + 1 < y && IsLowSurrogate(FCell.Text[i + 1]) ? 2 : 1;
        adv[i - a] = FMeasurer.TextExtent(FCell.Runs[r].Font, FCell.Text.substr(i, n)).Width;
        i += n - 1;
      }
    });
    const double limit = FCell.WrapWidth;
    size_t line = a;  // the line being filled starts here
    while (true) {
      // Leading spaces of a wrapped line are taken by the break.
      double w = 0;
      size_t i = line, lastBreak = 0;  // lastBreak: a space inside the line (0: none)
      double widthAtBreak = 0;
      for (; i < b; ++i) {
        const char16_t c = FCell.Text[i];
        if (c == u' ') {
          if (i > line && FCell.Text[i - 1] != u' ') {
            lastBreak = i;
            widthAtBreak = w;
          }
        } else if (w + adv[i - a] > limit && i > line) {
          break;
        }
        w += adv[i - a];
      }
      if (i >= b) {
        AddLine(line, b, TrimmedWidth(line, b, adv, a), box);
        return;
      }
      size_t next;
      if (lastBreak > line) {
        AddLine(line, lastBreak, widthAtBreak, box);
        next = lastBreak;
      } else {
        AddLine(line, i, w, box);  // one word wider than the cell
        next = i;
      }
      while (next < b && FCell.Text[next] == u' ') ++next;
      if (next >= b) return;
      line = next;
    }
  }

  // The width of [x, y) without trailing spaces, which wrapping lets hang.
  double TrimmedWidth(size_t x, size_t y, const std::vector<double>& adv, size_t a) const {
    while (y > x && FCell.Text[y - 1] == u' ') --y;
    double w = 0;
    for (size_t i = x; i < y; ++i) w += adv[i - a];
    return w;
  }

  // Characters stacked, one per line, centred in the widest; line breaks
  // start no new column.
  TTextBox Vertical() {
    TTextBox box;
    const std::u16string_view t = FCell.Text;
    Pieces(0, t.size(), [&](size_t r, size_t x, size_t y) {
      for (size_t i = x; i < y; ++i) {
        if (t[i] < 0x20) continue;
        const size_t n = IsHighSurrogate(t[i]) && i + 1 < y && IsLowSurrogate(t[i + 1]) ? 2 : 1;
        box.Width = std::max<double>(box.Width, FMeasurer.TextExtent(FCell.Runs[r].Font, t.substr(i, n)).Width);
        box.Height += FLineHeights[r];
        i += n - 1;
      }
    });
    if (box.Height == 0) box.Height = FLineHeights[0];
    return box;
  }

  TFontMeasurer& FMeasurer;
  const TCellText& FCell;
  std::vector<int32_t> FLineHeights;  // per run: ascent + descent
  int32_t FGap = 0;                   // the largest line gap of the runs in the text
};

}  // namespace

TTextBox LayoutCellText(TFontMeasurer& Measurer, const TCellText& Cell) { return TLayout(Measurer, Cell).Lay(); }

}  // namespace rowvault
