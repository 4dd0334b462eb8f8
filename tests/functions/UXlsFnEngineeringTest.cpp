/*
 * Tests the engineering worksheet functions, from number bases and unit conversion to Bessel
 * functions and complex numbers, by tables of arguments and wanted values. A table goes to Check,
 * which runs its rows through one test context and reports a mismatch by function name and row
 * index. Two tables are kept apart by where their expected values come from, so a changed row
 * should go to the table whose rule it follows. The complex parser and formatter are also called
 * directly, without a worksheet function between them. The last test covers functions of other
 * families as well and asks only that huge or tiny arguments end in a number or an error.
 */
#include "functions/UXlsFnEngineering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

// One row of a table. Args are in worksheet order, and Want may be an error value, so refused
// input is tested in the same way as a result. The unnamed namespace gives the type internal
// linkage, which lets another test file define its own TCase.
struct TCase {
  const char16_t* Fn;
  std::vector<TEvalValue> Args;
  TEvalValue Want;
};

// Narrows each UTF-16 unit to one char so that gtest can print it in a failure message. That keeps
// the text intact for ASCII only, which is what the function names and complex texts here are.
std::string Name(const char16_t* s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); }

// Uses EXPECT, not ASSERT, so one wrong row does not hide those after it. The row number in the
// message counts from 0 within the table passed in. Tol is handed on to Same for the comparison.
void Check(TFnTestContext& Ctx, const std::vector<TCase>& Cases, double Tol) {
  for (size_t i = 0; i < Cases.size(); ++i)
    EXPECT_TRUE(Same(Cases[i].Want, Call(Ctx, Cases[i].Fn, Cases[i].Args), Tol)) << Name(Cases[i].Fn) << " row " << i;
}

// Short names for the error values, which keep the table rows narrow enough to read.
const TEvalValue Num = E(TEvalErr::Num), Div0 = E(TEvalErr::Div0), Val = E(TEvalErr::Value), NA = E(TEvalErr::NA);

// Expected values: Gnumeric's ssconvert --recalc of the same formulas. Complex
// results are texts of 15 significant digits, so the table holds those.
TEST(EngineeringFnTest, AgreesWithGnumeric) {
  // Ten-digit texts in base 2, 8 or 16 are two's complement. Binary 1111111111 is 1023, less 1024
  // gives -1; -100 is written as 1024 - 100 = 924, or 1110011100. An eleventh digit is #NUM!, and
  // so is the first value past the top of a range: 512 for ten binary digits, 2^39 for ten
  // hexadecimal ones. A number given as argument is read by its decimal digits, so 1100100 means
  // binary 100.
  TFnTestContext Ctx;
  // The optional count pads with zeros, and one too small for the digits is #NUM!: 9 needs four
  // binary digits, so 2 is refused. DELTA and GESTEP compare with 0 when the second argument is
  // left out. COMPLEX drops a zero part and a coefficient of 1, hence "i" and not "0+1i". IMDIV
  // can be checked by hand: (-238+240i) times (10-24i) is 3380+8112i, and division by 10*10 +
  // 24*24 = 676 gives 5+12i.
  Check(Ctx, {
      {u"BIN2DEC", {N(1100100)}, N(100)},
      {u"BIN2DEC", {S(u"1111111111")}, N(-1)},
      {u"BIN2DEC", {S(u"2")}, Num},
      {u"BIN2DEC", {S(u"11111111111")}, Num},
      {u"BIN2HEX", {N(11111011), N(4)}, S(u"00FB")},
      {u"BIN2HEX", {S(u"1110000000")}, S(u"FFFFFFFF80")},
      {u"BIN2OCT", {N(1001), N(3)}, S(u"011")},
      {u"BIN2OCT", {S(u"1100100")}, S(u"144")},
      {u"DEC2BIN", {N(9), N(4)}, S(u"1001")},
      {u"DEC2BIN", {N(-100)}, S(u"1110011100")},
      {u"DEC2BIN", {N(512)}, Num},
      {u"DEC2BIN", {N(9), N(2)}, Num},
      {u"DEC2HEX", {N(100), N(4)}, S(u"0064")},
      {u"DEC2HEX", {N(-54)}, S(u"FFFFFFFFCA")},
      {u"DEC2HEX", {N(549755813888)}, Num},
      {u"DEC2OCT", {N(58), N(3)}, S(u"072")},
      {u"DEC2OCT", {N(-100)}, S(u"7777777634")},
      {u"HEX2BIN", {S(u"F"), N(8)}, S(u"00001111")},
      {u"HEX2DEC", {S(u"A5")}, N(165)},
      {u"HEX2DEC", {S(u"FFFFFFFF5B")}, N(-165)},
      {u"HEX2DEC", {S(u"3DA408B9")}, N(1034160313)},
      {u"HEX2OCT", {S(u"F"), N(3)}, S(u"017")},
      {u"OCT2BIN", {N(3), N(3)}, S(u"011")},
      {u"OCT2BIN", {S(u"7777777000")}, S(u"1000000000")},
      {u"OCT2DEC", {N(54)}, N(44)},
      {u"OCT2DEC", {S(u"7777777533")}, N(-165)},
      {u"OCT2HEX", {N(100), N(4)}, S(u"0040")},
      {u"OCT2HEX", {S(u"7777777533")}, S(u"FFFFFFFF5B")},
      {u"DELTA", {N(5), N(4)}, N(0)},
      {u"DELTA", {N(5), N(5)}, N(1)},
      {u"DELTA", {N(0.5)}, N(0)},
      {u"GESTEP", {N(5), N(4)}, N(1)},
      {u"GESTEP", {N(-4), N(-5)}, N(1)},
      {u"GESTEP", {N(-1)}, N(0)},
      {u"ERF", {N(0.74500)}, N(0.70792892009573768415)},
      {u"ERF", {N(0), N(1.5)}, N(0.96610514647531072705)},
      {u"ERF", {N(1), N(2)}, N(0.15262147206923786483)},
      {u"ERFC", {N(1)}, N(0.15729920705028513066)},
      {u"BESSELJ", {N(1.9), N(2)}, N(0.32992572769238723737)},
      {u"BESSELI", {N(1.5), N(1)}, N(0.98166642857790758564)},
      {u"BESSELK", {N(1.5), N(1)}, N(0.27738780045684381648)},
      {u"BESSELY", {N(2.5), N(1)}, N(0.14591813796678579887)},
      {u"BESSELY", {N(0), N(1)}, Num},
      {u"CONVERT", {N(1), S(u"lbm"), S(u"kg")}, N(0.45359237000000000002)},
      {u"CONVERT", {N(68), S(u"F"), S(u"C")}, N(20)},
      {u"CONVERT", {N(6), S(u"tsp"), S(u"tbs")}, N(2)},
      {u"CONVERT", {N(1), S(u"gal"), S(u"l")}, N(3.785411783999999232)},
      {u"CONVERT", {N(100), S(u"km"), S(u"mi")}, N(62.13711922373339696)},
      {u"CONVERT", {N(1), S(u"yr"), S(u"day")}, N(365.25)},
      {u"CONVERT", {N(1), S(u"atm"), S(u"mmHg")}, N(759.9999999999999451)},
      {u"CONVERT", {N(1), S(u"HP"), S(u"W")}, N(745.70100000000002183)},
      {u"CONVERT", {N(1), S(u"BTU"), S(u"J")}, N(1055.0582128368933157)},
      {u"CONVERT", {N(1), S(u"cal"), S(u"J")}, N(4.186794839864119686)},
      {u"CONVERT", {N(100), S(u"C"), S(u"K")}, N(373.15)},
      {u"CONVERT", {N(1), S(u"T"), S(u"ga")}, N(10000)},
      {u"CONVERT", {N(1), S(u"lbf"), S(u"N")}, N(4.4482219931803064442)},
      {u"CONVERT", {N(1), S(u"sg"), S(u"g")}, N(14593.842417937898469)},
      {u"CONVERT", {N(1), S(u"uk_pt"), S(u"l")}, N(0.56826125)},
      {u"CONVERT", {N(1), S(u"Nmi"), S(u"m")}, N(1852.0000000000000001)},
      {u"CONVERT", {N(1), S(u"mg"), S(u"ozm")}, N(3.5273961949580412916e-05)},
      {u"CONVERT", {N(1), S(u"xx"), S(u"m")}, NA},
      {u"COMPLEX", {N(3), N(4)}, S(u"3+4i")},
      {u"COMPLEX", {N(3), N(4), S(u"j")}, S(u"3+4j")},
      {u"COMPLEX", {N(0), N(1)}, S(u"i")},
      {u"COMPLEX", {N(1), N(0)}, S(u"1")},
      {u"COMPLEX", {N(0), N(-1)}, S(u"-i")},
      {u"COMPLEX", {N(1.5), N(-2.25)}, S(u"1.5-2.25i")},
      {u"COMPLEX", {N(1), N(1), S(u"k")}, Val},
      {u"IMABS", {S(u"5+12i")}, N(13)},
      {u"IMAGINARY", {S(u"3+4i")}, N(4)},
      {u"IMAGINARY", {S(u"0-j")}, N(-1)},
      {u"IMAGINARY", {N(4)}, N(0)},
      {u"IMARGUMENT", {S(u"3+4i")}, N(0.9272952180016122324)},
      {u"IMCONJUGATE", {S(u"3+4i")}, S(u"3-4i")},
      {u"IMCOS", {S(u"1+i")}, S(u"0.833730025131149-0.988897705762865i")},
      {u"IMDIV", {S(u"-238+240i"), S(u"10+24i")}, S(u"5+12i")},
      {u"IMEXP", {S(u"1+i")}, S(u"1.46869393991589+2.28735528717884i")},
      {u"IMLN", {S(u"3+4i")}, S(u"1.6094379124341+0.927295218001612i")},
      {u"IMLOG10", {S(u"3+4i")}, S(u"0.698970004336019+0.402719196273373i")},
      {u"IMLOG2", {S(u"3+4i")}, S(u"2.32192809488736+1.33780421245098i")},
      {u"IMPRODUCT", {S(u"3+4i"), S(u"5-3i")}, S(u"27+11i")},
      {u"IMPRODUCT", {S(u"1+2i"), N(30)}, S(u"30+60i")},
      {u"IMREAL", {S(u"6-9i")}, N(6)},
      {u"IMREAL", {S(u"-i")}, N(0)},
      {u"IMSIN", {S(u"3+4i")}, S(u"3.85373803791938-27.0168132580039i")},
      {u"IMSQRT", {S(u"1+i")}, S(u"1.09868411346781+0.455089860562227i")},
      {u"IMSUB", {S(u"13+4i"), S(u"5+3i")}, S(u"8+i")},
      {u"IMSUM", {S(u"3+4i"), S(u"5-3i")}, S(u"8+i")},
      {u"IMREAL", {S(u"3+4")}, Num},
      {u"IMREAL", {S(u"i3")}, Num},
      {u"IMREAL", {S(u"1e2+1e1i")}, N(100)},
  }, 1e-14);
}

// Where Gnumeric differs from Excel's documented behaviour.
TEST(EngineeringFnTest, ExcelRulesWhereGnumericDiffers) {
  // Hexadecimal FFFFFFFE00 stands for -512, the lowest value ten binary digits hold, so it
  // converts to 1000000000, while 200 is +512 and one past the top. For a negative number the
  // digit count is ignored: DEC2BIN of -1 with 2 still gives ten ones. The count itself must lie
  // within 1 to 10, so 0 and 11 are both #NUM!.
  TFnTestContext Ctx;
  // The odd last digits come from the polar form. The root of -4 has modulus 2 and angle pi/2, and
  // 2*cos(pi/2) in doubles is about 1.2246E-16, not 0, so computing the root in another way would
  // change the text. A zero argument fails differently by function: IMLN gives #NUM!, IMARGUMENT
  // #DIV/0!. BESSELY cuts its order to a whole number, so 2.9 is calculated as order 2.
  Check(Ctx, {
                 {u"BESSELJ", {N(1.9), N(-1)}, Num},  // Gnumeric accepts a negative order
                 // Negative numbers down to the target's ten-digit range convert (Gnumeric: #NUM!),
                 // positive ones past it do not (Gnumeric wraps them).
                 {u"HEX2BIN", {S(u"FFFFFFFE00")}, S(u"1000000000")},
                 {u"HEX2OCT", {S(u"FFFFFFFF00")}, S(u"7777777400")},
                 {u"HEX2BIN", {S(u"200")}, Num},
                 // Quantities of different kinds are #N/A (Gnumeric: #NUM!).
                 {u"CONVERT", {N(2.5), S(u"ft"), S(u"sec")}, NA},
                 // Excel's own results, with the rounding of the polar form kept (Gnumeric
                 // rounds to "-46+9i" and "2i").
                 {u"IMPOWER", {S(u"2+3i"), N(3)}, S(u"-46+9.00000000000001i")},
                 {u"IMSQRT", {S(u"-4")}, S(u"1.22464679914735E-16+2i")},
                 // Mixed suffixes are #VALUE! (Gnumeric takes the last); division by zero #NUM!.
                 {u"IMSUM", {S(u"3+4i"), S(u"5-3j")}, Val},
                 {u"IMDIV", {S(u"1+i"), S(u"0")}, Num},
                 {u"CONVERT", {N(1), S(u"cel"), S(u"fah")}, N(33.8)},  // the ToolPak's synonyms
                 {u"CONVERT", {N(1), S(u"at"), S(u"atm")}, N(1)},
                 {u"BIN2DEC", {B(true)}, Val},
                 {u"DEC2BIN", {N(-1), N(2)}, S(u"1111111111")},
                 {u"DEC2BIN", {N(3), N(0)}, Num},
                 {u"DEC2BIN", {N(3), N(11)}, Num},
                 {u"HEX2DEC", {S(u"ff")}, N(255)},
                 {u"OCT2DEC", {S(u"8")}, Num},
                 {u"IMSUM", {A(1, 2, {S(u"1+i"), S(u"2")})}, S(u"3+i")},
                 {u"IMPOWER", {S(u"0"), N(-1)}, Num},
                 {u"IMLN", {S(u"0")}, Num},
                 {u"IMARGUMENT", {S(u"0")}, Div0},
                 {u"IMREAL", {B(true)}, Val},
                 {u"IMREAL", {S(u"1.5.2")}, Num},
                 {u"IMREAL", {S(u"1e")}, Num},
                 {u"IMAGINARY", {S(u"-2.5e-3j")}, N(-0.0025)},
                 {u"IMAGINARY", {S(u"+j")}, N(1)},
                 {u"COMPLEX", {N(1), N(2), S(u"")}, S(u"1+2i")},
                 {u"COMPLEX", {N(1e-20), N(1)}, S(u"1E-20+i")},
                 {u"BESSELY", {N(1), N(2.9)}, N(-1.6506826068162543)},
             }, 1e-14);
}

// Parses a text, compares both parts, then formats them and expects the very same text back. That
// works only for texts already in the form the formatter writes, so a new case must use it too,
// such as 1E+20 and not 1e20, or -i and not -1i.
TEST(EngineeringFnTest, ComplexTextRoundTrips) {
  const struct {
    const char16_t* Text;
    double Re, Im;
  } Cases[] = {{u"3+4i", 3, 4}, {u"-i", 0, -1}, {u"2.5", 2.5, 0}, {u"1E+20-0.00001j", 1e20, -1e-5}, {u"0", 0, 0}};
  for (const auto& c : Cases) {
    // A fresh value for each text keeps the suffix or parts of the previous one from leaking into
    // this check.
    TXlsComplex z;
    // Stops the whole test when a text is refused, because the parts compared below would then
    // mean nothing.
    ASSERT_TRUE(XlsParseComplex(c.Text, z)) << Name(c.Text);
    // Exact comparison is right here: the text and the C++ literal name the same decimal number,
    // so both should end as the same double.
    EXPECT_EQ(z.Re, c.Re) << Name(c.Text);
    EXPECT_EQ(z.Im, c.Im) << Name(c.Text);
    // A text without an imaginary part may leave Suffix zero, and the formatter is then given i.
    // Where a suffix was read it is passed back, which is how the text ending in j keeps its
    // letter.
    EXPECT_EQ(XlsFormatComplex(z.Re, z.Im, z.Suffix ? z.Suffix : u'i'), c.Text) << Name(c.Text);
  }
}

}  // namespace
}  // namespace rowvault

namespace rowvault {
namespace {

using namespace fntest;

// Arguments at the ends of the ranges finish quickly with a value or an error.
TEST(FamiliesBoundedWork, ExtremeArgumentsEndQuickly) {
  // The arguments are huge, tiny or far apart in size, so that a loop running up to them, such as
  // one over the 9e15 trials of BINOMDIST, would show up as a test that does not end.
  TFnTestContext Ctx;
  const struct {
    const char16_t* Fn;
    std::vector<TEvalValue> Args;
  } Cases[] = {
      {u"BESSELJ", {N(1e9), N(5)}},       {u"BESSELJ", {N(3e4), N(90000)}}, {u"BESSELY", {N(1e-300), N(99999)}},
      {u"BESSELK", {N(1e-300), N(99999)}}, {u"BESSELI", {N(700), N(99999)}}, {u"BESSELK", {N(1e300), N(3)}},
      {u"CHIINV", {N(0.5), N(9e9)}},      {u"CHIDIST", {N(1e300), N(9e9)}}, {u"TINV", {N(1e-300), N(1)}},
      {u"FINV", {N(1e-10), N(9e9), N(9e9)}}, {u"BETAINV", {N(0.5), N(1e12), N(1e-12)}},
      {u"GAMMAINV", {N(0.999999), N(1e10), N(1e-10)}}, {u"BINOMDIST", {N(4e15), N(9e15), N(0.5), B(true)}},
      {u"CRITBINOM", {N(9e15), N(0.5), N(0.5)}}, {u"POISSON", {N(1e15), N(1e15), B(true)}},
      {u"HYPGEOMDIST", {N(5e14), N(1e15), N(1e15), N(2e15)}}, {u"COMBIN", {N(1e300), N(5e299)}},
      {u"FACTDOUBLE", {N(1e300)}},        {u"MULTINOMIAL", {N(1e15), N(1e15)}}, {u"ROUND", {N(1e300), N(-400)}},
      {u"ROUNDUP", {N(1e300), N(-400)}},  {u"GCD", {N(9007199254740991.0), N(2)}},
  };
  for (const auto& c : Cases) {
    const TEvalValue v = Call(Ctx, c.Fn, c.Args);
    // Only the kind of the result is checked, since at these sizes a number and an error are both
    // acceptable. A text, an array, a reference or an empty value fails.
    EXPECT_TRUE(v.IsNumber() || v.IsError()) << std::string(c.Fn, c.Fn + std::char_traits<char16_t>::length(c.Fn));
  }
}

}  // namespace
}  // namespace rowvault
