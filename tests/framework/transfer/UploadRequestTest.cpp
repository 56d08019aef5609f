// The form of an upload request: boundary, Content-Type line, items in the
// service's order, and the refusal of a file name that would break the head.
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <set>
#include <thread>
#include <vector>

TEST(UploadRequest, BoundariesAreThirteenDigitsAndDifferPerRequest) {
    // Requests built in the same second (parallel parts, two uploads) never
    // share a boundary, on one thread or several.
    const QRegularExpression digits(QStringLiteral("^[0-9]{13}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString b = TransferApiUtil::BuildRandomBoundaryText();
        EXPECT_TRUE(digits.match(b).hasMatch()) << b.toStdString();
        seen.insert(b);
    }
    std::vector<QString> fromThreads(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < fromThreads.size(); ++i)
        threads.emplace_back([&fromThreads, i] { fromThreads[i] = TransferApiUtil::BuildRandomBoundaryText(); });
    for (std::thread& t : threads) t.join();
    for (const QString& b : fromThreads) seen.insert(b);
    EXPECT_EQ(seen.size(), 204);
}

TEST(UploadRequest, ItemsFollowTheServiceForm) {
    const QString boundary = QStringLiteral("0042731500093");
    EXPECT_EQ(TransferApiUtil::GetUploadContentTypeLine(boundary),
              QStringLiteral("Content-Type: multipart/form-data: boundary=---------------------------0042731500093"));
    const QString begin = TransferApiUtil::GetParamBegin(boundary);
    QMap<QString, QString> fields{
        {QStringLiteral("ParamBegin"), begin},
        {QStringLiteral("offset"), QStringLiteral("0")},
        {QStringLiteral("bytes"), QStringLiteral("5")},
        {QStringLiteral("magicCode"), QStringLiteral("ABC1")},
        {QStringLiteral("overwrite"), QStringLiteral("true")},
        {QStringLiteral("folderPath"), QStringLiteral("\\Docs")},
        {QStringLiteral("sesID"), QStringLiteral("S123")},
        {QStringLiteral("modifyTime"), QStringLiteral("03/01/2014 10:20:30")},
        {QStringLiteral("fileSize"), QStringLiteral("5")},
        {QStringLiteral("filename"), QStringLiteral("/home/ann/a_-ColNb.txt")},
    };
    const QString d = QStringLiteral("-----------------------------0042731500093\r\n");
    const auto item = [&](const char* name, const char* value) {
        return d + QStringLiteral("Content-Disposition: form-data; name=\"%1\"\r\n\r\n%2\r\n")
                       .arg(QLatin1String(name), QString::fromUtf8(value));
    };
    const QString fileHead = d + QStringLiteral(
                                     "Content-Disposition: form-data; name=\"KEspGroupUpload\"; "
                                     "filename=\"/home/ann/a_-ColNb.txt\"\r\nContent-Type: image/jpeg\r\n\r\n");
    // Caption, description and previous time are sent empty; the digest only
    // when asked for and known.
    const QString withMD5 =
        item("offset", "0") + item("bytes", "5") + item("magicCode", "ABC1") + item("overwrite", "true") +
        item("folderPath", "\\Docs") + item("sesID", "S123") + item("fileCaption", "") + item("fileDescr", "") +
        item("modifyTime", "03/01/2014 10:20:30") + item("previousModifyTime", "") + item("fileSize", "5") + fileHead;
    EXPECT_EQ(TransferApiUtil::GetHeaderInfo(fields, true), withMD5);
    QString withoutMD5 = withMD5;
    withoutMD5.remove(item("magicCode", "ABC1"));
    EXPECT_EQ(TransferApiUtil::GetHeaderInfo(fields, false), withoutMD5);
    fields.insert(QStringLiteral("magicCode"), QStringLiteral(""));
    EXPECT_EQ(TransferApiUtil::GetHeaderInfo(fields, true), withoutMD5);
    EXPECT_EQ(TransferApiUtil::GetBodyTail(boundary),
              QStringLiteral("\r\n-----------------------------0042731500093--\r\n"));

    // No item begin, no items.
    EXPECT_TRUE(TransferApiUtil::GetHeaderItem(QStringLiteral("a"), QStringLiteral("b"), QString()).isNull());
    EXPECT_TRUE(TransferApiUtil::GetLastItem(QStringLiteral("a"), QStringLiteral("b"), QString()).isNull());
    fields.remove(QStringLiteral("ParamBegin"));
    EXPECT_TRUE(TransferApiUtil::GetHeaderInfo(fields, true).isNull());
}

TEST(UploadRequest, AFileNameWithAControlCharacterIsRefused) {
    // A line break in the file name would end the item's head early and let
    // the name write lines of its own into the form.
    QMap<QString, QString> fields{{QStringLiteral("ParamBegin"), TransferApiUtil::GetParamBegin(QStringLiteral("1"))}};
    for (const char* name :
         {"/home/ann/a\r\nContent-Type: text/html.txt", "/home/ann/a\nb", "/home/ann/tab\t", "/home/ann/del\x7f"}) {
        fields.insert(QStringLiteral("filename"), QString::fromUtf8(name));
        EXPECT_TRUE(TransferApiUtil::GetHeaderInfo(fields, false).isNull()) << name;
    }
    fields.insert(QStringLiteral("filename"), QStringLiteral("/home/ann/ünï code.txt"));
    EXPECT_FALSE(TransferApiUtil::GetHeaderInfo(fields, false).isNull());
}

TEST(UploadRequest, AReplyWithoutANumericStatusIsNoSuccess) {
    // Read as the service's "upload failed" (shown as 98 by the sender), never
    // as an accepted part.
    TransferInfo info;
    info.setSvrFile(QStringLiteral("/Documents/a.bin"));
    UploadFileInfo uploadInfo;
    for (const char* reply : {"", "<P>RETURN_FILEID=5</P>", "<P>RETURN_STATUS=</P>", "<P>RETURN_STATUS=ok</P>",
                              "<P>RETURN_STATUS=0x</P>", "<h1>Server Error</h1>"}) {
        bool retry = false;
        EXPECT_EQ(TransferApiUtil::EndUpload(&info, &uploadInfo, QString::fromLatin1(reply), QDateTime(), 10, retry),
                  quint64(KespUploadFailed))
            << reply;
        EXPECT_FALSE(retry);
    }
}
