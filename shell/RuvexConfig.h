#pragma once
// The settings kept in ~/ruvex.cfg: built-in defaults, reading a file over them and the file's text.
#include <QByteArray>
#include <QString>

struct RuvexConfig
{
  // vtkRenderer
  double background[3] = { 0.0, 0.0, 0.0 };
  int twoSidedLighting = 1;
  int backingStore = 0;
  // vtkCamera
  int parallelProjection = 1;
  double eyeAngle = 1.5;
  // vtkRenderWindow
  int pointSmoothing = 0;
  int lineSmoothing = 0;
  int polygonSmoothing = 0;
  int stereoRender = 0;
  int stereoType = 2; // red-blue
  // vtkRenderWindowInteractor
  bool hasStyle = true; // false: the live style is none of the six known ones (no Style/Target lines)
  int style = 0;        // 0 joystick, 1 trackball, 2 flight, 3 image
  int target = 0;       // 0 camera, otherwise actor
  double stillUpdateRate = 0.0001;
  double desiredUpdateRate = 15.0;
  int lightFollowCamera = 0;
  // DisplayableImageData
  int viewingStyle = 0;
  int hardwareAccelerationType = 1;
  // QFileDialogEx; empty unless the file names an acceptable one
  QString defaultDirectory;

  // Reads the file over the current values. Returns false when there is nothing to read: reason
  // (when given) is then empty when no file is there, or says why the one there was refused (not
  // a regular file, larger than MaxFileSize, unreadable); the values are left as they were.
  // unreadable (when given) is set when a file is there that could not be opened or read (no
  // permission, an input/output error): what it holds is unknown, so it must not be written over.
  // Lines that cannot be understood are skipped, and so are values out of the range their panel
  // allows: background components outside 0-1, eye angles beyond EyeAngleLimit either way, rates
  // below 0 or above RateMax, enumerations beyond their codes, and a directory holding a control
  // character or longer than a path can be. On/off values are kept as 1 or 0. Nothing in the
  // file can make this fail otherwise.
  bool Read(const QString& path, QString* reason = nullptr, bool* unreadable = nullptr);
  void ReadText(const QByteArray& text);

  // The file's text, with the given default data directory (left out when it holds a control
  // character, a line break among them, or is longer than a path can be).
  QByteArray Format(const QString& defaultDirectory) const;

  // Replaces the file atomically; on failure prints one line on standard output, gives the
  // reason in error (when given) and returns false.
  static bool WriteFile(const QString& path, const QByteArray& text, QString* error = nullptr);
  // That line and reason for a file left unwritten for the reason why; returns false.
  static bool WriteFailed(const QString& path, const QString& why, QString* error);

  // No settings file comes near this; a larger one is refused unread.
  static constexpr int MaxFileSize = 1 << 20;
  // Degrees between the eyes, either way: at most half a turn.
  static constexpr double EyeAngleLimit = 180;
  // The interactor's own ceiling for its update rates (it raises any rate to 0.0001).
  static constexpr double RateMax = 1e38;
  static constexpr int StereoTypeMin = 1;  // crystal eyes
  static constexpr int StereoTypeMax = 11; // emulate
  static constexpr int StyleMax = 3;
  static constexpr int ViewingStyleMax = 5;
  static constexpr int AccelerationTypeMax = 1;
};
