#pragma once
// Every modal box and dialog of the program runs through here, so that tests can answer them.
#include <QMessageBox>
#include <functional>

class QDialog;

namespace DialogSeam
{
// Runs the dialog modally and returns its result; a handler set by a test answers instead.
int Exec(QDialog& dialog);

// A handler receives the dialog (a QMessageBox for the boxes below) and returns the result that
// exec() would have returned. An empty handler restores the real dialogs.
using Handler = std::function<int(QDialog&)>;
void SetHandler(Handler handler);

// Modal boxes with one OK button.
void Warning(QWidget* parent, const QString& title, const QString& text);
void Critical(QWidget* parent, const QString& title, const QString& text);
// Yes/No question; true for Yes. No is the default button.
bool Question(QWidget* parent, const QString& title, const QString& text);
}
