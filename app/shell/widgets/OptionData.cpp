/*
 * Loads an option row's two images; an empty path is skipped and leaves its pixmap null.
 */
#include "shell/widgets/OptionData.h"

OptionData::OptionData(const QString& imagePath, const QString& text, const QString& disImagePath) : optionName(text) {
    if (!imagePath.isEmpty()) nsImageObj.load(imagePath);
    if (!disImagePath.isEmpty()) disImageObj.load(disImagePath);
}
