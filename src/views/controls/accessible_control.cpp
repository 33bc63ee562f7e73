/*
 * Gives painted widgets a screen-reader role and value by keeping both as dynamic properties on
 * the widget itself. A factory, installed when the first role is given, makes an interface that
 * reads those properties at each query. It returns null for a widget without the role property,
 * which leaves that widget to Qt's own interface.
 */
#include "views/controls/accessible_control.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace zantoro::views {

namespace {

constexpr const char* kRoleProperty = "zantoroAccessibleRole";
constexpr const char* kValueProperty = "zantoroAccessibleValue";

class PaintedControlAccessible : public QAccessibleWidget {
public:
    explicit PaintedControlAccessible(QWidget* widget)
        : QAccessibleWidget(widget, static_cast<QAccessible::Role>(widget->property(kRoleProperty).toInt())) {
    }

    // Read from the property again, not from the role given to the base at construction, so a
    // later setAccessibleRole() shows through an interface Qt has already cached.
    QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(widget()->property(kRoleProperty).toInt());
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValueProperty).toString();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* paintedControlFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->property(kRoleProperty).isValid()) return nullptr;
    return new PaintedControlAccessible(widget);
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(paintedControlFactory);
        return true;
    }();
    (void)installed;
    // Must come before the query below: the factory declines a widget without this property, and
    // Qt would cache its plain interface again.
    widget->setProperty(kRoleProperty, static_cast<int>(role));
    // Setting a name during construction already made Qt cache its plain interface for the widget.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
    if (existing != nullptr && dynamic_cast<PaintedControlAccessible*>(existing) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

void setAccessibleValue(QWidget* widget, const QString& value) {
    // An unset property reads as an empty string, so clearing a value that was never set sends no
    // event.
    if (widget->property(kValueProperty).toString() == value) return;
    widget->setProperty(kValueProperty, value);
    if (QAccessible::isActive()) {
        // A value change event needs a value interface; a description change tells a reader to read again.
        QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString accessibleValue(const QWidget* widget) {
    return widget->property(kValueProperty).toString();
}

}  // namespace zantoro::views
