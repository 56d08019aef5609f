#include "GZipFile.h"

#include "NSData+GZIP.h"

#include <APISettings.h>
#include <TransferApiUtil.h>

#include <VLMSetting.h>

#include <QFileInfo>
#include <QVariant>

#include <sys/stat.h>

namespace {

// The list is read again after every logon.
const bool kInstalled = [] {
    TransferApiUtil::SetAfterLogonHook([] { GZipFile::shareGzipFile().initZip(); });
    return true;
}();

}  // namespace

GZipFile& GZipFile::shareGzipFile() {
    static GZipFile* instance = new GZipFile;
    return *instance;
}

void GZipFile::initZip() {
    QStringList types;
    // Each type a text of the list's own, not one shared with the settings'
    // parsed contents: uploads read the list on their threads while the
    // settings drop those contents on others, inside Qt.
    for (const QString& type : VLMSetting::GetSettingObjectForKey(QStringLiteral("FilterZipFileType")).toStringList())
        if (const QString trimmed = type.trimmed(); !trimmed.isEmpty())
            types << QString(trimmed.constData(), trimmed.size());
    setFilterZipArray(types);
}

void GZipFile::setFilterZipArray(const QStringList& types) {
    auto list = std::make_shared<const QStringList>(types);
    std::lock_guard<std::mutex> lock(m_lock);
    m_filterZipArray.swap(list);
}

QStringList GZipFile::filterZipArray() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return *m_filterZipArray;
}

bool GZipFile::IsNeedZip(const QString& localPath) const {
    (void)kInstalled;
    struct stat st {};
    const qint64 size =
        !localPath.isEmpty() && ::stat(QFile::encodeName(localPath).constData(), &st) == 0 ? qint64(st.st_size) : 0;
    if (size < ZIP_SIZE || !APISettings::sharedInstance().bSupportGZip()) return false;
    std::shared_ptr<const QStringList> list;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        list = m_filterZipArray;
    }
    if (list->isEmpty()) return true;
    const QString extension = QFileInfo(localPath).suffix();
    for (const QString& type : *list) {
        if (extension.compare(type, Qt::CaseInsensitive) != 0) continue;
        return extension.compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0 && size < ExeFileZipSize;
    }
    return true;
}

QByteArray GZipFile::compressData(const QByteArray& data) {
    if (data.isEmpty()) return QByteArray();
    return gzippedData(data);
}
