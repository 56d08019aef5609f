/*
 * Turns a numbered style into an alert and the answer back into a button code. InitWithMessage
 * gets the look from AlertKindOfStyle and the titles from AddButtonsWithStyle, hands both to the
 * installed Presenter, then passes the index of the pressed button through GetReturnCode and, if
 * there was a check box, ApplyCheckBox. The titles and the code table are tied only by position,
 * so a style must list its buttons in the same order in both.
 */
#include "VLMMessagebox.h"

#include "LoadString.h"
#include "ManageDebugLog.h"
#include "Presenter.h"

namespace {

QString title(const char* key, const char* defaultText) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultText));
}

struct StyleCodes {
    int style;
    int buttons[4];  // codes of the first to fourth button (-1: no such button)
    int other;       // code of any other response
};

// Style 4 shows Yes, Yes to all, No, Cancel, hence 3, 10, 4, 1. Closing it otherwise gives 0,
// which none of its buttons gives, while closing style 1 reads as Cancel.
constexpr StyleCodes kStyleCodes[] = {
    {0, {0, -1, -1, -1}, 0}, {1, {0, 1, -1, -1}, 1},  {2, {3, 4, -1, -1}, 4},    {3, {5, 1, -1, -1}, 1},
    {4, {3, 10, 4, 1}, 0},   {5, {3, 4, 12, -1}, 13}, {8, {13, -1, -1, -1}, 13}, {10, {13, 4, -1, -1}, 0},
};

}  // namespace

QStringList VLMMessagebox::AddButtonsWithStyle(int style) {
    const QString ok = title("OKButtonTitle", "OK");
    const QString cancel = title("CancelButtonTitle", "Cancel");
    const QString yes = title("YesButtonTitle", "Yes");
    switch (style) {
        case 0:
            return {ok};
        case 1:
            return {ok, cancel};
        case 2:
            return {yes, title("NoButtonTitle", "No")};
        case 3:
            return {title("RetryButtonTitle", "Retry"), cancel};
        case 4:
            return {yes, title("YesToAllButtonTitle", "Yes to all"), title("NoButtonTitle", "NO"), cancel};
        case 5:
            return {yes, title("NoButtonTitle", "NO"), title("stringSetting", "Setting")};
        case 8:
            return {title("RefreshButtonTitle", "Refresh")};
        case 10:
            return {title("RefreshButtonTitle", "Refresh"), title("NoButtonTitle", "NO")};
        default:
            // An unknown style has no titles here and no row in kStyleCodes, so GetReturnCode
            // answers kOK for it.
            return {};
    }
}

int VLMMessagebox::GetReturnCode(int response, int style) {
    for (const StyleCodes& s : kStyleCodes) {
        if (s.style != style) continue;
        // The range is tested before the array is indexed. In style 1, response 1 gives 1, and
        // response 2 meets a -1 slot and falls to other.
        if (response >= 0 && response < 4 && s.buttons[response] >= 0) return s.buttons[response];
        return s.other;
    }
    return kOK;  // a style without buttons only has the alert's own OK
}

int VLMMessagebox::ApplyCheckBox(int code, bool checked) {
    if (!checked) return code;
    switch (code) {
        case kOK:
            return kOKChecked;
        case kCancel:
            return kCancelChecked;
        case kYes:
            return kYesChecked;
        case kNo:
            return kNoChecked;
        case kYesToAll:
            return kYesToAllChecked;
        // Retry, Setting and Refresh have no ticked form, so with them the caller does not learn
        // of the tick.
        default:
            return code;
    }
}

Presenter::AlertKind VLMMessagebox::AlertKindOfStyle(int style) {
    switch (style) {
        case 0:
            return Presenter::AlertKind::Notice;
        case 3:
        case 8:
        case 10:
            return Presenter::AlertKind::Failure;
        default:
            return Presenter::AlertKind::Question;
    }
}

int VLMMessagebox::InitWithMessage(const QString& message, const QString& informativeText, int style) {
    // The caller cannot tell this answer from a pressed OK.
    if (informativeText.isEmpty()) return kOK;
    return InitWithMessage(message, informativeText, style, QString());
}

int VLMMessagebox::InitWithMessage(const QString& message, const QString& informativeText, int style,
                                   const QString& checkTitle) {
    // QString("") is empty but not null, so the presenter is never handed a null text.
    const QString text = message.isEmpty() ? QString("") : message;
    const QString informative = informativeText.isEmpty() ? QString("") : informativeText;
    Presenter* presenter = Presenter::installed();
    // Without a presenter this keeps its initial values, which then go through the same mapping as
    // a real answer.
    Presenter::AlertResult result;
    if (presenter) {
        result = presenter->showAlertOfKind(AlertKindOfStyle(style), text, informative, AddButtonsWithStyle(style),
                                            checkTitle);
    } else {
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("VLMMessagebox: no presenter installed, alert not shown: ") + informative);
    }
    // The tick is applied to the code, not to the index: the first button of style 2 gives 3, and
    // with the box ticked 8.
    const int code = GetReturnCode(result.button, style);
    return checkTitle.isEmpty() ? code : ApplyCheckBox(code, result.checked);
}
