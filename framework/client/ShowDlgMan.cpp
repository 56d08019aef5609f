/*
 * Remembers answers in four lists of small maps, each looked up by a key path derived from the
 * server path a caller passes. A public call first reduces its path to that key, then takes
 * m_mutex, picks one of two lists by the balance flag and hands both to a static helper. The
 * helpers take no lock themselves and rely on the caller holding it. Files that reduce to the same
 * key share one entry, which is how an answer given for one file is found for the next.
 */
#include "ShowDlgMan.h"

#include <Functions.h>
#include <NSString+ServerPath.h>

namespace {

// The key path of a paid folder: the share root folder; null when none.
QString paidFolderKey(const QString& path) {
    // The null result is how an unsuitable path is turned away: add, find and remove each stop at
    // an empty key, so the public methods need no check of their own.
    if (path.isEmpty() || !Functions::IsSharePath(path)) return QString();
    return GetShareRootFolderPath(path);
}

// The key path of a share without download bytes: the share user path.
QString shareKey(const QString& path) {
    if (path.isEmpty() || !Functions::IsSharePath(path)) return QString();
    return GetShareUserPath(path);
}

}  // namespace

QVariantList& ShowDlgMan::paidList(bool isNoAccountBalance) {
    return isNoAccountBalance ? m_paidNoAccountBalanceFiles : m_paidFolders;
}

QVariantList& ShowDlgMan::shareList(bool isNoAccountBalance) {
    return isNoAccountBalance ? m_noAccountBalanceFiles : m_noDownloadBytesShareFiles;
}

std::optional<QVariantMap> ShowDlgMan::FindInfoByPath(const QString& path, const QVariantList& informationArray) {
    for (const QVariant& entry : informationArray) {
        const QVariantMap map = entry.toMap();
        // An entry without the path key reads as an empty string and would match an empty path,
        // which is why add and find test the key before calling this.
        if (map.value(showDlgManPathKey).toString().compare(path, Qt::CaseInsensitive) == 0) return map;
    }
    return std::nullopt;
}

void ShowDlgMan::add(QVariantList& list, const QString& keyPath, int returnType) {
    // With answer 1 stored for a key, adding 2 for it changes nothing; the entry must be removed
    // before another answer can be stored.
    if (keyPath.isEmpty() || FindInfoByPath(keyPath, list)) return;
    list.append(QVariantMap{{showDlgManPathKey, keyPath}, {showDlgManTypeKey, returnType}});
}

bool ShowDlgMan::find(const QVariantList& list, const QString& keyPath, int* outType) {
    if (keyPath.isEmpty()) return false;
    const std::optional<QVariantMap> entry = FindInfoByPath(keyPath, list);
    if (!entry) return false;
    // outType is written on a match alone, so after a false result it still holds the caller's
    // earlier value.
    if (outType) *outType = entry->value(showDlgManTypeKey).toInt();
    return true;
}

void ShowDlgMan::remove(QVariantList& list, const QString& keyPath) {
    if (keyPath.isEmpty()) return;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(showDlgManPathKey).toString().compare(keyPath, Qt::CaseInsensitive) == 0) {
            list.removeAt(i);
            // Stopping at the first match is enough, because add lets a key into a list once.
            return;
        }
    }
}

void ShowDlgMan::AddPaidFolderPath(const QString& path, int returnType, bool isNoAccountBalance) {
    // The key depends on the argument alone, so it is worked out before the lock is taken.
    const QString key = paidFolderKey(path);
    std::lock_guard<std::mutex> g(m_mutex);
    add(paidList(isNoAccountBalance), key, returnType);
}

void ShowDlgMan::AddNoDownloadBytesSharePath(const QString& path, int returnType, bool isNoAccountBalance) {
    const QString key = shareKey(path);
    std::lock_guard<std::mutex> g(m_mutex);
    add(shareList(isNoAccountBalance), key, returnType);
}

bool ShowDlgMan::FindPaidFolderPath(const QString& path, bool isNoAccountBalance, int* outType) const {
    const QString key = paidFolderKey(path);
    std::lock_guard<std::mutex> g(m_mutex);
    // The choice is written out here because paidList is not const and cannot be called from a
    // const method.
    return find(isNoAccountBalance ? m_paidNoAccountBalanceFiles : m_paidFolders, key, outType);
}

bool ShowDlgMan::FindNoDownloadBytesSharePath(const QString& path, bool isNoAccountBalance, int* outType) const {
    const QString key = shareKey(path);
    std::lock_guard<std::mutex> g(m_mutex);
    return find(isNoAccountBalance ? m_noAccountBalanceFiles : m_noDownloadBytesShareFiles, key, outType);
}

void ShowDlgMan::RemovePaidFolderPath(const QString& path, bool isNoAccountBalance) {
    const QString key = paidFolderKey(path);
    std::lock_guard<std::mutex> g(m_mutex);
    remove(paidList(isNoAccountBalance), key);
}

void ShowDlgMan::RemoveNoDownloadBytesSharePath(const QString& path, bool isNoAccountBalance) {
    const QString key = shareKey(path);
    std::lock_guard<std::mutex> g(m_mutex);
    remove(shareList(isNoAccountBalance), key);
}

void ShowDlgMan::RemoveAll() {
    // One hold covers all four lists, so no other thread finds some emptied and others not.
    std::lock_guard<std::mutex> g(m_mutex);
    m_noDownloadBytesShareFiles.clear();
    m_paidFolders.clear();
    m_noAccountBalanceFiles.clear();
    m_paidNoAccountBalanceFiles.clear();
}

QVariantList ShowDlgMan::noDownloadBytesShareFiles() const {
    std::lock_guard<std::mutex> g(m_mutex);
    // The returned copy is made before the guard is destroyed, so it is taken under the lock.
    return m_noDownloadBytesShareFiles;
}

QVariantList ShowDlgMan::paidFolders() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_paidFolders;
}

QVariantList ShowDlgMan::noAccountBalanceFiles() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_noAccountBalanceFiles;
}

QVariantList ShowDlgMan::paidNoAccountBalanceFiles() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_paidNoAccountBalanceFiles;
}
