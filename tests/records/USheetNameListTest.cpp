/*
 * Checks the list that hands out unique sheet names, first with fixed examples and then against a
 * second, slow model of the same numbering rule. The scripted cases drive a TSheetNameList through
 * short text steps that RunStep decodes, so a new scenario is one more row of strings. The random
 * test gives the same operations to the list and to NaiveNames and compares the generated names
 * and the counts, so both must start empty and change together. Names are compared by exact letter
 * case in both.
 */
#include "records/USheetNameList.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// Turns the outcome of a call into text that a test can compare: the message of a thrown
// Exception, or "<no error>" when the call returns. Other exception types pass through.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

TEST(SheetNameList, NewSheetsAreNumberedFromTheRoot) {
  // The workbook template's only sheet, then two new sheets.
  TSheetNameList names;
  // The loaded Sheet1 does not stop the bare root from being given. The search for the next name
  // then starts at 1, finds Sheet1 taken and goes on to Sheet2; the fresh list below has no such
  // obstacle and gives Sheet1.
  names.Add(u"Sheet1");
  EXPECT_EQ(names.AddUniqueName(u"Sheet"), u"Sheet");
  EXPECT_EQ(names.AddUniqueName(u"Sheet"), u"Sheet2");
  EXPECT_EQ(names.AddUniqueName(u"Sheet"), u"Sheet3");

  TSheetNameList fresh;
  EXPECT_EQ(fresh.AddUniqueName(u"Sheet"), u"Sheet");
  EXPECT_EQ(fresh.AddUniqueName(u"Sheet"), u"Sheet1");
  EXPECT_EQ(fresh.AddUniqueName(u"Sheet"), u"Sheet2");
  EXPECT_EQ(fresh.Count(), 3u);
}

// Steps: "+X" Add, "?X=Y" AddUniqueName(X) gives Y, "-X" DeleteSheet, "X>Y" Rename.
struct Script {
  const char* What;
  // Run in order on one list that starts empty, so the result of a step depends on those before
  // it.
  std::vector<std::string> Steps;
};

// The first character picks the operation and a rename is what remains, so a script cannot rename
// a name that starts with '+', '-' or '?'.
void RunStep(TSheetNameList& names, const std::string& step) {
  if (step[0] == '+') {
    names.Add(U(step.substr(1)));
  } else if (step[0] == '-') {
    names.DeleteSheet(U(step.substr(1)));
  } else if (step[0] == '?') {
    // In "?Sheet=Sheet1" the '=' is at 6: the five characters from 1 are the requested root, and
    // the text from 7 is the expected name.
    const size_t eq = step.find('=');
    EXPECT_EQ(Utf16ToUtf8(names.AddUniqueName(U(step.substr(1, eq - 1)))), step.substr(eq + 1)) << step;
  } else {
    const size_t gt = step.find('>');
    names.Rename(U(step.substr(0, gt)), U(step.substr(gt + 1)));
  }
}

TEST(SheetNameList, UniqueNamesAfterDeletionsRenamesAndCaseChanges) {
  // Two results worth tracing. With Sheet deleted and Sheet1 and Sheet2 left, the smallest number
  // is 1, so the search starts at 2 and gives Sheet3. Asking for Sheet1 while Sheet to Sheet12
  // exist tries Sheet11 and Sheet12, which belong to root Sheet, and gives Sheet13.
  const Script scripts[] = {
      {"a deleted number is given again",
       {"?Sheet=Sheet", "?Sheet=Sheet1", "?Sheet=Sheet2", "-Sheet1", "?Sheet=Sheet1", "?Sheet=Sheet3"}},
      {"a loaded name that frees a number",
       {"+Sheet1", "?Sheet=Sheet", "?Sheet=Sheet2", "-Sheet1", "?Sheet=Sheet1", "?Sheet=Sheet3"}},
      {"the root's own name stays unused while numbered names exist",
       {"?Sheet=Sheet", "?Sheet=Sheet1", "?Sheet=Sheet2", "-Sheet", "?Sheet=Sheet3", "-Sheet1", "-Sheet2",
        "-Sheet3", "?Sheet=Sheet"}},
      {"names that differ only in letter case are different names",
       {"+SHEET1", "?sheet=sheet", "?Sheet=Sheet", "?SHEET=SHEET", "?Sheet=Sheet1", "?SHEET=SHEET2"}},
      {"a name taken as the numbered name of another root",
       {"+Sheet1", "?Sheet=Sheet", "?Sheet=Sheet2", "?Sheet2=Sheet21", "?Sheet2=Sheet22"}},
      {"trailing digits split two ways",
       {"?Sheet=Sheet", "?Sheet=Sheet1", "?Sheet=Sheet2", "?Sheet=Sheet3", "?Sheet=Sheet4", "?Sheet=Sheet5",
        "?Sheet=Sheet6", "?Sheet=Sheet7", "?Sheet=Sheet8", "?Sheet=Sheet9", "?Sheet=Sheet10", "?Sheet=Sheet11",
        "?Sheet=Sheet12", "?Sheet1=Sheet13", "-Sheet12", "?Sheet=Sheet12", "?Sheet=Sheet14", "-Sheet13",
        "?Sheet1=Sheet13"}},
      {"renamed names free their place and take the new one",
       {"+Data", "?Sheet=Sheet", "Sheet>Sheet5", "?Sheet=Sheet", "?Sheet=Sheet1", "Data>DATA", "?data=data", "?DATA=DATA1"}},
      {"numbers with leading zeros are names of their own", {"+Sheet01", "?Sheet=Sheet", "?Sheet=Sheet1"}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.What);
    TSheetNameList names;
    for (const std::string& step : s.Steps) {
      // An exception is turned into a failed expectation that names the step, and the steps after
      // it still run.
      std::string err = Fails([&] { RunStep(names, step); });
      EXPECT_EQ(err, "<no error>") << step;
    }
  }
}

TEST(SheetNameList, RefusesNamesInUse) {
  TSheetNameList names;
  names.Add(u"Data");
  names.Add(u"\u00e9t\u00e9");
  names.Add(u"Other");
  EXPECT_EQ(Fails([&] { names.Add(u"Data"); }), "Sheet name already exists: Data");
  EXPECT_EQ(Fails([&] { names.Rename(u"Other", u"Data"); }), "Sheet name already exists: Data");
  EXPECT_EQ(Fails([&] { names.Rename(u"Missing", u"New"); }), "Quire: Logical Error");
  EXPECT_EQ(Fails([&] { names.DeleteSheet(u"Missing"); }), "Quire: Logical Error");
  // The four refused calls must leave the list as it was.
  EXPECT_EQ(names.Count(), 3u);

  // The comparison is exact: names that differ only in letter case are accepted.
  names.Add(u"DATA");
  names.Add(u"\u00c9T\u00c9");
  EXPECT_EQ(names.Count(), 5u);
  EXPECT_TRUE(names.FindFullString(u"Other"));
  EXPECT_FALSE(names.FindFullString(u"oTHER"));

  // Renaming to itself does nothing, not even for a missing name.
  names.Rename(u"Missing", u"Missing");
  // A change of letter case alone is a real rename: the old spelling becomes free, which is why
  // Data can be added again at the end.
  names.Rename(u"Data", u"dATA");
  EXPECT_TRUE(names.FindFullString(u"dATA"));
  EXPECT_FALSE(names.FindFullString(u"Data"));
  names.DeleteSheet(u"dATA");
  EXPECT_FALSE(names.FindFullString(u"dATA"));
  // Deleting has to remove the name from the lookup by root as well as from the one by full name.
  EXPECT_FALSE(names.FindRootString(u"dATA"));
  names.Add(u"Data");
}

TEST(SheetNameList, MakeValidSheetName) {
  // A colon becomes a dot, the other forbidden characters an underscore, and the text is cut at 31
  // characters. The cut does not trim: the first result keeps its trailing space as character 31.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Report: Q1/Q2 2024 with a long tail text", u"Report. Q1_Q2 2024 with a long "},
      {u"a/b\\c?d[e]f*g:h", u"a_b_c_d_e_f_g.h"},
      {u"1234567890123456789012345678901", u"1234567890123456789012345678901"},
      {u"12345678901234567890123456789012", u"1234567890123456789012345678901"},
      {u"O'Brien \u00e9t\u00e9", u"O'Brien \u00e9t\u00e9"},
      {u"", u""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TSheetNameList::MakeValidSheetName(in), out);
  // Number 0 stands for the bare root, so no digit is appended.
  EXPECT_EQ(TSheetNameList::GetFullName(u"Sheet", 0), u"Sheet");
  EXPECT_EQ(TSheetNameList::GetFullName(u"Sheet", 12), u"Sheet12");
}

// The rule stated plainly, searched from scratch every time: a name's root and
// number; a new name on a root starts above the root's smallest number.
class NaiveNames {
public:
  struct Entry {
    std::u16string Root, Full;
    // 0 for a name without a number of its own. A loaded name is entered with its whole text as
    // the root and 0 here, even when it ends in digits.
    int32_t N;
  };
  std::vector<Entry> Entries;

  bool Has(const std::u16string& upperFull) const {
    for (const Entry& e : Entries)
      if (e.Full == upperFull) return true;
    return false;
  }
  // Gives the bare name when the root has no entry and the name is free. Otherwise it counts up
  // from the smallest number plus one: with Sheet (0) and Sheet2 (2) present it tries 1 and
  // returns Sheet1.
  std::u16string AddUnique(const std::u16string& name) {
    const std::u16string& up = name;
    // -1 means that the root has no entry yet; stored numbers start at 0.
    int32_t smallest = -1;
    for (const Entry& e : Entries)
      if (e.Root == up && (smallest < 0 || e.N < smallest)) smallest = e.N;
    if (smallest < 0 && !Has(up)) {
      Entries.push_back({up, up, 0});
      return name;
    }
    int32_t n = smallest < 0 ? 1 : smallest + 1;
    while (Has(up + Utf8ToUtf16(std::to_string(n)))) ++n;
    Entries.push_back({up, up + Utf8ToUtf16(std::to_string(n)), n});
    return name + Utf8ToUtf16(std::to_string(n));
  }
  bool Delete(const std::u16string& name) {
    const std::u16string& up = name;
    for (size_t i = 0; i < Entries.size(); ++i) {
      if (Entries[i].Full == up) {
        Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }
};

TEST(SheetNameList, AgreesWithTheRuleOverLongRandomSequences) {
  const std::u16string stems[] = {u"Sheet", u"sheet1", u"SHEET", u"A", u"a1", u"Sheet12", u"x"};
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TSheetNameList names;
    NaiveNames model;
    // Names present in both lists. Deletions pick from here, so they hit an existing name.
    std::vector<std::u16string> given;
    for (int step = 0; step < 600; ++step) {
      const uint32_t op = rng() % 10;
      // Six draws in ten add, three delete and one loads a name. An empty list forces an addition,
      // because the deletion below takes a remainder by its size.
      if (op < 6 || given.empty()) {
        const std::u16string& stem = stems[rng() % std::size(stems)];
        const std::u16string got = names.AddUniqueName(stem);
        // Stops at the first difference: once the two lists disagree, later comparisons would say
        // nothing.
        ASSERT_EQ(got, model.AddUnique(stem)) << step;
        given.push_back(got);
      } else if (op < 9) {
        const size_t i = rng() % given.size();
        ASSERT_TRUE(model.Delete(given[i]));
        names.DeleteSheet(given[i]);
        given.erase(given.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        // A loaded sheet with a name that may collide.
        const std::u16string name = stems[rng() % std::size(stems)] + Utf8ToUtf16(std::to_string(rng() % 30));
        const bool taken = model.Has(name);
        // The list must refuse a loaded name exactly when the model already holds it.
        EXPECT_EQ(Fails([&] { names.Add(name); }) != "<no error>", taken) << Utf16ToUtf8(name);
        if (!taken) {
          model.Entries.push_back({name, name, 0});
          given.push_back(name);
        }
      }
      ASSERT_EQ(names.Count(), model.Entries.size());
    }
  }
}

}  // namespace
}  // namespace rowvault
