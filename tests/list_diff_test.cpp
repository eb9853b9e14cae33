/*
 * Drives ListDiff with small scripts of source and written lines, then checks the unified diff it
 * hands out piece by piece through a callback. A script is a vector of Step, built with the
 * helpers and played in order: a source line, the lines written for it, the mark that it is done,
 * and Finish after the last step. Short scripts are compared with the exact text. Long or numerous
 * ones build the old and new texts beside the steps and let testing::ApplyUnifiedDiff show that
 * the diff turns one into the other, which leaves open where the hunks are cut.
 */
#include "rewrite/list_diff.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"

namespace pixdim {
namespace {

// One source line and the lines written for it; no source for lines written
// before the first.
struct Step {
  // When false, DiffOf makes neither the SourceLine nor the SourceDone call and ignores source, so
  // the written lines go in with no source line open.
  bool has_source;
  std::string source;
  std::vector<std::string> written;
};

// As the rewrite drives it: each source line done with once its lines are
// written.
std::string DiffOf(const std::vector<Step>& steps) {
  std::string text;
  // The callback copies each piece into text at once, so text has to be declared before diff and
  // no view is kept after the call returns.
  ListDiff diff("OLD", "NEW", "\n", [&](std::string_view piece) { text += piece; });
  for (const Step& step : steps) {
    if (step.has_source) diff.SourceLine(step.source);
    for (const std::string& line : step.written) diff.WrittenLine(line);
    if (step.has_source) diff.SourceDone();
  }
  diff.Finish();
  return text;
}

Step Same(const std::string& line) { return {true, line, {line}}; }
Step Changed(const std::string& from, const std::string& to) { return {true, from, {to}}; }
Step Dropped(const std::string& line) { return {true, line, {}}; }

// Both ends count, so Numbered(1, 4) is l1 to l4. The cases number the lines after a change by
// their position, so that a hunk header can be checked by eye.
std::vector<Step> Numbered(int from, int to) {
  std::vector<Step> steps;
  for (int i = from; i <= to; ++i) steps.push_back(Same("l" + std::to_string(i)));
  return steps;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The exact text for the cases that fix its form.
TEST(ListDiffTest, Form) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string diff;
  };
  const std::string head = "--- OLD\n+++ NEW\n";
  const Case cases[] = {
      {"nothing at all", {}, ""},
      {"no change", Numbered(1, 5), ""},
      {"a line added to nothing", {{false, "", {"new"}}}, head + "@@ -0,0 +1 @@\n+new\n"},
      {"everything removed", {Dropped("a"), Dropped("b")}, head + "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a change in the middle", Then(Then(Numbered(1, 4), {Changed("x", "y")}), Numbered(6, 9)),
       head + "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-x\n+y\n l6\n l7\n l8\n"},
      {"a line written before the source line it comes with, and one after",
       {Same("a"), {true, "b", {"carried", "b"}}, {true, "c", {"c", "after"}}},
       head + "@@ -1,3 +1,5 @@\n a\n+carried\n b\n c\n+after\n"},
      {"a source line replaced by two",
       {{true, "a", {"a1", "a2"}}},
       head + "@@ -1 +1,2 @@\n-a\n+a1\n+a2\n"},
      {"six lines between changes: one hunk",
       Then(Then({Changed("a", "A")}, Numbered(2, 7)), {Changed("h", "H")}),
       head + "@@ -1,8 +1,8 @@\n-a\n+A\n l2\n l3\n l4\n l5\n l6\n l7\n-h\n+H\n"},
      {"seven lines between changes: two hunks",
       Then(Then({Changed("a", "A")}, Numbered(2, 8)), {Changed("i", "I")}),
       head + "@@ -1,4 +1,4 @@\n-a\n+A\n l2\n l3\n l4\n@@ -6,4 +6,4 @@\n l6\n l7\n l8\n-i\n+I\n"},
      {"a line with LFs shows as several",
       {Changed("a\nb", "a\nB"), Same("c\n\nd")},
       head + "@@ -1,5 +1,5 @@\n-a\n-b\n+a\n+B\n c\n \n d\n"},
      {"a removed tagline at the end, a new one added",
       Then(Numbered(1, 3), {{true, "tag old", {"tag new"}}}),
       head + "@@ -1,4 +1,4 @@\n l1\n l2\n l3\n-tag old\n+tag new\n"},
      {"a line dropped, and given back by the lines written after the last",
       Then(Numbered(1, 3), {Dropped("tag"), {false, "", {"tag"}}}), ""},
      {"a line dropped, and another written after the last",
       Then(Numbered(1, 3), {Dropped("tag"), {false, "", {"new tag"}}}),
       head + "@@ -1,4 +1,4 @@\n l1\n l2\n l3\n-tag\n+new tag\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiffOf(c.steps), c.diff) << c.what;
}

// Other line ends are used throughout.
TEST(ListDiffTest, LineEnd) {
  std::string text;
  ListDiff diff("A B", "A B (new)", "\r\n", [&](std::string_view piece) { text += piece; });
  diff.SourceLine("x");
  diff.WrittenLine("y");
  diff.SourceDone();
  diff.Finish();
  EXPECT_EQ(text, "--- A B\r\n+++ A B (new)\r\n@@ -1 +1 @@\r\n-x\r\n+y\r\n");
}

// Written as it goes: a hunk is out once it is complete, and a long run of
// changes, or a line too long to hold, is written in hunks without context
// that still apply, with the hunks around them.
TEST(ListDiffTest, WrittenAsItGoesAndStillApplies) {
  struct Case {
    const char* what;
    int lines;
    std::function<std::string(int)> changed;  // "" for a line kept
  };
  // Two of the lambdas below hold this string by reference, so it has to outlive the table.
  const std::string huge(std::size_t{300} * 1024, 'h');
  // With every other line changed, the single kept line between changes is too short to end a
  // hunk, so text comes out early only if the run is cut. In the mixed case 25 changed lines
  // alternate with 15 kept ones, enough for hunks to end by themselves.
  const Case cases[] = {
      {"every line changed", 20000, [](int i) { return "changed " + std::to_string(i); }},
      {"every other line changed", 30000,
       [](int i) { return i % 2 == 0 ? "changed " + std::to_string(i) : ""; }},
      {"runs of changes and of context", 30000,
       [](int i) { return i % 40 < 25 ? "changed " + std::to_string(i) : ""; }},
      {"a line too long to hold, among others", 20,
       [&](int i) { return i == 10             ? huge
                           : i == 11 || i == 3 ? "changed"
                                               : ""; }},
      {"lines too long to hold, one after another", 9,
       [&](int i) { return i >= 3 && i <= 5 ? huge + std::to_string(i) : ""; }},
  };
  for (const Case& c : cases) {
    std::vector<Step> steps;
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < c.lines; ++i) {
      const std::string line = "line " + std::to_string(i);
      const std::string changed = c.changed(i);
      old_text += line + "\n";
      // An empty result stands for a kept line, so no case here can change a line into an empty
      // one.
      new_text += (changed.empty() ? line : changed) + "\n";
      steps.push_back(changed.empty() ? Same(line) : Changed(line, changed));
    }
    std::string text;
    std::size_t pieces_before_end = 0;
    ListDiff diff("OLD", "NEW", "\n", [&](std::string_view piece) { text += piece; });
    for (const Step& step : steps) {
      diff.SourceLine(step.source);
      for (const std::string& line : step.written) diff.WrittenLine(line);
      diff.SourceDone();
    }
    // Taken between the last SourceDone and Finish, which is why the steps are played here and not
    // through DiffOf.
    pieces_before_end = text.size();
    diff.Finish();
    // The two short cases, of 20 and 9 lines, are checked only for applying.
    if (c.lines >= 20000) {
      EXPECT_GT(pieces_before_end, 0U) << c.what << ": nothing was written before the end";
    }
    std::string applied;
    std::string error;
    ASSERT_TRUE(testing::ApplyUnifiedDiff(old_text, text, &applied, &error))
        << c.what << ": " << error;
    // Compared as a bool, so that a mismatch prints the case's name and not texts of hundreds of
    // kilobytes.
    EXPECT_TRUE(applied == new_text) << c.what;
  }
}

// However the changes fall, the diff applies to the old lines and gives the
// new ones: changes every k-th line, at the start and end, runs of them.
TEST(ListDiffTest, AppliesToTheOldLines) {
  for (int every = 1; every <= 16; ++every) {
    for (int offset = 0; offset < every; offset += 3) {
      std::vector<Step> steps;
      std::string old_text;
      std::string new_text;
      for (int i = 0; i < 60; ++i) {
        std::string line = "line " + std::to_string(i);
        old_text += line + "\n";
        if (i % every != offset) {
          steps.push_back(Same(line));
          new_text += line + "\n";
        } else if (i % 3 == 0) {
          steps.push_back(Dropped(line));
        } else if (i % 3 == 1) {
          steps.push_back(Changed(line, line + " changed"));
          new_text += line + " changed\n";
        } else {
          steps.push_back({true, line, {"carried " + std::to_string(i), line}});
          new_text += "carried " + std::to_string(i) + "\n" + line + "\n";
        }
      }
      const std::string diff = DiffOf(steps);
      std::string applied;
      std::string error;
      ASSERT_TRUE(testing::ApplyUnifiedDiff(old_text, diff, &applied, &error))
          << "every " << every << " from " << offset << ": " << error << "\n"
          << diff;
      EXPECT_EQ(applied, new_text) << "every " << every << " from " << offset << "\n" << diff;
    }
  }
}

}  // namespace
}  // namespace pixdim
