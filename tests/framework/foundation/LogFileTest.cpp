/*
 * Follows the log from a null read before any write, through two appended lines, to a null read
 * after deletion.
 */
#include <LogFile.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QRegularExpression>

TEST(LogFile, AppendsTimeStampedLinesInDocuments) {
    vlmtest::TestHome home;
    EXPECT_TRUE(LogFile::ReadLogFile().isNull());
    LogFile::WriteLogFile("first");
    LogFile::WriteLogFile(QString::fromUtf8("zweite Zeile \xc3\xa4"));
    EXPECT_EQ(LogFile::logFilePath(), home.documents() + "/Info.txt");
    // Skipping empty parts keeps a final newline from counting as a third line.
    const QStringList lines = LogFile::ReadLogFile().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} : ");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" : first"));
    EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8("zweite Zeile \xc3\xa4")));
    LogFile::DeleteLogFile();
    EXPECT_TRUE(LogFile::ReadLogFile().isNull());
}
