/*
 * Ties settings controls to the standard user defaults in both directions. A binding first calls
 * `follow`, which fills the control at once and again on each `changed` signal for its key, and
 * only then connects the signal that writes to the defaults, so filling the control stores
 * nothing. Signal blockers keep that rule for later refreshes. The row helpers at the end build a
 * control, bind it and hand it to a section; the stepper reads its value from the defaults each
 * time and holds no copy.
 */
#include "views/settings/SettingsBinding.h"

#include "views/settings/SettingsForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

#include <QVBoxLayout>
#include <tuple>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SettingsBinding {

namespace {
UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// The stored value, or the default when nothing is stored; unlike UserDefaults::value(key) a
// value of another type is kept, so a picker can tell "unknown" from "missing".
QJsonValue storedOrDefault(const SettingKey &key)
{
    const QJsonValue stored = defaults().value(key.name);
    return stored.isUndefined() ? key.fallback : stored;
}

// A wheel turned over a slider or pop-up while the form scrolls would change the setting under
// the pointer: until the control has focus, the wheel scrolls the form instead.
class WheelGuard : public QObject {
public:
    explicit WheelGuard(QWidget *control)
        : QObject(control)
    {
        // StrongFocus leaves out focus by wheel; with it, the first turn over the control would
        // focus it and so get past the filter below.
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *control = static_cast<QWidget *>(watched);
        // A control without a parent has nowhere to pass the wheel on to, so it keeps the event.
        if (event->type() != QEvent::Wheel || control->hasFocus() || !control->parentWidget())
            return false;
        QCoreApplication::sendEvent(control->parentWidget(), event);
        // True stops the control from acting on the event its parent has just been given.
        return true;
    }
};

} // namespace

bool isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

void guardWheel(QWidget *control)
{
    // The guard is a child of the control and is deleted with it.
    new WheelGuard(control);
}

namespace {
// Two numbers match by their value as doubles, however each is held; anything else must match in
// type too, so the string "5" is not the number 5.
bool sameValue(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble();
    return a == b;
}
} // namespace

// `show` runs before it is moved into the connection, so the owner must be ready to be filled when
// this is called. With `owner` as the context, the connection ends when the owner is destroyed,
// and `show` may capture it as a plain pointer.
void follow(QObject *owner, const SettingKey &key, std::function<void()> show)
{
    show();
    QObject::connect(&defaults(), &UserDefaults::changed, owner,
        [name = key.name, show = std::move(show)](const QString &changed) {
            if (changed == name)
                show();
        });
}

void toggle(QAbstractButton *button, const SettingKey &key)
{
    button->setCheckable(true);
    follow(button, key, [button, key] {
        // Without the blocker, showing a stored value would emit `toggled` and write it straight
        // back.
        const QSignalBlocker blocker(button);
        button->setChecked(defaults().boolValue(key));
    });
    QObject::connect(button, &QAbstractButton::toggled, button,
        [key](bool on) { defaults().setValue(key, on); });
}

void choice(QComboBox *box, const SettingKey &key, const QList<Choice> &choices)
{
    // A combo box selects its first item as soon as one is added; the `follow` below replaces that
    // with the stored choice, or with none.
    for (const Choice &c : choices)
        box->addItem(c.label);
    new WheelGuard(box);
    follow(box, key, [box, key, choices] {
        const QJsonValue stored = storedOrDefault(key);
        // Stays -1 when no choice matches, which clears the selection. If two choices hold the
        // same value, the later one is selected.
        int index = -1;
        for (int i = 0; i < choices.size(); ++i)
            if (sameValue(choices[i].value, stored))
                index = i;
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(index);
    });
    // Only a choice the user makes is stored.
    QObject::connect(box, &QComboBox::activated, box, [key, choices](int index) {
        if (index >= 0 && index < choices.size())
            defaults().setValue(key, choices[index].value);
    });
}

// The slider counts whole steps from `min`, and `step` must not be zero. From 0 to 1 in steps of
// 0.25 it has positions 0 to 4: a stored 0.6 gives 2.4 and shows at 2, and moving to 3 stores
// 0.75.
void slider(QSlider *slider, const SettingKey &key, double min, double max, double step)
{
    new WheelGuard(slider);
    // Rounding matters: 0.3 / 0.1 comes out just under 3 in doubles, and plain truncation would
    // lose a step.
    slider->setRange(0, int(std::lround((max - min) / step)));
    slider->setSingleStep(1);
    slider->setPageStep(1);
    follow(slider, key, [slider, key, min, step] {
        // The slider rounds and clamps what it shows; unblocked, that altered position would be
        // written over the stored value.
        const QSignalBlocker blocker(slider);
        slider->setValue(int(std::lround((defaults().doubleValue(key) - min) / step)));
    });
    QObject::connect(slider, &QSlider::valueChanged, slider,
        [key, min, step](int position) { defaults().setValue(key, min + position * step); });
}

void text(QLineEdit *field, const SettingKey &key)
{
    follow(field, key, [field, key] {
        const QString stored = defaults().stringValue(key);
        // Each keystroke comes back here through `changed`. Setting the same text again would move
        // the cursor to the end while the user types.
        if (field->text() != stored) {
            const QSignalBlocker blocker(field);
            field->setText(stored);
        }
    });
    QObject::connect(field, &QLineEdit::textEdited, field,
        [key](const QString &typed) { defaults().setValue(key, typed); });
}

void text(QPlainTextEdit *editor, const SettingKey &key)
{
    follow(editor, key, [editor, key] {
        const QString stored = defaults().stringValue(key);
        if (editor->toPlainText() != stored) {
            // Unlike `textEdited` of a line edit, `textChanged` also fires for text set by code,
            // so the blocker is what keeps this from being stored.
            const QSignalBlocker blocker(editor);
            editor->setPlainText(stored);
        }
    });
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor,
        [editor, key] { defaults().setValue(key, editor->toPlainText()); });
}

std::pair<QToolButton *, QToolButton *> stepperButtons(QWidget *stepper)
{
    auto *layout = new QHBoxLayout(stepper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *down = new QToolButton(stepper);
    down->setText(u"\u2212"_s);
    down->setAccessibleName(u"Decrement"_s);
    auto *up = new QToolButton(stepper);
    up->setText(u"+"_s);
    up->setAccessibleName(u"Increment"_s);
    for (QToolButton *button : {down, up}) {
        button->setAutoRaise(false);
        button->setFixedSize(24, 22);
        layout->addWidget(button);
    }
    return {down, up};
}

} // namespace SettingsBinding

SettingsStepper::SettingsStepper(const SettingKey &key, int min, int max, int step, QWidget *parent)
    : QWidget(parent)
    , m_key(key)
    , m_min(min)
    , m_max(max)
    , m_step(step)
{
    // The buttons must exist before `follow`, which calls `show` at once and enables or disables
    // them.
    std::tie(m_down, m_up) = SettingsBinding::stepperButtons(this);
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    SettingsBinding::follow(this, key, [this] { show(); });
}

int SettingsStepper::value() const
{
    return UserDefaults::standard().intValue(m_key);
}

// `direction` is -1 or 1, and `m_min` must not exceed `m_max`. With a step of 5 and a maximum of
// 10, a stored 7 goes up to 10, not 12. Nothing is written when the value would stay the same.
void SettingsStepper::stepBy(int direction)
{
    const int next = std::clamp(value() + direction * m_step, m_min, m_max);
    if (next != value())
        UserDefaults::standard().setValue(m_key, next);
}

void SettingsStepper::show()
{
    const int current = value();
    m_down->setEnabled(current > m_min);
    m_up->setEnabled(current < m_max);
    Q_EMIT valueShown(current);
}

QWidget *labelledSlider(const QString &title, const QString &valueName, const SettingKey &key,
    const QString &unit, QSlider *slider)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout;
    head->addWidget(new QLabel(title));
    head->addStretch(1);
    auto *value = new SecondaryLabel({}, ViewStyle::TextStyle::body, box);
    value->setObjectName(valueName);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The figure changes under the slider: keep its place steady.
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance(u"0000"_s + unit));
    // Only the figure is bound here; the slider itself needs its own binding to the key.
    SettingsBinding::follow(value, key, [value, key, unit] {
        value->setText(QString::number(UserDefaults::standard().intValue(key)) + unit);
    });
    head->addWidget(value);
    column->addLayout(head);
    column->addWidget(slider);
    return box;
}

namespace SettingsRows {

QCheckBox *toggle(SettingsSection *section, const QString &label, const SettingKey &key)
{
    auto *box = new QCheckBox;
    box->setObjectName(key.name);
    SettingsBinding::toggle(box, key);
    section->addRow(label, box);
    return box;
}

QComboBox *choice(SettingsSection *section, const QString &label, const SettingKey &key,
    const QList<SettingsBinding::Choice> &choices)
{
    auto *box = new QComboBox;
    box->setObjectName(key.name);
    SettingsBinding::choice(box, key, choices);
    section->addRow(label, box);
    return box;
}

SettingsStepper *stepper(SettingsSection *section, const QString &format, const SettingKey &key,
    int min, int max, int step)
{
    auto *label = new QLabel;
    label->setObjectName(key.name + u"Label"_s);
    auto *stepper = new SettingsStepper(key, min, max, step);
    stepper->setObjectName(key.name);
    QObject::connect(stepper, &SettingsStepper::valueShown, label,
        [label, format](int value) { label->setText(format.arg(value)); });
    // The stepper announced its first value inside its constructor, before the connection above
    // existed, so the label is filled by hand once.
    label->setText(format.arg(stepper->value()));
    section->addRow(label, stepper);
    return stepper;
}

} // namespace SettingsRows
