// The start-at-login entry names the program it starts as its TryExec too, so that the
// desktop skips the entry once the program is gone (the package removed).
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "ui/shell/common/AutoStart.h"

namespace {

QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// The value of `key` in the entry's text, its string escapes undone; null when missing.
QString EntryValue(const QString& text, const QString& key) {
  for (const QString& line : text.split('\n')) {
    if (!line.startsWith(key + '=')) continue;
    const QString raw = line.mid(key.size() + 1);
    QString value;
    for (int i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      const QChar next = raw[++i];
      value += next == 'n'   ? QChar('\n')
               : next == 't' ? QChar('\t')
               : next == 'r' ? QChar('\r')
               : next == 's' ? QChar(' ')
                             : next;
    }
    return value;
  }
  return QString();
}

TEST(AutoStartTest, EntryTriesTheProgramItStarts) {
  const char16_t* programs[] = {u"/opt/zalvo/bin/zalvo", u"/home/a b/bin/zalvo",
                                u"/home/x\\y/zal$vo", u"/tmp/程序/zalvo"};
  for (const char16_t* program : programs) {
    const QString text = Q(AutostartEntryText(program));
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(EntryValue(text, "TryExec"), Q(program));
    EXPECT_FALSE(EntryValue(text, "Exec").isNull());
    EXPECT_EQ(text.count("\nTryExec="), 1);
  }
}

}  // namespace
