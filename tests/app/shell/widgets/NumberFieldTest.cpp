// The number field, the digits-only validator and the button's spins.
#include "shell/NumberFieldText.h"
#include "shell/widgets/CINumberField.h"
#include "shell/widgets/NSButton+TextColor.h"
#include "shell/widgets/OnlyIntegerValueFormatter.h"

#include <GuiApplication.h>
#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QEasingCurve>
#include <QKeyEvent>
#include <QLocale>
#include <QPropertyAnimation>
#include <QPushButton>

#include <clocale>
#include <numbers>

namespace {

// One row: the type that picks the rewriting rule, the text as typed and the text expected after
// the rewrite.
struct FieldCase {
    const char* type;
    QString typed;
    QString shown;  // null: the text stays
};

// Reading goes from the front and stops at the first character that doesn't fit: "  -17 apples"
// skips the blanks, takes the sign and digits and gives "-17". With nothing readable the result is
// zero, an integer too large stops at the 64-bit maximum, and "3.9" as an integer is cut to 3, not
// rounded. Money is rounded to two places, so "19.999" becomes "$20.00", and the minus sign
// follows the dollar sign. Unlisted types, the empty one included, expect null.
const FieldCase kFieldCases[] = {
    {"integer", QStringLiteral("42abc"), QStringLiteral("42")},
    {"integer", QStringLiteral("  -17 apples"), QStringLiteral("-17")},
    {"integer", QStringLiteral("+8"), QStringLiteral("8")},
    {"integer", QStringLiteral("3.9"), QStringLiteral("3")},
    {"integer", QStringLiteral("abc"), QStringLiteral("0")},
    {"integer", QStringLiteral(""), QStringLiteral("0")},
    {"integer", QStringLiteral("- 5"), QStringLiteral("0")},
    {"integer", QStringLiteral("99999999999999999999"), QStringLiteral("9223372036854775807")},
    {"integer", QStringLiteral(u"\u0661\u0662"), QStringLiteral("0")},  // other scripts' digits are no number here
    {"double", QStringLiteral("2.50 kg"), QStringLiteral("2.5")},
    {"double", QStringLiteral(".5"), QStringLiteral("0.5")},
    {"double", QStringLiteral("-0.125x"), QStringLiteral("-0.125")},
    {"double", QStringLiteral("1,5"), QStringLiteral("1")},
    {"double", QStringLiteral("7."), QStringLiteral("7")},
    {"double", QStringLiteral("1e3"), QStringLiteral("1")},
    {"double", QStringLiteral("none"), QStringLiteral("0")},
    {"money", QStringLiteral("12.5"), QStringLiteral("$12.50")},
    {"money", QStringLiteral("$1,5"), QStringLiteral("$1.00")},
    {"money", QStringLiteral("$7"), QStringLiteral("$7.00")},
    {"money", QStringLiteral("$$3.456"), QStringLiteral("$3.46")},
    {"money", QStringLiteral("19.999"), QStringLiteral("$20.00")},
    {"money", QStringLiteral("-2"), QStringLiteral("$-2.00")},
    {"money", QStringLiteral("free"), QStringLiteral("$0.00")},
    {"text", QStringLiteral("42abc"), QString()},
    {"", QStringLiteral("42abc"), QString()},
};

// Run once under the starting locale and once under a decimal-comma one, so an expected text must
// hold in both.
void expectFieldCases() {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.typed.toStdString());
        const QString shown = normalizedNumberFieldText(QString::fromLatin1(c.type), c.typed);
        // Qt compares a null string equal to an empty one, so the comparison below could not tell
        // "leave the text" from "make it empty".
        EXPECT_EQ(shown.isNull(), c.shown.isNull());
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(NumberFieldTest, TheTextIsRewrittenByTypeWhateverTheLocale) {
    expectFieldCases();
    // A decimal-comma locale changes nothing: Qt's default, and the C
    // library's where one is installed.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // A null name only queries. The result is copied because a later setlocale call may overwrite
    // the buffer it points to.
    const std::string cBefore = std::setlocale(LC_NUMERIC, nullptr);
    // An unknown name returns null and changes nothing. With none of the three installed, the
    // second run covers Qt's default locale alone.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) break;
    expectFieldCases();
    // Both locales are process-wide, so they are put back for the tests that follow.
    std::setlocale(LC_NUMERIC, cBefore.c_str());
    QLocale::setDefault(before);
}

TEST(NumberFieldTest, TheFieldRewritesItsTextBeforeOthersHearThatEditingEnded) {
    vlmtest::guiApplication();
    CINumberField field;
    EXPECT_EQ(field.type(), QStringLiteral("integer"));
    QString heard;
    // Keeps the text as it stands at the moment of the signal; reading the field afterwards would
    // not show the order. Each case expects a different text, so a value left over from the
    // previous case cannot pass.
    QObject::connect(&field, &QLineEdit::editingFinished, [&] { heard = field.text(); });
    const struct {
        const char* type;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"integer", "42abc", "42"},
        {"money", "$1,5", "$1.00"},
        {"double", "2.50", "2.5"},
        {"other", "2.50", "2.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // As a .ui file sets it.
        ASSERT_TRUE(field.setProperty("type", QString::fromLatin1(c.type)));
        field.setText(QString::fromLatin1(c.typed));
        // setText does not emit editingFinished; the Return key does, and sendEvent delivers it
        // before returning.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&field, &enter);
        EXPECT_EQ(field.text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(heard, QString::fromLatin1(c.shown));
    }
}

TEST(NumberFieldTest, TheValidatorTakesDigitsOnly) {
    vlmtest::guiApplication();
    OnlyIntegerValueFormatter formatter;
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {QStringLiteral(""), true},     {QStringLiteral("0"), true},    {QStringLiteral("0123456789"), true},
        {QStringLiteral("-1"), false},  {QStringLiteral("1.5"), false}, {QStringLiteral("1 2"), false},
        {QStringLiteral("12a"), false}, {QStringLiteral("+3"), false},  {QStringLiteral(u"\u0663"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // validate takes both arguments by non-const reference, hence the copies.
        QString text = c.text;
        int pos = int(text.size());
        EXPECT_EQ(formatter.validate(text, pos), c.valid ? QValidator::Acceptable : QValidator::Invalid);
        EXPECT_EQ(isOnlyIntegerText(c.text), c.valid);
    }
    // In a field, a refused keystroke leaves the text as it was.
    QLineEdit field;
    // The line edit does not own its validator, so the formatter is declared first and outlives
    // the field.
    field.setValidator(&formatter);
    field.setText(QStringLiteral("12"));
    field.setCursorPosition(2);
    // Minus and period are refused, then 3 is taken at the cursor: "12" ends as "123", which also
    // shows that the field still accepts digits after a refusal.
    for (const auto& [key, text] :
         {std::pair{Qt::Key_Minus, "-"}, std::pair{Qt::Key_Period, "."}, std::pair{Qt::Key_3, "3"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(&field, &press);
    }
    EXPECT_EQ(field.text(), QStringLiteral("123"));
}

// Finds a spin by its object name among the button's direct children; null when there is none.
QPropertyAnimation* animationOf(QPushButton& button, const char* key) {
    return button.findChild<QPropertyAnimation*>(QLatin1String(key), Qt::FindDirectChildrenOnly);
}

TEST(NumberFieldTest, SpinsTurnToTheirEndValues) {
    vlmtest::guiApplication();
    const double turn = 2 * std::numbers::pi;
    // For the same direction the two spins turn opposite ways: 1 ends at plus one turn for the
    // single spin and minus one for the endless. The size counts turns, so 2 ends at 4 pi.
    const struct {
        bool endless;
        int direction;
        double end;
    } cases[] = {
        {false, 1, turn}, {false, -1, -turn}, {false, 2, 2 * turn}, {true, 1, -turn}, {true, -1, turn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endless ? "endless " : "single ") + std::to_string(c.direction));
        QPushButton button;
        if (c.endless)
            spinInfinityButtonWithTime(&button, 2.0, c.direction);
        else
            spinButtonWithTime(&button, 0.5, c.direction);
        QPropertyAnimation* animation = animationOf(button, c.endless ? kEndlessSpinKey : kSingleSpinKey);
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->propertyName(), QByteArray("rotation"));
        EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), 0.0);
        // The end value passes through a float, which moves 2 pi by more than EXPECT_DOUBLE_EQ
        // tolerates, so the expected value is narrowed the same way.
        EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), double(float(c.end)));
        EXPECT_EQ(animation->duration(), c.endless ? 2000 : 500);
        // In Qt a loop count of -1 repeats until stopped.
        EXPECT_EQ(animation->loopCount(), c.endless ? -1 : 1);
        EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
        const QEasingCurve curve = animation->easingCurve();
        if (c.endless) {
            EXPECT_EQ(curve.type(), QEasingCurve::Linear);
            EXPECT_EQ(button.property(kSpinDurationProperty).toString(), QStringLiteral("2.000000"));
            EXPECT_EQ(button.property(kSpinDirectionProperty).toInt(), c.direction);
            // The start time differs on each run, so only its decimal form is checked.
            EXPECT_TRUE(button.property(kSpinStartTimeProperty).toString().contains(QLatin1Char('.')));
            stopSpinInfinityButton(&button);
            // No events run in between, so the animation must be out of reach under its key as
            // soon as the stop call returns.
            EXPECT_EQ(animationOf(button, kEndlessSpinKey), nullptr);
            for (const char* p : {kSpinStartTimeProperty, kSpinDurationProperty, kSpinDirectionProperty})
                EXPECT_FALSE(button.property(p).isValid()) << p;
        } else {
            // Ease in and out: slow at both ends, symmetric about the middle.
            EXPECT_NEAR(curve.valueForProgress(0.5), 0.5, 1e-3);
            // A linear curve would give 0.1 here and 0.9 below, and fail both bounds.
            EXPECT_LT(curve.valueForProgress(0.1), 0.05);
            EXPECT_GT(curve.valueForProgress(0.9), 0.95);
            EXPECT_FALSE(button.property(kSpinDirectionProperty).isValid());
        }
    }
}

}  // namespace
