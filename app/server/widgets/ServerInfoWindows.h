#pragma once
// The Get Info windows of the server pane: "FileInfo.ui" over
// FileInfoUIController and "VirtualFolderInfo.ui" over
// VirtualFolderInfoController. Modal; every text plain; they close on the
// log-off's notice to child windows. The item window takes the caption and
// the description when they arrive.
#include "server/FileInfoUIController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class FileInfo;
class VirtualFolderInfo;
}  // namespace Ui

class QLabel;

namespace server {

class FileInfoWindow : public QDialog {
    Q_OBJECT
public:
    explicit FileInfoWindow(QWidget* parent = nullptr);
    ~FileInfoWindow() override;

    FileInfoUIController& controller() { return m_controller; }
    void setFilePath(const QString& path) { m_controller.setFilePath(path); }
    // Fills the window (the look-up runs here); the caller then runs it.
    void initWindow();
    // A label of the window by its field name, for tests.
    QLabel* field(const QString& name) const;

private:
    void showTexts();

    std::unique_ptr<Ui::FileInfo> m_ui;
    FileInfoUIController m_controller;
};

class VirtualFolderInfoWindow : public QDialog {
    Q_OBJECT
public:
    explicit VirtualFolderInfoWindow(QWidget* parent = nullptr);
    ~VirtualFolderInfoWindow() override;

    VirtualFolderInfoController& controller() { return m_controller; }
    void setFilePath(const QString& path) { m_controller.setFilePath(path); }
    void initWindow();
    QLabel* field(const QString& name) const;

private:
    std::unique_ptr<Ui::VirtualFolderInfo> m_ui;
    VirtualFolderInfoController m_controller;
};

// The runner installServerWidgets installs.
void runServerInfoWindow(bool virtualFolder, const QString& path);

}  // namespace server
