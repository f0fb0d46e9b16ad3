/*
 * Decides whether the headers of one scan's frames fit together and, if not, which frame to blame
 * and in what words. CompareScan reads further frames through the caller's function and hands them
 * to Compare, which looks at each frame's Problem, then at the fixed fields, then at the scanned
 * angles; the first disagreement found ends the check. An odd frame is mostly found by leaving out
 * one frame at a time and testing whether the others agree. An empty Why stands for agreement, so
 * a verdict that blames a frame must carry a text.
 */
#include "ScanConsistency.h"

#include "ScanGeometryCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ScanConsistency {

namespace {

using ScanGeometryCheck::Number;

// Two roundings to single precision, which the frame record's values have passed through.
constexpr double SingleRounding = 2.4e-7;

// Two wavelengths of 0.71073 with a Resolution of 0.000005 each may differ by 0.00001 for their
// digits, plus about 0.00000017 for single precision.
double Tolerance(const Reading &a, const Reading &b)
{
  return a.Resolution + b.Resolution + SingleRounding * std::max(std::fabs(a.Value), std::fabs(b.Value));
}

// A NaN on either side fails both tests, so it agrees with nothing, not even with another NaN.
bool Agree(const Reading &a, const Reading &b, double slack)
{
  return a.Value == b.Value || std::fabs(a.Value - b.Value) <= Tolerance(a, b) + slack;
}

// The separator goes before each word but the first: three words give "A, B and C", two give "A
// and B".
std::string Joined(const std::vector<std::string> &words)
{
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return text;
}

std::string UnitOf(const Field &f, bool plural)
{
  if (f.Unit.empty())
    return std::string();
  return " " + f.Unit + (f.Counted && plural ? "s" : "");
}

// "1 degree"; a value that is no finite number without a unit.
std::string Amount(const Field &f, double v)
{
  return Number(v) + (std::isfinite(v) ? UnitOf(f, !(std::fabs(v) == 1)) : std::string());
}

// "1 degree (header word 184)"
std::string Shown(const Field &f, const Reading &r)
{
  return Amount(f, r.Value) + (r.Where.empty() ? "" : " (" + r.Where + ")");
}

// "its omega angle 0 degrees (header word 168)" followed by `then`; "its omega angle (header
// word 168) is not a number" in place of both for a value that is no finite number.
std::string Its(const Field &f, const Reading &r, const std::string &then)
{
  if (std::isfinite(r.Value))
    return "its " + f.Name + " " + Shown(f, r) + " " + then;
  return "its " + f.Name + (r.Where.empty() ? "" : " (" + r.Where + ")") +
         (std::isnan(r.Value) ? " is not a number" : " is infinite");
}

// "-19 and -18 degrees": the values that read differently; with `where`, the header's words once
// when every reading has the same, else after each value.
std::string Values(const Field &f, const std::vector<const Reading *> &readings, bool where, bool distinct)
{
  std::vector<std::string> shown;
  bool sameWhere = true, finite = true;
  for (const Reading *r : readings) {
    sameWhere = sameWhere && r->Where == readings.front()->Where;
    finite = finite && std::isfinite(r->Value);
    const std::string n = Number(r->Value);
    // Compares the printed text, not the values, so readings that differ but print alike are
    // listed once.
    if (!distinct || std::find(shown.begin(), shown.end(), n) == shown.end())
      shown.push_back(n);
  }
  // A value that is no finite number takes no unit, so the unit cannot be written once at the end;
  // each reading is then written out in full, repeats included.
  if (!finite) {
    std::vector<std::string> each;
    for (const Reading *r : readings)
      each.push_back(where ? Shown(f, *r) : Amount(f, r->Value));
    return Joined(each);
  }
  if (where && !sameWhere) {
    std::vector<std::string> each;
    for (const Reading *r : readings)
      each.push_back(Shown(f, *r));
    return Joined(each);
  }
  const bool plural = shown.size() > 1 || !(std::fabs(readings.front()->Value) == 1);
  const std::string &w = readings.front()->Where;
  return Joined(shown) + UnitOf(f, plural) + (where && !w.empty() ? " (" + w + ")" : "");
}

std::string NamesOf(const Scan &scan, const std::vector<int> &frames)
{
  std::vector<std::string> names;
  for (int i : frames)
    names.push_back(scan.Frames[i].Name);
  return Joined(names);
}

// Gives places in Scan::Frames, in order. With left = -1 no place matches, so the callers get all
// frames.
std::vector<int> AllBut(const Scan &scan, int left)
{
  std::vector<int> rest;
  for (int i = 0; i < static_cast<int>(scan.Frames.size()); ++i)
    if (i != left)
      rest.push_back(i);
  return rest;
}

// Compares all pairs, because agreement within a tolerance does not carry over: with a tolerance
// of 0.5, 1.0 agrees with 1.4 and 1.4 with 1.8, but 1.0 does not agree with 1.8. Fewer than two
// frames agree trivially.
bool FieldAgrees(const Scan &scan, size_t field, const std::vector<int> &frames)
{
  for (size_t a = 0; a < frames.size(); ++a)
    for (size_t b = a + 1; b < frames.size(); ++b)
      if (!Agree(scan.Frames[frames[a]].Values[field], scan.Frames[frames[b]].Values[field], scan.Fields[field].Slack))
        return false;
  return true;
}

// The frame's angle, its step, or both, as parts of the angle line's evidence.
struct Use {
  int Frame;
  bool Angle, Step;
};

// Whether one step a frame takes every angle used to within its rounding (every pair of angles
// bounds the step, as does every frame's own step); `evidence` counts the values that pin it.
bool OneStep(const Scan &scan, const std::vector<Use> &uses, int *evidence = nullptr)
{
  // [lo, hi] holds the steps still possible, and each value used can only narrow it. Angles -19 at
  // Index 1 and -17 at Index 3, each with Resolution 0.005, leave about 0.995 to 1.005; a frame's
  // own step of 1.1 written to the same precision would then empty the interval.
  double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
  int count = 0;
  bool finite = true;
  for (size_t u = 0; u < uses.size(); ++u) {
    const Frame &f = scan.Frames[uses[u].Frame];
    if (uses[u].Step && f.HasStep) {
      ++count;
      const double tol = f.Step.Resolution + SingleRounding * std::fabs(f.Step.Value);
      // Kept apart from the interval, because std::max and std::min as called here return lo and
      // hi unchanged for a NaN, which would otherwise pass unnoticed.
      finite = finite && std::isfinite(f.Step.Value);
      lo = std::max(lo, f.Step.Value - tol);
      hi = std::min(hi, f.Step.Value + tol);
    }
    if (!uses[u].Angle)
      continue;
    ++count;
    finite = finite && std::isfinite(f.Angle.Value);
    for (size_t v = 0; v < u; ++v) {
      const Frame &g = scan.Frames[uses[v].Frame];
      // Frames with the same Index say nothing about the step, and their span of 0 would be a
      // divisor below.
      if (!uses[v].Angle || g.Index == f.Index)
        continue;
      const Frame &early = g.Index < f.Index ? g : f, &late = g.Index < f.Index ? f : g;
      const double span = late.Index - early.Index, rise = late.Angle.Value - early.Angle.Value;
      // The tolerance is divided by the span too, so frames far apart pin the step more closely
      // than neighbours do.
      const double tol = Tolerance(early.Angle, late.Angle);
      lo = std::max(lo, (rise - tol) / span);
      hi = std::min(hi, (rise + tol) / span);
    }
  }
  if (evidence)
    *evidence = count;
  return finite && lo <= hi;
}

std::vector<Use> Uses(const std::vector<int> &frames)
{
  std::vector<Use> uses;
  for (int i : frames)
    uses.push_back({i, true, true});
  return uses;
}

// The one frame whose reading (`of`, null where it has none) is no finite number while the
// others' are: the odd one, whatever the others give; -1 when there is none, or more than one.
template <typename Of> int OnlyNotFinite(const Scan &scan, Of of)
{
  int odd = -1, count = 0;
  for (int i = 0; i < static_cast<int>(scan.Frames.size()); ++i)
    if (const Reading *r = of(scan.Frames[i]); r && !std::isfinite(r->Value)) {
      odd = i;
      ++count;
    }
  return count == 1 ? odd : -1;
}

Verdict OddFrame(const Scan &scan, int odd, std::string why)
{
  Verdict v;
  v.Odd = odd;
  v.Blamed = scan.Frames[odd].Name;
  v.Why = std::move(why);
  return v;
}

Verdict EveryFrame(const Scan &scan, std::string why)
{
  Verdict v;
  v.Blamed = NamesOf(scan, AllBut(scan, -1));
  v.Both = true;
  v.Why = std::move(why);
  return v;
}

Verdict CompareFields(const Scan &scan)
{
  const std::vector<int> all = AllBut(scan, -1);
  for (size_t f = 0; f < scan.Fields.size(); ++f) {
    if (FieldAgrees(scan, f, all))
      continue;
    const Field &field = scan.Fields[f];
    int odd = OnlyNotFinite(scan, [f](const Frame &x) { return &x.Values[f]; });
    int oddOnes = odd >= 0 ? 1 : 0;
    // Tries each frame as the odd one; the rest must number two or more, since a single frame
    // agrees with itself. Just one candidate may remain: for 1.0, 1.4 and 1.8 with a tolerance of
    // 0.5, leaving out either the first or the last works, so oddOnes is 2 and every frame is
    // blamed.
    if (odd < 0)
      for (int j : all) {
        const std::vector<int> rest = AllBut(scan, j);
        if (rest.size() >= 2 && FieldAgrees(scan, f, rest)) {
          odd = j;
          ++oddOnes;
        }
      }
    if (oddOnes == 1) {
      const std::vector<int> rest = AllBut(scan, odd);
      std::vector<const Reading *> theirs;
      for (int i : rest)
        theirs.push_back(&scan.Frames[i].Values[f]);
      return OddFrame(scan, odd,
                      Its(field, scan.Frames[odd].Values[f],
                          "differs from " + Values(field, theirs, false, true) + " of " + NamesOf(scan, rest)));
    }
    std::vector<const Reading *> each;
    for (int i : all)
      each.push_back(&scan.Frames[i].Values[f]);
    return EveryFrame(scan, "their " + field.Names + " " + Values(field, each, true, false) + " differ");
  }
  return Verdict();
}

Verdict CompareAngles(const Scan &scan)
{
  const std::vector<int> all = AllBut(scan, -1);
  if (OneStep(scan, Uses(all)))
    return Verdict();
  int odd = OnlyNotFinite(scan, [](const Frame &x) { return &x.Angle; });
  if (odd < 0)
    odd = OnlyNotFinite(scan, [](const Frame &x) { return x.HasStep ? &x.Step : nullptr; });
  int oddOnes = odd >= 0 ? 1 : 0;
  if (odd < 0)
    for (int j : all) {
      int evidence = 0;
      // Two finite angles alone fit some step whatever they are, so a third value is needed before
      // a fit means anything. Three frames with finite angles and no steps of their own are
      // therefore blamed together.
      if (OneStep(scan, Uses(AllBut(scan, j)), &evidence) && evidence >= 3) {
        odd = j;
        ++oddOnes;
      }
    }
  if (oddOnes == 1) {
    const std::vector<int> rest = AllBut(scan, odd);
    const Frame &f = scan.Frames[odd];
    // The others' angles and steps plus the odd frame's angle without its step: if these fit, its
    // angle is right and its own step is what disagrees.
    std::vector<Use> withAngle = Uses(rest);
    withAngle.push_back({odd, true, false});
    if (f.HasStep && OneStep(scan, withAngle)) {
      std::vector<const Reading *> theirs;
      for (int i : rest)
        if (scan.Frames[i].HasStep)
          theirs.push_back(&scan.Frames[i].Step);
      // When no other frame gives a step there is nothing to quote against, and the message falls
      // back to the angle.
      if (!theirs.empty())
        return OddFrame(scan, odd,
                        Its(scan.Step, f.Step,
                            "differs from " + Values(scan.Step, theirs, false, true) + " of " + NamesOf(scan, rest)));
    }
    // The two frames nearest to it, in their order.
    std::vector<int> near = rest;
    // The stable sort lets the earlier of two equally distant frames come first. Sorting the
    // places afterwards restores scan order, since Scan::Frames is ordered by Index.
    std::stable_sort(near.begin(), near.end(), [&scan, &f](int a, int b) {
      return std::abs(scan.Frames[a].Index - f.Index) < std::abs(scan.Frames[b].Index - f.Index);
    });
    near.resize(std::min<size_t>(near.size(), 2));
    std::sort(near.begin(), near.end());
    std::vector<const Reading *> theirs;
    for (int i : near)
      theirs.push_back(&scan.Frames[i].Angle);
    return OddFrame(scan, odd,
                    Its(scan.Angle, f.Angle,
                        "does not follow " + Values(scan.Angle, theirs, false, false) + " of " + NamesOf(scan, near)));
  }
  std::vector<const Reading *> angles, steps;
  for (int i : all) {
    angles.push_back(&scan.Frames[i].Angle);
    if (scan.Frames[i].HasStep)
      steps.push_back(&scan.Frames[i].Step);
  }
  return EveryFrame(scan, "their " + scan.Angle.Names + " " + Values(scan.Angle, angles, true, false) +
                            (steps.empty() ? "" : " and " + scan.Step.Names + " " + Values(scan.Step, steps, true, false)) +
                            " do not follow one step");
}

} // namespace

// Codes other than 1 and 2 are taken as chi.
Field Circle(int axis)
{
  const std::string name = axis == 1 ? "omega" : axis == 2 ? "phi" : "chi";
  return {name + " angle", name + " angles", "degree", true};
}

// A scan about 2 (phi) gets the omega angle and then the chi angle behind the caller's fields.
Scan ScanAbout(int scanAxis, std::vector<Field> fields, const Field &step)
{
  Scan s;
  s.Fields = std::move(fields);
  for (int circle = 1; circle <= 3; ++circle)
    if (circle != scanAxis)
      s.Fields.push_back(Circle(circle));
  s.Angle = Circle(scanAxis);
  s.Step = step;
  return s;
}

// Call this after the frame's other values are filled in: Values is matched to Scan::Fields by
// place, and ScanAbout puts the circles last.
void AddFixedCircles(Frame &f, int scanAxis, const Reading &omega, const Reading &phi, const Reading &chi)
{
  const Reading *circles[3] = {&omega, &phi, &chi};
  for (int circle = 1; circle <= 3; ++circle)
    if (circle != scanAxis)
      f.Values.push_back(*circles[circle - 1]);
}

Verdict Compare(const Scan &scan)
{
  // Runs before the count is tested, so that even a lone frame with a Problem is reported.
  for (size_t i = 0; i < scan.Frames.size(); ++i)
    if (!scan.Frames[i].Problem.empty())
      return OddFrame(scan, static_cast<int>(i), scan.Frames[i].Problem);
  if (scan.Frames.size() < 2)
    return Verdict();
  Verdict v = CompareFields(scan);
  // Angles are compared only when the fixed fields agree, so a verdict names one kind of
  // disagreement.
  return v.Why.empty() ? CompareAngles(scan) : v;
}

Verdict CompareScan(Scan scan, int frames, const FrameRead &read)
{
  if (frames < 2 || scan.Frames.empty())
    return Verdict();
  Frame f;
  // In a scan of two frames the second is also the last, and is read just once, below.
  if (frames >= 3 && read(1, f)) {
    f.Index = 1;
    scan.Frames.push_back(f);
  }
  // Starts afresh so that nothing from the second frame, or from a failed read, is left in f.
  f = Frame();
  if (read(frames - 1, f)) {
    f.Index = frames - 1;
    scan.Frames.push_back(f);
  }
  Verdict v = Compare(scan);
  // The last frame's neighbour tells whether it is the odd one.
  const int last = static_cast<int>(scan.Frames.size()) - 1;
  // With three frames, frames - 2 would be the second frame again, hence at least four.
  if (!v.Why.empty() && frames >= 4 && v.Odd == last && scan.Frames[last].Index == frames - 1) {
    f = Frame();
    if (read(frames - 2, f)) {
      f.Index = frames - 2;
      // Goes in before the last frame to keep the order of Index. The new verdict may clear the
      // last frame of sole blame: wavelengths 1, 1, 2 point to the last, but 1, 1, 2, 2 leave no
      // odd one and blame all four.
      scan.Frames.insert(scan.Frames.end() - 1, f);
      v = Compare(scan);
    }
  }
  return v;
}

double Resolution(const std::string &words, double floor)
{
  double coarsest = floor;
  size_t i = 0;
  const std::string separators = " \t=:,;()";
  while (i < words.size()) {
    i = words.find_first_not_of(separators, i);
    if (i == std::string::npos)
      break;
    // The last word has no separator after it; the minimum turns npos into the end of the text.
    const size_t end = std::min(words.find_first_of(separators, i), words.size());
    const std::string word = words.substr(i, end - i);
    i = end;
    const size_t point = word.find('.');
    char *stop = nullptr;
    std::strtod(word.c_str(), &stop);
    // Skips names, whole numbers and words that strtod does not read to their end, since they show
    // no last decimal.
    if (point == std::string::npos || !stop || *stop != '\0')
      continue;
    const size_t exponent = word.find_first_of("eE", point);
    const int decimals = static_cast<int>((exponent == std::string::npos ? word.size() : exponent) - point - 1);
    const int power = exponent == std::string::npos ? 0 : std::atoi(word.c_str() + exponent + 1);
    // "1.50E-3" has 2 decimals and power -3, so it gives 0.5 * 10^-5 = 0.000005. The largest such
    // value is kept.
    coarsest = std::max(coarsest, 0.5 * std::pow(10.0, power - decimals));
  }
  return coarsest;
}

} // namespace ScanConsistency
