/*
 * Fills the About window from a table that pairs each label field with the key of its text, and
 * closes it when the OK action arrives.
 */
#include "FMAboutWndController.h"

// The size is fixed here and in the class declaration, so another label means raising both. A row
// left out of the braces would hold null pointers, which the loop in awakeFromNib would still
// visit.
const FMAboutWndController::Label FMAboutWndController::kLabels[12] = {
    {"versionCtrl", "stringVersion"},
    {"shareFeatureCtrl", "shareFeatureDescr"},
    {"dragandDropCtrl", "dragandDropDescr"},
    {"incrementalCtrl", "incrementalDescr"},
    {"easilyShareCtrl", "easilyShareDescr"},
    {"sharePermissionCtrl", "sharePermissionDescr"},
    {"encryptionCtrl", "encryptionDescr"},
    {"resumeTransferCtrl", "resumeTransferDescr"},
    {"publishCtrl", "publishDescr"},
    {"copyrightCtrl", "AboutCopyright"},
    {"hostCtrl", "AboutHost"},
    {"featureCaptionCtrl", "FeatureCaption"},
};

FMAboutWndController::FMAboutWndController() : FormController(QStringLiteral("AboutWnd")) {}

FMAboutWndController::~FMAboutWndController() = default;

void FMAboutWndController::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(text("aboutWndTitle"));
    for (const Label& label : kLabels) v.setText(QString::fromLatin1(label.field), text(label.key));
    v.setText(QStringLiteral("okBtn"), text("OKButtonTitle"));
}

void FMAboutWndController::action(const QString& name) {
    // Other action names are ignored.
    if (name == QLatin1String("OKAction")) OKAction();
}

void FMAboutWndController::OKAction() { closeWindow(); }
