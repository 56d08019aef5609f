#pragma once
// A page of the options window as a widget: laid out by its .ui file, its
// fields found by object name (OptionPageView). Red values keep their colour
// through appearance changes until told otherwise.
#include "shell/OptionPageView.h"

#include <QWidget>

class OptionPageWidget : public QWidget, public OptionPageView {
public:
    // A page made from the row's interface file.
    static OptionPageWidget* create(unsigned row, QWidget* parent);

    void setFieldText(const QString& field, const QString& text) override;
    QString fieldText(const QString& field) const override;
    void setFieldChecked(const QString& field, bool checked) override;
    bool isFieldChecked(const QString& field) const override;
    void setFieldHidden(const QString& field, bool hidden) override;
    void setFieldRed(const QString& field, bool red) override;
    bool isFieldRed(const QString& field) const override;
    bool isDarkAppearance() const override;

protected:
    explicit OptionPageWidget(QWidget* parent) : QWidget(parent) {}

private:
    QWidget* field(const QString& name) const;
};
