// The font measurer of Rowvault.dll (GDI) under wine: the extents of a text in
// Arial, Times New Roman and Courier New (their Liberation stand-ins, as
// run.sh sets wine's font replacements) must be those the Linux measurer gives.
// Exit status 0 when every check passed.
#include <cstdio>
#include <string>

#include "util/UQurFontMeasurer.h"
#include "tests/util/FontMeasurerCases.h"
#include "util/UQurMessages.h"

using namespace rowvault;

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  try {
    auto m = CreateFontMeasurer();
    for (const TFontMeasurerCase& c : FontMeasurerCases) {
      const TTextExtent e = m->TextExtent(Font(c.Name, c.Points, c.Bold), FontMeasurerCaseText);
      std::printf("%s %d%s: %d x %d\n", Utf16ToUtf8(c.Name).c_str(), c.Points, c.Bold ? " bold" : "", e.Width, e.Height);
      Expect(e.Width == c.Width && e.Height == c.Height, "the extent the Linux measurer gives");
    }
    const TTextExtent digits = m->TextExtent(Font(u"Arial", 10), u"12345");
    Expect(digits.Width >= 33 && digits.Width <= 37, "Arial 10: five digits of about 7 pixels");
    Expect(digits.Height >= 14 && digits.Height <= 17, "Arial 10: a line of 15 or 16 pixels");
    const std::u16string text = u"Hello world";
    Expect(m->TextExtent(Font(u"Arial", 10, true), text).Width > m->TextExtent(Font(u"Arial", 10), text).Width,
           "bold is wider");
    Expect(m->TextExtent(Font(u"Arial", 36), text).Height > 3 * digits.Height, "36 points is over three lines of 10");
    Expect(m->TextExtent(Font(u"Courier New", 10), u"iiii").Width == m->TextExtent(Font(u"Courier New", 10), u"MMMM").Width,
           "Courier New is monospaced");
    Expect(m->TextExtent(Font(u"Arial", 10), u"").Width == 0, "an empty text has no width");
    Expect(m->TextExtent(Font(u"Arial", 10), u"ab\tc\nd").Width == m->TextExtent(Font(u"Arial", 10), u"abcd").Width,
           "control characters take no room");
  } catch (const Exception& e) {
    std::printf("FAIL %s\n", e.what());
    return 1;
  }
  if (failures == 0) std::printf("font measurer: passed\n");
  return failures == 0 ? 0 : 1;
}
