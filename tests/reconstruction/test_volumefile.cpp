// Volume file: writer and reader of ".ruv" files with their crystal geometry.

#include "AtomicFile.h"
#include "HeldSave.h"
#include "VolumeFileBlocks.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "VolumeFileChecks.h"
#include "VolumeLimits.h"

#include <gtest/gtest.h>

#include <vtkBase64Utilities.h>
#include <vtkCallbackCommand.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationDoubleKey.h>
#include <vtkInformationDoubleVectorKey.h>
#include <vtkInformationStringKey.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTrivialProducer.h>
#include <vtkUnsignedShortArray.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkZLibDataCompressor.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include <omp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// A stand-in for a frame reader: its class name is what a new volume file records.
class TestFrameReader : public vtkTrivialProducer
{
public:
  static TestFrameReader* New();
  vtkTypeMacro(TestFrameReader, vtkTrivialProducer);
};
vtkStandardNewMacro(TestFrameReader);

struct Geometry
{
  double axes[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double radius = 100.0;
  double waveLength = 0.71073;
};

class VolumeFile : public ::testing::Test
{
protected:
  void SetUp() override
  {
    vtkObject::GlobalWarningDisplayOff();
    const char* root = std::getenv("RUVEX_TEST_DATA");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(root ? root : fs::temp_directory_path().string()) /
      (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  fs::path dir;
};

// Every voxel gets a different value, the full 16-bit range included.
vtkSmartPointer<vtkImageData> MakeVolume(int nx = 7, int ny = 5, int nz = 4)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetExtent(0, nx - 1, -2, ny - 3, 3, nz + 2);
  image->SetOrigin(-1.5, 2.25, 0.125);
  image->SetSpacing(20.48, 20.48, 20.48);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* p = static_cast<unsigned short*>(image->GetScalarPointer());
  vtkIdType n = image->GetNumberOfPoints();
  for (vtkIdType i = 0; i < n; ++i)
    p[i] = static_cast<unsigned short>((i * 7919 + 13) & 0xFFFF);
  p[0] = 65535;
  image->GetPointData()->GetScalars()->SetName("vtkDiffractionImage");
  return image;
}

vtkSmartPointer<vtkBrukerXMLImageDataWriter> MakeWriter(const Geometry& g)
{
  auto writer = vtkSmartPointer<vtkBrukerXMLImageDataWriter>::New();
  writer->SetAxisX(g.axes[0]);
  writer->SetAxisY(g.axes[1]);
  writer->SetAxisZ(g.axes[2]);
  writer->SetRadius(g.radius);
  writer->SetWaveLength(g.waveLength);
  return writer;
}

// Saves the volume as produced by a TestFrameReader; returns the writer's error code.
unsigned long Save(vtkImageData* image, const fs::path& path, const Geometry& g = Geometry())
{
  auto source = vtkSmartPointer<TestFrameReader>::New();
  source->SetOutput(image);
  auto writer = MakeWriter(g);
  writer->SetInputConnection(source->GetOutputPort());
  writer->SetFileName(path.c_str());
  writer->Write();
  return writer->GetErrorCode();
}

vtkSmartPointer<vtkBrukerXMLImageDataReader> Load(const fs::path& path)
{
  auto reader = vtkSmartPointer<vtkBrukerXMLImageDataReader>::New();
  reader->SetFileName(path.c_str());
  reader->Update();
  return reader;
}

std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The attributes of the ImageData element, read by VTK's plain XML parser.
std::map<std::string, std::string> ImageDataAttributes(const fs::path& path)
{
  std::map<std::string, std::string> attributes;
  auto parser = vtkSmartPointer<vtkXMLDataParser>::New();
  parser->SetFileName(path.c_str());
  if (!parser->Parse())
    return attributes;
  vtkXMLDataElement* e = parser->GetRootElement()->FindNestedElementWithName("ImageData");
  for (int i = 0; e && i < e->GetNumberOfAttributes(); ++i)
    attributes[e->GetAttributeName(i)] = e->GetAttributeValue(i);
  return attributes;
}

// The text of a saved file without its check value, as files written before it were, or as one
// edited by hand and taken out of the check.
std::string Unchecked(std::string text)
{
  const std::string::size_type at = text.find(" ContentCheck=\"");
  if (at != std::string::npos)
    text.erase(at, text.find('"', at + 15) + 1 - at);
  return text;
}

// Replaces the six geometry attributes of a saved file by the given text (and drops its check).
void ReplaceGeometryAttributes(const fs::path& path, const std::string& replacement)
{
  std::string text = Unchecked(ReadFile(path));
  std::string::size_type begin = text.find(" SourceClass=");
  std::string::size_type wave = text.find(" WaveLength=\"", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(wave, std::string::npos);
  std::string::size_type end = text.find('"', wave + 13) + 1;
  text.replace(begin, end - begin, replacement);
  WriteFile(path, text);
}

std::vector<fs::path> FilesIn(const fs::path& dir)
{
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files.push_back(entry.path().filename());
  return files;
}

void ExpectSameVoxels(vtkImageData* a, vtkImageData* b)
{
  int ea[6], eb[6];
  a->GetExtent(ea);
  b->GetExtent(eb);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ea[i], eb[i]) << "extent " << i;
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_DOUBLE_EQ(a->GetOrigin()[i], b->GetOrigin()[i]);
    EXPECT_DOUBLE_EQ(a->GetSpacing()[i], b->GetSpacing()[i]);
  }
  vtkDataArray* sa = a->GetPointData()->GetScalars();
  vtkDataArray* sb = b->GetPointData()->GetScalars();
  ASSERT_TRUE(sa && sb);
  ASSERT_EQ(sb->GetDataType(), VTK_UNSIGNED_SHORT);
  ASSERT_EQ(sb->GetNumberOfComponents(), 1);
  ASSERT_EQ(sa->GetNumberOfTuples(), sb->GetNumberOfTuples());
  auto* pa = static_cast<unsigned short*>(sa->GetVoidPointer(0));
  auto* pb = static_cast<unsigned short*>(sb->GetVoidPointer(0));
  vtkIdType differing = 0;
  for (vtkIdType i = 0; i < sa->GetNumberOfTuples(); ++i)
    differing += pa[i] != pb[i];
  EXPECT_EQ(differing, 0);
  EXPECT_STREQ(sb->GetName(), "vtkDiffractionImage");
}

Geometry SampleGeometry()
{
  Geometry g;
  double axes[3][3] = { { 123.45678901234, -0.5, 3e-7 }, { 0.0, 1.0 / 3.0, -2048.0 },
    { -1.25e-3, 987654.321, 42.0 } };
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      g.axes[i][k] = axes[i][k];
  g.radius = 137.25;
  g.waveLength = 1.5418;
  return g;
}

void ExpectGeometry(vtkBrukerXMLImageDataReader* reader, const Geometry& g)
{
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(reader->GetAxis(i)[k], g.axes[i][k], std::abs(g.axes[i][k]) * 1e-10)
        << "axis " << i << " component " << k;
  // Radius and WaveLength travel in single precision.
  EXPECT_EQ(static_cast<float>(reader->Radius), static_cast<float>(g.radius));
  EXPECT_EQ(static_cast<float>(reader->WaveLength), static_cast<float>(g.waveLength));
}

TEST_F(VolumeFile, RoundTripKeepsVoxelsGeometryAndSourceClass)
{
  auto image = MakeVolume();
  Geometry g = SampleGeometry();
  fs::path path = dir / "volume.ruv";
  ASSERT_EQ(Save(image, path, g), vtkErrorCode::NoError);

  auto reader = Load(path);
  ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError);
  ExpectSameVoxels(image, reader->GetOutput());
  ExpectGeometry(reader, g);
  EXPECT_STREQ(reader->SourceClass, "TestFrameReader");

  // The geometry also travels with the output information.
  vtkInformation* info = reader->GetOutputInformation(0);
  EXPECT_STREQ(info->Get(vtkBrukerXMLImageDataReader::SOURCE_CLASS()), "TestFrameReader");
  EXPECT_EQ(info->Get(vtkBrukerXMLImageDataReader::AXIS_Y())[2], reader->Axis_y[2]);
  EXPECT_EQ(info->Get(vtkBrukerXMLImageDataReader::RADIUS()), reader->Radius);
  EXPECT_EQ(info->Get(vtkBrukerXMLImageDataReader::WAVELENGTH()), reader->WaveLength);

  // Saved again straight from the loaded volume: the class of the first reader stays.
  fs::path again = dir / "again.ruv";
  auto writer = MakeWriter(g);
  writer->SetInputConnection(reader->GetOutputPort());
  writer->SetFileName(again.c_str());
  writer->Write();
  ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
  EXPECT_EQ(ImageDataAttributes(again)["SourceClass"], "TestFrameReader");
  auto reloaded = Load(again);
  ASSERT_EQ(reloaded->GetErrorCode(), vtkErrorCode::NoError);
  ExpectSameVoxels(image, reloaded->GetOutput());
  ExpectGeometry(reloaded, g);
  EXPECT_STREQ(reloaded->SourceClass, "TestFrameReader");
}

TEST_F(VolumeFile, AttributeTextHasElevenSignificantDigitsAndSinglePrecision)
{
  struct Case
  {
    const char* name;
    double axisX[3];
    double radius, waveLength;
    const char* axisText;
    const char* radiusText;
    const char* waveText;
  };
  const Case cases[] = {
    { "defaults", { 0, 0, 0 }, 100.0, 0.71073, "0 0 0", "100", "0.71073001623" },
    { "copper", { 1.0 / 3.0, -2.5, 1e-12 }, 1000.0, 1.5418, "0.33333333333 -2.5 1e-12", "1000",
      "1.5418000221" },
    { "large", { 123456789012345.0, 0.1, -7 }, 1.1, 2.0, "1.2345678901e+14 0.1 -7",
      "1.1000000238", "2" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Geometry g;
    for (int k = 0; k < 3; ++k)
      g.axes[0][k] = c.axisX[k];
    g.radius = c.radius;
    g.waveLength = c.waveLength;
    fs::path path = dir / (std::string(c.name) + ".ruv");
    ASSERT_EQ(Save(MakeVolume(), path, g), vtkErrorCode::NoError);

    auto a = ImageDataAttributes(path);
    ASSERT_FALSE(a.empty()) << "not parsable XML";
    EXPECT_EQ(a["SourceClass"], "TestFrameReader");
    EXPECT_EQ(a["Axis_x"], c.axisText);
    EXPECT_EQ(a["Axis_y"], "0 0 0");
    EXPECT_EQ(a["Axis_z"], "0 0 0");
    EXPECT_EQ(a["Radius"], c.radiusText);
    EXPECT_EQ(a["WaveLength"], c.waveText);
    EXPECT_EQ(a["WholeExtent"], "0 6 -2 2 3 6");
    EXPECT_EQ(a["Origin"], "-1.5 2.25 0.125");
    EXPECT_EQ(a["Spacing"], "20.48 20.48 20.48");
  }
}

// Swaps in a process locale for one test and restores the previous one.
class ScopedLocale
{
public:
  explicit ScopedLocale(const std::locale& cxx, const char* c = nullptr)
    : oldCxx(std::locale::global(cxx))
    , oldC(std::setlocale(LC_ALL, nullptr))
  {
    if (c)
      std::setlocale(LC_ALL, c);
  }
  ~ScopedLocale()
  {
    std::locale::global(oldCxx);
    std::setlocale(LC_ALL, oldC.c_str());
  }

private:
  std::locale oldCxx;
  std::string oldC;
};

struct CommaDecimal : std::numpunct<char>
{
  char do_decimal_point() const override { return ','; }
};

void ExpectDotsAndRoundTrip(const fs::path& path)
{
  auto image = MakeVolume();
  Geometry g = SampleGeometry();
  ASSERT_EQ(Save(image, path, g), vtkErrorCode::NoError);
  std::string header = ReadFile(path).substr(0, 2000);
  EXPECT_EQ(header.find("20,48"), std::string::npos) << header;
  auto a = ImageDataAttributes(path);
  EXPECT_EQ(a["Radius"], "137.25");
  EXPECT_EQ(a["WaveLength"], "1.5418000221");
  EXPECT_EQ(a["Axis_x"], "123.45678901 -0.5 3e-07");
  auto reader = Load(path);
  ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError);
  ExpectSameVoxels(image, reader->GetOutput());
  ExpectGeometry(reader, g);
}

TEST_F(VolumeFile, DecimalCommaStreamLocaleStillWritesAndReadsDots)
{
  ScopedLocale comma(std::locale(std::locale::classic(), new CommaDecimal));
  ExpectDotsAndRoundTrip(dir / "numpunct.ruv");
}

TEST_F(VolumeFile, GermanProcessLocaleStillWritesAndReadsDots)
{
  std::locale german;
  try
  {
    german = std::locale("de_DE.UTF-8");
  }
  catch (const std::runtime_error&)
  {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  ScopedLocale de(german, "de_DE.UTF-8");
  ExpectDotsAndRoundTrip(dir / "german.ruv");
}

TEST_F(VolumeFile, MissingOrUnreadableAttributesTakeDefaults)
{
  struct Case
  {
    const char* name;
    std::string attributes;
    const char* sourceClass;
    double axes[3][3];
    double radius, waveLength;
  };
  const std::string longName(200, 'Q');
  const Case cases[] = {
    { "none", "", "vtkBrukerReader", {}, 100.0, 0.71073 },
    { "short, long and bad numbers",
      " SourceClass=\"vtkStoeReader\" Axis_x=\"1 2 3 4\" Axis_y=\"5 6\" Axis_z=\"7 x 9\""
      " Radius=\"abc\"",
      "vtkStoeReader", { { 1, 2, 3 }, {}, {} }, 100.0, 0.71073 },
    { "numbers with trailing text and blanks",
      " SourceClass=\"\" Axis_z=\"  -1e-3\t2.5 3 junk\" Radius=\" 250.5mm\" WaveLength=\"1.5\"",
      "vtkBrukerReader", { {}, {}, { -1e-3, 2.5, 3 } }, 250.5, 1.5 },
    { "over-long class name", " SourceClass=\"" + longName + "\"", nullptr, {}, 100.0, 0.71073 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::path path = dir / "edited.ruv";
    ASSERT_EQ(Save(MakeVolume(), path, SampleGeometry()), vtkErrorCode::NoError);
    ReplaceGeometryAttributes(path, c.attributes);
    auto reader = Load(path);
    ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 7 * 5 * 4);
    EXPECT_EQ(std::string(reader->SourceClass), c.sourceClass ? c.sourceClass : longName.substr(0, 127));
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(reader->GetAxis(i)[k], c.axes[i][k]) << "axis " << i << " component " << k;
    EXPECT_EQ(reader->Radius, c.radius);
    EXPECT_EQ(reader->WaveLength, c.waveLength);
  }
}

TEST_F(VolumeFile, AxisAccessorsIgnoreIndicesOutsideTheThreeAxes)
{
  auto reader = vtkSmartPointer<vtkBrukerXMLImageDataReader>::New();
  EXPECT_EQ(reader->GetAxis(3), nullptr);
  EXPECT_EQ(reader->GetAxis(-1), nullptr);
  const double v[3] = { 1, 2, 3 };
  reader->SetAxis(v, 3);
  reader->SetAxis(v, 1);
  EXPECT_EQ(reader->GetAxis(1), reader->Axis_y);
  EXPECT_EQ(reader->Axis_y[2], 3.0);
  EXPECT_EQ(reader->Axis_x[0], 0.0);
  EXPECT_EQ(reader->Axis_z[0], 0.0);
}

TEST_F(VolumeFile, LoadedSourceClassCannotInjectAttributes)
{
  fs::path path = dir / "crafted.ruv";
  ASSERT_EQ(Save(MakeVolume(), path), vtkErrorCode::NoError);
  ReplaceGeometryAttributes(path,
    " SourceClass=\"vtkBrukerReader&quot; Radius=&quot;5&quot; x=&quot;&lt;&amp;\" Radius=\"300\"");
  auto reader = Load(path);
  ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError);
  EXPECT_STREQ(reader->SourceClass, "vtkBrukerReader\" Radius=\"5\" x=\"<&");

  fs::path again = dir / "again.ruv";
  Geometry g;
  g.radius = 300;
  auto writer = MakeWriter(g);
  writer->SetInputConnection(reader->GetOutputPort());
  writer->SetFileName(again.c_str());
  writer->Write();
  ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
  auto a = ImageDataAttributes(again);
  EXPECT_EQ(a["SourceClass"], "vtkBrukerReader__Radius__5__x____");
  EXPECT_EQ(a["Radius"], "300");
  EXPECT_EQ(a.count("x"), 0u);
  EXPECT_EQ(Load(again)->Radius, 300.0);
}

// Files the reader must refuse without a crash, leaving an empty output.
TEST_F(VolumeFile, ReaderRefusesBrokenFiles)
{
  fs::path good = dir / "good.ruv";
  ASSERT_EQ(Save(MakeVolume(40, 30, 20), good), vtkErrorCode::NoError);
  const std::string goodText = ReadFile(good);

  auto plainWriter = [&](vtkImageData* image, const fs::path& path) {
    auto w = vtkSmartPointer<vtkXMLImageDataWriter>::New();
    w->SetInputData(image);
    w->SetFileName(path.c_str());
    w->Write();
    ASSERT_EQ(w->GetErrorCode(), vtkErrorCode::NoError);
  };

  WriteFile(dir / "text.ruv", "Just some text,\nnot a volume.\n");
  WriteFile(dir / "empty.ruv", "");
  WriteFile(dir / "half.ruv", goodText.substr(0, goodText.size() / 2));
  WriteFile(dir / "header-only.ruv", goodText.substr(0, goodText.find("<AppendedData")));
  std::string corrupt = goodText;
  for (std::string::size_type i = corrupt.find("_", corrupt.find("<AppendedData")) + 200;
       i < corrupt.size() - 200; i += 97)
    corrupt[i] = corrupt[i] == 'A' ? 'B' : 'A';
  WriteFile(dir / "corrupt.ruv", corrupt);
  {
    auto poly = vtkSmartPointer<vtkPolyData>::New();
    auto w = vtkSmartPointer<vtkXMLPolyDataWriter>::New();
    w->SetInputData(poly);
    w->SetFileName((dir / "polydata.ruv").c_str());
    w->Write();
  }
  {
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(4, 3, 2);
    image->AllocateScalars(VTK_FLOAT, 1);
    plainWriter(image, dir / "float.ruv");
    image->AllocateScalars(VTK_UNSIGNED_SHORT, 3);
    plainWriter(image, dir / "rgb.ruv");
    image->GetPointData()->SetScalars(nullptr);
    plainWriter(image, dir / "noscalars.ruv");
  }
  std::string negative = goodText;
  negative.replace(negative.find(" Radius=\"100\""), 13, " Radius=\"-100\"");
  WriteFile(dir / "negative-radius.ruv", negative);
  for (const char* bad : { "0", "nan", "inf", "1e999" })
  {
    std::string text = goodText;
    std::string attr = std::string(" WaveLength=\"") + bad + "\"";
    const std::string old = " WaveLength=\"0.71073001623\"";
    text.replace(text.find(old), old.size(), attr);
    WriteFile(dir / (std::string("wavelength-") + bad + ".ruv"), text);
  }

  for (const char* name : { "missing.ruv", "text.ruv", "empty.ruv", "half.ruv", "header-only.ruv",
         "corrupt.ruv", "polydata.ruv", "float.ruv", "rgb.ruv", "noscalars.ruv",
         "negative-radius.ruv", "wavelength-0.ruv", "wavelength-nan.ruv", "wavelength-inf.ruv",
         "wavelength-1e999.ruv" })
  {
    SCOPED_TRACE(name);
    auto reader = Load(dir / name);
    EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
  }
  // The untouched file still reads.
  EXPECT_EQ(Load(good)->GetErrorCode(), vtkErrorCode::NoError);
}

// The blocks compressed on every core make the very bytes of VTK's serial zlib compression, for
// every header type, encoding, level and block size, runs of zero blocks, a size at a block
// boundary and another array of the same size written first; both readers and the parallel block
// reader get the voxels back.
TEST_F(VolumeFile, ParallelBlocksMatchVtksSerialWriterAndReader)
{
  struct Case
  {
    const char* What;
    int Size[3];
    int Level;
    bool UInt64;
    bool Base64;
    size_t BlockSize;
    bool ZeroTail = false; // zeros from inside the fourth block to the end
    bool ArrayBefore = false;
  } cases[] = {
    { "one short block", { 7, 5, 4 }, 5, false, true, 32768 },
    { "two full blocks and a short one", { 64, 64, 9 }, 5, false, true, 32768 },
    { "exactly two blocks", { 64, 64, 8 }, 5, false, true, 32768 },
    { "many blocks, 64-bit header", { 100, 70, 50 }, 5, true, true, 32768 },
    { "raw appended data", { 100, 70, 50 }, 5, false, false, 32768 },
    { "level 9, small blocks", { 64, 64, 9 }, 9, false, true, 4096 },
    { "hundreds of blocks", { 100, 70, 50 }, 5, false, true, 1024 },
    { "zero blocks", { 100, 70, 50 }, 5, false, true, 32768, true },
    { "zero blocks, level 1", { 100, 70, 50 }, 1, false, true, 16384, true },
    { "another array first", { 100, 70, 50 }, 5, false, true, 32768, false, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    // A fresh volume for each write: a write caches the scalar range in the array's information.
    vtkSmartPointer<vtkImageData> image;
    std::string bytes[2];
    for (int serial = 0; serial < 2; ++serial)
    {
      image = MakeVolume(c.Size[0], c.Size[1], c.Size[2]);
      vtkDataArray* scalars = image->GetPointData()->GetScalars();
      auto* values = static_cast<unsigned short*>(scalars->GetVoidPointer(0));
      const vtkIdType count = scalars->GetNumberOfValues();
      if (c.ZeroTail)
        std::fill(values + 3 * c.BlockSize / 2 - 100, values + count, 0);
      if (c.ArrayBefore)
      {
        // The same size, other values: its blocks must not be taken for the scalars' blocks.
        vtkNew<vtkUnsignedShortArray> other;
        other->SetName("other");
        other->SetNumberOfValues(count);
        for (vtkIdType i = 0; i < count; ++i)
          other->SetValue(i, static_cast<unsigned short>(values[i] + 1));
        vtkSmartPointer<vtkDataArray> keep = scalars;
        image->GetPointData()->RemoveArray(scalars->GetName());
        image->GetPointData()->AddArray(other);
        image->GetPointData()->SetScalars(keep);
        ASSERT_EQ(image->GetPointData()->GetArray(0), other.GetPointer());
      }
      auto source = vtkSmartPointer<TestFrameReader>::New();
      source->SetOutput(image);
      auto writer = MakeWriter(SampleGeometry());
      if (serial)
      {
        vtkNew<vtkZLibDataCompressor> plain;
        writer->SetCompressor(plain);
      }
      writer->SetCompressionLevel(c.Level);
      writer->GetCompressor()->SetCompressionLevel(c.Level);
      writer->SetHeaderType(c.UInt64 ? vtkXMLWriter::UInt64 : vtkXMLWriter::UInt32);
      writer->SetEncodeAppendedData(c.Base64);
      writer->SetBlockSize(c.BlockSize);
      writer->SetInputConnection(source->GetOutputPort());
      const fs::path path = dir / (serial ? "serial.ruv" : "parallel.ruv");
      writer->SetFileName(path.c_str());
      writer->Write();
      ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
      bytes[serial] = ReadFile(path);
      if (!serial)
      {
        auto* blocks = dynamic_cast<vtkPrecompressedZLibCompressor*>(writer->GetCompressor());
        ASSERT_TRUE(blocks);
        const size_t size = image->GetNumberOfPoints() * sizeof(unsigned short);
        EXPECT_EQ(blocks->BlocksReused(), (size + c.BlockSize - 1) / c.BlockSize);
      }
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    EXPECT_TRUE(bytes[0] == bytes[1]);

    ExpectSameVoxels(image, Load(dir / "parallel.ruv")->GetOutput());
    auto plain = vtkSmartPointer<vtkXMLImageDataReader>::New();
    plain->SetFileName((dir / "parallel.ruv").c_str());
    plain->Update();
    ExpectSameVoxels(image, plain->GetOutput());

    // The parallel block reader on its own, from the start of the appended data.
    VolumeFileBlocks::AppendedArray where;
    const int fd = open((dir / "parallel.ruv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    where.Descriptor = fd;
    where.Position = static_cast<long long>(
      bytes[0].find('_', bytes[0].find("<AppendedData encoding=")) + 1);
    where.Base64 = c.Base64;
    where.HeaderWordSize = c.UInt64 ? 8 : 4;
    const size_t size = image->GetNumberOfPoints() * sizeof(unsigned short);
    const auto* values = static_cast<const unsigned char*>(image->GetPointData()->GetArray(0)->GetVoidPointer(0));
    std::vector<unsigned char> out(size);
    unsigned long adler = 0;
    std::string why;
    ASSERT_EQ(VolumeFileBlocks::ReadAppendedArray(where, out.data(), size, adler, why),
      VolumeFileBlocks::ArrayRead::Read) << why;
    EXPECT_EQ(std::memcmp(out.data(), values, size), 0);
    EXPECT_EQ(adler, adler32(adler32(0, nullptr, 0), values, static_cast<uInt>(size)));
    // A size the header does not describe is left to VTK.
    EXPECT_EQ(VolumeFileBlocks::ReadAppendedArray(where, out.data(), size - 2, adler, why),
      VolumeFileBlocks::ArrayRead::Other);
    close(fd);
  }
}

TEST(VolumeFileBlocks, Base64DecodingRefusesStrayCharacters)
{
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(VolumeFileBlocks::DecodeBase64("TWFu", 4, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Man");
  ASSERT_TRUE(VolumeFileBlocks::DecodeBase64("TWE=", 4, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Ma");
  ASSERT_TRUE(VolumeFileBlocks::DecodeBase64("TQ==", 4, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "M");
  for (const char* bad : { "TWF", "TW=u", "TQ==TWFu", "TW\nu", "T===" })
    EXPECT_FALSE(VolumeFileBlocks::DecodeBase64(bad, std::strlen(bad), bytes)) << bad;
}

// A compression header whose blocks the file cannot hold (512 blocks of 4 GiB in a file of a few
// KiB) is left to VTK's reading before anything of that size is set aside for it.
TEST_F(VolumeFile, BlocksLongerThanTheFileAreNotRead)
{
  const fs::path path = dir / "blocks.raw";
  const uint64_t blocks = 512;
  std::vector<uint64_t> words = { blocks, 1, 0 };
  words.resize(3 + blocks, 0xFFFFFFFFu);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  VolumeFileBlocks::AppendedArray where;
  where.Descriptor = fd;
  where.Position = 0;
  where.Base64 = false;
  where.HeaderWordSize = 8;
  std::vector<unsigned char> out(blocks);
  unsigned long adler = 0;
  std::string why;
  EXPECT_EQ(VolumeFileBlocks::ReadAppendedArray(where, out.data(), out.size(), adler, why),
    VolumeFileBlocks::ArrayRead::Other);
  close(fd);
}

// The bytes of a literal, zero bytes included.
template <size_t N>
std::string Bytes(const char (&s)[N])
{
  return std::string(s, N - 1);
}

// CheckLayout over the file at path.
bool LayoutOf(const fs::path& path, vtkXMLDataElement* root, vtkXMLDataElement* primary,
  int64_t appended, long long maxVoxels, std::string& reason,
  VolumeFileChecks::ContentCheck* check = nullptr)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok =
    VolumeFileChecks::CheckLayout(fd, std::string(), root, primary, appended, maxVoxels, reason, check);
  if (fd >= 0)
    close(fd);
  return ok;
}

// The value of attribute `name` in the first element that has it.
void SetAttribute(std::string& text, const std::string& name, const std::string& value,
  std::string::size_type from = 0)
{
  std::string::size_type b = text.find(" " + name + "=\"", from);
  ASSERT_NE(b, std::string::npos) << name;
  b += name.size() + 3;
  text.replace(b, text.find('"', b) - b, value);
}

// Replaces the first words of the compression header (blocks, block size, last size, then the
// compressed size of each block): three words, or all four of a one-block header.
void SetCompressionHeader(std::string& text, const std::vector<uint32_t>& words)
{
  const std::string::size_type data = text.find('_', text.find("<AppendedData")) + 1;
  std::vector<unsigned char> bytes, encoded(4 * words.size() * 4 / 3 + 8);
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
  const unsigned long n = vtkBase64Utilities::Encode(bytes.data(), bytes.size(), encoded.data(), 0);
  text.replace(data, n, reinterpret_cast<char*>(encoded.data()), n);
}

// Hostile edits of a small valid file: each is refused with its reason before VTK reads data.
TEST_F(VolumeFile, HostileFilesAreRefusedWithTheirReason)
{
  fs::path good = dir / "good.ruv";
  ASSERT_EQ(Save(MakeVolume(7, 5, 4), good), vtkErrorCode::NoError);
  const std::string goodText = Unchecked(ReadFile(good));
  ASSERT_NE(goodText.find("WholeExtent=\"0 6 -2 2 3 6\""), std::string::npos);
  const std::string::size_type piece = goodText.find("<Piece");

  struct Case
  {
    const char* name;
    std::function<void(std::string&)> edit;
    const char* reason;
  };
  auto whole = [](const char* e) { return [=](std::string& t) { SetAttribute(t, "WholeExtent", e); }; };
  auto pieceExtent = [=](const char* e) {
    return [=](std::string& t) { SetAttribute(t, "Extent", e, piece); };
  };
  auto both = [=](const char* e) {
    return [=](std::string& t) {
      SetAttribute(t, "WholeExtent", e);
      SetAttribute(t, "Extent", e, t.find("<Piece"));
    };
  };
  auto nest = [](int depth) {
    return [=](std::string& t) {
      std::string open;
      for (int i = 0; i < depth; ++i)
        open += "<a>";
      t.insert(t.find("<Piece"), open);
    };
  };
  auto header = [](std::vector<uint32_t> words) {
    return [=](std::string& t) { SetCompressionHeader(t, words); };
  };
  auto spacing = [](const char* s) { return [=](std::string& t) { SetAttribute(t, "Spacing", s); }; };
  auto origin = [](const char* s) { return [=](std::string& t) { SetAttribute(t, "Origin", s); }; };
  // A picture renamed to ".ruv": its own header, then binary data in which '<' and '>' abound.
  auto picture = [](const std::string& head) {
    return [=](std::string& t) {
      t = head;
      for (int i = 0; i < 64; ++i)
        t += std::string("<") + char(0x80 + i) + "\x01>\xde\xad";
    };
  };
  const Case cases[] = {
    { "whole-int-max", whole("0 2147483647 0 4 0 5"), "WholeExtent" },
    { "whole-int-min", whole("0 3 -2147483648 4 0 5"), "WholeExtent" },
    { "whole-beyond-int", whole("0 2147483648 0 4 0 5"), "WholeExtent" },
    { "whole-unordered", whole("6 0 -2 2 3 6"), "WholeExtent" },
    { "whole-five-numbers", whole("0 6 -2 2 3"), "WholeExtent" },
    { "whole-text", whole("0 6 -2 2 3 6x"), "WholeExtent" },
    { "piece-int-max", pieceExtent("0 2147483647 0 4 0 5"), "Piece Extent" },
    { "piece-int-min", pieceExtent("-2147483648 3 0 4 0 5"), "Piece Extent" },
    { "piece-outside-whole", pieceExtent("0 7 -2 2 3 6"), "not inside the WholeExtent" },
    { "piece-smaller-than-whole", whole("0 6 -2 3 3 6"), "does not cover the WholeExtent" },
    { "both-at-int-max", both("2147483646 2147483647 0 4 0 5"), "WholeExtent" },
    { "both-99999", both("0 99999 0 99999 0 99999"), "larger than this computer can hold" },
    { "both-one-more-point", both("0 7 -2 2 3 6"), "compression header" },
    // The volume holds 280 bytes: one block of 32768 bytes, the last (only) one of 280.
    { "zero-blocks", header({ 0, 32768, 280 }), "compression header" },
    { "all-blocks", header({ 0xFFFFFFFFu, 32768, 280 }), "compression header" },
    { "block-size-zero", header({ 1, 0, 0 }), "compression header" },
    { "last-block-too-large", header({ 1, 32768, 40000 }), "compression header" },
    { "block-of-2GB", header({ 1, 32768, 280, 0x7FFFFFF0u }), "compressed bytes" },
    { "block-beyond-the-file", header({ 1, 32768, 280, 1400 }), "the file does not hold" },
    // 200 MB in one block of 100 bytes: more than deflate can pack into so few.
    { "ratio-beyond-deflate",
      [=](std::string& t) {
        both("0 999 0 999 0 99")(t);
        SetCompressionHeader(t, { 1, 1u << 28, 200000000u, 100 });
      },
      "compression header" },
    { "ascii-volume-beyond-the-text",
      [=](std::string& t) {
        both("0 999 0 999 0 99")(t);
        t.replace(t.find("format=\"appended\""), 17, "format=\"ascii\"   ");
      },
      "cannot hold the values" },
    { "components-int-max",
      [](std::string& t) { t.replace(t.find("format=\"appended\""), 0, "NumberOfComponents=\"2147483647\" "); },
      "cannot be read" },
    { "components-2^30-of-one-voxel",
      [=](std::string& t) {
        both("0 0 0 0 0 0")(t);
        t.replace(t.find("type=\"UInt16\""), 13, "type=\"UInt8\" NumberOfComponents=\"1073741824\"");
      },
      "cannot be read: its NumberOfComponents \"1073741824\" is not a whole number from 1 to 1024." },
    { "array-of-another-name",
      [](std::string& t) {
        t.replace(t.find("<DataArray"), 10, "<DatNumbaArray");
        t.replace(t.find("format=\"appended\""), 0, "NumberOfComponents=\"2147483647\" ");
      },
      "cannot be read" },
    // What keeps an array from being read, in plain words.
    { "type-string", [](std::string& t) { SetAttribute(t, "type", "String", t.find("<DataArray")); },
      "The data array \"vtkDiffractionImage\" cannot be read: its type \"String\" is none of the number types "
      "Int8, UInt8, Char, Int16, UInt16, Int32, UInt32, Float32, Int64, UInt64, Float64 or IdType." },
    { "type-empty", [](std::string& t) { SetAttribute(t, "type", "", t.find("<DataArray")); },
      "The data array \"vtkDiffractionImage\" cannot be read: it gives no type for its values." },
    { "type-missing", [](std::string& t) { t.erase(t.find(" type=\"UInt16\""), 14); },
      "The data array \"vtkDiffractionImage\" cannot be read: it gives no type for its values." },
    { "components-text",
      [](std::string& t) { t.replace(t.find("format=\"appended\""), 0, "NumberOfComponents=\"two\" "); },
      "The data array \"vtkDiffractionImage\" cannot be read: its NumberOfComponents \"two\" is not a whole "
      "number from 1 to 1024." },
    { "offset-beyond-file", [](std::string& t) { SetAttribute(t, "offset", "99999999"); }, "no data" },
    // VTK's reader leaks its arrays on an encoding it does not know (found by the fuzz target).
    { "encoding-base32", [](std::string& t) { SetAttribute(t, "encoding", "base32"); }, "encoding" },
    { "nested-million", nest(1000000), "nested deeper" },
    { "nested-40", nest(40), "nested deeper" },
    { "attribute-2MB", [](std::string& t) { SetAttribute(t, "SourceClass", std::string(2 << 20, 'x')); },
      "XML element of the file is larger" },
    { "markup-17MB",
      [](std::string& t) { t.insert(t.find("<ImageData"), "<!--" + std::string(17 << 20, ' ') + "-->"); },
      "XML part of the file is larger" },
    // Spacing that VTK reads as it stands (zero, negative) or replaces by 1 without a word.
    { "spacing-zero", spacing("0 0 0"), "The Spacing \"0 0 0\" is not three finite positive numbers." },
    { "spacing-negative", spacing("20.48 -20.48 20.48"), "The Spacing \"20.48 -20.48 20.48\"" },
    { "spacing-nan", spacing("nan nan nan"), "The Spacing \"nan nan nan\"" },
    { "spacing-infinite", spacing("20.48 inf 20.48"), "The Spacing \"20.48 inf 20.48\"" },
    { "spacing-overflow", spacing("1e999 20.48 20.48"), "The Spacing \"1e999 20.48 20.48\"" },
    { "spacing-two-numbers", spacing("20.48 20.48"), "is not three numbers" },
    // An Origin that VTK replaces by 0 0 0 without a word.
    { "origin-nan", origin("nan nan nan"), "The Origin \"nan nan nan\" is not three finite numbers." },
    { "origin-infinite", origin("-1.5 2.25 -inf"), "The Origin \"-1.5 2.25 -inf\" is not three finite" },
    { "origin-overflow", origin("-1.5 1e999 0.125"), "The Origin \"-1.5 1e999 0.125\" is not three finite" },
    { "origin-two-numbers", origin("-1.5 2.25"), "The Origin \"-1.5 2.25\" is not three numbers." },
    { "origin-text", origin("centre"), "The Origin \"centre\" is not three numbers." },
    // Binary files are not XML, whatever their '<' bytes look like.
    { "picture-png", picture(Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0")),
      "The file is not VTK XML image data." },
    { "picture-jpeg", picture(Bytes("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0")),
      "The file is not VTK XML image data." },
    { "picture-bmp", picture(Bytes("BM\x36\x03\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0")),
      "The file is not VTK XML image data." },
    { "binary-beginning-with-lt", picture(""), "The file is not VTK XML image data." },
    { "html-nested-40",
      [](std::string& t) {
        t = "<html>";
        for (int i = 0; i < 40; ++i)
          t += "<a>";
      },
      "The file is not VTK XML image data." },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string text = goodText;
    c.edit(text);
    const fs::path path = dir / (std::string(c.name) + ".ruv");
    WriteFile(path, text);
    auto reader = Load(path);
    EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_NE(reader->GetRefusal().find(c.reason), std::string::npos) << reader->GetRefusal();
    // Large fixtures are not kept as fuzz seeds.
    if (text.size() > (1 << 20))
      fs::remove(path);
  }
  auto reader = Load(good);
  EXPECT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError);
  EXPECT_TRUE(reader->GetRefusal().empty());
}

// The voxel limit is the reconstruction's: the same volume is refused on a smaller machine.
TEST_F(VolumeFile, VoxelLimitIsTheReconstructionsMemoryLimit)
{
  EXPECT_EQ(MaxVolumeVoxels(3000), 1000);
  EXPECT_EQ(MaxVolumeVoxels(1LL << 40), 2147483647);
  // 1100^3 voxels, as a file of zlib zeros may claim: too much for 2 GiB, not for 8 GiB.
  EXPECT_LT(MaxVolumeVoxels(2LL << 30), 1100LL * 1100 * 1100);
  EXPECT_GT(MaxVolumeVoxels(8LL << 30), 1100LL * 1100 * 1100);

  fs::path path = dir / "volume.ruv";
  ASSERT_EQ(Save(MakeVolume(7, 5, 4), path), vtkErrorCode::NoError);
  auto parser = vtkSmartPointer<vtkXMLDataParser>::New();
  parser->SetFileName(path.c_str());
  ASSERT_TRUE(parser->Parse());
  vtkXMLDataElement* root = parser->GetRootElement();
  vtkXMLDataElement* image = root->FindNestedElementWithName("ImageData");
  std::string reason;
  EXPECT_TRUE(LayoutOf(path, root, image, parser->GetAppendedDataPosition(), 140, reason))
    << reason;
  EXPECT_FALSE(LayoutOf(path, root, image, parser->GetAppendedDataPosition(), 139, reason));
  EXPECT_NE(reason.find("at most 139 voxels"), std::string::npos) << reason;
}

// Everything the writer refuses leaves the previous file as it was and no stray files.
TEST_F(VolumeFile, RefusedSaveLeavesThePreviousFile)
{
  fs::path path = dir / "volume.ruv";
  ASSERT_EQ(Save(MakeVolume(), path, SampleGeometry()), vtkErrorCode::NoError);
  const std::string before = ReadFile(path);

  struct Case
  {
    const char* name;
    int type, components;
    bool scalars;
    double radius, waveLength;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
    { "float voxels", VTK_FLOAT, 1, true, 100, 1 },
    { "signed 16-bit voxels", VTK_SHORT, 1, true, 100, 1 },
    { "two components", VTK_UNSIGNED_SHORT, 2, true, 100, 1 },
    { "no scalars", VTK_UNSIGNED_SHORT, 1, false, 100, 1 },
    { "zero radius", VTK_UNSIGNED_SHORT, 1, true, 0, 1 },
    { "negative radius", VTK_UNSIGNED_SHORT, 1, true, -5, 1 },
    { "NaN radius", VTK_UNSIGNED_SHORT, 1, true, nan, 1 },
    { "infinite radius", VTK_UNSIGNED_SHORT, 1, true, inf, 1 },
    { "zero wavelength", VTK_UNSIGNED_SHORT, 1, true, 100, 0 },
    { "negative wavelength", VTK_UNSIGNED_SHORT, 1, true, 100, -1.5 },
    { "NaN wavelength", VTK_UNSIGNED_SHORT, 1, true, 100, nan },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(3, 3, 3);
    image->AllocateScalars(c.type, c.components);
    if (!c.scalars)
      image->GetPointData()->SetScalars(nullptr);
    Geometry g;
    g.radius = c.radius;
    g.waveLength = c.waveLength;
    EXPECT_NE(Save(image, path, g), vtkErrorCode::NoError);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir), std::vector<fs::path>{ "volume.ruv" });
  }
}

// The save checks the geometry as the file will hold it (Radius and WaveLength in single
// precision, 11 digits) and as the reader will read it: a value is saved exactly when the saved
// file opens again, and both refusals name the attribute and the value.
TEST_F(VolumeFile, GeometryIsSavedExactlyWhenTheFileOpensAgain)
{
  fs::path path = dir / "volume.ruv";
  ASSERT_EQ(Save(MakeVolume(), path, SampleGeometry()), vtkErrorCode::NoError);
  const std::string before = ReadFile(path);
  // The edited files stay beside the save's folder, as seeds of the fuzz target.
  const fs::path edits = dir.string() + ".edited";
  fs::remove_all(edits);
  fs::create_directories(edits);

  const double big = std::numeric_limits<double>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* attribute;
    double value;
    const char* valueText; // as the save's refusal names it
    const char* stored;    // the attribute's text in the file
    bool saves;
  };
  const Case cases[] = {
    { "Radius", 1e300, "1e+300", "inf", false },
    { "Radius", 3.5e38, "3.5e+38", "inf", false },
    { "Radius", FLT_MAX, "", "3.4028234664e+38", true },
    { "Radius", 1.0, "", "1", true },
    { "Radius", 0.999, "0.999", "0.99900001287", false },
    { "Radius", 1e-3, "0.001", "0.0010000000475", false },
    { "WaveLength", 1e-300, "1e-300", "0", false },
    { "WaveLength", 0.01, "", "0.0099999997765", true },
    { "WaveLength", 0.0099, "0.0099", "0.0098999999464", false },
    { "WaveLength", 20, "", "20", true },
    { "WaveLength", 20.5, "20.5", "20.5", false },
    { "Axis_y", big, "1.7976931348623157e+308 1 2", "1.7976931349e+308 1 2", false },
    { "Axis_y", 1e308, "", "1e+308 1 2", true },
    { "Axis_z", nan, "nan 1 2", "nan 1 2", false },
    { "Spacing", 0, "0 20.48 20.48", "0 20.48 20.48", false },
    { "Spacing", -20.48, "-20.48 20.48 20.48", "-20.48 20.48 20.48", false },
    { "Origin", nan, "nan 2.25 0.125", "nan 2.25 0.125", false },
    { "Origin", -1e308, "", "-1e+308 2.25 0.125", true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.attribute) + " " + c.stored);
    const std::string attribute = c.attribute;
    Geometry g = SampleGeometry();
    auto image = MakeVolume();
    if (attribute == "Radius")
      g.radius = c.value;
    else if (attribute == "WaveLength")
      g.waveLength = c.value;
    else if (attribute == "Spacing")
      image->SetSpacing(c.value, 20.48, 20.48);
    else if (attribute == "Origin")
      image->SetOrigin(c.value, 2.25, 0.125);
    else
    {
      double* axis = g.axes[attribute == "Axis_y" ? 1 : 2];
      axis[0] = c.value;
      axis[1] = 1;
      axis[2] = 2;
    }
    WriteFile(path, before);
    auto source = vtkSmartPointer<TestFrameReader>::New();
    source->SetOutput(image);
    auto writer = MakeWriter(g);
    writer->SetInputConnection(source->GetOutputPort());
    writer->SetFileName(path.c_str());
    writer->Write();
    if (c.saves)
    {
      ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError) << writer->GetRefusal();
      EXPECT_EQ(ImageDataAttributes(path)[attribute], c.stored);
      auto reader = Load(path);
      EXPECT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
    }
    else
    {
      EXPECT_NE(writer->GetErrorCode(), vtkErrorCode::NoError);
      EXPECT_EQ(writer->GetRefusal().rfind(std::string("The ") + c.attribute + " " + c.valueText +
                  " would be stored as \"" + c.stored + "\", which is not ", 0), 0u)
        << writer->GetRefusal();
      EXPECT_EQ(ReadFile(path), before);
      EXPECT_EQ(FilesIn(dir), std::vector<fs::path>{ "volume.ruv" });
    }

    // The same text in a file: read exactly when the writer writes it.
    std::string text = Unchecked(before);
    SetAttribute(text, attribute, c.stored);
    const fs::path edited = edits / (attribute + " " + c.stored + ".ruv");
    WriteFile(edited, text);
    auto reader = Load(edited);
    EXPECT_EQ(reader->GetErrorCode() == vtkErrorCode::NoError, c.saves) << reader->GetRefusal();
    if (!c.saves) {
      EXPECT_EQ(reader->GetRefusal().rfind(
                  std::string("The ") + c.attribute + " \"" + c.stored + "\" is not ", 0), 0u)
        << reader->GetRefusal();
    }
  }
  // The message a user reads on opening such a file.
  std::string text = Unchecked(before);
  SetAttribute(text, "Radius", "1e300");
  WriteFile(path, text);
  EXPECT_EQ(Load(path)->GetRefusal(),
    "The Radius \"1e300\" is not a number of voxels from 1 to 3.4028234664e+38.");
}

TEST_F(VolumeFile, FailedWriteLeavesThePreviousFile)
{
  fs::path path = dir / "volume.ruv";
  ASSERT_EQ(Save(MakeVolume(), path, SampleGeometry()), vtkErrorCode::NoError);
  const std::string before = ReadFile(path);

  // A folder that does not exist.
  EXPECT_NE(Save(MakeVolume(), dir / "no-such-folder" / "volume.ruv"), vtkErrorCode::NoError);

  // The disk fills up in the middle of the data: here, a file-size limit below the new file's size.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit oldLimit;
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  rlimit limit = oldLimit;
  limit.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  unsigned long code = Save(MakeVolume(64, 64, 16), path, SampleGeometry());
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_NE(code, vtkErrorCode::NoError);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FilesIn(dir), std::vector<fs::path>{ "volume.ruv" });
  EXPECT_EQ(Load(path)->GetErrorCode(), vtkErrorCode::NoError);

  // A save that succeeds replaces the file, and a symbolic link keeps pointing at it.
  fs::create_symlink("volume.ruv", dir / "link.ruv");
  auto bigger = MakeVolume(9, 9, 9);
  ASSERT_EQ(Save(bigger, dir / "link.ruv", SampleGeometry()), vtkErrorCode::NoError);
  EXPECT_TRUE(fs::is_symlink(dir / "link.ruv"));
  ExpectSameVoxels(bigger, Load(path)->GetOutput());
  EXPECT_EQ(FilesIn(dir).size(), 2u);
}


// A save killed in the middle of the data leaves the previous file as it was and no temporary
// file: none at all where the file system has unnamed ones, else one that the next save into
// that folder removes.
TEST_F(VolumeFile, KilledSaveLeavesThePreviousFileAndNoTemporary)
{
  const fs::path path = dir / "volume.ruv";
  ASSERT_EQ(Save(MakeVolume(), path, SampleGeometry()), vtkErrorCode::NoError);
  const std::string before = ReadFile(path);
  const int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamedHere = probe >= 0;
  if (probe >= 0)
    close(probe);

  for (const bool unnamed : { true, false })
  {
    SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
    AtomicFile::UseUnnamedTemporaries(unnamed);
    const pid_t child = fork();
    if (child == 0)
    {
      auto source = vtkSmartPointer<TestFrameReader>::New();
      source->SetOutput(MakeVolume(96, 96, 32));
      auto writer = MakeWriter(SampleGeometry());
      writer->SetInputConnection(source->GetOutputPort());
      writer->SetFileName(path.c_str());
      vtkNew<vtkCallbackCommand> killer;
      killer->SetCallback([](vtkObject*, unsigned long, void*, void* progress) {
        if (*static_cast<double*>(progress) > 0.5)
          raise(SIGKILL);
      });
      writer->AddObserver(vtkCommand::ProgressEvent, killer);
      writer->Write();
      _exit(3); // the save ended without being killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(ReadFile(path), before);
    if (unnamed && unnamedHere)
      EXPECT_EQ(FilesIn(dir), std::vector<fs::path>{ "volume.ruv" });
    else
      EXPECT_EQ(FilesIn(dir).size(), 2u); // the killed save's temporary

    ASSERT_EQ(Save(MakeVolume(), dir / "next.ruv"), vtkErrorCode::NoError);
    std::vector<fs::path> files = FilesIn(dir);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{ "next.ruv", "volume.ruv" }));
    fs::remove(dir / "next.ruv");
  }
  AtomicFile::UseUnnamedTemporaries(true);
  EXPECT_EQ(Load(path)->GetErrorCode(), vtkErrorCode::NoError);
}

// A volume shaped like a reconstruction: a sphere of values, zero outside; `seed` varies them.
vtkSmartPointer<vtkImageData> MakeSphere(int n, unsigned seed)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->SetSpacing(1, 1, 1);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* v = static_cast<unsigned short*>(image->GetScalarPointer());
  const double c = (n - 1) / 2.0;
  for (int z = 0, i = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x, ++i)
      {
        const double r2 = (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c);
        v[i] = r2 > c * c ? 0 : static_cast<unsigned short>(10 + (i * 2654435761u ^ seed) % 4000);
      }
  image->GetPointData()->GetScalars()->SetName("vtkDiffractionImage");
  return image;
}

// The check value of a saved file, worked out from its text and the volume's values alone: the
// CRC-32 of everything up to the appended data with the check's digits as zeros, then of the
// array's size and the Adler-32 of its values.
std::string CheckOf(const std::string& text, uint64_t bytes, unsigned long adler)
{
  std::string xml = text.substr(0, text.find('_', text.find("<AppendedData")) + 1);
  const std::string::size_type digits = xml.find(" ContentCheck=\"") + 15;
  xml.replace(digits, 8, "00000000");
  unsigned char record[12];
  for (int i = 0; i < 8; ++i)
    record[i] = static_cast<unsigned char>(bytes >> (8 * i));
  for (int i = 0; i < 4; ++i)
    record[8 + i] = static_cast<unsigned char>(adler >> (8 * i));
  unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()));
  crc = crc32(crc, record, sizeof record);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", crc);
  return hex;
}

std::string CheckOf(const std::string& text, vtkImageData* image)
{
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  const auto* values = static_cast<const Bytef*>(scalars->GetVoidPointer(0));
  const uint64_t bytes = static_cast<uint64_t>(scalars->GetNumberOfValues()) * 2;
  return CheckOf(text, bytes, adler32(adler32(0, nullptr, 0), values, static_cast<uInt>(bytes)));
}

// Every file the writer puts in place with appended data carries its check value, first on the
// ImageData element, for each header type, encoding and compression: VTK's own reader ignores
// it, a file without it opens as before, and data that are not appended get none.
TEST_F(VolumeFile, ContentCheckIsTheCrcOfTheMarkupAndTheStoredValues)
{
  struct Case
  {
    const char* name;
    bool compressed, base64, uint64;
    int dataMode;
  } cases[] = {
    { "zlib, base64", true, true, false, vtkXMLWriter::Appended },
    { "zlib, raw", true, false, false, vtkXMLWriter::Appended },
    { "zlib, 64-bit header", true, true, true, vtkXMLWriter::Appended },
    { "uncompressed, base64", false, true, false, vtkXMLWriter::Appended },
    { "uncompressed, raw, 64-bit header", false, false, true, vtkXMLWriter::Appended },
    { "inline binary", true, true, false, vtkXMLWriter::Binary },
    { "ascii", false, true, false, vtkXMLWriter::Ascii },
  };
  auto image = MakeVolume(100, 70, 50); // 21 blocks
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto source = vtkSmartPointer<TestFrameReader>::New();
    source->SetOutput(image);
    auto writer = MakeWriter(SampleGeometry());
    if (!c.compressed)
      writer->SetCompressorTypeToNone();
    writer->SetEncodeAppendedData(c.base64);
    writer->SetHeaderType(c.uint64 ? vtkXMLWriter::UInt64 : vtkXMLWriter::UInt32);
    writer->SetDataMode(c.dataMode);
    writer->SetInputConnection(source->GetOutputPort());
    const fs::path path = dir / (std::string(c.name) + ".ruv");
    writer->SetFileName(path.c_str());
    writer->Write();
    ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError) << writer->GetRefusal();
    const std::string text = ReadFile(path);
    const bool appended = c.dataMode == vtkXMLWriter::Appended;
    EXPECT_EQ(text.find("<ImageData ContentCheck=\"") != std::string::npos, appended);
    if (appended)
    {
      EXPECT_EQ(ImageDataAttributes(path)["ContentCheck"], CheckOf(text, image));
    }
    auto reader = Load(path);
    ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
    ExpectSameVoxels(image, reader->GetOutput());
    auto plain = vtkSmartPointer<vtkXMLImageDataReader>::New();
    plain->SetFileName(path.c_str());
    plain->Update();
    ExpectSameVoxels(image, plain->GetOutput());
    WriteFile(path, Unchecked(text));
    reader = Load(path);
    ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
    ExpectSameVoxels(image, reader->GetOutput());
  }
  // Written into memory: no file to check.
  auto source = vtkSmartPointer<TestFrameReader>::New();
  source->SetOutput(image);
  auto writer = MakeWriter(SampleGeometry());
  writer->SetInputConnection(source->GetOutputPort());
  writer->SetWriteToOutputString(true);
  writer->Write();
  ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
  EXPECT_EQ(writer->GetOutputString().find("ContentCheck"), std::string::npos);
}

// The refusal of a file whose content does not match its check value, up to the copy of its old
// content.
const std::string NotWhole = "The file was not written to the end or was changed after its save "
                             "(its content does not match the check value that its save wrote "
                             "into it).";

// The end of that refusal where no copy of the old content is kept: it names this user's cache
// folder and private temporary folder.
std::string NoCopyKept()
{
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const char* tmp = std::getenv("TMPDIR");
  const std::string cache = xdg && *xdg == '/' ? std::string(xdg) + "/ruvex"
    : home && *home == '/'                     ? std::string(home) + "/.cache/ruvex"
                                               : std::string();
  return " No copy of its old content is kept beside it" +
    (cache.empty() ? std::string(" or") : ", in your cache folder " + cache + " or") +
    " in your private temporary folder " + (tmp && *tmp == '/' ? tmp : "/tmp") + "/ruvex-" +
    std::to_string(geteuid()) + ".";
}

// A volume file of which a save wrote only the start, the rest being the older file's, is refused
// as one that was not written to the end, wherever the save was cut: in the XML part, in the
// compression header, in the data, in an uncompressed file; as is one changed by hand since.
// The reason says so, before any other reason the file gives.
TEST_F(VolumeFile, CutSavesAreRefusedAsNotWrittenToTheEnd)
{
  const std::string& cut = NotWhole;
  const std::string noCopy = NoCopyKept();
  // A reconstruction saved over another of the same size, with other axes and, in its last
  // quarter, other values: the first blocks of both are the same.
  const fs::path path = dir / "volume.ruv";
  struct Pair
  {
    const char* name;
    int n;
    bool compressed;
  };
  for (const Pair& p : { Pair{ "256^3", 256, true }, Pair{ "uncompressed 64^3", 64, false } })
  {
    SCOPED_TRACE(p.name);
    std::string text[2];
    for (int i = 0; i < 2; ++i)
    {
      Geometry g = SampleGeometry();
      g.axes[0][0] = i ? 0.7 : 0.5;
      auto image = MakeSphere(p.n, 0);
      auto* v = static_cast<unsigned short*>(image->GetScalarPointer());
      const vtkIdType n = image->GetNumberOfPoints();
      for (vtkIdType k = n - n / 4; i && k < n; ++k)
        v[k] = v[k] ? v[k] + 1 : 0;
      auto source = vtkSmartPointer<TestFrameReader>::New();
      source->SetOutput(image);
      auto writer = MakeWriter(g);
      if (!p.compressed)
        writer->SetCompressorTypeToNone();
      writer->SetInputConnection(source->GetOutputPort());
      writer->SetFileName(path.c_str());
      writer->Write();
      ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
      text[i] = ReadFile(path);
    }
    const std::string& old = text[0];
    const std::string& saved = text[1];
    std::vector<std::size_t> cuts = { saved.size() / 2 };
    if (p.compressed)
      cuts.insert(cuts.begin(), { 900, 1150, 1500, 3000 });
    for (const std::size_t at : cuts)
    {
      SCOPED_TRACE("cut at byte " + std::to_string(at));
      WriteFile(path, saved.substr(0, at) + (at < old.size() ? old.substr(at) : ""));
      auto reader = Load(path);
      EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
      EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
      const std::string said = reader->GetRefusal();
      EXPECT_EQ(said.rfind(cut, 0), 0u) << said;
      EXPECT_EQ(said.substr(said.size() - std::min(said.size(), noCopy.size())), noCopy) << said;
    }
  }
  // Changed by hand after its save: nothing else is wrong with it.
  std::string text = ReadFile(path);
  text.replace(text.find(" Radius=\"137.25\""), 16, " Radius=\"137.75\"");
  WriteFile(path, text);
  EXPECT_EQ(Load(path)->GetRefusal(), cut + noCopy);
  fs::remove(path);

  // Small files cut at many places, kept as seeds of the fuzz target. Cut before the check's
  // digits, the file is the older one, whole: its start is the same in every volume file. Cut
  // where the new XML part, shorter than the old, leaves no XML, the file is refused as such:
  // without its data, the check cannot be worked out.
  const fs::path small = dir / "small.ruv";
  auto older = MakeVolume(40, 30, 20);
  ASSERT_EQ(Save(older, small, SampleGeometry()), vtkErrorCode::NoError);
  const std::string old = ReadFile(small);
  ASSERT_EQ(Save(MakeVolume(40, 30, 21), small, Geometry()), vtkErrorCode::NoError);
  const std::string saved = ReadFile(small);
  const std::size_t digits = saved.find(" ContentCheck=\"") + 15;
  ASSERT_EQ(saved.compare(0, digits, old, 0, digits), 0);
  for (const std::size_t at : { digits, digits + 4, std::size_t(400), std::size_t(1000),
         std::size_t(1300), saved.size() / 3, saved.size() - 40 })
  {
    SCOPED_TRACE("small file cut at byte " + std::to_string(at));
    const fs::path mixed = dir / ("cut at " + std::to_string(at) + ".ruv");
    WriteFile(mixed, saved.substr(0, at) + (at < old.size() ? old.substr(at) : ""));
    auto reader = Load(mixed);
    if (at == digits)
    {
      ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
      ExpectSameVoxels(older, reader->GetOutput());
    }
    else if (at == 400)
      EXPECT_EQ(reader->GetRefusal(), "The file is not VTK XML image data.");
    else
      EXPECT_EQ(reader->GetRefusal().rfind(cut, 0), 0u) << reader->GetRefusal();
  }
}

// A file whose check value is not worked out is not taken for a cut save. A whole file that no
// computer here can hold, 1291^3 voxels of zero (more than the int range of voxel indices), is
// refused for its size alone, before its check value is worked out; a file whose data the check
// cannot cover says so.
TEST_F(VolumeFile, RefusalsBeforeTheCheckIsWorkedOutSayNothingOfASave)
{
  {
    // LZ4 blocks end in no checksum of their own: the writer gives such files no check value.
    const fs::path lz4 = dir / "lz4.ruv";
    auto source = vtkSmartPointer<TestFrameReader>::New();
    source->SetOutput(MakeVolume());
    auto writer = MakeWriter(SampleGeometry());
    writer->SetCompressorTypeToLZ4();
    writer->SetInputConnection(source->GetOutputPort());
    writer->SetFileName(lz4.c_str());
    writer->Write();
    ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
    std::string text = ReadFile(lz4);
    ASSERT_EQ(text.find("ContentCheck"), std::string::npos);
    text.insert(text.find("<ImageData ") + 10, " ContentCheck=\"0123abcd\"");
    WriteFile(lz4, text);
    EXPECT_EQ(
      Load(lz4)->GetRefusal(), "The check value of the file cannot be computed over its data.");
  }

  const fs::path path = dir / "huge.ruv";
  {
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(2, 2, 2);
    image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
    image->GetPointData()->GetScalars()->FillComponent(0, 0);
    auto source = vtkSmartPointer<TestFrameReader>::New();
    source->SetOutput(image);
    auto writer = MakeWriter(SampleGeometry());
    writer->SetEncodeAppendedData(false);
    writer->SetHeaderType(vtkXMLWriter::UInt64);
    writer->SetInputConnection(source->GetOutputPort());
    writer->SetFileName(path.c_str());
    writer->Write();
    ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
  }
  // The same file with the extent of the huge volume and its zlib blocks.
  std::string text = ReadFile(path);
  SetAttribute(text, "WholeExtent", "0 1290 0 1290 0 1290");
  SetAttribute(text, "Extent", "0 1290 0 1290 0 1290", text.find("<Piece"));
  const std::string::size_type data = text.find('_', text.find("<AppendedData")) + 1;
  const std::string tail = text.substr(text.rfind("\n  </AppendedData>"));
  const uint64_t bytes = 1291ULL * 1291 * 1291 * 2, blockSize = 32768;
  const uint64_t blocks = (bytes + blockSize - 1) / blockSize, last = bytes % blockSize;
  const auto compressed = [](uint64_t n) {
    const std::string zeros(n, '\0');
    std::string out(compressBound(n), '\0');
    uLongf size = out.size();
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(zeros.data()), n, 5),
      Z_OK);
    out.resize(size);
    return out;
  };
  const std::string full = compressed(blockSize), end = compressed(last);
  std::string appended;
  const auto word = [&](uint64_t w) {
    for (int i = 0; i < 8; ++i)
      appended += static_cast<char>(w >> (8 * i));
  };
  word(blocks);
  word(blockSize);
  word(last);
  for (uint64_t b = 0; b < blocks; ++b)
    word(b + 1 < blocks ? full.size() : end.size());
  for (uint64_t b = 0; b + 1 < blocks; ++b)
    appended += full;
  appended += end + tail;
  text.replace(data, std::string::npos, appended);
  // Its check value: the Adler-32 of n zeros is n mod 65521 in its upper half, 1 in its lower.
  const std::string::size_type digits = text.find(" ContentCheck=\"") + 15;
  const unsigned long adler = static_cast<unsigned long>(bytes % 65521) << 16 | 1;
  text.replace(digits, 8, CheckOf(text, bytes, adler));
  WriteFile(path, text);

  // Whole, as far as this program can tell where no voxel limit stands in the way.
  auto parser = vtkSmartPointer<vtkXMLDataParser>::New();
  parser->SetFileName(path.c_str());
  ASSERT_TRUE(parser->Parse());
  vtkXMLDataElement* root = parser->GetRootElement();
  std::string reason;
  VolumeFileChecks::ContentCheck check;
  EXPECT_TRUE(LayoutOf(path, root, root->FindNestedElementWithName("ImageData"),
    parser->GetAppendedDataPosition(), 1LL << 40, reason, &check))
    << reason;
  EXPECT_TRUE(check.Matches()) << check.Stored << " " << check.Computed;

  auto reader = Load(path);
  EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
  EXPECT_EQ(reader->GetRefusal(),
    "The volume of extent 0 1290 0 1290 0 1290 is larger than this computer can hold (at most " +
      std::to_string(MaxVolumeVoxels()) + " voxels).");
  fs::remove(path);
}

// Saves image over path in a child process that is killed once the save has written its first MiB
// into the file: whether it was.
bool SaveCutAfterItsFirstMiB(vtkImageData* image, const fs::path& path, const Geometry& g)
{
  const pid_t child = fork();
  if (child == 0)
  {
    AtomicFile::SetStepHook([](const char* step) {
      static int writes = 0;
      if (std::strcmp(step, "write") == 0 && ++writes == 2)
        raise(SIGKILL);
    });
    Save(image, path, g);
    _exit(3); // the save ended without being killed
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A save into a file with a second name (written into, keeping a copy of the old content) that is
// killed half way: the reader names the copy and the command that takes it back, and after it
// the file opens as the older volume under both names.
TEST_F(VolumeFile, CutSaveNamesTheCopyOfTheOldContent)
{
  const fs::path path = dir / "volume.ruv", second = dir / "second name.ruv";
  auto older = MakeVolume(128, 128, 64);
  ASSERT_EQ(Save(older, path, SampleGeometry()), vtkErrorCode::NoError);
  fs::create_hard_link(path, second);
  const std::string old = ReadFile(path);
  ASSERT_GT(old.size(), 2u << 20);

  ASSERT_TRUE(SaveCutAfterItsFirstMiB(MakeVolume(128, 128, 65), path, Geometry()));
  ASSERT_NE(ReadFile(path), old);

  // The copy of the save whose check value the cut file's start carries.
  const std::vector<std::string> copies =
    AtomicFile::KeptCopies(path.string(), ImageDataAttributes(path)["ContentCheck"]);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fs::path(copies[0]).parent_path(), dir);
  auto reader = Load(path);
  const std::string said = reader->GetRefusal();
  const std::string command = "cp -- " + copies[0] + " " + path.string();
  EXPECT_EQ(said.rfind(NotWhole, 0), 0u) << said;
  EXPECT_NE(said.find(" Its old content is kept in " + copies[0] +
              ". To take it back, copy it into the file: " + command),
    std::string::npos)
    << said;
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const fs::path& name : { path, second })
  {
    reader = Load(name);
    ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
    ExpectSameVoxels(older, reader->GetOutput());
  }
  fs::remove(copies[0]);
  fs::remove(second);
  fs::remove(path);
}

// A file of a save into it that was cut after its first MiB, its copy of the old content beside
// it; the bytes that the save would have written. Damaged in any way that tells that it does not
// hold what its check value says (cut short of its data, by 1 to 4 bytes or right after the start
// of its appended data, a byte of its zlib data changed, a character that is not base64, bytes
// after its end), the file is refused with the check sentence, the damage, and that copy.
TEST_F(VolumeFile, DamagedFilesWithACheckValueNameTheCopyOfTheSaveThatWroteThem)
{
  const fs::path path = dir / "volume.ruv", whole = dir / "whole.ruv";
  auto older = MakeVolume(128, 128, 64), newer = MakeVolume(128, 128, 65);
  ASSERT_EQ(Save(older, path, SampleGeometry()), vtkErrorCode::NoError);
  fs::create_hard_link(path, dir / "second name.ruv");
  ASSERT_TRUE(SaveCutAfterItsFirstMiB(newer, path, Geometry()));
  ASSERT_EQ(Save(newer, whole, Geometry()), vtkErrorCode::NoError);
  const std::string text = ReadFile(whole);
  fs::remove(whole);
  const std::vector<std::string> copies =
    AtomicFile::KeptCopies(path.string(), ImageDataAttributes(path)["ContentCheck"]);
  ASSERT_EQ(copies.size(), 1u);
  const std::string named = " Its old content is kept in " + copies[0] +
    ". To take it back, copy it into the file: cp -- " + copies[0] + " " + path.string();

  const std::size_t data = text.find('_', text.find("<AppendedData")) + 1;
  const std::size_t end = text.rfind("\n  </AppendedData>");
  const std::size_t middle = (data + end) / 2;
  const auto changed = [&](std::size_t at, char to) {
    std::string t = text;
    t[at] = to != 0 ? to : t[at] == 'A' ? 'B' : 'A';
    return t;
  };
  struct Case
  {
    std::string name, content, reason;
  };
  std::vector<Case> cases;
  for (std::size_t k = 1; k <= 4; ++k)
    cases.push_back({ "cut " + std::to_string(k) + " bytes before the end of its data",
      text.substr(0, end - k), " compressed bytes the file does not hold." });
  cases.push_back({ "cut right after <AppendedData>",
    text.substr(0, text.find('>', text.find("<AppendedData")) + 1),
    "The data array \"vtkDiffractionImage\" has no data in the file." });
  cases.push_back({ "a byte of its zlib data changed", changed(middle, 0), "that does not decompress." });
  cases.push_back({ "a character that is not base64", changed(middle, '['),
    "holds a character that is not base64 (byte " + std::to_string(middle) + " of the file)." });
  cases.push_back({ "bytes after its end", text + "more", "The file holds 4 bytes after its end (</VTKFile>)." });
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.content); // into the file, which keeps its inode
    auto reader = Load(path);
    EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
    const std::string said = reader->GetRefusal();
    EXPECT_EQ(said.rfind(NotWhole + " ", 0), 0u) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(said.size() >= named.size() ? said.substr(said.size() - named.size()) : said, named) << said;
  }
  ASSERT_EQ(std::system(("cp -- " + copies[0] + " " + path.string()).c_str()), 0);
  auto reader = Load(path);
  ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
  ExpectSameVoxels(older, reader->GetOutput());
}

// Files written before the check value, damaged: data that do not decode cleanly (a character
// that is not base64, in uncompressed and in zlib data) and bytes after the end of the file are
// refused, saying which and where.
TEST_F(VolumeFile, OldFilesWhoseDataDoNotDecodeOrGoOnAreRefused)
{
  struct Case
  {
    const char* name;
    bool compressed;
    bool more; // bytes after the end, else a character that is not base64
  };
  for (const Case& c : { Case{ "uncompressed, a character that is not base64", false, false },
         Case{ "zlib, a character that is not base64", true, false },
         Case{ "uncompressed, bytes after its end", false, true } })
  {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".ruv");
    auto image = MakeVolume(100, 70, 50);
    auto source = vtkSmartPointer<TestFrameReader>::New();
    source->SetOutput(image);
    auto writer = MakeWriter(SampleGeometry());
    if (!c.compressed)
      writer->SetCompressorTypeToNone();
    writer->SetInputConnection(source->GetOutputPort());
    writer->SetFileName(path.c_str());
    writer->Write();
    ASSERT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
    std::string text = Unchecked(ReadFile(path));
    const std::size_t data = text.find('_', text.find("<AppendedData")) + 1;
    const std::size_t at = (data + text.rfind("\n  </AppendedData>")) / 2;
    std::string reason;
    if (c.more)
    {
      text += "\n<VTKFile/>\n";
      reason = "The file holds 11 bytes after its end (</VTKFile>).";
    }
    else
    {
      text[at] = '[';
      reason = "The data array \"vtkDiffractionImage\" holds a character that is not base64 (byte " +
        std::to_string(at) + " of the file).";
    }
    WriteFile(path, text);
    auto reader = Load(path);
    EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_EQ(reader->GetRefusal(), reason);
  }
}

// Two volumes on one grid, saved over each other: their values and their axes differ.
struct Version
{
  vtkSmartPointer<vtkImageData> image;
  Geometry g;
};
std::vector<Version> TwoVersions(int n)
{
  std::vector<Version> v(2);
  for (int i = 0; i < 2; ++i)
  {
    v[i].g = SampleGeometry();
    v[i].g.axes[0][0] = i ? 0.7 : 0.5;
    v[i].image = MakeSphere(n, i ? 7u : 0u);
  }
  return v;
}

// What an open of path gave: "0" or "1" for a whole version, its refusal, or "mixed".
std::string OpenedVersion(const fs::path& path, const std::vector<Version>& versions,
  const std::function<void(vtkBrukerXMLImageDataReader*)>& before = {})
{
  auto reader = vtkSmartPointer<vtkBrukerXMLImageDataReader>::New();
  reader->SetFileName(path.c_str());
  if (before)
    before(reader);
  reader->Update();
  if (reader->GetErrorCode() != vtkErrorCode::NoError)
    return reader->GetRefusal();
  vtkDataArray* read = reader->GetOutput()->GetPointData()->GetScalars();
  for (std::size_t i = 0; i < versions.size(); ++i)
  {
    vtkDataArray* saved = versions[i].image->GetPointData()->GetScalars();
    if (read && read->GetNumberOfValues() == saved->GetNumberOfValues() &&
      std::memcmp(read->GetVoidPointer(0), saved->GetVoidPointer(0),
        static_cast<std::size_t>(saved->GetNumberOfValues()) * 2) == 0 &&
      reader->Axis_x[0] == versions[i].g.axes[0][0])
      return std::to_string(i);
  }
  return "mixed";
}

// Saves a version over path: "" when saved, else why not.
std::string SaveVersion(const Version& v, const fs::path& path)
{
  auto source = vtkSmartPointer<TestFrameReader>::New();
  source->SetOutput(v.image);
  auto writer = MakeWriter(v.g);
  writer->SetInputConnection(source->GetOutputPort());
  writer->SetFileName(path.c_str());
  writer->Write();
  return writer->GetErrorCode() == vtkErrorCode::NoError ? std::string()
                                                         : "not saved: " + writer->GetRefusal();
}

// A volume file in folder that saves write into (it has a second name) or rename over, first
// holding version; empty where it cannot be saved.
fs::path FileSavedBy(bool into, const fs::path& folder, const Version& version)
{
  const fs::path path = folder / (into ? "into.ruv" : "renamed.ruv");
  if (!SaveVersion(version, path).empty())
    return fs::path();
  if (into)
    fs::create_hard_link(path, folder / "second name.ruv");
  return path;
}

const std::string SaveUnderWay =
  "Another save of the file is under way: it can be opened once that save has ended.";

// Opens and saves of one volume file take turns, whichever way the save puts the file in place
// (written into, where the file has a second name, or renamed over). An open while a save is held
// where it holds the file is refused at once where it may not wait, and else reads the new volume
// once the save has ended; an open held between its reads keeps a save from the file until it has
// read the old volume whole, and such a save that may not wait is refused.
TEST_F(VolumeFile, OpensAndSavesOfOneFileTakeTurns)
{
  const std::vector<Version> versions = TwoVersions(64);
  const auto save = [&](int version, const fs::path& path) {
    return [&, version, path] { return SaveVersion(versions[version], path); };
  };
  const auto open = [&](const fs::path& path, bool holdBetweenReads) {
    return [&, path, holdBetweenReads] {
      return OpenedVersion(path, versions, [&](vtkBrukerXMLImageDataReader* reader) {
        if (!holdBetweenReads)
          return;
        vtkNew<vtkCallbackCommand> between;
        between->SetCallback([](vtkObject*, unsigned long, void*, void*) { held::AtStep("between its reads"); });
        reader->AddObserver(vtkCommand::StartEvent, between);
      });
    };
  };
  for (const bool into : { true, false })
  {
    SCOPED_TRACE(into ? "written into" : "renamed over");
    const fs::path path = FileSavedBy(into, dir, versions[0]);
    ASSERT_FALSE(path.empty());
    const char* holdsTheFile = into ? "write" : "exchange";

    // An open while a save holds the file.
    {
      HeldSave saver(save(1, path), holdsTheFile);
      ASSERT_TRUE(saver.Reached()) << saver.Outcome();
      EXPECT_EQ(HeldSave(open(path, false), nullptr, 1, 0).Outcome(), SaveUnderWay);
      HeldSave opener(open(path, false), "wait for the turn");
      ASSERT_TRUE(opener.Reached()) << opener.Outcome();
      EXPECT_EQ(saver.Outcome(), "");
      EXPECT_EQ(opener.Outcome(), "1");
    }
    // A save while an open holds the file between its reads.
    ASSERT_EQ(SaveVersion(versions[0], path), "");
    {
      HeldSave opener(open(path, true), "between its reads");
      ASSERT_TRUE(opener.Reached()) << opener.Outcome();
      EXPECT_EQ(HeldSave(save(1, path), nullptr, 1, 0).Outcome(),
        "not saved: it is being opened elsewhere");
      HeldSave saver(save(1, path), "wait for the turn");
      ASSERT_TRUE(saver.Reached()) << saver.Outcome();
      // An open that comes while the save waits is not let in before it.
      HeldSave late(open(path, false), "wait for the turn");
      ASSERT_TRUE(late.Reached()) << late.Outcome();
      EXPECT_EQ(opener.Outcome(), "0");
      EXPECT_EQ(saver.Outcome(), "");
      EXPECT_EQ(late.Outcome(), "1");
    }
    EXPECT_EQ(OpenedVersion(path, versions), "1");
  }
}

// 200 opens of a volume file against a loop of saves of two volumes on one grid, written into the
// file and renamed over it: each open reads one version whole, or is refused as the save under
// way; none reads a mix.
TEST_F(VolumeFile, OpensAgainstALoopOfSavesReadNoMix)
{
  const std::vector<Version> versions = TwoVersions(64);
  // Turns are waited for as long as a busy machine needs: here no save may be refused.
  AtomicFile::SetTurnWait(600000);
  struct Restore {
    ~Restore() { AtomicFile::SetTurnWait(5000); }
  } restore;
  for (const bool into : { true, false })
  {
    SCOPED_TRACE(into ? "written into" : "renamed over");
    const fs::path path = FileSavedBy(into, dir, versions[0]);
    ASSERT_FALSE(path.empty());
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t saver = fork();
    if (saver == 0)
    {
      omp_set_num_threads(1); // the parent's OpenMP threads are not in the child
      close(stop[1]);
      fcntl(stop[0], F_SETFL, O_NONBLOCK);
      char c;
      for (int i = 1; read(stop[0], &c, 1) < 0 && errno == EAGAIN; ++i)
        if (!SaveVersion(versions[i % 2], path).empty())
          _exit(1);
      _exit(0);
    }
    close(stop[0]);
    std::map<std::string, int> opened;
    for (int i = 0; i < 200; ++i)
      ++opened[OpenedVersion(path, versions)];
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    opened.erase("0");
    opened.erase("1");
    opened.erase(SaveUnderWay);
    EXPECT_EQ(opened, (std::map<std::string, int>{}));
  }
}

// The volume read again without a new look at the file (its data released downstream) comes from
// the file first opened, unchanged; where a save has put another file under the name meanwhile,
// it is refused rather than read with the first file's layout.
TEST_F(VolumeFile, ALaterPassReadsOnlyTheFileFirstOpened)
{
  const std::vector<Version> versions = TwoVersions(32);
  const fs::path path = FileSavedBy(false, dir, versions[0]);
  ASSERT_FALSE(path.empty());
  auto reader = Load(path);
  ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
  reader->GetOutput()->ReleaseData();
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), vtkErrorCode::NoError) << reader->GetRefusal();
  ExpectSameVoxels(versions[0].image, reader->GetOutput());
  ASSERT_EQ(SaveVersion(versions[1], path), "");
  reader->GetOutput()->ReleaseData();
  reader->Update();
  EXPECT_EQ(reader->GetRefusal(), "The file was changed after its first part was read: open it again.");
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
}

// What is no regular file (a FIFO, a folder) is refused at once as no volume file, never waited
// on.
TEST_F(VolumeFile, WhatIsNoRegularFileIsRefusedAtOnce)
{
  ASSERT_EQ(mkfifo((dir / "fifo.ruv").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.ruv");
  struct Case
  {
    const char* name;
    std::string reason;
    bool noVolumeFile;
  };
  for (const Case& c : { Case{ "fifo.ruv", "The file is a FIFO (named pipe), not a regular file.", true },
         Case{ "folder.ruv", "The file is a folder, not a file.", true },
         Case{ "missing.ruv", "The file does not exist.", true } })
  {
    SCOPED_TRACE(c.name);
    auto reader = Load(dir / c.name);
    EXPECT_NE(reader->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(reader->GetRefusal(), c.reason);
    EXPECT_EQ(reader->GetRefusedAsNoVolumeFile(), c.noVolumeFile);
  }
}

} // namespace
