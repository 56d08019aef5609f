#pragma once
// The windows of sharing as form controllers (FormController.h): each name
// of SharingWindows.h that has a controller here runs it modally with the
// share controller as its delegate. The widget library lays out their forms
// (FormWindow); tests script them (ScriptedForms) or their views' absence
// closes them at once.
#include "sharing/SharingWindows.h"

namespace sharing {

class FormSharingWindows : public SharingWindows {
public:
    // The window names that have a form controller.
    static QStringList windows();
    // Runs the form of that name; a name without one answers as closed
    // without a choice.
    static WindowAnswer runForm(const QString& window, FMShareController& delegate, const QVariantMap& properties);

    WindowAnswer runModal(const QString& window, FMShareController& delegate, const QVariantMap& properties) override {
        return runForm(window, delegate, properties);
    }
};

}  // namespace sharing
