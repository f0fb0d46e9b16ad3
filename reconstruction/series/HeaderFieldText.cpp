/*
 * Builds the wording in which header fields and byte counts are named when a frame is refused; it
 * opens no file itself. A field's text comes in as the header has it, and WrittenValue cuts the
 * value out of it for NotWholeNumber and NoNumber. Missing and Unfit share one description of the
 * bytes a frame takes, and Unfit asks Missing first. Differences, NotWholeNumber, NotFinite,
 * Missing and Unfit return an empty string when they have nothing to object to, so the result
 * serves as both test and message.
 */
#include "HeaderFieldText.h"

#include "FrameIo.h"

#include <algorithm>
#include <cmath>

namespace HeaderFieldText {

namespace {
// A template, so that the unsigned 64-bit byte totals are printed without passing through the
// signed type that Count takes.
template <typename N> std::string CountOf(N n, const std::string &unit)
{
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}
} // namespace

std::string Count(long long n, const std::string &unit) { return CountOf(n, unit); }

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

std::string WrittenValue(const std::string &where)
{
  // The order of the separators matters: a blank or a colon may also stand inside a value after
  // "=", so each later one is tried only when the earlier ones are absent.
  size_t at = where.find('=');
  if (at == std::string::npos)
    at = where.find(':');
  if (at == std::string::npos)
    at = where.find(' ');
  if (at == std::string::npos)
    return std::string();
  const size_t begin = where.find_first_not_of(' ', at + 1);
  if (begin == std::string::npos)
    return std::string();
  return where.substr(begin, where.find_last_not_of(' ') + 1 - begin);
}

std::string NotWholeNumber(const std::string &name, const std::string &where)
{
  if (where.empty())
    return std::string();
  const std::string v = WrittenValue(where);
  // One leading sign is allowed, but a digit must follow: "+64" passes, while "+" alone, "64.0"
  // and "1e308" are refused.
  const size_t digits = !v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0;
  if (digits < v.size() && v.find_first_not_of("0123456789", digits) == std::string::npos)
    return std::string();
  return "its " + name + " (" + where + ") is not a whole number";
}

std::string NoNumber(const std::string &where)
{
  bool beyond = false;
  const std::string value = WrittenValue(where);
  std::vector<std::string> words = DI::splitWords(value, " \t(),");
  // Of a line "Key value unit" the value's numbers: "(x, y) unit", "a unit x b unit", else the first.
  if (where.find('=') == std::string::npos && words.size() > 1) {
    // Units must go before the words are tested, or "mm" would count as a bad number. "0.1 mm x
    // 0.2 mm" splits into five words, of which the first and the fourth are kept.
    const size_t close = value.find(')');
    if (value.find('(') != std::string::npos && close != std::string::npos)
      words = DI::splitWords(value.substr(0, close), " \t(),");
    else if (words.size() >= 4 && words[2] == "x")
      words = {words[0], words[3]};
    else
      words.resize(1);
  }
  for (const std::string &word : words) {
    const char *p = word.c_str(), *end = p + word.size();
    double v;
    // The whole word must be used up, so "12abc" is refused. This return also wins over a number
    // beyond single precision found in an earlier word.
    if (!DI::readNumber(p, end, v) || p != end)
      return "is not a number";
    p = word.c_str();
    float single;
    beyond = beyond || !DI::readNumber(p, end, single);
  }
  return beyond ? std::string() : "is missing";
}

std::string NotFinite(const std::string &field, double value, const std::string &where)
{
  if (std::isfinite(value))
    return std::string();
  return "the " + field + " (" + where + ")" + (std::isnan(value) ? " is not a number" : " is infinite");
}

namespace {
// "its header of 4096 bytes and its 64 x 64 pixels of 2 bytes take 12288 bytes"
std::string Taken(const FrameBytes &f)
{
  return "its " + f.Header + " of " + CountOf(f.HeaderBytes, "byte") +
         (f.HeaderWhere.empty() ? "" : " (" + f.HeaderWhere + ")") + " and its " + f.Pixels +
         (f.PixelsWhere.empty() ? "" : " (" + f.PixelsWhere + ")") + " take " +
         CountOf(f.HeaderBytes + f.PixelBytes, "byte");
}
} // namespace

std::string Missing(const FrameBytes &f, long long fileSize)
{
  const unsigned long long need = f.HeaderBytes + f.PixelBytes;
  // A negative size counts as an empty file, and the second test below keeps it from passing even
  // when no bytes are needed.
  const unsigned long long held = fileSize < 0 ? 0 : static_cast<unsigned long long>(fileSize);
  if (held >= need && fileSize >= 0)
    return std::string();
  const unsigned long long missing = need - std::min(held, need);
  return Taken(f) + ", which the file of " + CountOf(held, "byte") + " does not hold: " + CountOf(missing, "byte") +
         (missing == 1 ? " is" : " are") + " missing";
}

std::string Unfit(const FrameBytes &f, long long fileSize)
{
  const std::string missing = Missing(f, fileSize);
  const unsigned long long need = f.HeaderBytes + f.PixelBytes;
  // The cast is sound because Missing has already reported a negative size.
  if (!missing.empty() || static_cast<unsigned long long>(fileSize) == need)
    return missing;
  const unsigned long long more = static_cast<unsigned long long>(fileSize) - need;
  return Taken(f) + ", but the file holds " + CountOf(static_cast<unsigned long long>(fileSize), "byte") + ": " +
         CountOf(more, "byte") + " more than its header and pixels";
}

} // namespace HeaderFieldText
