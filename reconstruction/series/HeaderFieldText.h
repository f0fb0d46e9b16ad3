// How the frame-series readers name a frame's header fields in their refusals: counts with their
// units, and fields of one frame that differ from the scan's. Plain C++.
#ifndef RUVEX_HEADERFIELDTEXT_H
#define RUVEX_HEADERFIELDTEXT_H

#include <string>
#include <vector>

namespace HeaderFieldText {

// "1 byte", "2 bytes", "0 pixels": a count and its unit, singular for exactly one.
std::string Count(long long n, const std::string &unit);

// A field of a frame's header beside the scan's value of it.
struct Field {
  std::string Name;  // "width"
  long long Own = 0; // the frame's value, as the reader takes it
  long long Scans = 0;
  std::string Unit;  // "pixel"
  std::string Where; // the header's word for it: "header word 20", "SIZE1=1e308"
};

// The fields whose values differ, each in words: "its width of 0 pixels (header word 20) differs
// from the scan's 64 pixels", joined by "; "; empty when none differs. With `others` the values
// are those of other frames: "... differs from the 64 pixels of F2 and F3 of the same scan".
std::string Differences(const std::vector<Field> &fields, const std::string &others = std::string());

} // namespace HeaderFieldText

#endif
