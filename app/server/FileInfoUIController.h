#pragma once
// The texts of the two Get Info windows of the server pane: the item window
// ("FileInfo.ui", FileInfoUIController) and the virtual-folder window
// ("VirtualFolderInfo.ui", VirtualFolderInfoController: "/", "//", a sharing
// user's folder, the pane's own lists). The widgets show them.
//
//   server::FileInfoUIController info;
//   info.setFilePath("/Projects/plan.txt");
//   info.initWindow();          // GUI thread: looks the item up (with the
//                               // path tree's wait dialog), fills the texts,
//                               // starts the detail thread
//   ... detailsChanged()        // caption and description arrived later
//
// A failed look-up shows "FailedToGetFileMsg" (nothing for 105) and leaves
// the texts empty. The detail thread asks the service for the caption and the
// description; its answer reaches the GUI thread through a QPointer, so a
// window closed meanwhile gets nothing. The thread deletes itself when it
// ends; nothing waits for it or destroys it running.
//
// Dates: the locale's medium date (its long form without the weekday, month
// names shortened) with the short time; the full style is the long date with
// the short time.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace server {

// What an information window shows; hidden rows are flagged.
struct InfoTexts {
    QString title;
    QString icon;  // an icon name (browser/IconProvider.h), large
    QString name;
    QString size;
    QString modifiedTime;
    QString kind;
    QString moreSize;
    QString where;
    QString createdTime;
    QString moreModified;
    QString caption;
    QString description;
    QString publishURL;
    QString permission;
    QString virtualFolderDescr;
    bool urlHidden = false;
    bool permissionHidden = false;
    bool virtualFolderDescrHidden = false;
    // The row labels.
    QString modifiedTimeDescription;
    QString kindDescription;
    QString sizeDescription;
    QString whereDescripiton;  // spelling kept
    QString createDescription;
    QString modifyDescription;
    QString captionDescription;
    QString Desdescription;  // spelling kept
    QString urlLabel;
    QString permissionLabel;
};

// Date texts of the windows.
QString infoMediumDateTime(const QDateTime& time);
QString infoFullDateTime(const QDateTime& time);

class FileInfoUIController : public QObject {
    Q_OBJECT
public:
    explicit FileInfoUIController(QObject* parent = nullptr);

    void setFilePath(const QString& path) { m_filePath = path; }
    QString filePath() const { return m_filePath; }
    bool bFolder() const { return m_bFolder; }
    const InfoTexts& texts() const { return m_texts; }
    // Whether the look-up found the item.
    bool isFilled() const { return m_filled; }

    // GUI thread: fills the texts and starts the detail thread.
    void initWindow();

Q_SIGNALS:
    // Caption or description changed (GUI thread).
    void detailsChanged();

private:
    void setDetails(const QString& caption, const QString& description);

    QString m_filePath;
    bool m_bFolder = false;
    bool m_filled = false;
    // Alive while the controller is: the details' worker holds only a weak
    // reference, counted in our own code, where the thread sanitizer sees it
    // (a QPointer's count goes down inside Qt when the object goes).
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    InfoTexts m_texts;
};

class VirtualFolderInfoController : public QObject {
    Q_OBJECT
public:
    explicit VirtualFolderInfoController(QObject* parent = nullptr);

    void setFilePath(const QString& path) { m_filePath = path; }
    QString filePath() const { return m_filePath; }
    const InfoTexts& texts() const { return m_texts; }
    bool isFilled() const { return m_filled; }

    // GUI thread: fills the texts.
    void initWindow();

private:
    QString m_filePath;
    bool m_filled = false;
    InfoTexts m_texts;
};

// Shows an information window modally (the widgets install it; GUI thread).
// virtualFolder picks the window.
using InfoWindowRunner = void (*)(bool virtualFolder, const QString& path);
void setInfoWindowRunner(InfoWindowRunner runner);
InfoWindowRunner infoWindowRunner();

}  // namespace server
