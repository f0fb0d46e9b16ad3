// Fixtures of the frame-reader dialog tests: a reader that poses as any reader kind and reads
// small text frames, a seam that answers the dialog's choosers and boxes, and frame folders.
#ifndef RUVEX_READERDIALOG_FIXTURES_H
#define RUVEX_READERDIALOG_FIXTURES_H

#include "ReaderDialogSeam.h"
#include "ReconstructionReporter.h"
#include "OrientationMatrixFile.h"
#include "vtkDiffractionImageReader.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <vtkErrorCode.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Frames are text files of "key value" pairs; missing keys take the defaults below. Angles in
// degrees. "nframes N" ends the scan after N frames (a longer run holds further scans); "bad" makes
// the header unreadable.
class FakeFrameReader : public vtkDiffractionImageReader {
public:
  typedef vtkDiffractionImageReader Superclass;
  static FakeFrameReader *New()
  {
    auto *r = new FakeFrameReader;
    r->InitializeObjectBase();
    return r;
  }
  // The reader class that this one poses as (IsA answers for it).
  std::string Kind;

  vtkTypeBool IsA(const char *type) override
  {
    if (!Kind.empty() && Kind == type)
      return 1;
    return std::strcmp(type, "FakeFrameReader") == 0 || Superclass::IsA(type);
  }

  ScanStruct *ReadScanInfo(ScanStruct &scan) override
  {
    Readers().push_back(this);
    const char *name = ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame);
    std::map<std::string, double> h;
    if (!name || !ReadHeader(name, h)) {
      Fail(vtkErrorCode::FileNotFoundError);
      return nullptr;
    }
    if (h.count("bad")) {
      Fail(vtkErrorCode::FileFormatError);
      return nullptr;
    }
    auto get = [&h](const char *key, double deflt) { return h.count(key) ? h[key] : deflt; };
    const double rad = 3.1415926 / 180;
    scan.WaveLength = get("wavelength", 0.71073);
    scan.SampleToDetectorDistance = get("distance", 5.0);
    scan.PixelSize = get("pixel", 0.006);
    scan.Rows = static_cast<int>(get("rows", 512));
    scan.Columns = static_cast<int>(get("columns", 512));
    scan.BeamCenterRow = get("row", 256.75);
    scan.BeamCenterColumn = get("column", 250.5);
    scan.ScanAxis = static_cast<int>(get("axis", 1));
    scan.TwoTheta = get("twotheta", 10) * rad;
    scan.Omega = get("omega", 0) * rad;
    scan.Phi = get("phi", 0) * rad;
    scan.Chi = get("chi", 0) * rad;
    scan.AngleIncrement = get("incr", 0.5) * rad;
    scan.StartAngle = get("start", 0) * rad;
    scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
    ScanStruct *further = nullptr;
    const int run = static_cast<int>(get("nframes", 0));
    if (run > 0 && run < scan.NumberOfFrames && scan.FirstFrame == scan.FirstFrameOnDisk &&
        scan.LastFrame == scan.LastFrameOnDisk) {
      further = new ScanStruct;
      further->SetFilePrefix(scan.FilePrefix);
      further->SetFilePattern(scan.FilePattern);
      further->FirstFrameOnDisk = further->FirstFrame = scan.FirstFrame + run;
      further->LastFrameOnDisk = further->LastFrame = scan.LastFrameOnDisk;
      scan.LastFrameOnDisk = scan.LastFrame = scan.FirstFrame + run - 1;
      scan.NumberOfFrames = run;
    }
    scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
    return further;
  }

  // A file that holds the word "garbage" holds no matrix.
  bool ReadOrientationMatrix(const char *path) override
  {
    OrientationPath = path ? path : "(null)";
    ScansAtOrientation = NumberOfScans;
    RadiusAtOrientation = Radius;
    std::map<std::string, double> h;
    if (!path || !*path)
      return true;
    if (ReadHeader(path, h) && h.count("garbage"))
      return false;
    // Anything else is read as the real readers read it, and refused with their reason.
    double a[3], b[3], c[3];
    std::string why;
    if (ReadP4POrientationMatrix(path, a, b, c, &why))
      return true;
    Fail(vtkErrorCode::FileFormatError, why);
    return false;
  }
  void ForceError(unsigned long code) { Fail(code); }
  std::string OrientationPath = "(not read)";
  int ScansAtOrientation = -1;
  double RadiusAtOrientation = 0;

  // Every reader that ReadScanInfo ran on, in call order.
  static std::vector<const vtkDiffractionImageReader *> &Readers()
  {
    static std::vector<const vtkDiffractionImageReader *> readers;
    return readers;
  }

protected:
  FakeFrameReader() = default;
  vtkObjectBase *NewInstanceInternal() const override
  {
    FakeFrameReader *r = FakeFrameReader::New();
    r->Kind = Kind;
    return r;
  }
  static bool ReadHeader(const char *path, std::map<std::string, double> &h)
  {
    std::ifstream in(path);
    if (!in)
      return false;
    std::string key;
    while (in >> key) {
      double v = 0;
      if (key != "bad" && key != "garbage" && !(in >> v))
        return false;
      h[key] = v;
    }
    return true;
  }
};

// Answers the choosers with set texts and records every box.
class ScriptedSeam : public ReaderDialogSeam {
public:
  ScriptedSeam() { previous = Install(this); }
  ~ScriptedSeam() override { Install(previous); }
  QString GetExistingDirectory(QWidget *, const QString &caption) override
  {
    Captions << caption;
    return Directory;
  }
  QString GetOpenFileName(QWidget *, const QString &caption, const QString &filter) override
  {
    Captions << caption;
    Filters << filter;
    return File;
  }
  void Warning(QWidget *, const QString &title, const QString &text) override
  {
    Warnings << title + QStringLiteral(": ") + text;
  }
  QString Directory, File;
  QStringList Captions, Filters, Warnings;

private:
  ReaderDialogSeam *previous;
};

// Records the reconstruction's boxes ("Too many scans!") instead of showing them.
class RecordingReporter : public ReconstructionReporter {
public:
  RecordingReporter() { previous = Install(this); }
  ~RecordingReporter() override { Install(previous); }
  void Report(const char *title, const char *text) override
  {
    Reports.push_back(std::string(title) + ": " + text);
  }
  std::vector<std::string> Reports;

private:
  ReconstructionReporter *previous;
};

// Writes a frame file of "key value" pairs (an empty text gives the defaults).
inline bool WriteFakeFrame(const QString &path, const std::string &header = std::string())
{
  std::ofstream out(QFile::encodeName(path).constData());
  out << header << "\n";
  return static_cast<bool>(out);
}

#endif
