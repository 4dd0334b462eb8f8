/*
 * Implements the engineering worksheet functions: number bases, unit conversion, error and Bessel
 * functions, and complex arithmetic on texts such as 3+4i. Table binds each function to its
 * worksheet name and argument counts, and XlsFnEngineering hands the table out. A function reads
 * its arguments from TEvalArgs and returns a TEvalValue; bad input leaves through EvalFail, mostly
 * by way of Require. Base conversions meet in a double between FromBase and ToBase. Complex
 * functions run from ComplexArg through std::complex to ComplexResult, with the i or j suffix
 * carried alongside the value.
 */
#include "functions/UXlsFnEngineering.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>

#include "functions/UXlsFnNumerics.h"

namespace rowvault {

namespace {


TEvalValue Num(double d) { return TEvalValue::Number(d); }

// Code after a call takes the condition as met, so this relies on EvalFail not returning:
// ConvertFn, for one, dereferences its unit pointers right after the check.
void Require(bool Ok, TEvalErr e = TEvalErr::Num) {
  if (!Ok) EvalFail(e);
}

// --- Base conversion ----------------------------------------------------------------

// Each base holds ten digits: the top half of its range is negative (two's complement).
struct TBase {
  int Radix;
  double Span;  // radix^10
};
// Span is also the two's complement modulus. For Bin the values run from -512 to 511, and the
// powers of two up to 2^40 are exact in a double.
constexpr TBase Bin{2, 1024.0}, Oct{8, 1073741824.0}, Hex{16, 1099511627776.0};

// The argument as the text of a number in a base: a number is read as its
// decimal digits; a boolean is #VALUE!.
std::u16string DigitsArg(TEvalArgs& a, size_t i) {
  const TEvalValue v = a.Value(i);
  if (v.IsBool()) EvalFail(TEvalErr::Value);
  return a.Text(i);
}

// Reads up to ten digits, letters in either case, and folds the upper half of the range to
// negatives. An empty text gives 0.
double FromBase(const std::u16string& s, const TBase& b) {
  Require(s.size() <= 10);
  double v = 0;
  for (char16_t c : s) {
    // A character that is neither digit nor letter becomes 99, which is above every radix, so
    // signs, points and spaces end in #NUM! at the next check.
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'z' ? c - u'a' + 10 : c >= u'A' && c <= u'Z' ? c - u'A' + 10 : 99;
    Require(d < b.Radix);
    v = v * b.Radix + d;
  }
  // In binary, 1111111111 is 1023, at least 512, and so becomes 1023 - 1024 = -1; 0111111111 stays
  // 511.
  return v >= b.Span / 2 ? v - b.Span : v;
}

std::u16string ToBase(double v, const TBase& b, TEvalArgs& a, size_t PlacesArg) {
  v = std::trunc(v);
  // The upper bound is exclusive: 511 fits in binary and 512 is #NUM!. This also limits
  // conversions between bases, so HEX2BIN of 200 fails.
  Require(v >= -b.Span / 2 && v < b.Span / 2);
  const bool Negative = v < 0;
  // Moves a negative number to its two's complement: -1 in binary becomes 1023, written
  // 1111111111. The result is at least Span / 2, which is why it fills all ten digits without
  // padding.
  if (Negative) v += b.Span;
  std::u16string s;
  // Digits come out lowest first and are put in front. The test stands at the end so that zero
  // still gives one digit, "0".
  do {
    const int d = static_cast<int>(std::fmod(v, b.Radix));
    s.insert(s.begin(), static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10));
    v = std::floor(v / b.Radix);
  } while (v > 0);
  // Negative numbers always take all ten digits; places only pad the others.
  if (!Negative && !a.Missing(PlacesArg)) {
    const double Places = std::trunc(a.Number(PlacesArg));
    // Places may not cut digits off: 5 in binary is 101, so 3 places or more will do and 2 is
    // #NUM!. The check also keeps the subtraction below from wrapping around.
    Require(Places > 0 && Places <= 10 && Places >= static_cast<double>(s.size()));
    s.insert(0, static_cast<size_t>(Places) - s.size(), u'0');
  }
  return s;
}

// The bases are template arguments so that each pair becomes a plain function that Table can point
// to. The value passes through its signed number, so a negative one stays negative: FFFFFFFFFF is
// -1 and gives 1111111111 in binary.
template <const TBase& From, const TBase& To>
TEvalValue Convert(TEvalArgs& a) {
  return TEvalValue::Text(ToBase(FromBase(DigitsArg(a, 0), From), To, a, 1));
}

template <const TBase& From>
TEvalValue ToDecimal(TEvalArgs& a) {
  return Num(FromBase(DigitsArg(a, 0), From));
}

template <const TBase& To>
TEvalValue FromDecimal(TEvalArgs& a) {
  return TEvalValue::Text(ToBase(a.Number(0), To, a, 1));
}

// --- Small functions -------------------------------------------------------------------

TEvalValue Delta(TEvalArgs& a) { return Num(a.Number(0) == a.Number(1, 0) ? 1 : 0); }
TEvalValue GeStep(TEvalArgs& a) { return Num(a.Number(0) >= a.Number(1, 0) ? 1 : 0); }

// With one argument this integrates from 0 to it; with two, from the first to the second, so
// swapping them flips the sign.
TEvalValue Erf(TEvalArgs& a) {
  const double lo = a.Number(0);
  if (a.Missing(1)) return Num(std::erf(lo));
  return Num(std::erf(a.Number(1)) - std::erf(lo));
}

// std::erfc keeps its precision for large arguments, where 1 - erf would round to 0.
TEvalValue Erfc(TEvalArgs& a) { return Num(std::erfc(a.Number(0))); }

template <double (*F)(double, int)>
TEvalValue Bessel(TEvalArgs& a) {
  const double x = a.Number(0), n = std::trunc(a.Number(1));
  // The order is cut to an integer first, so -0.5 counts as 0. The upper limit keeps the cast to
  // int in range.
  Require(n >= 0 && n < 1e5);
  return Num(F(x, static_cast<int>(n)));
}

// --- CONVERT ------------------------------------------------------------------------------

enum class TQuantity : uint8_t { Mass, Distance, Time, Pressure, Force, Energy, Power, Magnetism, Temperature, Volume };

// One unit name, matched by exact case. Factor times a value gives the value in the base unit; the
// temperature rows hold 0 because scales with an offset cannot be expressed by a factor.
struct TUnit {
  std::u16string_view Name;
  TQuantity Quantity;
  double Factor;  // in the quantity's base unit (temperatures: see Temperature)
  bool Prefixed;  // takes the metric prefixes
};

// Base units: g, m, sec, Pa, N, J, W, T, K, l. The factors are the Analysis
// ToolPak's own (its atmosphere is 101324.9966 Pa, its horsepower 745.701 W),
// which are not always today's standard values.
constexpr TUnit Units[] = {
    {u"g", TQuantity::Mass, 1, true},
    {u"sg", TQuantity::Mass, 14593.842417937898, false},
    {u"lbm", TQuantity::Mass, 453.59237, false},
    {u"u", TQuantity::Mass, 1.6605310046046525e-24, true},
    {u"ozm", TQuantity::Mass, 28.349523125, false},
    {u"m", TQuantity::Distance, 1, true},
    {u"mi", TQuantity::Distance, 1609.344, false},
    {u"Nmi", TQuantity::Distance, 1852, false},
    {u"in", TQuantity::Distance, 0.0254, false},
    {u"ft", TQuantity::Distance, 0.3048, false},
    {u"yd", TQuantity::Distance, 0.9144, false},
    {u"ang", TQuantity::Distance, 1e-10, true},
    {u"Pica", TQuantity::Distance, 0.0254 / 72, false},
    {u"yr", TQuantity::Time, 365.25 * 86400, false},
    {u"day", TQuantity::Time, 86400, false},
    {u"hr", TQuantity::Time, 3600, false},
    {u"mn", TQuantity::Time, 60, false},
    {u"sec", TQuantity::Time, 1, true},
    {u"Pa", TQuantity::Pressure, 1, true},
    {u"p", TQuantity::Pressure, 1, true},
    {u"atm", TQuantity::Pressure, 101324.99658281448, true},
    {u"at", TQuantity::Pressure, 101324.99658281448, true},
    {u"mmHg", TQuantity::Pressure, 133.3223639247559, true},
    {u"N", TQuantity::Force, 1, true},
    {u"dyn", TQuantity::Force, 1e-5, true},
    {u"dy", TQuantity::Force, 1e-5, true},
    {u"lbf", TQuantity::Force, 4.4482219931803064, false},
    {u"J", TQuantity::Energy, 1, true},
    {u"e", TQuantity::Energy, 1.0000004807002311e-07, true},
    {u"c", TQuantity::Energy, 4.1839910219251212, true},
    {u"cal", TQuantity::Energy, 4.1867948398641197, true},
    {u"eV", TQuantity::Energy, 1.6091140218195861e-19, true},
    {u"ev", TQuantity::Energy, 1.6091140218195861e-19, true},
    {u"HPh", TQuantity::Energy, 745.701 * 3600, false},
    {u"hh", TQuantity::Energy, 745.701 * 3600, false},
    {u"Wh", TQuantity::Energy, 3600, true},
    {u"wh", TQuantity::Energy, 3600, true},
    {u"flb", TQuantity::Energy, 0.042140000322337288, false},
    {u"BTU", TQuantity::Energy, 1055.0582128368933, false},
    {u"btu", TQuantity::Energy, 1055.0582128368933, false},
    {u"HP", TQuantity::Power, 745.701, false},
    {u"h", TQuantity::Power, 745.701, false},
    {u"W", TQuantity::Power, 1, true},
    {u"w", TQuantity::Power, 1, true},
    {u"T", TQuantity::Magnetism, 1, true},
    {u"ga", TQuantity::Magnetism, 1e-4, true},
    {u"C", TQuantity::Temperature, 0, false},
    {u"cel", TQuantity::Temperature, 0, false},
    {u"F", TQuantity::Temperature, 0, false},
    {u"fah", TQuantity::Temperature, 0, false},
    {u"K", TQuantity::Temperature, 0, false},
    {u"kel", TQuantity::Temperature, 0, false},
    {u"tsp", TQuantity::Volume, 0.00492892159375, false},
    {u"tbs", TQuantity::Volume, 0.01478676478125, false},
    {u"oz", TQuantity::Volume, 0.0295735295625, false},
    {u"cup", TQuantity::Volume, 0.2365882365, false},
    {u"pt", TQuantity::Volume, 0.473176473, false},
    {u"us_pt", TQuantity::Volume, 0.473176473, false},
    {u"uk_pt", TQuantity::Volume, 0.56826125, false},
    {u"qt", TQuantity::Volume, 0.946352946, false},
    {u"gal", TQuantity::Volume, 3.785411784, false},
    {u"l", TQuantity::Volume, 1, true},
    {u"lt", TQuantity::Volume, 1, true},
};

struct TPrefix {
  char16_t Letter;
  double Factor;
};
constexpr TPrefix Prefixes[] = {{u'E', 1e18}, {u'P', 1e15}, {u'T', 1e12}, {u'G', 1e9}, {u'M', 1e6},
                                {u'k', 1e3},  {u'h', 1e2},  {u'e', 1e1},  {u'd', 1e-1}, {u'c', 1e-2},
                                {u'm', 1e-3}, {u'u', 1e-6}, {u'n', 1e-9}, {u'p', 1e-12}, {u'f', 1e-15},
                                {u'a', 1e-18}};

// The unit of a name (exact case), with its prefix factor; null when unknown.
const TUnit* FindUnit(std::u16string_view Name, double& Scale) {
  Scale = 1;
  for (const TUnit& u : Units)
    if (u.Name == Name) return &u;
  // Needed before Name[0] is read below, as the name may be empty.
  if (Name.size() < 2) return nullptr;
  for (const TPrefix& p : Prefixes) {
    if (Name[0] != p.Letter) continue;
    for (const TUnit& u : Units)
      if (u.Prefixed && u.Name == Name.substr(1)) {
        Scale = p.Factor;
        return &u;
      }
  }
  return nullptr;
}

// Temperatures through kelvin.
double ToKelvin(const TUnit& u, double Scale, double v) {
  if (u.Name == u"C" || u.Name == u"cel") return v + 273.15;
  if (u.Name == u"F" || u.Name == u"fah") return (v - 32) * 5 / 9 + 273.15;
  return v * Scale;
}

double FromKelvin(const TUnit& u, double Scale, double k) {
  if (u.Name == u"C" || u.Name == u"cel") return k - 273.15;
  if (u.Name == u"F" || u.Name == u"fah") return (k - 273.15) * 9 / 5 + 32;
  return k / Scale;
}

TEvalValue ConvertFn(TEvalArgs& a) {
  const double v = a.Number(0);
  const std::u16string From = a.Text(1), To = a.Text(2);
  double SFrom, STo;
  const TUnit *uf = FindUnit(From, SFrom), *ut = FindUnit(To, STo);
  // An unknown unit and a pair of different quantities both give #N/A; the null tests must come
  // before the quantities are compared.
  Require(uf && ut && uf->Quantity == ut->Quantity, TEvalErr::NA);
  // Temperatures must branch off here, since their zero factors would make the division below 0 /
  // 0.
  if (uf->Quantity == TQuantity::Temperature) return Num(FromKelvin(*ut, STo, ToKelvin(*uf, SFrom, v)));
  // One mile in km: 1 * (1609.344 * 1) / (1 * 1000) = 1.609344.
  return Num(v * (uf->Factor * SFrom) / (ut->Factor * STo));
}

// --- Complex numbers ------------------------------------------------------------------------

using TC = std::complex<double>;

// A number in the strict form the IM* functions take: sign, digits, point, exponent.
bool ParseReal(std::u16string_view s, double& d) {
  if (s.empty()) return false;
  std::string t;
  size_t i = 0;
  if (s[0] == u'+' || s[0] == u'-') t += char(s[i++]);
  bool Digits = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) t += char(s[i]), Digits = true;
  if (i < s.size() && s[i] == u'.')
    for (t += char(s[i++]); i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) t += char(s[i]), Digits = true;
  // "5." and ".5" pass, but a sign or a point alone has no digit and fails.
  if (!Digits) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    t += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) t += char(s[i++]);
    bool ExpDigits = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) t += char(s[i]), ExpDigits = true;
    if (!ExpDigits) return false;
  }
  if (i != s.size()) return false;
  d = std::strtod(t.c_str(), nullptr);
  // An exponent too large, as in 1e999, makes strtod return infinity, which is refused here; d has
  // been overwritten by then.
  return std::isfinite(d);
}

// The complex argument i: a number is real, a text is parsed (#NUM! when not
// complex), a boolean is #VALUE!.
TXlsComplex ComplexArg(TEvalArgs& a, const TEvalValue& v) {
  TXlsComplex z;
  switch (v.Kind()) {
    // An error in the argument is passed on as it is instead of turning into #NUM!.
    case TEvalValue::TKind::Error: EvalFail(v.Err());
    case TEvalValue::TKind::Bool: EvalFail(TEvalErr::Value);
    case TEvalValue::TKind::Number: z.Re = v.Num(); return z;
    case TEvalValue::TKind::Empty: return z;
    case TEvalValue::TKind::Text: Require(XlsParseComplex(v.Str(), z)); return z;
    default: (void)a; EvalFail(TEvalErr::Value);
  }
}

TXlsComplex ComplexArg(TEvalArgs& a, size_t i) { return ComplexArg(a, a.Value(i)); }

// The suffix of a result from those of its operands: mixed i and j are #VALUE!.
char16_t Suffix(char16_t Acc, char16_t s) {
  if (!s) return Acc;
  Require(!Acc || Acc == s, TEvalErr::Value);
  return s;
}

TEvalValue ComplexResult(TC z, char16_t Sfx) {
  // Overflow in the arithmetic before this point is caught here and becomes #NUM!, so the
  // functions that end here need no check of their own.
  Require(std::isfinite(z.real()) && std::isfinite(z.imag()));
  return TEvalValue::Text(XlsFormatComplex(z.real(), z.imag(), Sfx ? Sfx : u'i'));
}

TEvalValue Complex(TEvalArgs& a) {
  const double re = a.Number(0), im = a.Number(1);
  std::u16string s = a.Text(2, u"i");
  if (s.empty()) s = u"i";
  Require(s == u"i" || s == u"j", TEvalErr::Value);
  return TEvalValue::Text(XlsFormatComplex(re, im, s[0]));
}

TEvalValue ImReal(TEvalArgs& a) { return Num(ComplexArg(a, 0).Re); }
TEvalValue Imaginary(TEvalArgs& a) { return Num(ComplexArg(a, 0).Im); }

TEvalValue ImAbs(TEvalArgs& a) {
  const TXlsComplex z = ComplexArg(a, 0);
  return Num(std::hypot(z.Re, z.Im));
}

TEvalValue ImArgument(TEvalArgs& a) {
  const TXlsComplex z = ComplexArg(a, 0);
  // Zero has no direction and is #DIV/0!; otherwise atan2 uses both signs to find the quadrant, so
  // -1 gives pi.
  Require(z.Re != 0 || z.Im != 0, TEvalErr::Div0);
  return Num(std::atan2(z.Im, z.Re));
}

// A function of one complex number giving one.
template <TC (*F)(TC)>
TEvalValue ImUnary(TEvalArgs& a) {
  const TXlsComplex z = ComplexArg(a, 0);
  return ComplexResult(F(TC(z.Re, z.Im)), z.Suffix);
}

// Wraps std::conj, whose signature does not fit the function pointer ImUnary takes.
TC Conjugate(TC z) { return std::conj(z); }
// For a real argument sinh(0) makes the imaginary part zero, so the result is written as a plain
// real number.
TC Cos(TC z) { return {std::cos(z.real()) * std::cosh(z.imag()), -std::sin(z.real()) * std::sinh(z.imag())}; }
TC Sin(TC z) { return {std::sin(z.real()) * std::cosh(z.imag()), std::cos(z.real()) * std::sinh(z.imag())}; }
TC Exp(TC z) { return std::polar(std::exp(z.real()), z.imag()); }
// The principal logarithm, with the angle from -pi to pi: -1 gives pi times i. Zero is #NUM!, and
// so it is for Log10 and Log2, which divide this result.
TC Ln(TC z) {
  Require(z != TC(0, 0));
  return {std::log(std::abs(z)), std::arg(z)};
}
TC Log10(TC z) { return Ln(z) / std::log(10.0); }
TC Log2(TC z) { return Ln(z) / std::log(2.0); }
// Takes the root of the length and half the angle. -4 has length 4 and angle pi, giving length 2
// at pi / 2, which is 2i up to rounding.
TC Sqrt(TC z) {
  if (z == TC(0, 0)) return z;
  return std::polar(std::sqrt(std::abs(z)), std::arg(z) / 2);
}

TEvalValue ImPower(TEvalArgs& a) {
  const TXlsComplex z = ComplexArg(a, 0);
  const double n = a.Number(1);
  const TC c(z.Re, z.Im);
  if (c == TC(0, 0)) {
    // Zero to a positive power is zero; 0^0 and negative powers of zero are #NUM!.
    Require(n > 0);
    return ComplexResult(c, z.Suffix);
  }
  // Raises the length and multiplies the principal angle. With a fractional power this gives the
  // principal root: -8 to 1/3 has length 2 at angle pi / 3, about 1+1.732i, not -2.
  return ComplexResult(std::polar(std::pow(std::abs(c), n), std::arg(c) * n), z.Suffix);
}

TEvalValue ImDiv(TEvalArgs& a) {
  const TXlsComplex x = ComplexArg(a, 0), y = ComplexArg(a, 1);
  const char16_t s = Suffix(Suffix(0, x.Suffix), y.Suffix);
  // Division by zero is #NUM! here, unlike the #DIV/0! of ImArgument. The suffixes are compared
  // first, so mixed letters give #VALUE! even with a zero divisor.
  Require(y.Re != 0 || y.Im != 0);
  return ComplexResult(TC(x.Re, x.Im) / TC(y.Re, y.Im), s);
}

TEvalValue ImSub(TEvalArgs& a) {
  const TXlsComplex x = ComplexArg(a, 0), y = ComplexArg(a, 1);
  const char16_t s = Suffix(Suffix(0, x.Suffix), y.Suffix);
  return ComplexResult(TC(x.Re, x.Im) - TC(y.Re, y.Im), s);
}

template <bool Product>
TEvalValue ImFold(TEvalArgs& a) {
  // Starts from the neutral element, so the first value is taken over unchanged: 1 for a product,
  // 0 for a sum.
  TC Acc = Product ? TC(1, 0) : TC(0, 0);
  char16_t s = 0;
  for (size_t i = 0; i < a.Count(); ++i)
    a.ForEachValue(i, [&](const TEvalValue& v, bool) {
      const TXlsComplex z = ComplexArg(a, v);
      s = Suffix(s, z.Suffix);
      Acc = Product ? Acc * TC(z.Re, z.Im) : Acc + TC(z.Re, z.Im);
    });
  return ComplexResult(Acc, s);
}

// {number or -1, add-in name, min args, max args, function, flags, params}
constexpr TFnEntry Table[] = {
    {-1, u"BIN2DEC", 1, 1, ToDecimal<Bin>},
    {-1, u"BIN2HEX", 1, 2, Convert<Bin, Hex>},
    {-1, u"BIN2OCT", 1, 2, Convert<Bin, Oct>},
    {-1, u"DEC2BIN", 1, 2, FromDecimal<Bin>},
    {-1, u"DEC2HEX", 1, 2, FromDecimal<Hex>},
    {-1, u"DEC2OCT", 1, 2, FromDecimal<Oct>},
    {-1, u"HEX2BIN", 1, 2, Convert<Hex, Bin>},
    {-1, u"HEX2DEC", 1, 1, ToDecimal<Hex>},
    {-1, u"HEX2OCT", 1, 2, Convert<Hex, Oct>},
    {-1, u"OCT2BIN", 1, 2, Convert<Oct, Bin>},
    {-1, u"OCT2DEC", 1, 1, ToDecimal<Oct>},
    {-1, u"OCT2HEX", 1, 2, Convert<Oct, Hex>},
    {-1, u"DELTA", 1, 2, Delta},
    {-1, u"GESTEP", 1, 2, GeStep},
    {-1, u"ERF", 1, 2, Erf},
    {-1, u"ERFC", 1, 1, Erfc},
    {-1, u"BESSELI", 2, 2, Bessel<numerics::BesselI>},
    {-1, u"BESSELJ", 2, 2, Bessel<numerics::BesselJ>},
    {-1, u"BESSELK", 2, 2, Bessel<numerics::BesselK>},
    {-1, u"BESSELY", 2, 2, Bessel<numerics::BesselY>},
    {-1, u"CONVERT", 3, 3, ConvertFn},
    {-1, u"COMPLEX", 2, 3, Complex},
    {-1, u"IMABS", 1, 1, ImAbs},
    {-1, u"IMAGINARY", 1, 1, Imaginary},
    {-1, u"IMARGUMENT", 1, 1, ImArgument},
    {-1, u"IMCONJUGATE", 1, 1, ImUnary<Conjugate>},
    {-1, u"IMCOS", 1, 1, ImUnary<Cos>},
    {-1, u"IMDIV", 2, 2, ImDiv},
    {-1, u"IMEXP", 1, 1, ImUnary<Exp>},
    {-1, u"IMLN", 1, 1, ImUnary<Ln>},
    {-1, u"IMLOG10", 1, 1, ImUnary<Log10>},
    {-1, u"IMLOG2", 1, 1, ImUnary<Log2>},
    {-1, u"IMPOWER", 2, 2, ImPower},
    {-1, u"IMPRODUCT", 1, 29, ImFold<true>, fnNone, u"R"},
    {-1, u"IMREAL", 1, 1, ImReal},
    {-1, u"IMSIN", 1, 1, ImUnary<Sin>},
    {-1, u"IMSQRT", 1, 1, ImUnary<Sqrt>},
    {-1, u"IMSUB", 2, 2, ImSub},
    {-1, u"IMSUM", 1, 29, ImFold<false>, fnNone, u"R"},
};

}  // namespace

// Splits a text such as "3-4i" into its two parts. On false, z may be partly filled and must not
// be used.
bool XlsParseComplex(std::u16string_view s, TXlsComplex& z) {
  z = TXlsComplex();
  if (s.empty()) return true;
  const char16_t Last = s.back();
  // Without a suffix the whole text has to be one real number, and z.Suffix keeps its default.
  if (Last != u'i' && Last != u'j') return ParseReal(s, z.Re);
  z.Suffix = Last;
  const std::u16string_view Body = s.substr(0, s.size() - 1);
  // The imaginary part starts at the last sign that is not an exponent's.
  size_t Split = std::u16string_view::npos;
  // Stops at index 1, since a sign at index 0 belongs to the first number. In "1e-3+2.5e+4i" the
  // last + follows an e and is passed over, so the split falls at the + before 2.5: 0.001 and
  // 25000.
  for (size_t k = Body.size(); k-- > 1;)
    if ((Body[k] == u'+' || Body[k] == u'-') && Body[k - 1] != u'e' && Body[k - 1] != u'E') {
      Split = k;
      break;
    }
  std::u16string_view ImText = Body;
  if (Split != std::u16string_view::npos) {
    if (!ParseReal(Body.substr(0, Split), z.Re)) return false;
    // The sign stays with the imaginary text, so ParseReal returns it signed and a sign alone can
    // stand for 1 or -1.
    ImText = Body.substr(Split);
  }
  if (ImText.empty() || ImText == u"+")
    z.Im = 1;
  else if (ImText == u"-")
    z.Im = -1;
  else
    return ParseReal(ImText, z.Im);
  return true;
}

// Writes the shortest form: 0 and 1 give "i", 3 and -1 give "3-i", 0 and 0 give "0". Sfx must be a
// real letter by now; ComplexResult fills in i when no operand had one.
std::u16string XlsFormatComplex(double Re, double Im, char16_t Sfx) {
  std::u16string r;
  if (Re != 0 || Im == 0) r = EvalNumberToText(Re);
  if (Im == 0) return r;
  // Only a positive part after a real one needs a plus; a negative part brings its own minus.
  if (Im > 0 && !r.empty()) r += u'+';
  if (Im == -1)
    r += u'-';
  else if (Im != 1)
    r += EvalNumberToText(Im);
  r += Sfx;
  return r;
}

// The span points at the constant Table, so it stays valid for the whole run.
std::span<const TFnEntry> XlsFnEngineering() { return Table; }

}  // namespace rowvault
