/*
 * Converts twips to pixels for a widget's screen, builds named child controls, and makes marked
 * plain widgets report as windows to assistive tools. Placement goes through the widget-based
 * conversion, which takes the dpi from the screen and leaves the arithmetic to twips.h.
 * Accessibility works in two halves: reportAsWindow sets a property, and a factory installed once
 * looks for it when Qt asks for an interface.
 */
#include "windows/windowkit.h"

#include "windows/twips.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr char kWindowRole[] = "reportsAsWindow";

QAccessibleInterface *windowAccessible(const QString &, QObject *object)
{
    // Null leaves the object to Qt's other factories and defaults.
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->isWindow() || !widget->property(kWindowRole).toBool())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

int twipsToPixels(const QWidget *widget, int twips)
{
    const QScreen *display = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    // 1500 twips at 96 dpi give 100 pixels; 96 also serves when there is no screen.
    return twipsToPixels(twips, display ? display->logicalDotsPerInch() : 96.0);
}

void placeInTwips(QWidget *widget, int left, int top, int width, int height)
{
    const auto px = [widget](int twips) { return twipsToPixels(widget, twips); };
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

void reportAsWindow(QWidget *window)
{
    // The initialiser runs on the first call only, so later windows add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    window->setProperty(kWindowRole, true);
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, bool bold)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    if (bold) {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
    }
    return button;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit *makeLineEdit(QWidget *parent, const char *name, const QString &text, const QString &accessibleName)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(accessibleName);
    return edit;
}
