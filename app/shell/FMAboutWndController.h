#pragma once
// The About window ("AboutWnd"): the product's version, features, rights
// notice and host, each a text by key.
#include "FormController.h"

class FMAboutWndController : public FormController {
public:
    FMAboutWndController();
    ~FMAboutWndController() override;

    // The labels of the window and the keys of their texts.
    struct Label {
        const char* field;
        const char* key;
    };
    static const Label kLabels[12];

    void action(const QString& name) override;
    // Ends the modal session and closes.
    void OKAction();

protected:
    void awakeFromNib() override;
};
