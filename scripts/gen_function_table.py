#!/usr/bin/env python3
"""Writes formula/XlsFormulaMessages.cpp: the BIFF8 built-in function table.

FUNCTIONS lists every real function as: number, name, argument count (min-max
or one number), parameter letters, then "ref" / "array" for the return class
and "volatile". Every other number below 368 is a gap named NotAFunction<n>;
GAPS lists them too, and the two lists must cover 0..367 exactly once.
Regenerate with: python3 scripts/gen_function_table.py > formula/XlsFormulaMessages.cpp
"""
import sys

FUNCTIONS = """0 COUNT 0-30 R; 1 IF 2-3 VRR ref; 2 ISNA 1 V; 3 ISERROR 1 V; 4 SUM 0-30 R; 5 AVERAGE 1-30 R; 6 MIN 1-30 R; 7 MAX 1-30 R; 8 ROW 0-1 R; 9 COLUMN 0-1 R; 10 NA 0 -; 11 NPV 2-30 VR; 12 STDEV 1-30 R; 13 DOLLAR 1-2 VV; 14 FIXED 1-3 VVV; 15 SIN 1 V; 16 COS 1 V; 17 TAN 1 V; 18 ATAN 1 V; 19 PI 0 -; 20 SQRT 1 V; 21 EXP 1 V; 22 LN 1 V; 23 LOG10 1 V; 24 ABS 1 V; 25 INT 1 V; 26 SIGN 1 V; 27 ROUND 2 VV; 28 LOOKUP 2-3 VRR; 29 INDEX 2-4 RVVV ref; 30 REPT 2 VV; 31 MID 3 VVV; 32 LEN 1 V; 33 VALUE 1 V; 34 TRUE 0 -; 35 FALSE 0 -; 36 AND 1-30 R; 37 OR 1-30 R; 38 NOT 1 V; 39 MOD 2 VV; 40 DCOUNT 3 RRR; 41 DSUM 3 RRR; 42 DAVERAGE 3 RRR; 43 DMIN 3 RRR; 44 DMAX 3 RRR; 45 DSTDEV 3 RRR; 46 VAR 1-30 R; 47 DVAR 3 RRR; 48 TEXT 2 VV; 49 LINEST 1-4 RRVV array; 50 TREND 1-4 RRRV array; 51 LOGEST 1-4 RRVV array; 52 GROWTH 1-4 RRRV array; 56 PV 3-5 VVVVV; 57 FV 3-5 VVVVV; 58 NPER 3-5 VVVVV; 59 PMT 3-5 VVVVV; 60 RATE 3-6 VVVVVV; 61 MIRR 3 RVV; 62 IRR 1-2 RV; 63 RAND 0 - volatile; 64 MATCH 2-3 VRR; 65 DATE 3 VVV; 66 TIME 3 VVV; 67 DAY 1 V; 68 MONTH 1 V; 69 YEAR 1 V; 70 WEEKDAY 1-2 VV; 71 HOUR 1 V; 72 MINUTE 1 V; 73 SECOND 1 V; 74 NOW 0 - volatile; 75 AREAS 1 R; 76 ROWS 1 R; 77 COLUMNS 1 R; 78 OFFSET 3-5 RVVVV ref volatile; 82 SEARCH 2-3 VVV; 83 TRANSPOSE 1 A array; 86 TYPE 1 V; 97 ATAN2 2 VV; 98 ASIN 1 V; 99 ACOS 1 V; 100 CHOOSE 2-30 VR ref; 101 HLOOKUP 3-4 VRRV; 102 VLOOKUP 3-4 VRRV; 105 ISREF 1 R; 109 LOG 1-2 VV; 111 CHAR 1 V; 112 LOWER 1 V; 113 UPPER 1 V; 114 PROPER 1 V; 115 LEFT 1-2 VV; 116 RIGHT 1-2 VV; 117 EXACT 2 VV; 118 TRIM 1 V; 119 REPLACE 4 VVVV; 120 SUBSTITUTE 3-4 VVVV; 121 CODE 1 V; 124 FIND 2-3 VVV; 125 CELL 1-2 VR volatile; 126 ISERR 1 V; 127 ISTEXT 1 V; 128 ISNUMBER 1 V; 129 ISBLANK 1 V; 130 T 1 R; 131 N 1 R; 140 DATEVALUE 1 V; 141 TIMEVALUE 1 V; 142 SLN 3 VVV; 143 SYD 4 VVVV; 144 DDB 4-5 VVVVV; 148 INDIRECT 1-2 VV ref volatile; 162 CLEAN 1 V; 163 MDETERM 1 A; 164 MINVERSE 1 A array; 165 MMULT 2 AA array; 167 IPMT 4-6 VVVVVV; 168 PPMT 4-6 VVVVVV; 169 COUNTA 0-30 R; 183 PRODUCT 0-30 R; 184 FACT 1 V; 189 DPRODUCT 3 RRR; 190 ISNONTEXT 1 V; 193 STDEVP 1-30 R; 194 VARP 1-30 R; 195 DSTDEVP 3 RRR; 196 DVARP 3 RRR; 197 TRUNC 1-2 VV; 198 ISLOGICAL 1 V; 199 DCOUNTA 3 RRR; 204 USDOLLAR 1-2 VV; 205 FINDB 2-3 VVV; 206 SEARCHB 2-3 VVV; 207 REPLACEB 4 VVVV; 208 LEFTB 1-2 VV; 209 RIGHTB 1-2 VV; 210 MIDB 3 VVV; 211 LENB 1 V; 212 ROUNDUP 2 VV; 213 ROUNDDOWN 2 VV; 214 ASC 1 V; 215 DBSC 1 V; 216 RANK 2-3 VRV; 219 ADDRESS 2-5 VVVVV; 220 DAYS360 2-3 VVV; 221 TODAY 0 - volatile; 222 VDB 5-7 VVVVVVV; 227 MEDIAN 1-30 R; 228 SUMPRODUCT 1-30 A; 229 SINH 1 V; 230 COSH 1 V; 231 TANH 1 V; 232 ASINH 1 V; 233 ACOSH 1 V; 234 ATANH 1 V; 235 DGET 3 RRR; 244 INFO 1 V; 247 DB 4-5 VVVVV; 252 FREQUENCY 2 RR array; 261 ERROR.TYPE 1 V; 269 AVEDEV 1-30 R; 270 BETADIST 3-5 VVVVV; 271 GAMMALN 1 V; 272 BETAINV 3-5 VVVVV; 273 BINOMDIST 4 VVVV; 274 CHIDIST 2 VV; 275 CHIINV 2 VV; 276 COMBIN 2 VV; 277 CONFIDENCE 3 VVV; 278 CRITBINOM 3 VVV; 279 EVEN 1 V; 280 EXPONDIST 3 VVV; 281 FDIST 3 VVV; 282 FINV 3 VVV; 283 FISHER 1 V; 284 FISHERINV 1 V; 285 FLOOR 2 VV; 286 GAMMADIST 4 VVVV; 287 GAMMAINV 3 VVV; 288 CEILING 2 VV; 289 HYPGEOMDIST 4 VVVV; 290 LOGNORMDIST 3 VVV; 291 LOGINV 3 VVV; 292 NEGBINOMDIST 3 VVV; 293 NORMDIST 4 VVVV; 294 NORMSDIST 1 V; 295 NORMINV 3 VVV; 296 NORMSINV 1 V; 297 STANDARDIZE 3 VVV; 298 ODD 1 V; 299 PERMUT 2 VV; 300 POISSON 3 VVV; 301 TDIST 3 VVV; 302 WEIBULL 4 VVVV; 303 SUMXMY2 2 AA; 304 SUMX2MY2 2 AA; 305 SUMX2PY2 2 AA; 306 CHITEST 2 AA; 307 CORREL 2 AA; 308 COVAR 2 AA; 309 FORECAST 3 VAA; 310 FTEST 2 AA; 311 INTERCEPT 2 AA; 312 PEARSON 2 AA; 313 RSQ 2 AA; 314 STEYX 2 AA; 315 SLOPE 2 AA; 316 TTEST 4 AAVV; 317 PROB 3-4 AAVV; 318 DEVSQ 1-30 R; 319 GEOMEAN 1-30 R; 320 HARMEAN 1-30 R; 321 SUMSQ 0-30 R; 322 KURT 1-30 R; 323 SKEW 1-30 R; 324 ZTEST 2-3 RVV; 325 LARGE 2 RV; 326 SMALL 2 RV; 327 QUARTILE 2 RV; 328 PERCENTILE 2 RV; 329 PERCENTRANK 2-3 RVV; 330 MODE 1-30 A; 331 TRIMMEAN 2 RV; 332 TINV 2 VV; 336 CONCATENATE 0-30 V; 337 POWER 2 VV; 342 RADIANS 1 V; 343 DEGREES 1 V; 344 SUBTOTAL 2-30 VR; 345 SUMIF 2-3 RVR; 346 COUNTIF 2 RV; 347 COUNTBLANK 1 R; 350 ISPMT 4 VVVV; 351 DATEDIF 3 VVV; 352 DATESTRING 1 V; 353 NUMBERSTRING 2 VV; 354 ROMAN 1-2 VV; 358 GETPIVOTDATA 2-30 V; 359 HYPERLINK 1-2 VV; 360 PHONETIC 1 R; 361 AVERAGEA 1-30 R; 362 MAXA 1-30 R; 363 MINA 1-30 R; 364 STDEVPA 1-30 R; 365 VARPA 1-30 R; 366 STDEVA 1-30 R; 367 VARA 1-30 R."""

GAPS = "53-55, 79-81, 84, 85, 87-96, 103, 104, 106-108, 110, 122, 123, 132-139, 145-147, 149-161, 166, 170-182, 185-188, 191, 192, 200-203, 217, 218, 223-226, 236-243, 245, 246, 248-251, 253-260, 262-268, 333-335, 338-341, 348, 349, 355-357"

COUNT = 368


def parse_gaps(text):
    out = set()
    for part in text.split(","):
        part = part.strip()
        if "-" in part:
            a, b = part.split("-")
            out.update(range(int(a), int(b) + 1))
        else:
            out.add(int(part))
    return out


def main():
    table = {}
    for item in FUNCTIONS.strip().rstrip(".").split(";"):
        words = item.split()
        number, name, counts, letters = int(words[0]), words[1], words[2], words[3]
        marks = words[4:]
        lo, _, hi = counts.partition("-")
        lo, hi = int(lo), int(hi or lo)
        assert number not in table, number
        assert name == name.upper(), name
        assert set(marks) <= {"ref", "array", "volatile"}, marks
        assert set(letters) <= set("VRA-"), letters
        assert (letters == "-") == (hi == 0), item
        ret = "fmRef" if "ref" in marks else "fmArray" if "array" in marks else "fmValue"
        table[number] = (name, lo, hi, "volatile" in marks, ret, letters)
    gaps = parse_gaps(GAPS)
    assert not gaps & table.keys(), gaps & table.keys()
    assert gaps | table.keys() == set(range(COUNT)), set(range(COUNT)) - (gaps | table.keys())
    assert len(table) == 247, len(table)
    assert table[215][0] == "DBSC"

    w = sys.stdout.write
    w("// Generated by scripts/gen_function_table.py; do not edit.\n")
    w('#include "formula/XlsFormulaMessages.h"\n\n')
    w("namespace rowvault {\n\nnamespace {\n\n")
    w("constexpr TCellFunctionData FuncNames[FuncNameCount] = {\n")
    for i in range(COUNT):
        if i in table:
            name, lo, hi, vol, ret, letters = table[i]
        else:
            name, lo, hi, vol, ret, letters = f"NotAFunction{i}", 0, 0, False, "fmValue", ""
        w(f'    {{{i}, u"{name}", {lo}, {hi}, {"true" if vol else "false"}, {ret}, u"{letters}"}},\n')
    w("};\n\n}  // namespace\n\n")
    w("std::span<const TCellFunctionData, FuncNameCount> FuncNameArray() {\n")
    w("  return std::span<const TCellFunctionData, FuncNameCount>(FuncNames);\n}\n\n")
    w("}  // namespace rowvault\n")


main()
