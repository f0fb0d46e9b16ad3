#include "HeaderFieldText.h"

namespace HeaderFieldText {

std::string Count(long long n, const std::string &unit)
{
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string Differences(const std::vector<Field> &fields, const std::string &others)
{
  std::string text;
  for (const Field &f : fields) {
    if (f.Own == f.Scans)
      continue;
    const std::string theirs = others.empty() ? "the scan's " + Count(f.Scans, f.Unit)
                                              : "the " + Count(f.Scans, f.Unit) + " of " + others + " of the same scan";
    text += (text.empty() ? "its " : "; its ") + f.Name + " of " + Count(f.Own, f.Unit) +
            (f.Where.empty() ? "" : " (" + f.Where + ")") + " differs from " + theirs;
  }
  return text;
}

} // namespace HeaderFieldText
