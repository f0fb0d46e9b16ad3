/*
 * Words the fields whose own count differs from the scan's as one text, which stays empty when all
 * agree.
 */
#include "HeaderFieldText.h"

namespace HeaderFieldText {

std::string Count(long long n, const std::string &unit)
{
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string Differences(const std::vector<Field> &fields)
{
  std::string text;
  for (const Field &f : fields) {
    if (f.Own == f.Scans)
      continue;
    // Later differences are joined by "; its ", and Count adds the plural "s" except for 1.
    text += (text.empty() ? "its " : "; its ") + f.Name + " of " + Count(f.Own, f.Unit) +
            (f.Where.empty() ? "" : " (" + f.Where + ")") + " differs from the scan's " + Count(f.Scans, f.Unit);
  }
  return text;
}

} // namespace HeaderFieldText
