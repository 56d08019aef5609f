/*
 * Checks the serial derived from a machine-id file against an HMAC-SHA256 computed by openssl,
 * then the cases with a missing and an empty file. printf sends the id without the line break the
 * file ends in, so equality also shows that the break is not hashed.
 */
#include <DeviceSerial.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QFile>

namespace {

TEST(DeviceSerial, KeyedHashOfTheMachineId) {
    vlmtest::TestHome home;
    const QString file = home.path() + "/machine-id";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789abcdef0123456789abcdef\n");
    }
    const QString id = vlm::deviceSerialFromFile(file);
    // The same HMAC computed by the openssl tool.
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand("printf %s 0123456789abcdef0123456789abcdef | openssl dgst -sha256 -hmac "
                                  "com.velmora.filemanager.device-identifier -r",
                                  &out),
              0);
    EXPECT_EQ(id, QString::fromLatin1(out.left(64)));
    EXPECT_FALSE(id.contains("0123456789abcdef"));

    vlm::setMachineIdPath(file);
    EXPECT_EQ(vlm::deviceSerial(), id);
    vlm::setMachineIdPath(home.path() + "/none");
    EXPECT_TRUE(vlm::deviceSerial().isNull());
    // The path set here outlives the test, so the null string takes the temporary file out of use.
    vlm::setMachineIdPath(QString());

    QFile empty(home.path() + "/empty");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_TRUE(vlm::deviceSerialFromFile(home.path() + "/empty").isNull());
}

}  // namespace
