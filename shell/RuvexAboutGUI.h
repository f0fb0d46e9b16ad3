#pragma once
// The About box: the window icon, the program's name and version, and OK.
#include "ui_RuvexAboutGUI.h"

#include <QDialog>

class RuvexAboutGUI : public QDialog, public Ui::RuvexAboutGUI
{
  Q_OBJECT

public:
  explicit RuvexAboutGUI(QWidget* parent = nullptr);
};
