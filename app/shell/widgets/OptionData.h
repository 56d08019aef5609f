#pragma once
// One row of the options window's list: its name, its image and the image
// shown while the row cannot be chosen (a null image where it always can).
#include <QPixmap>
#include <QString>

class OptionData {
public:
    OptionData() = default;
    // Loads both images from their files (a null path or a missing file
    // gives a null image).
    OptionData(const QString& imagePath, const QString& text, const QString& disImagePath);
    static OptionData initWithImagePathString(const QString& imagePath, const QString& text,
                                              const QString& disImagePath) {
        return OptionData(imagePath, text, disImagePath);
    }

    QString optionName;
    QPixmap nsImageObj;
    QPixmap disImageObj;
};
