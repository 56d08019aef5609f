// vlm-save-account NAME PASSWORD
// Saves a logon account as the program's first saved account, with its
// password remembered and automatic logon on, for the host and key of the
// resource bundle in use (VELMORA_RESOURCES) and the home of the environment.
// The smoke test's way to start the program with an automatic account.
#include <LoadString.h>
#include <UserSettingMan.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 || args[1].isEmpty()) {
        std::fprintf(stderr, "usage: vlm-save-account NAME PASSWORD\n");
        return 2;
    }
    if (!UserSettingMan::AddUserSettingInfo(args[1], args[2], true, true, QStringLiteral(""))) {
        std::fprintf(stderr, "vlm-save-account: the account could not be saved\n");
        return 1;
    }
    return 0;
}
