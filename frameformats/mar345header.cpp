// mar345 header records: binary words and keyword records.
#include "mar345header.h"

#include "FrameIo.h"

#include <cctype>
#include <cfloat>
#include <cstring>
#include <limits>
#include <vector>

namespace DI {

namespace {

// Builds a header in three layers: defaults, then the binary words at the start of the file, then
// the keyword records, so a later layer overrides an earlier one. The reader cuts and cleans each
// 64-byte record and hands it to one parser object, which writes straight into the header being
// built. The parser picks a branch by the first letters of the keyword and converts the arguments
// by way of the syntax check. An argument that fails is reported on standard error and its field
// keeps the value it had.
bool contains(const std::string &s, const char *what) { return s.find(what) != std::string::npos; }
bool startsWith(const std::string &s, const char *what)
{
  // A text shorter than the prefix compares unequal, so short keywords need no length test.
  return s.compare(0, std::strlen(what), what) == 0;
}

void upperCase(std::string &s)
{
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Copies text into a fixed field, truncating it to the field.
template <size_t N>
void setField(char (&field)[N], const std::string &text)
{
  // Clearing the whole field first leaves no tail of a longer earlier text behind a shorter new
  // one.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Appends a word to a fixed text field, separated by a blank; what does not fit is dropped.
template <size_t N>
void appendField(char (&field)[N], const std::string &word)
{
  std::string text = fieldText(field);
  if (!text.empty()) text += ' ';
  setField(field, text + word);
}

// Number parsing that does not depend on the process locale. A text that passed the syntax check
// may still carry trailing characters (the last one is not examined): they end the number.
template <class T>
bool parseNumber(const std::string &text, T &out)
{
  const char *b = text.data();
  return readNumber(b, b + text.size(), out, std::chars_format::fixed);
}

class KeywordParser {
public:
  explicit KeywordParser(Mar345Header &h) : h(h) {}

  void parse(const std::string &record);

private:
  template <class T>
  void integer(const std::string &arg, T &field)
  {
    // The syntax check may rewrite its argument, so it works on a copy and the message shows the
    // original. Parsing as long long lets the range test see values too large for T: 40000 for a
    // 16-bit field is refused, not wrapped.
    std::string text = arg;
    long long v = 0;
    if (checkNumberSyntax(text) != 1 || !parseNumber(text, v) ||
        v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      reportInputError(1, key, arg);
      return;
    }
    field = static_cast<T>(v);
  }

  void real(const std::string &arg, float &field)
  {
    std::string text = arg;
    const int cls = checkNumberSyntax(text);
    double v = 0;
    // Class 1 is accepted too, so a whole number such as 150 can fill a float field. The range
    // test comes before the cast because the value is parsed as a double.
    if ((cls != 1 && cls != 2) || !parseNumber(text, v) || v > FLT_MAX || v < -FLT_MAX) {
      reportInputError(2, key, arg);
      return;
    }
    field = static_cast<float>(v);
  }

  // Name-value pairs: a word containing a listed name takes the following word as its value;
  // other words go to `other` (default: skipped).
  template <class Match, class Other>
  void pairs(Match match, Other other)
  {
    // The match callback both recognises the name and stores the value. A recognised name uses up
    // two words even if its value is refused; otherwise only one word is passed over, and the next
    // is tried as a name. The last word has no value after it, so it goes to `other`.
    for (size_t i = 0; i < args.size();) {
      if (i + 1 < args.size() && match(args[i], args[i + 1])) {
        i += 2;
      } else {
        other(args[i]);
        ++i;
      }
    }
  }
  template <class Match>
  void pairs(Match match)
  {
    pairs(match, [](const std::string &) {});
  }

  Mar345Header &h;
  std::string key;
  std::vector<std::string> args;
  // Next free element of h.gap. It lives as long as the parser, so several GAPS records continue
  // one list.
  int gapsFilled = 0;
};

void KeywordParser::parse(const std::string &record)
{
  // Words separated by blanks.
  std::vector<std::string> words;
  size_t i = 0;
  size_t keyEnd = 0;
  while (i < record.size()) {
    while (i < record.size() && record[i] == ' ') ++i;
    if (i == record.size()) break;
    size_t j = i;
    while (j < record.size() && record[j] != ' ') ++j;
    words.push_back(record.substr(i, j - i));
    // An offset into the untouched record, from which rest() later takes text with its case and
    // inner blanks intact.
    if (words.size() == 1) keyEnd = j;
    i = j;
  }
  if (words.empty()) return;
  key = words[0];
  upperCase(key);
  const bool keepCase = contains(key, "PROG");
  args.assign(words.begin() + 1, words.end());
  for (std::string &a : args) {
    // Upper case lets the branches below compare names in one spelling only; program text is
    // spared because it is stored as written.
    if (!keepCase) upperCase(a);
    stripBlanks(a);
  }
  const size_t n = args.size();

  // The rest of the record after the keyword and the blanks that follow it.
  auto rest = [&]() {
    size_t b = keyEnd;
    while (b < record.size() && record[b] == ' ') ++b;
    size_t e = record.size();
    while (e > b && std::isspace(static_cast<unsigned char>(record[e - 1]))) --e;
    return record.substr(b, e - b);
  };

  if (startsWith(key, "PROG")) {
    // With fewer than two arguments the program field is left as it was.
    if (n < 2) return;
    std::string text;
    for (const std::string &a : args) text += (text.empty() ? "" : " ") + a;
    setField(h.program, text);
  } else if (startsWith(key, "OFFS")) {
    // GAP writes element 1, which the second value of the GAPS records also writes; the later
    // record wins.
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "ROF")) real(v, h.roff);
      else if (contains(w, "TOF")) real(v, h.toff);
      else if (contains(w, "GAP")) integer(v, h.gap[1]);
      else return false;
      return true;
    });
  } else if (startsWith(key, "GAPS")) {
    for (const std::string &a : args) {
      if (gapsFilled >= 8) break;
      // The index advances even when the value is refused, so the values after it keep their
      // places.
      integer(a, h.gap[gapsFilled++]);
    }
  } else if (startsWith(key, "ADC")) {
    pairs([&](const std::string &w, const std::string &v) {
      // A and B are compared whole, since a search for the letter A would also catch ADD_A and
      // ADD_B.
      if (w == "A") integer(v, h.adcA);
      else if (w == "B") integer(v, h.adcB);
      else if (contains(w, "ADD_A")) integer(v, h.addA);
      else if (contains(w, "ADD_B")) integer(v, h.addB);
      else return false;
      return true;
    });
  } else if (startsWith(key, "MULT")) {
    if (n) real(args[0], h.multiplier);
  } else if (startsWith(key, "GAIN")) {
    if (n) real(args[0], h.gain);
  } else if (startsWith(key, "COUN")) {
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "STA")) real(v, h.doseBeg);
      else if (contains(w, "END")) real(v, h.doseEnd);
      else if (contains(w, "MIN")) real(v, h.doseMin);
      else if (contains(w, "MAX")) real(v, h.doseMax);
      else if (contains(w, "AVE")) real(v, h.doseAvg);
      else if (contains(w, "SIG")) real(v, h.doseSig);
      else if (contains(w, "NME")) integer(v, h.doseN);
      else return false;
      return true;
    });
  } else if (startsWith(key, "MODE")) {
    if (!n) return;
    if (contains(args[0], "TIME")) h.mode = 1;
    else if (contains(args[0], "DOSE")) h.mode = 0;
    else reportInputError(0, key, args[0]);
  } else if (startsWith(key, "DIST")) {
    if (n) real(args[0], h.dist);
  } else if (startsWith(key, "PIXE")) {
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "LEN")) real(v, h.pixelLength);
      else if (contains(w, "HEI")) real(v, h.pixelHeight);
      else return false;
      return true;
    });
  } else if (startsWith(key, "SCAN")) {
    if (n) integer(args[0], h.scanner);
  } else if (startsWith(key, "HIGH")) {
    if (n) integer(args[0], h.high);
  } else if (startsWith(key, "DATE")) {
    if (n) setField(h.date, rest());
  } else if (startsWith(key, "REMA")) {
    if (n) setField(h.remark, rest());
  } else if (startsWith(key, "FORM")) {
    if (!n) return;
    // The first argument must be the line size; the others may come in any order. For "FORMAT 2300
    // PCK 5290000" the size is 2300, the format 1 and the pixel total 5290000.
    integer(args[0], h.size);
    for (size_t k = 1; k < n; ++k) {
      std::string text = args[k];
      if (contains(args[k], "PCK")) h.format = 1;
      else if (contains(args[k], "IMA")) h.format = 0;
      else if (contains(args[k], "SPI")) h.format = 2;
      else if (checkNumberSyntax(text) == 1) integer(args[k], h.pixels);
      else reportInputError(0, key, args[k]);
    }
  } else if (startsWith(key, "LAMB") || startsWith(key, "WAVE")) {
    if (n) real(args[0], h.wave);
  } else if (startsWith(key, "MONO")) {
    // Words that are not part of a pair are collected in the filter text. With "GRAPHITE POLAR
    // 0.95", GRAPHITE is not a known name and is appended, then POLAR takes 0.95. A second such
    // record adds to the text instead of replacing it.
    pairs(
        [&](const std::string &w, const std::string &v) {
          if (!contains(w, "POLA")) return false;
          real(v, h.polar);
          return true;
        },
        [&](const std::string &w) { appendField(h.filter, w); });
  } else if (startsWith(key, "PHI") || startsWith(key, "OMEG")) {
    // Both axes share one set of names, and the keyword selects which group of fields receives the
    // values.
    const bool phi = startsWith(key, "PHI");
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "STA")) real(v, phi ? h.phiBeg : h.omeBeg);
      else if (contains(w, "END")) real(v, phi ? h.phiEnd : h.omeEnd);
      else if (contains(w, "OSC")) integer(v, phi ? h.phiOsc : h.omeOsc);
      else return false;
      return true;
    });
  } else if (startsWith(key, "TWOT")) {
    if (n) real(args[0], h.theta);
  } else if (startsWith(key, "CHI")) {
    if (n) real(args[0], h.chi);
  } else if (startsWith(key, "RESO")) {
    if (n) real(args[0], h.resol);
  } else if (startsWith(key, "TIME")) {
    if (n) real(args[0], h.time);
  } else if (startsWith(key, "CENT")) {
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "X")) real(v, h.xcen);
      else if (contains(w, "Y")) real(v, h.ycen);
      else return false;
      return true;
    });
  } else if (startsWith(key, "COLL") || startsWith(key, "SLIT")) {
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "WID")) real(v, h.slitX);
      else if (contains(w, "HEI")) real(v, h.slitY);
      else return false;
      return true;
    });
  } else if (startsWith(key, "GENE")) {
    // As with the filter, loose words build up the source: "SEALED TUBE KV 40 MA 50" gives "SEALED
    // TUBE", 40 and 50.
    pairs(
        [&](const std::string &w, const std::string &v) {
          if (contains(w, "MA")) real(v, h.mA);
          else if (contains(w, "KV")) real(v, h.kV);
          else return false;
          return true;
        },
        [&](const std::string &w) { appendField(h.source, w); });
  } else if (startsWith(key, "INTE")) {
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "MIN")) integer(v, h.intMin);
      else if (contains(w, "MAX")) integer(v, h.intMax);
      else if (contains(w, "AVE")) real(v, h.intAvg);
      else if (contains(w, "SIG")) real(v, h.intSig);
      else return false;
      return true;
    });
  } else if (startsWith(key, "HIST")) {
    pairs([&](const std::string &w, const std::string &v) {
      if (contains(w, "STA")) integer(v, h.histBeg);
      else if (contains(w, "END")) integer(v, h.histEnd);
      else if (contains(w, "MAX")) integer(v, h.histMax);
      else return false;
      return true;
    });
  }
}

} // namespace

Mar345Header initMar345Header()
{
  Mar345Header h;
  // Zeroing also empties the text fields, which appendField relies on to start without a leading
  // blank.
  std::memset(&h, 0, sizeof h);
  h.byteOrder = 1234;
  h.scanner = 1;
  h.format = 1;
  h.mode = 1;
  // The binary words do not cover adcA, adcB, the scanner, gain, multiplier, beam centre,
  // generator values or slits, so these defaults stand unless a keyword record replaces them.
  h.adcA = h.adcB = -1;
  h.pixelLength = h.pixelHeight = 150.0f;
  h.multiplier = 1.0f;
  h.xcen = h.ycen = 600.0f;
  h.gain = 1.0f;
  h.wave = 1.5418f;
  h.dist = 70.0f;
  h.kV = 40.0f;
  h.mA = 50.0f;
  h.slitX = h.slitY = 0.3f;
  return h;
}

Mar345Header readMar345Header(std::FILE *file, bool *swapped)
{
  Mar345Header h = initMar345Header();
  if (swapped) *swapped = false;
  if (!file) return h;

  int32_t w[32];
  // A null file, a failed seek or fewer than 128 bytes gives the plain defaults, with size and
  // pixels still 0.
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(w, sizeof w, 1, file) != 1) return h;
  // A header written in the other byte order announces itself by its reversed marker.
  if (w[0] != 1234 && reversedBytes(w[0]) == 1234) {
    swap4ByteWords(w, sizeof w);
    if (swapped) *swapped = true;
  }
  // After a swap this is 1234 again. A marker that fits neither order is stored as read, and the
  // other words are used unswapped.
  h.byteOrder = w[0];
  h.size = static_cast<int16_t>(w[1] & 0xFFFF);
  h.high = w[2];
  h.format = static_cast<uint8_t>(w[3] & 0xFF);
  h.mode = static_cast<uint8_t>(w[4] & 0xFF);
  h.pixels = w[5];
  h.pixelLength = static_cast<float>(w[6]);
  h.pixelHeight = static_cast<float>(w[7]);
  // Real values are stored as scaled integers: 1541800 becomes a wavelength of 1.5418, and 70000 a
  // distance of 70.
  h.wave = static_cast<float>(w[8] / 1000000.0);
  h.dist = static_cast<float>(w[9] / 1000.0);
  h.phiBeg = static_cast<float>(w[10] / 1000.0);
  h.phiEnd = static_cast<float>(w[11] / 1000.0);
  h.omeBeg = static_cast<float>(w[12] / 1000.0);
  h.omeEnd = static_cast<float>(w[13] / 1000.0);
  h.chi = static_cast<float>(w[14] / 1000.0);
  h.theta = static_cast<float>(w[15] / 1000.0);

  // One parser serves all records because it counts the gap values across them.
  KeywordParser parser(h);
  // Seeking to an absolute offset keeps the records aligned whatever the last read returned.
  // Without an end record the loop stops when a read at the end of the file returns nothing.
  for (long offset = 192;; offset += 64) {
    char raw[64];
    if (std::fseek(file, offset, SEEK_SET) != 0) break;
    const size_t got = std::fread(raw, 1, sizeof raw, file);
    if (got == 0) break;
    // One line of at most 63 characters.
    std::string record(raw, std::min<size_t>(got, 63));
    // If neither character is found, both searches give npos and the record stays whole.
    record = record.substr(0, std::min(record.find('\0'), record.find('\n')));
    if (contains(record, "END OF HEADER")) break;
    if (contains(record, "SKIP") || record.size() < 2 || record[0] == '#' || record[0] == '!')
      continue;
    // The parser splits at blanks only, so tabs and form feeds have to become blanks first.
    for (char &c : record)
      if (c == '\t' || c == '\f') c = ' ';
    record = record.substr(0, record.find('\r'));
    // The length is tested again because cutting at the carriage return may have shortened the
    // record.
    if (record.size() < 3) continue;
    parser.parse(record);
  }
  return h;
}

int checkNumberSyntax(std::string &text)
{
  if (text.empty()) return 0;
  // A single character passes unseen, even a letter; the number parser called afterwards decides.
  if (text.size() == 1) return 1;
  // k counts digits and white space, s signs and d decimal points. Other characters are counted
  // nowhere, so the sums below fall short of n and the text is refused.
  size_t k = 0, s = 0, d = 0;
  const size_t n = text.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      text[i] = ' ';
      ++k;
    } else if (std::isdigit(c)) {
      ++k;
    } else if (c == '+' || c == '-') {
      ++s;
    } else if (c == '.') {
      ++d;
    }
  }
  // For "-1.5" the three examined characters give s = 1, k = 1 and d = 1, so n equals k + 2 and
  // the result is 2. For "3450", k and n are both 3 and the result is 1. Only the counts matter,
  // not the positions.
  if (d == 1 && ((s == 0 && n == k + 1) || (s == 1 && n == k + 2))) return 2;
  if (d == 0 && ((s == 0 && k == n) || (s == 1 && n == k + 1))) return 1;
  return 0;
}

void reportInputError(int kind, const std::string &key, const std::string &argument)
{
  // The message is all that happens: nothing is thrown, and the caller goes on with the next
  // argument or record.
  std::fprintf(stderr, "INPUT ERROR at key '%s' and argument '%s'!\n", key.c_str(), argument.c_str());
  if (kind == 2) std::fprintf(stderr, "            Expected data type is: FLOAT...\n");
  else if (kind == 1) std::fprintf(stderr, "            Expected data type is: INTEGER...\n");
}

void stripBlanks(std::string &text)
{
  std::string kept;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) kept += c;
  if (!kept.empty()) text = kept;
}

void swap4ByteWords(void *buffer, size_t n)
{
  unsigned char *b = static_cast<unsigned char *>(buffer);
  // Working on single bytes puts no alignment demand on the buffer. One to three bytes left over
  // at the end stay as they are, and n below 4 changes nothing.
  for (size_t i = 0; i + 4 <= n; i += 4) reverseBytes(b + i, 4);
}

} // namespace DI
