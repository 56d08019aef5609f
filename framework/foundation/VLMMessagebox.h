#pragma once
// The one message box of the program: a modal alert by numbered button style
// that answers with the program's own button codes. It is shown through the
// installed Presenter and may be called from any thread.
#include "Presenter.h"

#include <QString>
#include <QStringList>

class VLMMessagebox {
public:
    // Button codes.
    enum Code : int {
        kOK = 0,
        kCancel = 1,
        kYes = 3,
        kNo = 4,
        kRetry = 5,
        kOKChecked = 6,
        kCancelChecked = 7,
        kYesChecked = 8,
        kNoChecked = 9,
        kYesToAll = 10,
        kYesToAllChecked = 11,
        kSetting = 12,
        kRefresh = 13,
    };

    VLMMessagebox() = delete;

    // Nothing is shown and 0 is the answer when the informative text is null or
    // empty; otherwise as the next without a check box.
    static int InitWithMessage(const QString& message, const QString& informativeText, int style);
    // Shows the alert (a null message shows the empty text), with a check box
    // titled checkTitle when that is not empty, and returns the code of the
    // pressed button; a ticked check box turns 0, 1, 3, 4 and 10 into
    // 6, 7, 8, 9 and 11.
    static int InitWithMessage(const QString& message, const QString& informativeText, int style,
                               const QString& checkTitle);

    // The button titles of a style, in order (the first is the default button).
    static QStringList AddButtonsWithStyle(int style);
    // The code of a response: the index of the pressed button, or
    // Presenter::kOtherResponse for any other way of closing the alert.
    static int GetReturnCode(int response, int style);
    // The code after the check box: ticked turns 0, 1, 3, 4, 10 into 6, 7, 8, 9, 11.
    static int ApplyCheckBox(int code, bool checked);
    // How an alert of the style looks: style 0 (OK alone) is a notice; the
    // styles that offer Retry or Refresh (3, 8, 10) follow a failure; the
    // others ask a question.
    static Presenter::AlertKind AlertKindOfStyle(int style);
};
