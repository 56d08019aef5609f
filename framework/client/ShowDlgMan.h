#pragma once
// The session's memory of the user's answers to the paid-plan prompt, so that
// a download of many files in one share asks once per share (or per paid
// folder) and not for every file. One per session
// (TransferApiUtil::shareShowDlgMan), emptied when the session ends: the next
// user never inherits the previous user's answers.
//
// Four lists of entries {showDlgManPathKey: key path, showDlgManTypeKey:
// answer}: shares without download bytes (keyed by the share user path,
// "//" plus the sharing user) and paid folders (keyed by the share root
// folder), each once for an account without balance and once otherwise.
// Every operation takes a server path and does nothing (or answers false)
// for an empty path, one outside the shares, or one without the key path.
// Safe to call from any thread.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

inline const QString showDlgManPathKey = QStringLiteral("path");
inline const QString showDlgManTypeKey = QStringLiteral("type");

class ShowDlgMan {
public:
    ShowDlgMan() = default;
    ShowDlgMan(const ShowDlgMan&) = delete;
    ShowDlgMan& operator=(const ShowDlgMan&) = delete;

    // Remembers the answer for the path's share root folder, unless the list
    // already holds that folder (the first answer stays).
    void AddPaidFolderPath(const QString& path, int returnType, bool isNoAccountBalance);
    // The same for the path's share user path.
    void AddNoDownloadBytesSharePath(const QString& path, int returnType, bool isNoAccountBalance);
    // True, and the remembered answer in outType (when not null), when the
    // path's key path is in the chosen list.
    bool FindPaidFolderPath(const QString& path, bool isNoAccountBalance, int* outType) const;
    bool FindNoDownloadBytesSharePath(const QString& path, bool isNoAccountBalance, int* outType) const;
    void RemovePaidFolderPath(const QString& path, bool isNoAccountBalance);
    void RemoveNoDownloadBytesSharePath(const QString& path, bool isNoAccountBalance);
    // The first entry of the list whose path equals the path without regard to case.
    static std::optional<QVariantMap> FindInfoByPath(const QString& path, const QVariantList& informationArray);

    // Forgets every answer (the session ended).
    void RemoveAll();

    // Copies of the lists.
    QVariantList noDownloadBytesShareFiles() const;
    QVariantList paidFolders() const;
    QVariantList noAccountBalanceFiles() const;
    QVariantList paidNoAccountBalanceFiles() const;

private:
    QVariantList& paidList(bool isNoAccountBalance);
    QVariantList& shareList(bool isNoAccountBalance);
    static void add(QVariantList& list, const QString& keyPath, int returnType);
    static bool find(const QVariantList& list, const QString& keyPath, int* outType);
    static void remove(QVariantList& list, const QString& keyPath);

    mutable std::mutex m_mutex;
    QVariantList m_noDownloadBytesShareFiles;
    QVariantList m_paidFolders;
    QVariantList m_noAccountBalanceFiles;
    QVariantList m_paidNoAccountBalanceFiles;
};
