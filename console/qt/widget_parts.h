// Building blocks of the console and its dialogs: controls placed in twips
// within their window or frame, labels that never cover a box.
#pragma once

#include <QString>

class QGroupBox;
class QObject;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tarnel::widget_parts {

// Names a control of a form: its objectName, and the mark that tells the
// controls the program names from the parts Qt names inside its widgets.
void NameControl(QObject* control, const char* name);
bool IsNamedControl(const QObject* object);

// A modeless tool window (kept out of the taskbar) of a fixed client size,
// deleted when it closes.
void SetUpToolWindow(QWidget* window, const QString& name, const QString& caption,
                     int width_twips, int height_twips);

QLineEdit* AddBox(QWidget* parent, const char* name, int left, int top, int width, int height);
// Multi-line, plain text; Tab moves the focus on.
QPlainTextEdit* AddMultiBox(QWidget* parent, const char* name, int left, int top, int width,
                            int height);
QPushButton* AddButton(QWidget* parent, const char* name, const QString& caption, int left,
                       int top, int width, int height);
QRadioButton* AddOption(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, int width, int height);
QGroupBox* AddFrame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height);
QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                 int width, int height, bool right_aligned = false);

}  // namespace tarnel::widget_parts
