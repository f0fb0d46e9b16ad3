/*
 * Registers the compiled-in resources first, then builds the dialog's form and sets its icon.
 */
#include "RuvexAboutGUI.h"

#include <QIcon>

static void initAboutResources()
{
  Q_INIT_RESOURCE(ruvex);
}

RuvexAboutGUI::RuvexAboutGUI(QWidget* parent)
  : QDialog(parent)
{
  initAboutResources();
  setupUi(this);
  label_2->setPixmap(QIcon(QStringLiteral(":/ruvex.png")).pixmap(32, 32));
}
