#pragma once
// File and folder dialogs that share one default directory: every dialog starts there and every
// accepted choice moves it to where the user went.
#include <QString>
#include <functional>

class QWidget;

class QFileDialogEx
{
public:
  enum class Kind { Open, Save, Directory };

  static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& filter);
  static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& filter);
  static QString getExistingDirectory(QWidget* parent, const QString& caption);

  static QString GetDefaultDirectory();
  // Refuses (returns false, keeps the old value) an empty directory or one with a line break: the
  // directory is written as one line of the configuration file.
  static bool SetDefaultDirectory(const QString& dir);
  static bool IsAcceptableDirectory(const QString& dir);

  // Test seam: when set, replaces Qt's dialogs. It gets the kind, parent, caption, start directory
  // and filter, and returns what the dialog would (empty when cancelled).
  using Chooser = std::function<QString(Kind, QWidget*, const QString& caption,
                                        const QString& startDir, const QString& filter)>;
  static void SetChooser(Chooser chooser);

private:
  QFileDialogEx() = delete;
  static QString s_defaultDirectory;
};
