#include "host/qt/font_warnings.h"

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QString>
#include <QTextLayout>
#include <string>
#include <vector>

#include "console/qt/qt_text.h"

namespace tarnel {
namespace {

std::vector<std::string> captured;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message) {
  captured.push_back(message.toStdString());
}

QList<QGlyphRun> Shaped(const QString& text) {
  QTextLayout layout(text, ConsoleFont());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  return layout.glyphRuns();
}

// Every common script is drawn from a font that has it: no glyph is the
// missing-glyph box.
TEST(Fonts, CommonScriptsHaveTheirGlyphs) {
  const char* samples[] = {
      "Referee",        "Судья",           "Διαιτητής",     "حكم",         "שופט",
      "ܫܠܡܐ",           "रेफरी",           "ผู้ตัดสิน",        "裁判",         "심판",
      "Մրցավար",        "მსაჯი",           "ቢሮ",            "রেফারি",       "நடுவர்",
  };
  for (const char* sample : samples) {
    const QList<QGlyphRun> runs = Shaped(QString::fromUtf8(sample));
    ASSERT_FALSE(runs.isEmpty()) << sample;
    for (const QGlyphRun& run : runs) {
      for (const quint32 glyph : run.glyphIndexes())
        EXPECT_NE(glyph, 0u) << sample << " in " << run.rawFont().familyName().toStdString();
    }
  }
}

// Falling back from the console's font for Syriac makes Qt warn for each
// font it passes; those lines are dropped and every other message stays.
TEST(Fonts, FallbackWarningsAreDroppedOthersKept) {
  const QtMessageHandler before = qInstallMessageHandler(Capture);
  DropFontFallbackWarnings();
  captured.clear();
  Shaped(QString::fromUtf8("ܐܠܝ ܫܠܡܐ"));
  qWarning("the settings file is a FIFO");
  qInstallMessageHandler(before);
  EXPECT_EQ(captured, std::vector<std::string>{"the settings file is a FIFO"});
}

}  // namespace
}  // namespace tarnel
