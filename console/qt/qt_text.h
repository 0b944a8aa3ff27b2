// Text of a box as the console holds it (CR LF between lines), whatever the
// widget uses inside; and positions in twips.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <string>
#include <string_view>

#include "match/ports/console_view.h"

class QWidget;

namespace tarnel {

// QLineEdit or QPlainTextEdit; CR LF <-> the widget's own line breaks.
std::string WidgetText(const QWidget* widget);
void SetWidgetText(QWidget* widget, const std::string& text);

// One line as a box holds it: a lone CR or LF (which a text block cannot
// hold) shows as its control picture and reads back as that picture.
QString LineToWidget(const std::string& line);
// The same line as it reads back from a box: the console model's form of a
// line in every Qt program.
std::string WidgetLineForm(std::string_view line);

QString ToQt(const std::string& utf8);
std::string FromQt(const QString& text);

// 15 twips to a pixel at 96 dpi, following the screen's logical dpi above.
int TwipsToPixels(int twips, const QWidget* widget);
int PixelsToTwips(int pixels, const QWidget* widget);
QRect TwipsRect(int left, int top, int width, int height, const QWidget* widget);

// The font of the console and its dialogs, sized so every caption reads
// whole at the layout's sizes.
QFont ConsoleFont();

// The bold, italic and text colour a box shows as a whole.
LineStyle WidgetStyle(const QWidget* widget);
void SetWidgetStyle(QWidget* widget, const LineStyle& style);

}  // namespace tarnel
