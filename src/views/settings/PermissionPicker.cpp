/*
 * Implements two small inputs that show a value and signal the user's changes, leaving storage to
 * the owner. The picker keeps no copy of its value: the checked button of an exclusive group is
 * the state, with the enum's number as the button id. The stepper holds its number and limits, and
 * enables its buttons to match after every change.
 */
#include "views/settings/PermissionPicker.h"

#include "core/L10n.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/ViewStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include <tuple>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr ToolPermission kOrder[]
    = {ToolPermission::autoRun, ToolPermission::ask, ToolPermission::deny};
} // namespace

PermissionPicker::PermissionPicker(int width, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    // The chosen segment must stand out from the others at a glance.
    ViewStyle::setStyleSheet(this,
        u"QToolButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border: 1px solid palette(highlight); border-radius: 3px; }"_s);
    for (ToolPermission permission : kOrder) {
        auto *button = new QToolButton(this);
        button->setText(label(permission));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setObjectName(u"permission_"_s + rawValue(permission));
        m_group->addButton(button, int(permission));
        layout->addWidget(button);
    }
    // No narrower than its labels need, whatever the language.
    setFixedWidth(std::max(width, layout->sizeHint().width()));
    // `idClicked` follows clicks and not `setChecked`, so `setPermission` does not come back as a
    // choice.
    connect(m_group, &QButtonGroup::idClicked, this,
        [this](int id) { Q_EMIT chosen(ToolPermission(id)); });
    // Checks one segment from the start; `permission` reads `checkedId`, which is -1 while nothing
    // is checked and matches no button.
    setPermission(std::nullopt);
}

void PermissionPicker::setPermission(std::optional<ToolPermission> permission)
{
    // Checking one button is enough, as the exclusive group unchecks the previous one.
    m_group->button(int(permission.value_or(ToolPermission::deny)))->setChecked(true);
}

ToolPermission PermissionPicker::permission() const
{
    return ToolPermission(m_group->checkedId());
}

QToolButton *PermissionPicker::segment(ToolPermission permission) const
{
    return static_cast<QToolButton *>(m_group->button(int(permission)));
}

QString PermissionPicker::label(ToolPermission permission)
{
    switch (permission) {
    case ToolPermission::autoRun:
        return u"Auto"_s;
    case ToolPermission::ask:
        return L10n::localized(u"Ask"_s);
    case ToolPermission::deny:
        break;
    }
    return L10n::localized(u"Off"_s);
}

CountStepper::CountStepper(qint64 value, qint64 min, qint64 max, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_min(min)
    , m_max(max)
{
    std::tie(m_down, m_up) = SettingsBinding::stepperButtons(this);
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    showLimits();
}

// With a range of 1 to 10, a value of 50 stepped down gives 49, clamped to 10, and a value of -5
// stepped up gives -4, clamped to 1.
void CountStepper::stepBy(int direction)
{
    // A value outside the range (an imported agent) moves into it from the nearer end.
    const qint64 next = std::clamp(m_value + direction, m_min, m_max);
    // No change means no signal, so the owner is not asked to store the same number again.
    if (next == m_value)
        return;
    m_value = next;
    showLimits();
    Q_EMIT stepped(m_value);
}

// Above the range just the down button works, and below it just the up button, so a stray value
// can move only towards the range.
void CountStepper::showLimits()
{
    m_down->setEnabled(m_value > m_min);
    m_up->setEnabled(m_value < m_max);
}
