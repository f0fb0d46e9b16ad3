// libFuzzer target: small simulated frame series of every family that the frame-series readers
// take (Stoe X-Area, MarCCD, d*TREK, mini-CBF through the d*TREK reader, R-AXIS flat and
// cylindrical) are damaged as the input says: header fields set to awkward values, frames cut,
// lengthened or removed, and the rows of the orientation file beside them. The scans are then set up
// as the reader dialogs set them up and built into a small volume. Every case must end refused with
// a reason that reaches the user, or with a volume that holds data, is no larger than the preferred
// size asks, has a geometry that a volume file can hold and reciprocal axes that give a cell (or
// none, said so); a series left undamaged must build. Anything else aborts.
//
// Input, read with FuzzedDataProvider (each value from the end of the data): family, preferred
// size, frames per run, then mutations of 13 bytes each (file, action, field, kind of value, table
// index, raw 64-bit value). RUVEX_SERIES_SEEDS=<folder> writes the seeds of the table at the end
// into the folder and exits; RUVEX_SERIES_SWEEP=<folder>,<count> writes that many random cases of
// one to three damages, every family in turn, and exits; RUVEX_SERIES_TRACE prints every case
// before it runs, and how it ended.
#include "FuzzFile.h"

#include "BrukerSimulatorOutput.h"
#include "FrameScanDiscovery.h"
#include "ReconstructionReporter.h"
#include "SmallExperiment.h"
#include "SourceGeometry.h"
#include "StoeSimulatorOutput.h"
#include "VendorSimulatorOutput.h"
#include "vtkDiffractionImageReader.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"
#include "vtkStoeReader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vtkDataArray.h>
#include <vtkImageAlgorithm.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Families and their pristine series

enum Family { Stoe, StoeTwoRuns, MarCcd, Dtrek, MiniCbf, RaxisFlat, RaxisCylindrical, FamilyCount };
const char *const FamilyNames[FamilyCount] = {"Stoe",        "Stoe, two runs",     "MarCCD",
                                              "d*TREK",      "mini-CBF (d*TREK reader)",
                                              "R-AXIS flat", "R-AXIS cylindrical"};

constexpr int MaxFrames = 3;

// One run of frames: file name = Prefix + number (Digits wide, from 1) + Suffix.
struct Run {
  std::string Prefix;
  int Digits = 3;
  std::string Suffix;
  std::vector<Bytes> Frames; // frames 1 .. MaxFrames
};

std::string FrameName(const Run &run, int number)
{
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*d", run.Digits, number);
  return run.Prefix + digits + run.Suffix;
}

std::string Scratch;

void RemoveScratch()
{
  std::error_code ignored;
  std::filesystem::remove_all(Scratch, ignored);
}

Bytes Load(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

sim::StoeExperiment StoeExperimentOf(double omega)
{
  sim::StoeExperiment e;
  e.Xtal = sim::Crystal::FromCell(4.6, 5.1, 5.6, 90, 103, 90);
  e.Xtal.Rotate({0.3, -0.5, 0.8}, 37);
  e.Geo.Width = e.Geo.Height = 64;
  e.Geo.X0 = e.Geo.Y0 = 0;
  e.Geo.X1 = e.Geo.Y1 = 63;
  e.Geo.PixelSize = 0.5;
  e.Geo.Distance = 50;
  e.Geo.Omega = omega;
  e.Geo.Frames = MaxFrames;
  e.SpotSigma = 0.025;
  e.SubSteps = 2;
  return e;
}

sim::Experiment VendorExperiment()
{
  sim::Experiment e = smallExperiment();
  e.Goni.Frames = MaxFrames;
  return e;
}

// The runs of a family, written once by the simulator's writers and kept in memory.
const std::vector<Run> &Pristine(int family)
{
  static std::vector<Run> cache[FamilyCount];
  std::vector<Run> &runs = cache[family];
  if (!runs.empty())
    return runs;
  const std::string dir = Scratch + "/pristine";
  std::filesystem::create_directories(dir);
  auto vendor = [&](const char *prefix, const char *suffix) {
    Run r;
    r.Prefix = prefix;
    r.Suffix = suffix;
    return r;
  };
  auto stoe = [&](const char *prefix) {
    Run r;
    r.Prefix = prefix;
    r.Digits = 6;
    r.Suffix = ".xi";
    return r;
  };
  bool written = false;
  sim::Experiment e = VendorExperiment();
  switch (family) {
  case Stoe:
  case StoeTwoRuns: {
    runs.push_back(stoe("stoe_"));
    written = sim::WriteStoeScan(StoeExperimentOf(0), dir + "/stoe_", 1, sim::StoeOptions(), 1);
    if (family == StoeTwoRuns) {
      // The second run, further round in omega, byte-delta packed.
      runs.push_back(stoe("stoeb_"));
      sim::StoeOptions packed;
      packed.Depth = 32;
      packed.Packed = true;
      written = written && sim::WriteStoeScan(StoeExperimentOf(40), dir + "/stoeb_", 1, packed, 1);
    }
    break;
  }
  case MarCcd:
    runs.push_back(vendor("mar_", ".img"));
    written = sim::WriteMarCcdScan(e, dir + "/mar_", 1, sim::MarCcdOptions(), 1);
    break;
  case Dtrek:
    runs.push_back(vendor("dtrek_", ".img"));
    written = sim::WriteDtrekScan(e, dir + "/dtrek_", 1, 1);
    break;
  case MiniCbf:
    runs.push_back(vendor("pilatus_", ".cbf"));
    written = sim::WriteMiniCbfScan(e, dir + "/pilatus_", 1, sim::MiniCbfOptions(), 1);
    break;
  case RaxisFlat:
  case RaxisCylindrical:
    e.Det.Cylindrical = family == RaxisCylindrical;
    runs.push_back(vendor(family == RaxisFlat ? "raxis_" : "cyl_", ".osc"));
    written = sim::WriteRaxisScan(e, dir + "/" + runs.back().Prefix, 1, sim::RaxisOptions(), 1);
    break;
  }
  for (Run &r : runs)
    for (int n = 1; n <= MaxFrames; ++n) {
      const std::string path = dir + "/" + FrameName(r, n);
      r.Frames.push_back(Load(path));
      written = written && !r.Frames.back().empty();
      std::remove(path.c_str());
    }
  if (!written) {
    std::fprintf(stderr, "series fuzz: the simulator could not write the %s series\n", FamilyNames[family]);
    std::abort();
  }
  return runs;
}

// ---------------------------------------------------------------------------------------------
// Header fields

enum class Kind { Int32LE, Int32BE, Float32BE, Float64LE, Number, Word };

// A binary field at Offset, or, in a text header, the Token-th word of the value after Key
// (words are separated by blanks, commas and brackets) or the whole value (Word).
struct Field {
  const char *Name;
  Kind Type;
  size_t Offset;
  const char *Key;
  int Token;
};

constexpr size_t StoeHeader = fixture::StoeLayout::HeaderBlock;
#define STOE(name, type, at) {name, Kind::type, StoeHeader + (at), nullptr, 0}
const Field StoeFields[] = {
  STOE("version", Int32LE, 0),        STOE("pixel depth", Int32LE, 4),
  STOE("packed", Int32LE, 16),        STOE("width", Int32LE, 20),
  STOE("height", Int32LE, 24),        STOE("x0", Int32LE, 28),
  STOE("y0", Int32LE, 32),            STOE("x1", Int32LE, 36),
  STOE("y1", Int32LE, 40),            STOE("scan axis", Int32LE, 80),
  STOE("wavelength", Float64LE, 152), STOE("distance", Float64LE, 176),
  STOE("pixel size", Float64LE, 184), STOE("2-theta", Float64LE, 192),
  STOE("omega", Float64LE, 200),      STOE("chi", Float64LE, 208),
  STOE("phi", Float64LE, 216),        STOE("scan width", Float64LE, 224),
  STOE("16-bit overflows", Int32LE, 348), STOE("32-bit overflows", Int32LE, 352),
  {"image block length", Kind::Int32LE,
   fixture::StoeLayout::ImageEntry + fixture::StoeLayout::EntryLength, nullptr, 0},
  {"image header position", Kind::Int32LE,
   fixture::StoeLayout::HeaderEntry + fixture::StoeLayout::EntryPosition, nullptr, 0},
  {"image block position", Kind::Int32LE,
   fixture::StoeLayout::ImageEntry + fixture::StoeLayout::EntryPosition, nullptr, 0},
};
#undef STOE

#define WORD(n, name) {"word " #n " (" name ")", Kind::Int32LE, 1024 + 4 * (n), nullptr, 0}
const Field MarCcdFields[] = {
  WORD(7, "byte order"),       WORD(20, "fast pixels"),       WORD(21, "slow pixels"),
  WORD(22, "bytes per pixel"), WORD(30, "orientation"),       WORD(160, "distance"),
  WORD(161, "beam x"),         WORD(162, "beam y"),           WORD(167, "2-theta"),
  WORD(168, "omega"),          WORD(169, "chi"),              WORD(171, "phi"),
  WORD(174, "start distance"), WORD(176, "end omega"),        WORD(179, "end phi"),
  WORD(183, "scan axis"),      WORD(184, "rotation range"),   WORD(193, "pixel size x"),
  WORD(194, "pixel size y"),   WORD(227, "wavelength"),
};
#undef WORD

#define RAXIS(name, type, at) {name, Kind::type, at, nullptr, 0}
const Field RaxisFields[] = {
  RAXIS("wavelength", Float32BE, 292),   RAXIS("camera length", Float32BE, 344),
  RAXIS("cylindrical", Int32BE, 448),    RAXIS("oscillation start", Float32BE, 524),
  RAXIS("oscillation end", Float32BE, 528), RAXIS("beam x", Float32BE, 540),
  RAXIS("beam y", Float32BE, 544),       RAXIS("omega", Float32BE, 548),
  RAXIS("chi", Float32BE, 552),          RAXIS("2-theta", Float32BE, 556),
  RAXIS("nx", Int32BE, 768),             RAXIS("ny", Int32BE, 772),
  RAXIS("pixel size x", Float32BE, 776), RAXIS("pixel size y", Float32BE, 780),
  RAXIS("record length", Int32BE, 784),  RAXIS("records", Int32BE, 788),
  RAXIS("scan direction x", Int32BE, 832), RAXIS("scan direction y", Int32BE, 836),
  RAXIS("front/back", Int32BE, 840),     RAXIS("axes", Int32BE, 852),
  RAXIS("omega start", Float32BE, 920),  RAXIS("chi start", Float32BE, 924),
  RAXIS("phi start", Float32BE, 928),    RAXIS("omega end", Float32BE, 940),
  RAXIS("chi end", Float32BE, 944),      RAXIS("phi end", Float32BE, 948),
  RAXIS("omega offset", Float32BE, 960), RAXIS("chi offset", Float32BE, 964),
  RAXIS("phi offset", Float32BE, 968),   RAXIS("scan axis", Int32BE, 980),
};
#undef RAXIS

#define TEXT(name, key, token) {name, Kind::Number, 0, key, token}
const Field DtrekFields[] = {
  TEXT("HEADER_BYTES", "HEADER_BYTES=", 0),
  TEXT("SIZE1", "SIZE1=", 0),
  TEXT("SIZE2", "SIZE2=", 0),
  TEXT("SCAN_WAVELENGTH", "SCAN_WAVELENGTH=", 0),
  TEXT("ROTATION start", "ROTATION=", 0),
  TEXT("ROTATION end", "ROTATION=", 1),
  TEXT("ROTATION increment", "ROTATION=", 2),
  {"ROTATION_AXIS_NAME", Kind::Word, 0, "ROTATION_AXIS_NAME=", 0},
  TEXT("CRYSTAL_GONIO_VALUES omega", "CRYSTAL_GONIO_VALUES=", 0),
  TEXT("CRYSTAL_GONIO_VALUES chi", "CRYSTAL_GONIO_VALUES=", 1),
  TEXT("CRYSTAL_GONIO_VALUES phi", "CRYSTAL_GONIO_VALUES=", 2),
  TEXT("RX_DETECTOR_SIZE x", "RX_DETECTOR_SIZE=", 0),
  TEXT("RX_DETECTOR_SIZE y", "RX_DETECTOR_SIZE=", 1),
  TEXT("RX_GONIO_VALUES distance", "RX_GONIO_VALUES=", 3),
  TEXT("RX_GONIO_VALUES 2-theta", "RX_GONIO_VALUES=", 4),
  TEXT("RX_SPATIAL_BEAM_POSITION x", "RX_SPATIAL_BEAM_POSITION=", 0),
  TEXT("RX_SPATIAL_BEAM_POSITION y", "RX_SPATIAL_BEAM_POSITION=", 1),
  {"Data_type", Kind::Word, 0, "Data_type=", 0},
  TEXT("RX_DETECTOR_VECTORS fast y", "RX_DETECTOR_VECTORS=", 1),
  TEXT("RX_DETECTOR_VECTORS slow x", "RX_DETECTOR_VECTORS=", 3),
};

const Field MiniCbfFields[] = {
  TEXT("Pixel_size x", "# Pixel_size", 0),
  TEXT("Pixel_size y", "# Pixel_size", 3),
  TEXT("Wavelength", "# Wavelength", 0),
  TEXT("Detector_distance", "# Detector_distance", 0),
  TEXT("Beam_xy x", "# Beam_xy", 0),
  TEXT("Beam_xy y", "# Beam_xy", 1),
  TEXT("Start_angle", "# Start_angle", 0),
  TEXT("Angle_increment", "# Angle_increment", 0),
  TEXT("Detector_2theta", "# Detector_2theta", 0),
  TEXT("N_oscillations", "# N_oscillations", 0),
  {"Oscillation_axis", Kind::Word, 0, "# Oscillation_axis", 0},
  TEXT("X-Binary-Size", "X-Binary-Size:", 0),
  TEXT("X-Binary-Number-of-Elements", "X-Binary-Number-of-Elements:", 0),
  TEXT("X-Binary-Size-Fastest-Dimension", "X-Binary-Size-Fastest-Dimension:", 0),
  TEXT("X-Binary-Size-Second-Dimension", "X-Binary-Size-Second-Dimension:", 0),
};
#undef TEXT

struct FieldTable {
  const Field *Fields;
  size_t Count;
};

template <size_t N> FieldTable TableOf(const Field (&f)[N]) { return {f, N}; }

FieldTable FieldsOf(int family)
{
  switch (family) {
  case Stoe:
  case StoeTwoRuns: return TableOf(StoeFields);
  case MarCcd: return TableOf(MarCcdFields);
  case Dtrek: return TableOf(DtrekFields);
  case MiniCbf: return TableOf(MiniCbfFields);
  default: return TableOf(RaxisFields);
  }
}

// Bytes of a frame before its pixels: what a cut "to the header" keeps.
size_t HeaderBytes(int family, const Bytes &file)
{
  switch (family) {
  case Stoe:
  case StoeTwoRuns: return fixture::StoeLayout::ImageBlock;
  case MarCcd: return 4096;
  case Dtrek: return 1024;
  case RaxisFlat:
  case RaxisCylindrical: return 1400;
  default: {
    static const char marker[] = "\x0c\x1a\x04\xd5";
    auto at = std::search(file.begin(), file.end(), marker, marker + 4);
    return at == file.end() ? file.size() : static_cast<size_t>(at - file.begin()) + 4;
  }
  }
}

// ---------------------------------------------------------------------------------------------
// Values

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
const double Values[] = {0,       -1,   1,     0.5,     2,    1e29,         -1e29,         -2147483648.0,
                         1e30,    1e300, -1e300, FLT_MAX, 1e-45, 1e-300,      5e-324,        NaN,
                         Inf,     -Inf, 65535, 65536,   1e6,  2147483647.0, -2147483647.0, 4294967295.0,
                         5e5,     -5e5, 1e-6,  0.001,   360,  -360,         1e4,           1e5};
constexpr size_t ValueCount = sizeof Values / sizeof Values[0];
const double Factors[] = {-1, 2, 0.5, 10, 0.1, 1000, 0.001, 1e6, 1e-6};
constexpr size_t FactorCount = sizeof Factors / sizeof Factors[0];
const char *const Words[] = {"Omega", "Phi", "Chi", "Kappa", "2Theta", "",  "X, CW", "x,", "phi omega", "?",
                             "x",     "long int"};
constexpr size_t WordCount = sizeof Words / sizeof Words[0];

// A table value, raw bits, the value scaled or shifted, or a word of the word table in place of a
// number of a text header.
enum ValueKind { FromTable, RawBits, Scaled, Shifted, AWord, ValueKindCount };

int32_t ToInt32(double v)
{
  if (std::isnan(v))
    return INT32_MIN;
  if (v >= 2147483647.0)
    return INT32_MAX;
  if (v <= -2147483648.0)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::string NumberText(double v)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Cases

struct Mutation {
  uint8_t Target = 0;    // a file of the case, or every file
  uint8_t Action = 0;    // 0-4 a header field, 5 cut, 6 lengthen, 7 remove
  uint8_t Field = 0;
  uint8_t ValueKind = 0;
  uint8_t Index = 0;
  uint64_t Raw = 0;
};

struct Case {
  int Family = Stoe;
  int Preferred = 16;
  int Frames = 2;
  std::vector<Mutation> Mutations;
};

constexpr size_t MaxMutations = 8;

Case Decode(const uint8_t *data, size_t size)
{
  FuzzedDataProvider in(data, size);
  Case c;
  c.Family = in.ConsumeIntegral<uint8_t>() % FamilyCount;
  c.Preferred = 16 + in.ConsumeIntegral<uint8_t>() % 17;
  c.Frames = 2 + in.ConsumeIntegral<uint8_t>() % (MaxFrames - 1);
  while (in.remaining_bytes() > 0 && c.Mutations.size() < MaxMutations) {
    Mutation m;
    m.Target = in.ConsumeIntegral<uint8_t>();
    m.Action = in.ConsumeIntegral<uint8_t>();
    m.Field = in.ConsumeIntegral<uint8_t>();
    m.ValueKind = in.ConsumeIntegral<uint8_t>();
    m.Index = in.ConsumeIntegral<uint8_t>();
    m.Raw = in.ConsumeIntegral<uint64_t>();
    c.Mutations.push_back(m);
  }
  return c;
}

// The inverse of Decode: FuzzedDataProvider takes integers from the end, most significant byte
// first.
Bytes Encode(const Case &c)
{
  Bytes stream;
  auto put = [&stream](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      stream.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(c.Family, 1);
  put(c.Preferred - 16, 1);
  put(c.Frames - 2, 1);
  for (const Mutation &m : c.Mutations) {
    put(m.Target, 1);
    put(m.Action, 1);
    put(m.Field, 1);
    put(m.ValueKind, 1);
    put(m.Index, 1);
    put(m.Raw, 8);
  }
  std::reverse(stream.begin(), stream.end());
  return stream;
}

struct File {
  std::string Name;
  Bytes Data;
  bool Removed = false;
};

std::vector<File> FilesOf(const Case &c)
{
  std::vector<File> files;
  for (const Run &r : Pristine(c.Family))
    for (int n = 1; n <= c.Frames; ++n)
      files.push_back({FrameName(r, n), r.Frames[n - 1], false});
  return files;
}

// The value that a mutation gives a field whose value is now `current` (NaN when unknown).
double NewValue(const Mutation &m, double current)
{
  switch (m.ValueKind % ValueKindCount) {
  case Scaled: return current * Factors[m.Index % FactorCount];
  case Shifted: return current + static_cast<int8_t>(m.Raw & 0xff);
  default: return Values[m.Index % ValueCount];
  }
}

uint32_t Load32(const Bytes &b, size_t at, bool big)
{
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t(b[at + i]) << (big ? 8 * (3 - i) : 8 * i);
  return v;
}

void Store32(Bytes &b, size_t at, uint32_t v, bool big)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (big ? 8 * (3 - i) : 8 * i));
}

// Sets a binary field; false when the file is too short to hold it. `value` gets the value
// written, as text.
bool SetBinary(Bytes &b, const Field &f, const Mutation &m, std::string &value)
{
  const size_t width = f.Type == Kind::Float64LE ? 8 : 4;
  if (f.Offset + width > b.size())
    return false;
  const bool raw = m.ValueKind % ValueKindCount == RawBits;
  switch (f.Type) {
  case Kind::Int32LE:
  case Kind::Int32BE: {
    const bool big = f.Type == Kind::Int32BE;
    const int32_t now = static_cast<int32_t>(Load32(b, f.Offset, big));
    const int32_t v = raw ? static_cast<int32_t>(m.Raw) : ToInt32(NewValue(m, now));
    Store32(b, f.Offset, static_cast<uint32_t>(v), big);
    value = std::to_string(v);
    return true;
  }
  case Kind::Float32BE: {
    float now;
    uint32_t u = Load32(b, f.Offset, true);
    std::memcpy(&now, &u, 4);
    float v;
    if (raw) {
      u = static_cast<uint32_t>(m.Raw);
      std::memcpy(&v, &u, 4);
    } else {
      v = static_cast<float>(NewValue(m, now));
      std::memcpy(&u, &v, 4);
    }
    Store32(b, f.Offset, u, true);
    value = NumberText(v);
    return true;
  }
  case Kind::Float64LE: {
    double now;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
      u |= uint64_t(b[f.Offset + i]) << (8 * i);
    std::memcpy(&now, &u, 8);
    double v;
    if (raw) {
      u = m.Raw;
      std::memcpy(&v, &u, 8);
    } else {
      v = NewValue(m, now);
      std::memcpy(&u, &v, 8);
    }
    for (int i = 0; i < 8; ++i)
      b[f.Offset + i] = static_cast<uint8_t>(u >> (8 * i));
    value = NumberText(v);
    return true;
  }
  default: return false;
  }
}

bool Separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')'; }

// Sets a field of a text header (d*TREK: the first 1024 bytes, padded with blanks, which a longer
// text overflows into the pixels; mini-CBF: the text before the binary section); false when the
// header has no such field or no number to scale there.
bool SetText(Bytes &b, const Field &f, const Mutation &m, int family, std::string &value)
{
  const size_t limit = family == Dtrek ? std::min<size_t>(1024, b.size()) : HeaderBytes(family, b);
  std::string text(b.begin(), b.begin() + limit);
  if (family == Dtrek) {
    const size_t close = text.rfind('}');
    if (close != std::string::npos && close + 2 <= text.size())
      text.resize(close + 2);
  }
  const size_t key = text.find(std::string("\n") + f.Key);
  if (key == std::string::npos)
    return false;
  const size_t from = key + 1 + std::strlen(f.Key);
  const size_t to = text.find_first_of(";\r\n", from);
  if (to == std::string::npos)
    return false;
  size_t begin = from, end = to;
  if (f.Type == Kind::Word) {
    value = Words[m.Index % WordCount];
    if (text[from] == ' ')
      value.insert(0, " ");
  } else {
    // The Token-th word of the value.
    int word = -1;
    size_t i = from;
    while (i < to) {
      while (i < to && Separator(text[i]))
        ++i;
      if (i >= to)
        break;
      size_t j = i;
      while (j < to && !Separator(text[j]))
        ++j;
      if (++word == f.Token) {
        begin = i;
        end = j;
        break;
      }
      i = j;
    }
    if (word != f.Token)
      return false;
    const std::string now = text.substr(begin, end - begin);
    if (m.ValueKind % ValueKindCount == AWord) {
      value = Words[m.Index % WordCount];
    } else if (m.ValueKind % ValueKindCount == RawBits) {
      double v;
      std::memcpy(&v, &m.Raw, 8);
      value = NumberText(v);
    } else {
      char *stop = nullptr;
      const double current = std::strtod(now.c_str(), &stop);
      const bool known = stop && *stop == '\0' && !now.empty();
      if (!known && m.ValueKind % ValueKindCount != FromTable)
        return false;
      value = NumberText(NewValue(m, current));
    }
  }
  text.replace(begin, end - begin, value);
  if (family == Dtrek && text.size() < limit)
    text.resize(limit, ' ');
  b.erase(b.begin(), b.begin() + limit);
  b.insert(b.begin(), text.begin(), text.end());
  return true;
}

// Actions of a mutation: 0-4 a header field, 5 cut, 6 lengthen, 7 remove, 8 a damage of the
// orientation file's rows.
constexpr int ActionCount = 9;
constexpr int MatrixAction = 8;

// Applies a mutation to one frame file; returns its description, or an empty text when it changed
// nothing it could name.
std::string Apply(const Mutation &m, File &file, int family)
{
  const int action = m.Action % ActionCount;
  Bytes &b = file.Data;
  if (action == MatrixAction)
    return std::string();
  if (action == 7) {
    file.Removed = true;
    return "removed";
  }
  if (action == 6) {
    const size_t more = m.Index % 2 == 0 ? 1 + m.Raw % 64 : 1 + m.Raw % 65536;
    b.resize(b.size() + more, 0);
    return "lengthened by " + std::to_string(more) + " bytes";
  }
  if (action == 5) {
    size_t keep = b.size();
    switch (m.Index % 4) {
    case 0: keep = b.size() - std::min<size_t>(b.size(), 1 + m.Raw % 16); break;
    case 1: keep = std::min(b.size(), HeaderBytes(family, b)); break;
    case 2: keep = b.empty() ? 0 : m.Raw % b.size(); break;
    default: keep = 0; break;
    }
    b.resize(keep);
    return "cut to " + std::to_string(keep) + " bytes";
  }
  const FieldTable table = FieldsOf(family);
  const Field &f = table.Fields[m.Field % table.Count];
  std::string value;
  const bool set = f.Type == Kind::Number || f.Type == Kind::Word ? SetText(b, f, m, family, value)
                                                                  : SetBinary(b, f, m, value);
  return set ? std::string(f.Name) + " = \"" + value + "\"" : std::string();
}

// The orientation file of a case: the simulated crystal's matrix as the simulator writes it for
// the family's reader (".crs" rows OMAX, OMAY, OMAZ for Stoe; ".p4p" rows ORT1 to ORT3, reversed
// for the d*TREK reader).
std::string OrientationPath(int family)
{
  return Scratch + (family == Stoe || family == StoeTwoRuns ? "/orientation.crs" : "/orientation.p4p");
}

bool WriteOrientation(int family, const std::string &path)
{
  switch (family) {
  case Stoe:
  case StoeTwoRuns: return sim::WriteCrs(path, StoeExperimentOf(0).Xtal);
  case Dtrek:
  case MiniCbf: return sim::WriteDtrekP4P(path, VendorExperiment().Xtal);
  default: return sim::WriteP4P(path, VendorExperiment().Xtal);
  }
}

// Damages the matrix rows of an orientation file's text as the mutation says; returns what was
// done, or an empty text when the file has no such rows.
std::string DamageMatrix(std::string &text, const Mutation &m, int family)
{
  const bool crs = family == Stoe || family == StoeTwoRuns;
  const char *const keys[3] = {crs ? "OMAX" : "ORT1", crs ? "OMAY" : "ORT2", crs ? "OMAZ" : "ORT3"};
  size_t begin[3], end[3];
  std::vector<std::string> rows[3];
  for (int r = 0; r < 3; ++r) {
    const size_t at = text.find(std::string("\n") + keys[r] + " ");
    if (at == std::string::npos)
      return std::string();
    begin[r] = at + 1;
    end[r] = std::min(text.find('\n', begin[r]), text.size());
    std::vector<std::string> words;
    size_t i = begin[r] + std::strlen(keys[r]);
    while (i < end[r]) {
      while (i < end[r] && text[i] == ' ')
        ++i;
      size_t j = i;
      while (j < end[r] && text[j] != ' ')
        ++j;
      if (j > i)
        words.push_back(text.substr(i, j - i));
      i = j;
    }
    if (words.size() != 3)
      return std::string();
    rows[r] = words;
  }
  const int r = m.Index % 3, col = static_cast<int>(m.Raw % 3);
  std::string what;
  bool removed = false;
  const auto scale = [&rows](double f) {
    for (auto &row : rows)
      for (std::string &v : row)
        v = NumberText(std::strtod(v.c_str(), nullptr) * f);
  };
  const std::string row = keys[r], entry = row + " entry " + std::to_string(col + 1) + " = \"";
  switch (m.Field % 10) {
  case 0:
    for (auto &each : rows)
      each = {"0", "0", "0"};
    what = "rows of zeros";
    break;
  case 1:
    rows[0] = {"1", "2", "3"};
    rows[1] = {"4", "5", "6"};
    rows[2] = {"7", "8", "9"};
    what = "rows 1 2 3, 4 5 6, 7 8 9";
    break;
  case 2:
    for (auto &each : rows)
      each = {"-0", "-0", "-0"};
    what = "rows of -0";
    break;
  case 3: rows[r] = {"0", "0", "0"}; what = row + " of zeros"; break;
  case 4: rows[r] = rows[(r + 1) % 3]; what = row + " equal to " + keys[(r + 1) % 3]; break;
  case 5: removed = true; what = row + " removed"; break;
  case 6: rows[r][col] = Words[m.Raw / 3 % WordCount]; what = entry + rows[r][col] + "\""; break;
  case 7: scale(1e-300); what = "rows times 1e-300"; break;
  case 8: scale(1e300); what = "rows times 1e300"; break;
  default: rows[r][col] = "nan"; what = entry + "nan\""; break;
  }
  // Rows written again from the last, so that the positions of the earlier ones hold.
  for (int k = 2; k >= 0; --k) {
    const std::string line =
      k == r && removed ? std::string() : std::string(keys[k]) + " " + rows[k][0] + " " + rows[k][1] + " " + rows[k][2];
    text.replace(begin[k], end[k] - begin[k], line);
  }
  return what;
}

std::string Describe(const Case &c, const std::vector<std::string> &applied)
{
  std::string text = std::string(FamilyNames[c.Family]) + ", preferred size " + std::to_string(c.Preferred) +
                     ", " + std::to_string(c.Frames) + " frames a run";
  if (c.Mutations.empty())
    text += ", undamaged";
  else if (applied.empty())
    text += ", no damage took effect";
  for (const std::string &a : applied)
    text += "; " + a;
  return text;
}

// ---------------------------------------------------------------------------------------------
// The reader, set up as the dialogs set it up

class CapturedReports : public ReconstructionReporter {
public:
  void Report(const char *title, const char *text) override
  {
    Texts.push_back(std::string(title ? title : "") + ": " + (text ? text : ""));
    if (text && *text)
      Any = true;
  }
  std::vector<std::string> Texts;
  bool Any = false;
};

CapturedReports Reports;
std::string Current;

[[noreturn]] void Violation(const std::string &what)
{
  std::fprintf(stderr, "\nseries fuzz: %s\n  case: %s\n", what.c_str(), Current.c_str());
  for (const std::string &t : Reports.Texts)
    std::fprintf(stderr, "  reported: %s\n", t.c_str());
  std::fflush(stderr);
  // The input rebuilds the files: the scratch folder goes, as it does at a normal exit.
  RemoveScratch();
  std::abort();
}

// What a dialog could not list or accept, with the reasons it shows; empty when the scans went to
// the reader.
struct Listing {
  bool Built = false;
  std::vector<std::string> Refusals;
};

void RequireReason(const std::string &reason, const std::string &where)
{
  if (reason.empty())
    Violation(where + " is refused without a reason");
}

std::vector<QByteArray> Names(const std::vector<std::string> &present)
{
  std::vector<std::string> sorted = present;
  std::sort(sorted.begin(), sorted.end());
  std::vector<QByteArray> names;
  for (const std::string &n : sorted)
    names.push_back(QByteArray::fromStdString(n));
  return names;
}

// The frame-reader dialog: the folder's names grouped into runs of consecutive frames, each run's
// record from its headers (ReadScanInfo on a reader of the same class), the OK button's checks,
// AddScan of every listed scan, the preferred size, an empty orientation-file name and the
// default interpolation.
Listing SetUpFamily(vtkDiffractionImageReader *reader, const Case &c, const std::vector<std::string> &present)
{
  Listing out;
  auto namer = vtkSmartPointer<vtkDiffractionImageReader>::Take(
    vtkDiffractionImageReader::SafeDownCast(reader->NewInstance()));
  const auto frameName = [&namer](const QByteArray &prefix, const QByteArray &pattern, int number) {
    const char *name = namer->ComputeFrameFileName(prefix.constData(), pattern.constData(), number);
    return name ? QByteArray(name) : QByteArray();
  };
  std::vector<ScanStruct> scans;
  const auto runs = FrameScanDiscovery::GroupFrameNames(Names(present), frameName);
  for (const FrameScanDiscovery::NameRun &run : runs) {
    ScanStruct scan;
    const std::string prefix = Scratch + "/" + run.Prefix.toStdString();
    if (!scan.SetFilePrefix(prefix.c_str()) || !scan.SetFilePattern(run.Pattern.constData()))
      Violation("the scratch folder's path is too long");
    scan.FirstFrameOnDisk = scan.FirstFrame = run.First;
    scan.LastFrameOnDisk = scan.LastFrame = run.Last;
    auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(
      vtkDiffractionImageReader::SafeDownCast(reader->NewInstance()));
    int remaining = run.Last - run.First + 1;
    for (;;) {
      std::unique_ptr<ScanStruct> further;
      try {
        further.reset(probe->ReadScanInfo(scan));
      } catch (const std::exception &e) {
        Violation(std::string("ReadScanInfo throws: ") + e.what());
      }
      if (probe->GetErrorCode() != 0) {
        const std::string why = probe->GetFailureText();
        RequireReason(why, "the scan " + prefix);
        out.Refusals.push_back(why);
        break;
      }
      scans.push_back(scan);
      if (!further || --remaining <= 0)
        break;
      scan = *further;
    }
  }
  if (scans.empty()) {
    out.Refusals.push_back("No frames were found in " + Scratch);
    return out;
  }
  for (size_t i = 0; i < scans.size(); ++i)
    if (const std::string problem = vtkDiffractionImageReader::ScanProblem(scans[i]);
        !problem.empty()) {
      RequireReason(problem, "scan " + std::to_string(i + 1));
      const ScanStruct &s = scans[i];
      const char *first = namer->ComputeFrameFileName(s.FilePrefix, s.FilePattern, s.FirstFrame);
      out.Refusals.push_back("Scan " + std::to_string(i + 1) + (first ? std::string(" (") + first + ")" : "") +
                             ": " + problem);
      return out;
    }
  // The orientation file is read by a reader of the same class before OK; one that cannot be
  // read is refused in the dialog's words.
  const std::string orientation = OrientationPath(c.Family);
  auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(
    vtkDiffractionImageReader::SafeDownCast(reader->NewInstance()));
  if (!probe->ReadOrientationMatrix(orientation.c_str())) {
    const std::string why = probe->GetFailureText();
    out.Refusals.push_back("Cannot read the orientation file " + orientation + ": " +
                           (why.empty() ? "it holds no orientation matrix that can be read." : why));
    return out;
  }
  for (const ScanStruct &s : scans) {
    reader->AddScan(s);
    reader->TargetVolumeSize = c.Preferred;
  }
  reader->ReadOrientationMatrix(orientation.c_str());
  reader->MaxFrameOffsetAngle = 0.0;
  out.Built = true;
  return out;
}

// The Stoe dialog: the folder's names grouped into runs; a run whose first frame has no usable
// header is listed without that frame (the rest of the run is read as a run of its own); AddScan
// of every listed run.
Listing SetUpStoe(vtkStoeReader *reader, const Case &c, const std::vector<std::string> &present)
{
  Listing out;
  const auto runs = FrameScanDiscovery::GroupStoeFrameNames(Names(present));
  // A folder without runs leaves the dialog's OK disabled: nothing reaches a reader.
  if (runs.empty()) {
    out.Refusals.push_back("No Stoe frames were found in " + Scratch);
    return out;
  }
  for (const FrameScanDiscovery::NameRun &run : runs) {
    const std::string prefix = Scratch + "/" + run.Prefix.toStdString();
    for (int first = run.First; first <= run.Last; ++first) {
      char number[16];
      std::snprintf(number, sizeof number, "%06d", first);
      const std::string path = prefix + number + ".xi";
      std::string why;
      std::unique_ptr<DI::XAreaImageHeader> h = vtkStoeReader::ReadImageHeader(path.c_str(), why);
      if (h && !vtkStoeReader::ScanAxisProblem(*h).empty())
        why = vtkStoeReader::ScanAxisProblem(*h);
      else if (h) {
        if (reader->AddScan(prefix.c_str(), first, run.Last, run.Pattern.constData())) {
          reader->TargetVolumeSize = c.Preferred;
          const std::string crs = OrientationPath(c.Family);
          std::snprintf(reader->CrsFileName, sizeof reader->CrsFileName, "%s", crs.c_str());
          out.Built = true;
        }
        break;
      }
      RequireReason(why, "the Stoe frame " + path);
      // The dialog lists the frame by its name with the reason.
      out.Refusals.push_back(path + ": " + why);
    }
  }
  return out;
}

// Voxels that a volume of preferred size T may have: about T^3, with room for rounding every
// axis up by up to 1.5 voxels.
long long MostVoxels(int T) { return 2LL * (T + 2) * (T + 2) * (T + 2); }

bool SinglePrecision(double v)
{
  const float f = static_cast<float>(v);
  return std::isfinite(f) && f > 0;
}

std::string VoxelsText(const int n[3])
{
  return std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " + std::to_string(n[2]) + " voxels";
}

// What keeps reciprocal axes (world units) from giving a cell, as the display finds it: each
// axis finite and not zero, and the three not in one plane against the product of their lengths.
// Empty for usable axes and for no axes at all.
std::string AxesProblem(double *const axes[3])
{
  std::string text;
  double lengths = 1, m[3][3];
  bool zero = true;
  for (int j = 0; j < 3; ++j) {
    text += std::string(j ? ", " : "") + "abc"[j] + "* = (" + NumberText(axes[j][0]) + ", " + NumberText(axes[j][1]) +
            ", " + NumberText(axes[j][2]) + ")";
    lengths *= std::sqrt(axes[j][0] * axes[j][0] + axes[j][1] * axes[j][1] + axes[j][2] * axes[j][2]);
    for (int i = 0; i < 3; ++i) {
      m[i][j] = axes[j][i];
      zero = zero && axes[j][i] == 0;
    }
  }
  if (zero)
    return std::string();
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::isfinite(det) && std::isfinite(lengths) && lengths > 0 && std::fabs(det) > 1e-9 * lengths)
    return std::string();
  return text + ", which give no cell";
}

std::string Joined(const std::vector<std::string> &texts)
{
  std::string all;
  for (const std::string &t : texts)
    all += (all.empty() ? "" : " | ") + t;
  return all;
}

// A volume as the user gets it: its size, placement and crystal geometry, and its voxels.
struct Fingerprint {
  std::vector<double> Geometry;
  uint64_t Voxels = 0;
  bool operator==(const Fingerprint &o) const
  {
    return Voxels == o.Voxels && Geometry.size() == o.Geometry.size() &&
           std::equal(Geometry.begin(), Geometry.end(), o.Geometry.begin(),
                      [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); });
  }
};

Fingerprint FingerprintOf(vtkImageData *image, const unsigned short *voxels, long long count, double *const axes[3],
                          double radius, double waveLength)
{
  Fingerprint f;
  const int *n = image->GetDimensions();
  const double *origin = image->GetOrigin(), *spacing = image->GetSpacing();
  f.Geometry = {double(n[0]), double(n[1]), double(n[2]), origin[0], origin[1], origin[2], spacing[0], spacing[1],
                spacing[2], radius, waveLength};
  for (int j = 0; j < 3; ++j)
    f.Geometry.insert(f.Geometry.end(), axes[j], axes[j] + 3);
  // FNV-1a over the voxels' bytes.
  uint64_t h = 14695981039346656037ull;
  const auto *b = reinterpret_cast<const uint8_t *>(voxels);
  for (long long i = 0; i < 2 * count; ++i)
    h = (h ^ b[i]) * 1099511628211ull;
  f.Voxels = h;
  return f;
}

// Runs the information pass and the build, checks how the case ended and says how, in words; a
// volume built gives its fingerprint.
std::string Build(vtkImageAlgorithm *reader, const Case &c, Fingerprint &built)
{
  try {
    reader->UpdateInformation();
    if (reader->GetErrorCode() == 0) {
      int extent[6];
      reader->GetOutputInformation(0)->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
      int n[3];
      long long voxels = 1;
      for (int d = 0; d < 3; ++d)
        voxels *= n[d] = std::max(0, extent[2 * d + 1] - extent[2 * d] + 1);
      if (voxels > MostVoxels(c.Preferred))
        Violation("the volume of " + VoxelsText(n) + " is larger than the preferred size " +
                  std::to_string(c.Preferred) + " asks for");
    }
    reader->Update();
  } catch (const std::exception &e) {
    Violation(std::string("the build throws: ") + e.what());
  }
  if (reader->GetErrorCode() != 0) {
    if (!Reports.Any)
      Violation("the build ends with error code " + std::to_string(reader->GetErrorCode()) +
                " and tells the user nothing");
    if (c.Mutations.empty())
      Violation("the undamaged series is refused");
    return "refused: " + Joined(Reports.Texts);
  }
  vtkImageData *image = vtkImageData::SafeDownCast(reader->GetOutputDataObject(0));
  vtkDataArray *scalars = image ? image->GetPointData()->GetScalars() : nullptr;
  if (!scalars || scalars->GetDataType() != VTK_UNSIGNED_SHORT ||
      scalars->GetNumberOfTuples() != image->GetNumberOfPoints())
    Violation("the build succeeds without a volume");
  const int *n = image->GetDimensions();
  const long long voxels = image->GetNumberOfPoints();
  if (voxels > MostVoxels(c.Preferred))
    Violation("the volume of " + VoxelsText(n) + " is larger than the preferred size asks for");
  const auto *p = static_cast<const unsigned short *>(scalars->GetVoidPointer(0));
  if (std::all_of(p, p + voxels, [](unsigned short v) { return v == 0; }))
    Violation("the build succeeds with an empty volume of " + VoxelsText(n));
  double *axes[3];
  double radius = 0, waveLength = 0;
  if (!SourceGeometry::Get(reader, axes, radius, waveLength))
    Violation("the volume has no geometry");
  if (!SinglePrecision(radius) || !SinglePrecision(waveLength) || !SinglePrecision(2048.0 / radius))
    Violation("the volume's geometry (radius " + NumberText(radius) + ", wavelength " + NumberText(waveLength) +
              ") does not survive the volume file's single precision");
  // Every case has an orientation file: its axes give a cell, or the volume has none and the user
  // was told (the MarCCD reader takes no axes from the file).
  if (const std::string why = AxesProblem(axes); !why.empty())
    Violation("the volume takes reciprocal axes " + why);
  const bool noAxes = std::all_of(axes, axes + 3, [](const double *a) { return !a[0] && !a[1] && !a[2]; });
  if (noAxes && c.Family != MarCcd && !Reports.Any)
    Violation("the orientation file gives the volume no reciprocal axes and nothing is said");
  built = FingerprintOf(image, p, voxels, axes, radius, waveLength);
  return "built " + VoxelsText(n) + (noAxes ? " without reciprocal axes" : "");
}

// Writes the case's files, sets the scans up as the dialogs do and builds them; says how it
// ended, with the fingerprint of a volume built (`built` true) and what the dialog said of the
// frames it left out of it. With `trace` the case is printed before it runs.
std::string Run(const Case &c, bool trace, Fingerprint &fingerprint, bool &built, std::string &said)
{
  static std::vector<std::string> written;
  for (const std::string &name : written)
    std::remove((Scratch + "/" + name).c_str());
  written.clear();

  std::vector<File> files = FilesOf(c);
  std::vector<std::string> applied;
  const std::string orientation = OrientationPath(c.Family);
  if (!WriteOrientation(c.Family, orientation))
    Violation("cannot write " + orientation);
  const Bytes pristine = Load(orientation);
  std::string matrix(pristine.begin(), pristine.end());
  for (const Mutation &m : c.Mutations) {
    if (m.Action % ActionCount == MatrixAction) {
      if (const std::string done = DamageMatrix(matrix, m, c.Family); !done.empty())
        applied.push_back("orientation file: " + done);
      continue;
    }
    const size_t target = m.Target % (files.size() + 1);
    std::string what;
    // A damage of every file is described by any file it changed (a file cut short takes none).
    for (size_t i = 0; i < files.size(); ++i)
      if (target == files.size() || target == i)
        if (const std::string done = Apply(m, files[i], c.Family); !done.empty())
          what = done;
    if (!what.empty())
      applied.push_back((target == files.size() ? "every file" : files[target].Name) + ": " + what);
  }
  if (!fuzz::WriteInput(orientation, reinterpret_cast<const uint8_t *>(matrix.data()), matrix.size()))
    Violation("cannot write " + orientation);
  for (const File &f : files) {
    if (f.Removed)
      continue;
    if (!fuzz::WriteInput(Scratch + "/" + f.Name, f.Data.data(), f.Data.size()))
      Violation("cannot write " + f.Name + " in " + Scratch);
    written.push_back(f.Name);
  }
  Current = Describe(c, applied);
  if (trace)
    std::fprintf(stderr, "series fuzz case: %s\n", Current.c_str());
  Reports.Texts.clear();
  Reports.Any = false;

  Listing listing;
  vtkSmartPointer<vtkImageAlgorithm> reader;
  if (c.Family == Stoe || c.Family == StoeTwoRuns) {
    auto stoe = vtkSmartPointer<vtkStoeReader>::New();
    listing = SetUpStoe(stoe, c, written);
    reader = stoe;
  } else {
    vtkSmartPointer<vtkDiffractionImageReader> family;
    if (c.Family == MarCcd)
      family = vtkSmartPointer<vtkMarCCDReader>::New();
    else if (c.Family == Dtrek || c.Family == MiniCbf)
      family = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    else
      family = vtkSmartPointer<vtkRigakuRAXISReader>::New();
    listing = SetUpFamily(family, c, written);
    reader = family;
  }
  built = false;
  if (!listing.Built) {
    if (listing.Refusals.empty())
      Violation("the dialog hands no scan to the reader and says nothing");
    if (c.Mutations.empty())
      Violation("the undamaged series is refused: " + Joined(listing.Refusals));
    return "the dialog refuses: " + Joined(listing.Refusals);
  }
  const std::string outcome = Build(reader, c, fingerprint);
  built = outcome.rfind("built", 0) == 0;
  // The frames the dialog left out of a volume built, and why.
  said = built ? Joined(listing.Refusals) : std::string();
  return outcome;
}

// The volume of the undamaged series of a family, preferred size and frame count, built once.
const Fingerprint &Undamaged(const Case &c)
{
  static std::map<std::tuple<int, int, int>, Fingerprint> built;
  const auto key = std::make_tuple(c.Family, c.Preferred, c.Frames);
  auto at = built.find(key);
  if (at == built.end()) {
    Case undamaged = c;
    undamaged.Mutations.clear();
    Fingerprint f;
    bool volume = false;
    std::string said;
    Run(undamaged, false, f, volume, said);
    at = built.emplace(key, f).first;
  }
  return at->second;
}

void RunCase(const Case &c)
{
  // A crash inside a reader does not name the case: RUVEX_SERIES_TRACE prints each one first, and
  // how it ended; of a volume built from a damaged series, whether the undamaged series builds it.
  static const bool trace = std::getenv("RUVEX_SERIES_TRACE") != nullptr;
  Fingerprint fingerprint;
  bool built = false;
  std::string said;
  std::string outcome = Run(c, trace, fingerprint, built, said);
  if (trace && built && !c.Mutations.empty()) {
    const std::string damaged = Current;
    outcome += Undamaged(c) == fingerprint ? ", the same volume as the undamaged series"
                                           : ", a volume unlike the undamaged series";
    Current = damaged;
  }
  if (!said.empty())
    outcome += "; the dialog leaves out " + said;
  if (trace)
    std::fprintf(stderr, "  %s\n", outcome.c_str());
}

// ---------------------------------------------------------------------------------------------
// Seeds: every fixture of the faults that this target was written for, and each family undamaged

size_t FieldIndex(int family, const char *name)
{
  const FieldTable t = FieldsOf(family);
  for (size_t i = 0; i < t.Count; ++i)
    if (std::strcmp(t.Fields[i].Name, name) == 0)
      return i;
  std::fprintf(stderr, "series fuzz: no field \"%s\" in the %s table\n", name, FamilyNames[family]);
  std::exit(1);
}

size_t ValueIndex(double v)
{
  for (size_t i = 0; i < ValueCount; ++i)
    if (Values[i] == v || (std::isnan(Values[i]) && std::isnan(v)))
      return i;
  std::fprintf(stderr, "series fuzz: %g is not in the value table\n", v);
  std::exit(1);
}

// A target that Seeds() turns into "every file" (the number of files of the case).
constexpr uint8_t EveryFile = 255;

Mutation Set(int family, const char *field, double value, uint8_t target = EveryFile)
{
  Mutation m;
  m.Target = target;
  m.Action = 0;
  m.Field = static_cast<uint8_t>(FieldIndex(family, field));
  m.ValueKind = FromTable;
  m.Index = static_cast<uint8_t>(ValueIndex(value));
  return m;
}

Mutation Scale(int family, const char *field, double factor, uint8_t target)
{
  Mutation m = Set(family, field, 0, target);
  m.ValueKind = Scaled;
  m.Index = static_cast<uint8_t>(std::find(Factors, Factors + FactorCount, factor) - Factors);
  return m;
}

Mutation Shift(int family, const char *field, int8_t by, uint8_t target)
{
  Mutation m = Set(family, field, 0, target);
  m.ValueKind = Shifted;
  m.Raw = static_cast<uint8_t>(by);
  return m;
}

Mutation SetWord(int family, const char *field, const char *word)
{
  Mutation m = Set(family, field, 0);
  m.Index = 0;
  while (m.Index < WordCount && std::strcmp(Words[m.Index], word) != 0)
    ++m.Index;
  if (m.Index == WordCount) {
    std::fprintf(stderr, "series fuzz: \"%s\" is not in the word table\n", word);
    std::exit(1);
  }
  return m;
}

// A word of the word table in place of a number of a text header.
Mutation PutWord(int family, const char *field, const char *word, uint8_t target = EveryFile)
{
  Mutation m = SetWord(family, field, word);
  m.Target = target;
  m.ValueKind = AWord;
  return m;
}

// A file cut to `keep` bytes (fewer than it has).
Mutation Cut(uint8_t target, uint64_t keep)
{
  Mutation m;
  m.Target = target;
  m.Action = 5;
  m.Index = 2;
  m.Raw = keep;
  return m;
}

// A damage of the orientation file's rows (the kinds of DamageMatrix), to row `row` where it
// names one.
Mutation Matrix(uint8_t damage, uint8_t row = 0)
{
  Mutation m;
  m.Action = MatrixAction;
  m.Field = damage;
  m.Index = row;
  return m;
}

struct Seed {
  const char *Name;
  Case Recipe;
};

std::vector<Seed> Seeds()
{
  auto c = [](int family, int preferred, int frames, std::vector<Mutation> m) {
    Case k;
    k.Family = family;
    k.Preferred = preferred;
    k.Frames = frames;
    const uint8_t files = static_cast<uint8_t>(frames * (family == StoeTwoRuns ? 2 : 1));
    for (Mutation &one : m)
      if (one.Target == EveryFile)
        one.Target = files;
    k.Mutations = std::move(m);
    return k;
  };
  return {
    {"stoe-undamaged", c(Stoe, 24, 3, {})},
    {"stoe-two-runs-undamaged", c(StoeTwoRuns, 24, 2, {})},
    {"marccd-undamaged", c(MarCcd, 24, 3, {})},
    {"dtrek-undamaged", c(Dtrek, 24, 3, {})},
    {"minicbf-undamaged", c(MiniCbf, 24, 3, {})},
    {"raxis-flat-undamaged", c(RaxisFlat, 24, 3, {})},
    {"raxis-cylindrical-undamaged", c(RaxisCylindrical, 24, 3, {})},
    // At this preferred size no voxel maps to the frames, so the short file is never noticed.
    {"stoe-height-1000000", c(Stoe, 16, 2, {Set(Stoe, "height", 1e6)})},
    {"stoe-beam-500000-off", c(Stoe, 32, 2, {Set(Stoe, "x0", 5e5), Set(Stoe, "x1", 5e5)})},
    {"stoe-distance-1e29", c(Stoe, 32, 2, {Set(Stoe, "distance", 1e29)})},
    {"stoe-wavelength-5e-324", c(Stoe, 32, 2, {Set(Stoe, "wavelength", 5e-324)})},
    {"stoe-two-wavelengths",
     c(StoeTwoRuns, 32, 2, {Scale(StoeTwoRuns, "wavelength", 2, 2), Scale(StoeTwoRuns, "wavelength", 2, 3)})},
    {"marccd-beam-column-2147483647", c(MarCcd, 32, 2, {Set(MarCcd, "word 162 (beam y)", 2147483647.0)})},
    {"marccd-beam-row-2147483647", c(MarCcd, 32, 2, {Set(MarCcd, "word 161 (beam x)", 2147483647.0)})},
    {"marccd-beam-row-minus-2147483647", c(MarCcd, 32, 2, {Set(MarCcd, "word 161 (beam x)", -2147483647.0)})},
    {"raxis-omega-offset-1e29", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "omega offset", 1e29)})},
    {"raxis-cylindrical-beam-column-1e29", c(RaxisCylindrical, 32, 2, {Set(RaxisCylindrical, "beam x", 1e29)})},
    {"raxis-pixel-size-1e-45", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "pixel size x", 1e-45)})},
    // A scan about chi, which this goniometer holds along the beam: the frames sweep nothing.
    {"dtrek-chi-scan", c(Dtrek, 24, 3, {SetWord(Dtrek, "ROTATION_AXIS_NAME", "Chi")})},
    // Frames that claim 2^31 - 1 lines: the frame buffers are sized from the header.
    {"stoe-height-2147483647", c(Stoe, 32, 2, {Set(Stoe, "height", 2147483647.0)})},
    {"marccd-slow-pixels-2147483647", c(MarCcd, 32, 2, {Set(MarCcd, "word 21 (slow pixels)", 2147483647.0)})},
    {"raxis-ny-2147483647", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "ny", 2147483647.0)})},
    // One frame of a scan whose size or depth differs from the others' is refused by its name.
    {"marccd-first-depth-1", c(MarCcd, 32, 3, {Set(MarCcd, "word 22 (bytes per pixel)", 1, 0)})},
    {"marccd-first-depth-1-two-frames", c(MarCcd, 32, 2, {Set(MarCcd, "word 22 (bytes per pixel)", 1, 0)})},
    {"stoe-first-width-17", c(Stoe, 32, 3, {Shift(Stoe, "width", -47, 0)})},
    {"marccd-first-width-0", c(MarCcd, 32, 2, {Set(MarCcd, "word 20 (fast pixels)", 0, 0)})},
    // Refusals that name the damaged frame, the field as the header writes it and what it
    // disagrees with.
    {"marccd-last-omega-1e6", c(MarCcd, 32, 3, {Set(MarCcd, "word 168 (omega)", 1e6, 2)})},
    {"stoe-last-omega-1e29", c(Stoe, 32, 3, {Set(Stoe, "omega", 1e29, 2)})},
    {"marccd-middle-depth-1", c(MarCcd, 32, 3, {Set(MarCcd, "word 22 (bytes per pixel)", 1, 1)})},
    {"marccd-middle-width-0", c(MarCcd, 32, 3, {Set(MarCcd, "word 20 (fast pixels)", 0, 1)})},
    {"dtrek-rotation-nan", c(Dtrek, 32, 3, {Set(Dtrek, "ROTATION start", NaN)})},
    {"dtrek-rotation-inf", c(Dtrek, 32, 3, {Set(Dtrek, "ROTATION start", Inf)})},
    {"dtrek-middle-size1-1e300", c(Dtrek, 32, 3, {Set(Dtrek, "SIZE1", 1e300, 1)})},
    {"dtrek-first-size2-59", c(Dtrek, 32, 3, {Shift(Dtrek, "SIZE2", -5, 0)})},
    {"dtrek-distance-5e-324", c(Dtrek, 32, 3, {Set(Dtrek, "RX_GONIO_VALUES distance", 5e-324)})},
    {"minicbf-distance-5e-324", c(MiniCbf, 32, 3, {Set(MiniCbf, "Detector_distance", 5e-324)})},
    {"raxis-first-width-17", c(RaxisFlat, 32, 3, {Shift(RaxisFlat, "nx", -47, 0)})},
    {"raxis-middle-record-length-0", c(RaxisFlat, 32, 3, {Set(RaxisFlat, "record length", 0, 1)})},
    {"stoe-header-position-0", c(Stoe, 32, 3, {Set(Stoe, "image header position", 0, 2)})},
    // Refusals that say what is wrong with the damaged field: a d*TREK value that is no number or
    // missing, a count that is no whole number, a later frame whose layout the file does not hold.
    {"dtrek-wavelength-x", c(Dtrek, 32, 3, {PutWord(Dtrek, "SCAN_WAVELENGTH", "x")})},
    {"dtrek-beam-long-int", c(Dtrek, 32, 3, {PutWord(Dtrek, "RX_SPATIAL_BEAM_POSITION x", "long int")})},
    {"dtrek-wavelength-missing", c(Dtrek, 32, 3, {PutWord(Dtrek, "SCAN_WAVELENGTH", "")})},
    {"dtrek-last-size1-2theta", c(Dtrek, 32, 3, {PutWord(Dtrek, "SIZE1", "2Theta", 2)})},
    {"dtrek-middle-data-type-long-int", c(Dtrek, 32, 3, {PutWord(Dtrek, "Data_type", "long int", 1)})},
    {"dtrek-middle-header-bytes-0", c(Dtrek, 32, 3, {Set(Dtrek, "HEADER_BYTES", 0, 1)})},
    {"raxis-middle-record-length-64", c(RaxisFlat, 32, 3, {Shift(RaxisFlat, "record length", -64, 1)})},
    {"raxis-last-records-2", c(RaxisFlat, 32, 3, {Set(RaxisFlat, "records", 2, 2)})},
    {"marccd-first-cut-half", c(MarCcd, 32, 3, {Cut(0, 6144)})},
    {"marccd-middle-cut-half", c(MarCcd, 32, 3, {Cut(1, 6144)})},
    {"raxis-axes-0", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "axes", 0)})},
    {"raxis-axes-minus-1", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "axes", -1)})},
    {"raxis-axes-int-min", c(RaxisCylindrical, 32, 2, {Set(RaxisCylindrical, "axes", -2147483648.0)})},
    {"raxis-omega-offset-nan", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "omega offset", NaN)})},
    {"raxis-phi-end-minus-inf", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "phi end", -Inf)})},
    {"stoe-distance-5e-324", c(Stoe, 32, 2, {Set(Stoe, "distance", 5e-324)})},
    {"stoe-pixel-size-5e-324", c(Stoe, 32, 2, {Set(Stoe, "pixel size", 5e-324)})},
    // Orientation matrices that give no cell: no axes, said so (Stoe), or refused (".p4p").
    {"stoe-orientation-zeros", c(Stoe, 24, 3, {Matrix(0)})},
    {"stoe-orientation-minus-zeros", c(StoeTwoRuns, 24, 2, {Matrix(2)})},
    {"stoe-orientation-no-inverse", c(Stoe, 24, 3, {Matrix(1)})},
    {"raxis-orientation-no-inverse", c(RaxisFlat, 24, 3, {Matrix(1)})},
    {"dtrek-orientation-row-of-zeros", c(Dtrek, 24, 3, {Matrix(3, 1)})},
    {"minicbf-orientation-rows-times-1e-300", c(MiniCbf, 24, 3, {Matrix(7)})},
    // A header word whose negation has no 32-bit integer; fixed circles quoted as written.
    {"marccd-first-phi-int-min", c(MarCcd, 32, 2, {Set(MarCcd, "word 171 (phi)", -2147483648.0, 0)})},
    {"marccd-phi-1000000", c(MarCcd, 32, 2, {Set(MarCcd, "word 171 (phi)", 1e6)})},
    {"minicbf-2theta-360", c(MiniCbf, 32, 2, {Set(MiniCbf, "Detector_2theta", 360)})},
    // Pixels that are not there: an image block inside the headers, files longer than their
    // header and pixels.
    {"stoe-first-image-block-at-0", c(Stoe, 32, 3, {Set(Stoe, "image block position", 0, 0)})},
    {"stoe-middle-image-block-at-1", c(Stoe, 32, 3, {Set(Stoe, "image block position", 1, 1)})},
    {"marccd-every-depth-1", c(MarCcd, 32, 3, {Set(MarCcd, "word 22 (bytes per pixel)", 1)})},
    {"dtrek-every-header-bytes-1023", c(Dtrek, 32, 3, {Shift(Dtrek, "HEADER_BYTES", -1, EveryFile)})},
    // Refusals that name the cause: an unknown data type, a number out of range, a word that only
    // begins with a number, a damaged byte-order word, a cut first frame, depth 0, angles and
    // lengths that are no finite number.
    {"dtrek-data-type-kappa", c(Dtrek, 32, 3, {SetWord(Dtrek, "Data_type", "Kappa")})},
    {"dtrek-detector-size-1e300", c(Dtrek, 32, 3, {Set(Dtrek, "RX_DETECTOR_SIZE x", 1e300)})},
    // Circles of infinite or huge angles, a word in place of one, a scan axis not read, detector
    // vectors off the goniometer frame's axes, frames that end inside their header.
    {"dtrek-phi-inf", c(Dtrek, 32, 3, {Set(Dtrek, "CRYSTAL_GONIO_VALUES phi", Inf)})},
    {"dtrek-first-chi-1e300", c(Dtrek, 32, 3, {Set(Dtrek, "CRYSTAL_GONIO_VALUES chi", 1e300, 0)})},
    {"dtrek-chi-x", c(Dtrek, 32, 3, {PutWord(Dtrek, "CRYSTAL_GONIO_VALUES chi", "x")})},
    {"dtrek-axis-name-kappa", c(Dtrek, 24, 3, {SetWord(Dtrek, "ROTATION_AXIS_NAME", "Kappa")})},
    {"dtrek-detector-vectors-fast-half", c(Dtrek, 32, 3, {Set(Dtrek, "RX_DETECTOR_VECTORS fast y", 0.5)})},
    {"dtrek-middle-detector-vectors-slow-0", c(Dtrek, 32, 3, {Set(Dtrek, "RX_DETECTOR_VECTORS slow x", 0, 1)})},
    {"dtrek-first-cut-in-header", c(Dtrek, 32, 3, {Cut(0, 300)})},
    {"dtrek-middle-cut-in-header", c(Dtrek, 32, 3, {Cut(1, 300)})},
    {"minicbf-pixel-size-y-2theta", c(MiniCbf, 32, 3, {PutWord(MiniCbf, "Pixel_size y", "2Theta")})},
    {"marccd-first-byte-order-65535", c(MarCcd, 32, 2, {Set(MarCcd, "word 7 (byte order)", 65535, 0)})},
    {"stoe-first-cut-to-its-headers", c(Stoe, 32, 3, {Cut(0, fixture::StoeLayout::ImageBlock)})},
    {"stoe-first-depth-0", c(Stoe, 32, 3, {Set(Stoe, "pixel depth", 0, 0)})},
    {"stoe-middle-depth-0", c(Stoe, 32, 3, {Set(Stoe, "pixel depth", 0, 1)})},
    {"stoe-omega-nan", c(Stoe, 32, 2, {Set(Stoe, "omega", NaN)})},
    {"stoe-pixel-size-1e300", c(Stoe, 32, 2, {Set(Stoe, "pixel size", 1e300)})},
    // Refusals that name the field and the cause: a middle frame too small, cut and empty files,
    // lengths in the header's unit, a depth word, an orientation row that is no number.
    {"stoe-middle-width-0", c(Stoe, 32, 3, {Set(Stoe, "width", 0, 1)})},
    {"stoe-first-cut-to-1", c(Stoe, 32, 3, {Cut(0, 1)})},
    {"stoe-orientation-entry-nan", c(Stoe, 24, 3, {Matrix(9, 1)})},
    {"raxis-first-cut-to-0", c(RaxisFlat, 32, 3, {Cut(0, 0)})},
    {"raxis-camera-length-1e29", c(RaxisFlat, 32, 2, {Set(RaxisFlat, "camera length", 1e29)})},
    {"marccd-depth-65535", c(MarCcd, 32, 2, {Set(MarCcd, "word 22 (bytes per pixel)", 65535)})},
    {"marccd-wavelength-2147483647", c(MarCcd, 32, 2, {Set(MarCcd, "word 227 (wavelength)", 2147483647.0)})},
    // One frame that disagrees with the others of its scan in a value an instrument could have.
    {"marccd-last-omega-0", c(MarCcd, 32, 3, {Set(MarCcd, "word 168 (omega)", 0, 2)})},
    {"stoe-second-run-first-omega-0", c(StoeTwoRuns, 32, 3, {Set(StoeTwoRuns, "omega", 0, 3)})},
    {"stoe-first-x1-0", c(Stoe, 32, 3, {Set(Stoe, "x1", 0, 0)})},
    {"dtrek-first-rotation-20", c(Dtrek, 32, 3, {Shift(Dtrek, "ROTATION start", 20, 0)})},
    {"raxis-cylindrical-first-flat", c(RaxisCylindrical, 32, 3, {Set(RaxisCylindrical, "cylindrical", 0, 0)})},
    {"minicbf-middle-distance-2", c(MiniCbf, 32, 3, {Set(MiniCbf, "Detector_distance", 2, 1)})},
  };
}

void WriteSeeds(const char *folder)
{
  std::filesystem::create_directories(folder);
  for (const Seed &s : Seeds()) {
    const Bytes b = Encode(s.Recipe);
    const Case back = Decode(b.data(), b.size());
    if (back.Family != s.Recipe.Family || back.Preferred != s.Recipe.Preferred ||
        back.Frames != s.Recipe.Frames || back.Mutations.size() != s.Recipe.Mutations.size() ||
        Encode(back) != b) {
      std::fprintf(stderr, "series fuzz: the seed %s does not decode to its recipe\n", s.Name);
      std::exit(1);
    }
    const std::string path = std::string(folder) + "/" + s.Name;
    if (!fuzz::WriteInput(path, b.data(), b.size())) {
      std::fprintf(stderr, "series fuzz: cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
}

// `count` random cases, the families in turn, of one to three damages each, with a fixed seed: a
// sweep of damaged series, the same on every machine.
void WriteSweep(const std::string &request)
{
  const size_t comma = request.rfind(',');
  const std::string folder = request.substr(0, comma);
  const int count = comma == std::string::npos ? 0 : std::atoi(request.c_str() + comma + 1);
  if (folder.empty() || count < 1) {
    std::fprintf(stderr, "series fuzz: RUVEX_SERIES_SWEEP=<folder>,<count>\n");
    std::exit(1);
  }
  std::filesystem::create_directories(folder);
  std::mt19937_64 random(44);
  for (int i = 0; i < count; ++i) {
    Case k;
    k.Family = i % FamilyCount;
    k.Preferred = 16 + static_cast<int>(random() % 17);
    k.Frames = 2 + static_cast<int>(random() % (MaxFrames - 1));
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages; ++d) {
      Mutation m;
      m.Target = static_cast<uint8_t>(random());
      m.Action = static_cast<uint8_t>(random());
      m.Field = static_cast<uint8_t>(random());
      m.ValueKind = static_cast<uint8_t>(random());
      m.Index = static_cast<uint8_t>(random());
      m.Raw = random();
      k.Mutations.push_back(m);
    }
    const Bytes b = Encode(k);
    char name[32];
    std::snprintf(name, sizeof name, "/sweep-%05d", i + 1);
    if (!fuzz::WriteInput(folder + name, b.data(), b.size())) {
      std::fprintf(stderr, "series fuzz: cannot write %s%s\n", folder.c_str(), name);
      std::exit(1);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  if (const char *folder = std::getenv("RUVEX_SERIES_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  if (const char *request = std::getenv("RUVEX_SERIES_SWEEP")) {
    WriteSweep(request);
    std::exit(0);
  }
  // The mapping runs on OpenMP threads: two are enough for volumes this small, and on a busy
  // machine they wait without spinning.
  setenv("OMP_NUM_THREADS", "2", 0);
  setenv("OMP_WAIT_POLICY", "passive", 0);
  vtkObject::GlobalWarningDisplayOff();
  ReconstructionReporter::Install(&Reports);
  Scratch = fuzz::ScratchPath("-series");
  std::filesystem::create_directories(Scratch);
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  RunCase(Decode(data, size));
  return 0;
}
