#include "browser/widgets/FMPropertiesWnd.h"

#include "browser/FMLocFileManager.h"
#include "shell/FMGlobalFunction.h"

#include "ui_FMPropertiesWnd.h"

#include <Dispatch.h>
#include <LoadString.h>
#include <MainThread.h>
#include <NotificationCenter.h>
#include <StringFormat.h>

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>

namespace browser {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

QString dateText(const QDateTime& date) {
    return date.isValid() ? QLocale().toString(date.toLocalTime(), QLocale::LongFormat) : text("propUnknown");
}

}  // namespace

FMPropertiesWnd::FMPropertiesWnd(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::FMPropertiesWnd>()) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    const std::pair<QLabel*, const char*> captions[] = {
        {m_ui->nameCaption, "propName"},         {m_ui->kindCaption, "propKind"},
        {m_ui->sizeCaption, "propSize"},         {m_ui->locationCaption, "propLocation"},
        {m_ui->createdCaption, "propCreated"},   {m_ui->modifiedCaption, "propModified"},
        {m_ui->accessedCaption, "propAccessed"}, {m_ui->permissionsCaption, "propPermissions"},
        {m_ui->ownerCaption, "propOwner"},
    };
    for (const auto& [label, key] : captions) label->setText(text(key));
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) { close(); });
}

FMPropertiesWnd::~FMPropertiesWnd() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

FMPropertiesWnd* FMPropertiesWnd::show(const QString& path) {
    const auto info = FMLocFileManager::itemInfo(path);
    if (!info) return nullptr;
    auto* window = new FMPropertiesWnd;
    window->setWindowTitle(stringWithFormat(text("propWindowTitle"), {info->name}));
    window->m_ui->nameValue->setText(info->name);
    window->m_ui->kindValue->setText(info->kind);
    window->m_ui->locationValue->setText(info->location);
    window->m_ui->createdValue->setText(dateText(info->created));
    window->m_ui->modifiedValue->setText(dateText(info->modified));
    window->m_ui->accessedValue->setText(dateText(info->accessed));
    window->m_ui->permissionsValue->setText(info->permissions);
    window->m_ui->ownerValue->setText(info->owner);
    if (info->isFolder) {
        // A folder's size takes a walk of its tree: on a worker of the
        // concurrent queue (a hand-over a thread sanitizer sees), the text
        // follows when it is done (if the window is still open).
        window->m_ui->sizeValue->setText(text("propSizeCounting"));
        QPointer<FMPropertiesWnd> guard(window);
        // The window's pointer goes on to the GUI thread's call and is
        // dropped there, never on the worker: a weak reference dropped on a
        // worker while the GUI thread deletes the window is a count Qt
        // orders where a thread sanitizer cannot see.
        vlm::dispatch::async([guard = std::move(guard), path]() mutable {
            const qint64 size = qint64(FMGlobalFunction::folderSizeAtPath(path));
            vlm::postToMainThread([guard = std::move(guard), size] {
                if (guard) guard->setSize(size);
            });
        });
    } else {
        window->setSize(info->size);
    }
    window->QDialog::show();
    return window;
}

void FMPropertiesWnd::setSize(qint64 size) {
    m_ui->sizeValue->setText(stringWithFormat(
        text("propSizeBytes"), {FileAttributeNode::formatFileSize(quint64(size)), QLocale::c().toString(size)}));
}

QString FMPropertiesWnd::fieldText(const QString& field) const {
    const auto* label = findChild<QLabel*>(field + QStringLiteral("Value"));
    return label ? label->text() : QString();
}

}  // namespace browser
