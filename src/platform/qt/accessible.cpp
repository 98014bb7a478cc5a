// The forms as screen readers see them. Labels are painted by their form and
// have no widget, so Qt's own interfaces would show a form with nothing in it
// but the hidden edit; these describe the labels instead, where they are
// painted, and let a screen reader click them as the mouse does.
#include "platform/qt/accessible.h"

#include "platform/qt/native.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <utility>
#include <vector>

namespace {

// A label draws "&x" as an underlined x and "&&" as one "&": its name is
// the text that the user sees.
QString ShownText(const Text& caption)
{
    const QString text = ToQString(caption);
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// The name under which AT-SPI tools look for a click, as GTK's widgets give
// theirs. Qt's bridge hands on the action interface's names as they are, so
// Qt's own name for a press would reach them as "Press".
QString ClickAction()
{
    return QStringLiteral("click");
}

// Later, from the event loop: the screen reader is waiting for the answer to
// its call, and the click may open a modal error box.
void QueueClick(FormWindow& window, TControl* control)
{
    TForm& form = window.Form().form;
    QMetaObject::invokeMethod(
        &window, [&form, control] { Guarded([&form, control] { ClickElement(form, control); }); },
        Qt::QueuedConnection);
}

// One painted label of a form, for as long as the form's window lives.
class LabelAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    LabelAccessible(FormWindow& window, TLabel& label) : window_(&window), label_(label) {}

    bool isValid() const override { return !window_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return window_ ? window_->windowHandle() : nullptr; }

    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(window_.data()); }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? ShownText(label_.Caption) : QString();
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}

    QRect rect() const override
    {
        if (!window_)
            return {};
        return {window_->mapToGlobal(QPoint(label_.Left, label_.Top)), QSize(label_.Width, label_.Height)};
    }

    QAccessible::Role role() const override { return QAccessible::StaticText; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !window_ || window_->isHidden() || !label_.Visible;
        state.disabled = !label_.Enabled;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!label_.Visible || !label_.Enabled)
            return {};
        return {ClickAction()};
    }

    void doAction(const QString& name) override
    {
        if (window_ && name == ClickAction())
            QueueClick(*window_, &label_);
    }

    QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

private:
    QPointer<FormWindow> window_;
    TLabel& label_;
};

// A form's window: its children are its visible labels, and its edits while
// they are shown; a hidden edit is nothing the user can reach.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(FormWindow& window) : QAccessibleWidget(&window, QAccessible::Dialog), window_(window) {}

    ~FormAccessible() override
    {
        for (const auto& [label, id] : labels_)
            QAccessible::deleteAccessibleInterface(id);
    }

    FormAccessible(const FormAccessible&) = delete;
    FormAccessible& operator=(const FormAccessible&) = delete;

    // A dialog in the accessibility sense, a top-level window with a title
    // and a border but no menus: a screen reader that comes to it says its
    // name and then reads the labels in it, so that the user hears what the
    // window asks. A frame would be read by its name alone.
    //
    // Qt names a minimised window by its icon text, which the program never
    // sets: the window keeps its caption as its name, so that a screen reader
    // that hears of it on its button or on its way back does not call it a
    // nameless dialog.
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            return window_.windowTitle();
        return text;
    }

    int childCount() const override { return static_cast<int>(Children().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const std::vector<QAccessibleInterface*> children = Children();
        const auto at = static_cast<std::size_t>(index);
        return index >= 0 && at < children.size() ? children[at] : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const std::vector<QAccessibleInterface*> children = Children();
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i] == child)
                return static_cast<int>(i);
        }
        return -1;
    }

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << ClickAction(); }

    void doAction(const QString& name) override
    {
        if (name == ClickAction())
            QueueClick(window_, nullptr);
        else
            QAccessibleWidget::doAction(name);
    }

private:
    std::vector<QAccessibleInterface*> Children() const
    {
        std::vector<QAccessibleInterface*> children;
        for (TControl* control : window_.Form().form.Controls) {
            if (auto* label = dynamic_cast<TLabel*>(control); label != nullptr && label->Visible) {
                children.push_back(Label(*label));
            } else if (auto* edit = dynamic_cast<TEdit*>(control); edit != nullptr) {
                const TEdit::Native* native = edit->HandleIfCreated();
                if (native != nullptr && native->edit && !native->edit->isHidden())
                    children.push_back(QAccessible::queryAccessibleInterface(native->edit.data()));
            }
        }
        return children;
    }

    // Made when first asked for and kept, so that a screen reader meets the
    // same object each time.
    QAccessibleInterface* Label(TLabel& label) const
    {
        for (const auto& [known, id] : labels_) {
            if (known == &label)
                return QAccessible::accessibleInterface(id);
        }
        auto* made = new LabelAccessible(window_, label);
        labels_.emplace_back(&label, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    FormWindow& window_;
    mutable std::vector<std::pair<const TLabel*, QAccessible::Id>> labels_;
};

// A form's hidden edit, the program's own tool for the clipboard: Qt's own
// interface would hand a screen reader each text that the program puts
// there and selects, and Orca reads a selection out wherever it is made.
// Without a text interface Qt tells the bus nothing of those changes, and
// there is nothing to read or to do with it.
class HiddenEditAccessible : public QAccessibleWidget {
public:
    explicit HiddenEditAccessible(QLineEdit& edit) : QAccessibleWidget(&edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType /*type*/) override { return nullptr; }
};

QAccessibleInterface* FormFactory(const QString& /*className*/, QObject* object)
{
    if (auto* window = dynamic_cast<FormWindow*>(object))
        return new FormAccessible(*window);
    // Asked for once and kept: an edit is shown or hidden from its start.
    if (auto* edit = qobject_cast<QLineEdit*>(object);
        edit != nullptr && edit->isHidden() && dynamic_cast<FormWindow*>(edit->parentWidget()) != nullptr)
        return new HiddenEditAccessible(*edit);
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    QAccessible::installFactory(FormFactory);
}
