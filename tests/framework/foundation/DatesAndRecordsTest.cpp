// ISO 8601 date text under several local zones, the system version, and the
// defaults of the service records.
#include <AccountBalance.h>
#include <CSystemInformation.h>
#include <ContactInfo.h>
#include <CustomerInfo.h>
#include <NSArray+IndexHelper.h>
#include <NSDate+SSToolkitAdditions.h>
#include <NSMutableArray+IndexHelper.h>
#include <PathDetailInfo.h>
#include <ShareDetailInfo.h>

#include <gtest/gtest.h>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// Runs the body under each of the given local time zones.
class ZoneSwitch {
public:
    // TZ belongs to the whole process, so no other thread should read the environment or local
    // time during the switch. tzset() makes the C library take up the new value.
    explicit ZoneSwitch(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // The text is copied because the setenv() call below may invalidate the pointer that
        // getenv() returned.
        if (old) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was not set is removed again instead of being set to an empty text, since an
    // empty TZ means UTC and not the system's zone.
    ~ZoneSwitch() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(Iso8601, ParsesZonesUnderEveryLocalZone) {
    // Built in UTC so that the expected values don't depend on the zone under test. An offset is
    // subtracted to reach UTC: 10:20:30+0800 is 02:20:30Z, hence base - 8 * 3600. From 1 March to
    // 1 July there are 31 + 30 + 31 + 30 = 122 days.
    const qint64 base = QDateTime(QDate(2014, 3, 1), QTime(10, 20, 30), QTimeZone::utc()).toSecsSinceEpoch();
    const struct {
        const char* text;
        qint64 expected;
        bool valid;
    } cases[] = {
        {"2014-03-01T10:20:30Z", base, true},
        {"2014-03-01T10:20:30+0000", base, true},
        {"2014-03-01T10:20:30+0800", base - 8 * 3600, true},
        {"2014-03-01T10:20:30+08:00", base - 8 * 3600, true},
        {"2014-03-01T10:20:30-0500", base + 5 * 3600, true},
        {"2014-07-01T10:20:30Z", base + 122 * 86400, true},  // summer: no shift by the local rules
        {"2014-03-01", 0, false},
        {"", 0, false},
        {"garbage", 0, false},
    };
    for (const char* tz : {"UTC", "Asia/Tokyo", "America/New_York"}) {
        // Lives for one pass of the loop, so the old zone is restored before the next one is set.
        ZoneSwitch zone(tz);
        for (const auto& c : cases) {
            const QDateTime d = dateFromISO8601String(c.text);
            EXPECT_EQ(d.isValid(), c.valid) << tz << " " << c.text;
            // Rows with an invalid date hold 0 only to fill the field, so their time is not
            // compared.
            if (c.valid) {
                EXPECT_EQ(d.toSecsSinceEpoch(), c.expected) << tz << " " << c.text;
            }
        }
        EXPECT_FALSE(dateFromISO8601String(QString()).isValid());
        const QDateTime d = QDateTime::fromSecsSinceEpoch(base - 8 * 3600, QTimeZone::utc());
        EXPECT_EQ(ISO8601String(d), "2014-03-01T02:20:30Z") << tz;
        // The same instant held as local time must still be written in UTC, with the "Z" ending.
        EXPECT_EQ(ISO8601String(d.toLocalTime()), "2014-03-01T02:20:30Z") << tz;
        EXPECT_EQ(dateFromISO8601String(ISO8601String(d)), d) << tz;
    }
}

TEST(SystemInformation, VersionFromOsReleaseOrKernel) {
    // Both sources are given here and the os-release text wins over the kernel's release. Missing
    // parts are filled with 0.
    EXPECT_EQ(CSystemInformation::formatVersion("NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64"), "12.0.0");
    // The parts are handled as numbers, so "04" loses its leading zero. Quotes around the value
    // are optional.
    EXPECT_EQ(CSystemInformation::formatVersion("VERSION_ID=22.04\n", ""), "22.4.0");
    EXPECT_EQ(CSystemInformation::formatVersion("", "6.1.7-rc1"), "6.1.7");
    EXPECT_EQ(CSystemInformation::formatVersion("", ""), "0.0.0");
    EXPECT_TRUE(CSystemInformation::getOSVersion().contains('.'));
}

TEST(Records, Defaults) {
    ShareDetailInfo share;
    EXPECT_FLOAT_EQ(share.permission(), 3.0f);
    EXPECT_TRUE(share.isSearchable());
    EXPECT_TRUE(share.isShare());
    EXPECT_EQ(share.catID(), -1);
    EXPECT_EQ(share.subCatID(), -1);
    // An empty name that is not null differs from the null e-mail of a new contact below, so both
    // isNull() and isEmpty() are checked.
    EXPECT_FALSE(share.name().isNull());
    EXPECT_TRUE(share.name().isEmpty());

    ContactInfo contact;
    // These ids are unsigned, so "not set" is the largest 64-bit value, while the signed ids use
    // -1.
    EXPECT_EQ(contact.contactID(), ~quint64(0));
    EXPECT_EQ(contact.photoID(), ~quint64(0));
    EXPECT_EQ(contact.stateID(), -1);
    EXPECT_EQ(contact.countryID(), -1);
    EXPECT_TRUE(contact.email().isNull());

    CustomerInfo customer;
    EXPECT_FALSE(customer.userName().isNull());
    EXPECT_TRUE(customer.userName().isEmpty());
    EXPECT_FALSE(customer.oldPassword().isNull());
    EXPECT_TRUE(customer.errInfo().isNull());
    EXPECT_TRUE(customer.userType().isNull());
    EXPECT_TRUE(customer.groupBackupURL().isNull());

    FileDetailInfo file;
    file.setFullPath("/a");
    const PathDetailInfo& base = file;
    EXPECT_EQ(base.fullPath(), "/a");
}

TEST(Records, ShareCopyIsIndependent) {
    ShareDetailInfo a;
    a.setName("Work");
    a.setPermission(6.5f);
    a.setUsers("bob;carol");
    a.setIsShare(false);
    ShareDetailInfo b = a;
    EXPECT_EQ(b.name(), "Work");
    EXPECT_FLOAT_EQ(b.permission(), 6.5f);
    EXPECT_FALSE(b.isShare());
    // The copy is changed only after it was compared, to show that a later write does not reach
    // the source.
    b.setName("Other");
    EXPECT_EQ(a.name(), "Work");
}

TEST(Records, AccountSpaceSums) {
    AccountBalance acc;
    acc.setMaxSpace(1000);
    acc.setFileSpaceUsed(300);
    acc.setMsgSpaceUsed(200);
    EXPECT_EQ(acc.GetUsedSpace(), 500u);
    EXPECT_EQ(acc.GetFreeSpace(), 500u);
    // Over the limit: no wrap-around to a huge free space.
    acc.setFileSpaceUsed(1500);
    // 1500 + 200 = 1700 bytes are used out of 1000. The plain unsigned difference would wrap, so
    // the result stops at 0.
    EXPECT_EQ(acc.GetFreeSpace(), 0u);
}

TEST(ArrayHelpers, BoundsAndSharedRemoval) {
    const QList<int> list{1, 2, 3};
    EXPECT_EQ(safeObjectAtIndex(list, 2), 3);
    EXPECT_FALSE(safeObjectAtIndex(list, 3).has_value());
    EXPECT_FALSE(safeObjectAtIndex(list, -1).has_value());

    SafeMutableArray<int> shared;
    for (int i = 0; i < 1000; ++i) shared.append(i);
    // Two threads ask for 600 removals each, 1200 for 1000 elements. The 200 left over meet an
    // empty array and must do nothing, and a removal lost between the threads would leave a count
    // above 0.
    std::thread a([&] {
        for (int i = 0; i < 600; ++i) shared.safeRemoveObjectAtIndex(0);
    });
    std::thread b([&] {
        for (int i = 0; i < 600; ++i) shared.safeRemoveObjectAtIndex(0);
    });
    a.join();
    b.join();
    EXPECT_EQ(shared.count(), 0);
    EXPECT_FALSE(shared.safeObjectAtIndex(0).has_value());
}
