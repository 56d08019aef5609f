#pragma once
// Small helpers of the options window's pages: texts by key and the message
// box of the shell's messages (style 0, no message, the text as its
// informative text).
#include <LoadString.h>
#include <VLMMessagebox.h>

#include <QString>

namespace optionpage {

inline QString text(const char* key, const QString& defaultValue = QStringLiteral("")) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), defaultValue);
}
// A text whose default is its own key.
inline QString keyText(const char* key) { return text(key, QString::fromLatin1(key)); }

inline int message(const QString& informative, int style = 0) {
    return VLMMessagebox::InitWithMessage(QStringLiteral(""), informative, style);
}

}  // namespace optionpage
