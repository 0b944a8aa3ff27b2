// Text of a box as the console holds it (CR LF between lines), whatever the
// widget uses inside; and positions in twips.
#pragma once

#include <QRect>
#include <QString>
#include <string>

class QWidget;

namespace tarnel {

// QLineEdit or QPlainTextEdit; CR LF <-> the widget's own line breaks.
std::string WidgetText(const QWidget* widget);
void SetWidgetText(QWidget* widget, const std::string& text);

QString ToQt(const std::string& utf8);
std::string FromQt(const QString& text);

// 15 twips to a pixel at 96 dpi, following the screen's logical dpi above.
int TwipsToPixels(int twips, const QWidget* widget);
int PixelsToTwips(int pixels, const QWidget* widget);
QRect TwipsRect(int left, int top, int width, int height, const QWidget* widget);

}  // namespace tarnel
