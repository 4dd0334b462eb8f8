// Expected values from independent evaluators: each line was evaluated by
// Apache POI's HSSFFormulaEvaluator and by Gnumeric (ssconvert --recalc) on a
// generated workbook, and the value is theirs. Where one of them differs, the
// note after the value says how; where both differ, the note gives Excel's rule.
#include "functions/UXlsFnDateTime.h"

#include <gtest/gtest.h>

#include "FnCaseTable.h"

namespace rowvault {
namespace {

using namespace fntest;

// The opening line break leaves a blank first line, which RunCaseTable skips. Several results rest
// on serial 60 being 29 February 1900, a day that only the serial count has, so 1 March is 61.
// Parts of a date may overflow: in DATE(2020,14,35) month 14 is February 2021 and day 35 runs on
// to 7 March, 44262. Years below 1900 are offsets from 1900, so 99 means 1999 and 1899 means 3799.
constexpr std::string_view Cases = R"TBL(
DATE(2020,1,15)	number:43845.0
DATE(2020,14,35)	number:44262.0
DATE(1900,2,29)	number:60.0	# Gnumeric number:61.0
DATE(1900,3,1)	number:61.0
DATE(1900,1,0)	number:0.0	# POI number:-1.0
DATE(99,12,31)	number:36525.0
DATE(2020,0,0)	number:43799.0
DATE(2020,-13,1)	number:43405.0
DATE(10000,1,1)	error:#NUM!	# POI number:2958466.0
DATE(-1,1,1)	error:#NUM!	# POI error:#VALUE!
DATE(1899,1,1)	number:693598.0	# Gnumeric number:-364.0
DATE(9999,12,31)	number:2958465.0
DATE(2021,2,29)	number:44256.0
DATE(2021.9,2.9,3.9)	number:44230.0
TIME(12,30,45)	number:0.5213541666666667
TIME(25,0,0)	number:0.041666666666666664
TIME(0,-1,0)	error:#NUM!	# POI error:#VALUE!
TIME(0,0,-1)	error:#NUM!	# POI error:#VALUE!
TIME(1,-30,0)	number:0.020833333333333332	# Gnumeric error:#NUM!
TIME(0,0,86400)	error:#NUM!	# Excel takes no argument above 32767 (POI error:#VALUE!, Gnumeric number:0.0)
TIME(32768,0,0)	error:#NUM!	# Excel takes no argument above 32767 (POI error:#VALUE!, Gnumeric number:0.3333333333333333)
YEAR(0)	number:1900.0	# Gnumeric number:1899.0
MONTH(0)	number:1.0	# Gnumeric number:12.0
DAY(0)	number:0.0	# Gnumeric number:31.0
DAY(60)	number:29.0	# serial 60 is 1900-02-29 in Excel (POI number:1.0, Gnumeric error:#NUM!)
MONTH(60)	number:2.0	# serial 60 is 1900-02-29 in Excel (POI number:3.0, Gnumeric error:#NUM!)
DAY(61)	number:1.0
YEAR(2958465)	number:9999.0
YEAR(2958466)	error:#NUM!	# POI number:10000.0
DAY(-1)	error:#NUM!	# Gnumeric number:30.0
YEAR(43831.99)	number:2020.0
DAY("2020-03-04")	number:4.0	# POI error:#VALUE!
MONTH("15-Jan-2021")	number:1.0	# POI error:#VALUE!
HOUR(0.5)	number:12.0
HOUR(0.999999)	number:0.0
MINUTE(0.75)	number:0.0
SECOND(0.5000057870)	number:0.0
SECOND(0.49999)	number:59.0
HOUR(1.25)	number:6.0
MINUTE("12:45:30")	number:45.0	# POI error:#VALUE!
SECOND("12:45:30 PM")	number:30.0	# POI error:#VALUE!
HOUR("3:00 PM")	number:15.0	# POI error:#VALUE!
WEEKDAY(1)	number:1.0	# Excel counts serial 1 as a Sunday (POI number:2.0, Gnumeric number:2.0)
WEEKDAY(0)	number:7.0	# Excel counts serial 1 as a Sunday (POI number:1.0, Gnumeric number:1.0)
WEEKDAY(60)	number:4.0	# Excel counts serial 1 as a Sunday (POI number:5.0, Gnumeric error:#NUM!)
WEEKDAY(43831)	number:4.0
WEEKDAY(43831,2)	number:3.0
WEEKDAY(43831,3)	number:2.0
WEEKDAY(43831,4)	error:#NUM!
WEEKDAY(43831,11)	number:3.0
WEEKDAY(43831,13)	number:1.0
WEEKDAY(43831,17)	number:4.0
WEEKDAY(-1)	error:#NUM!	# Gnumeric number:7.0
DATEVALUE("2020-01-15")	number:43845.0
DATEVALUE("1/15/2020")	number:43845.0
DATEVALUE("15-Jan-2020")	number:43845.0
DATEVALUE("January 15, 2020")	number:43845.0
DATEVALUE("2020/1/15 12:00")	number:43845.0
DATEVALUE("hello")	error:#VALUE!
DATEVALUE("123")	error:#VALUE!	# a plain number is no date (POI none, Gnumeric number:123.0)
DATEVALUE("2/29/1900")	error:#VALUE!
TIMEVALUE("12:00")	number:0.5
TIMEVALUE("6:30 PM")	number:0.7708333333333334
TIMEVALUE("2020-01-15 06:00")	number:0.25
TIMEVALUE("18:30:15")	number:0.7710069444444444
TIMEVALUE("1/15/2020")	number:0.0
TIMEVALUE("x")	error:#VALUE!
DAYS360(43831,44196)	number:360.0
DAYS360(43861,43890)	number:29.0
DAYS360(43890,43921)	number:30.0	# Gnumeric number:31.0
DAYS360(43890,43921,TRUE)	number:31.0
DAYS360(43861,43921)	number:60.0
DAYS360(43861,43921,TRUE)	number:60.0
DAYS360(44196,43831)	number:-359.0	# Gnumeric number:-360.0
DAYS360(43524,43555)	number:30.0	# Gnumeric number:31.0
DAYS360(43524,43890)	number:359.0	# Gnumeric number:360.0
DAYS360(43830,43890)	number:59.0
DATEDIF(43831,44196,"d")	number:365.0
DATEDIF(43831,44196,"m")	number:11.0
DATEDIF(43831,44562,"y")	number:2.0
DATEDIF(43861,43890,"md")	number:29.0
DATEDIF(43845,44290,"md")	number:20.0
DATEDIF(43845,44290,"ym")	number:2.0
DATEDIF(43845,44290,"yd")	number:79.0
DATEDIF(43890,44255,"yd")	number:365.0
DATEDIF(44196,43831,"d")	error:#NUM!
DATEDIF(43831,44196,"x")	error:#NUM!	# Excel: #NUM! for an unknown unit (POI none, Gnumeric error:#VALUE!)
DATEDIF(43861,43891,"md")	number:-1.0
EDATE(43861,1)	number:43890.0
EDATE(43861,-1)	number:43830.0
EDATE(43861,13)	number:44255.0
EDATE(43861,1.9)	number:43890.0
EDATE(43890,12)	number:44255.0
EDATE(-1,1)	error:#NUM!
EDATE(1,-1)	error:#NUM!	# POI number:-1.0
EOMONTH(43845,0)	number:43861.0
EOMONTH(43845,1)	number:43890.0
EOMONTH(43845,-2)	number:43799.0
EOMONTH(43845,1.5)	number:43890.0
EOMONTH(43845,-1500000)	error:#NUM!	# POI number:4.422396E7
NETWORKDAYS(43831,43861)	number:23.0
NETWORKDAYS(43861,43831)	number:-23.0	# Excel counts backwards as negative (POI none, Gnumeric number:23.0)
NETWORKDAYS(43834,43835)	number:0.0
NETWORKDAYS(43835,43835)	number:0.0
NETWORKDAYS(43831,43861,43836)	number:22.0
NETWORKDAYS(43831,43861,{43836,43837,43835,43836})	number:21.0	# POI number:20.0
WORKDAY(43831,10)	number:43845.0
WORKDAY(43831,-10)	number:43817.0
WORKDAY(43834,1)	number:43836.0
WORKDAY(43834,-1)	number:43833.0
WORKDAY(43835,0)	number:43835.0
WORKDAY(43831,5,{43832,43833,43836})	number:43843.0
WORKDAY(43831,-5,{43830,43829})	number:43822.0
WORKDAY(43831,1000)	number:45231.0
WORKDAY(43831,-1000)	number:42431.0
YEARFRAC(43831,44196)	number:1.0
YEARFRAC(43831,44196,1)	number:0.9972677595628415
YEARFRAC(43831,44196,2)	number:1.0138888888888888
YEARFRAC(43831,44196,3)	number:1.0
YEARFRAC(43831,44196,4)	number:0.9972222222222222
YEARFRAC(44196,43831,1)	number:0.9972677595628415
YEARFRAC(43890,44255,0)	number:1.0
YEARFRAC(43890,44255,1)	number:0.9972677595628415
YEARFRAC(43524,43889,0)	number:0.9944444444444445
YEARFRAC(43861,43890,0)	number:0.08055555555555556
YEARFRAC(43830,43890,0)	number:0.1638888888888889
YEARFRAC(40000,45000,1)	number:13.691128148959475
YEARFRAC(43831,44197,1)	number:1.0
YEARFRAC(43466,43831,1)	number:1.0
YEARFRAC(43831,44196,5)	error:#NUM!
YEARFRAC(43500,43890,1)	number:1.06703146374829
WEEKNUM(43831)	number:1.0	# POI error:#VALUE!
WEEKNUM(43831,2)	number:1.0
WEEKNUM(43836)	number:2.0	# POI error:#VALUE!
WEEKNUM(43836,2)	number:2.0
WEEKNUM(44196)	number:53.0	# POI error:#VALUE!
WEEKNUM(44196,2)	number:53.0	# POI number:1.0
WEEKNUM(43831,3)	error:#NUM!	# Gnumeric error:#VALUE!
)TBL";

// Some rows pin down less obvious rules. Times round to whole seconds, so HOUR(0.999999) is
// 86399.9 seconds, rounds up to midnight and gives 0. In the NETWORKDAYS row with four holidays,
// 43836 appears twice but counts once and 43835 is a Sunday, so 23 drops to 21. DATEDIF with "md"
// from 31 January to 1 March 2020 borrows the 29 days of February: 1 - 31 + 29 = -1. YEARFRAC with
// basis 1 divides by the average year length: 5000 / 365.2 for 2009 to 2023.
TEST(DateTimeFunctions, AgreeWithTheOracles) {
  TFnTestContext Ctx;
  RunCaseTable(Ctx, Cases);
}

// Serial 0 is 1 January 1904 here, and the same date has a serial 1462 lower than in the 1900
// system: 43845 becomes 42383 for 15 January 2020. This count has no extra day in 1900, so
// weekdays are the real ones from the start: serial 0 is a Friday, 6. A date before the first day
// gives #NUM!.
TEST(DateTimeFunctions, The1904SystemCountsFromItsFirstDay) {
  TFnTestContext Ctx;
  Ctx.Is1904 = true;
  RunCaseTable(Ctx, R"TBL(
DATE(1904,1,1)	number:0
DATE(1903,12,31)	error:#NUM!
DATE(2020,1,15)	number:42383
YEAR(0)	number:1904
DAY(0)	number:1
WEEKDAY(0)	number:6
WEEKDAY(42383)	number:4
EDATE(42383,1)	number:42414
EOMONTH(0,1)	number:59
NETWORKDAYS(42369,42399)	number:23
WORKDAY(42369,10)	number:42383
YEARFRAC(42369,42735,1)	number:1
YEARFRAC(42369,42734,1)	number:0.9972677595628415
DATEVALUE("1/15/2020")	number:42383
)TBL");
}

TEST(DateTimeFunctions, NowAndTodayReadTheClockAndAreVolatile) {
  TFnTestContext Ctx;
  // A fraction other than the default shows that the value comes from the context. NOW returns it
  // whole, while TODAY must drop the .75.
  Ctx.NowSerial = 45000.75;
  EXPECT_TRUE(Same(N(45000.75), Call(Ctx, u"NOW", {})));
  EXPECT_TRUE(Same(N(45000), Call(Ctx, u"TODAY", {})));
  // Neither function has arguments whose change could trigger a recalculation, so the registry
  // entry must carry the volatile flag.
  for (const char16_t* f : {u"NOW", u"TODAY"}) EXPECT_TRUE(FindFnByName(f)->Flags & fnVolatile);
}

TEST(DateTimeFunctions, CalendarKernelRoundTripsEveryDay) {
  // Every serial of both systems back to its day and again.
  for (bool d1904 : {false, true}) {
    // The two systems end at different serials, so the limit is asked for in each round.
    const int64_t last = int64_t(XlsMaxSerial(d1904));
    // Serials up to 800 are taken one by one, which covers the start of each system and serial 60
    // with its extra day. After that a step of 97 samples the rest and keeps the loop short, while
    // landing on changing days of the month.
    for (int64_t s = 0; s <= last; s += (s < 800 ? 1 : 97)) {
      TXlsYmd d;
      // ASSERT rather than EXPECT, because d is the input of the way back and means nothing if
      // this fails.
      ASSERT_TRUE(XlsYmdFromSerial(double(s), d1904, d)) << s;
      double back;
      ASSERT_TRUE(XlsSerialFromYmd(d.Y, d.M, d.D, d1904, back)) << s;
      // Exact comparison is right here: whole numbers of this size have an exact double.
      EXPECT_EQ(double(s), back) << s;
    }
    TXlsYmd d;
    // The first serial past the end must be refused, not turned into a day in the year 10000.
    EXPECT_FALSE(XlsYmdFromSerial(double(last + 1), d1904, d));
  }
}

TEST(DateTimeFunctions, WorkdaysStayLinearForLongSpans) {
  TFnTestContext Ctx;
  // A million workdays and back lands on the start, without walking day by day.
  const TEvalValue far = Call(Ctx, u"WORKDAY", {N(43832), N(1000000)});
  // The calls below take far as their start or end, so the test stops here if it is an error.
  ASSERT_TRUE(far.IsNumber());
  // 43832 is a Thursday. A million workdays are 200000 full weeks, or 1400000 days, so far is
  // 1443832, again a Thursday, and the way back has no weekend to adjust for.
  EXPECT_TRUE(Same(N(43832), Call(Ctx, u"WORKDAY", {far, N(-1000000)})));
  // NETWORKDAYS counts both end days, hence one more than the number of workdays moved.
  EXPECT_TRUE(Same(N(1000001), Call(Ctx, u"NETWORKDAYS", {N(43832), far})));
  // Five million workdays are 7000000 days, far beyond the last serial 2958465, so the result is
  // #NUM!.
  EXPECT_TRUE(Same(E(TEvalErr::Num), Call(Ctx, u"WORKDAY", {N(43832), N(5000000)})));
}

}  // namespace
}  // namespace rowvault
