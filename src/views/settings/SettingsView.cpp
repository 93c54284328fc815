/*
 * Shows one settings pane at a time under a strip of icon tabs. The constructor makes a button for
 * every tab but keeps it hidden until `setPane` supplies a pane. Clicks and calls from code both
 * go through `showTab`, which checks the button and switches the stack. The checked button is the
 * only record of the current tab, and the number of a `SettingsTab` serves as its button id and as
 * the index into the table and both arrays.
 */
#include "views/settings/SettingsView.h"

#include "core/L10n.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/ViewStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// Views of string literals, which last for the whole run, so the table can be constexpr.
struct TabInfo {
    QStringView title;
    QStringView symbol;
};

// The English labels; each tab shows its label in the interface's language.
constexpr std::array<TabInfo, SettingsView::kTabCount> kTabs {{
    {u"General", u"gearshape"},
    {u"Providers", u"key"},
    {u"Local MLX", u"flame.fill"},
    {u"Web Search", u"globe"},
    {u"Tools", u"wrench.and.screwdriver"},
    {u"Agents", u"cpu.fill"},
    {u"Memory", u"brain.head.profile"},
    {u"Images", u"photo"},
    {u"Library", u"text.book.closed"},
    {u"Inline", u"keyboard"},
    {u"Display", u"textformat.size"},
    {u"Appearance", u"paintpalette"},
}};

constexpr int kTabIconSize = 24;
// Narrow enough that twelve tabs fit the fixed window; a longer label widens its own tab.
constexpr int kTabMinimumWidth = 56;
} // namespace

// The English label, which is not meant for display as it stands; the constructor localizes it.
// `tab` must be a real tab, as the index is not checked.
QString SettingsView::title(SettingsTab tab)
{
    return kTabs[size_t(tab)].title.toString();
}

QString SettingsView::symbol(SettingsTab tab)
{
    return kTabs[size_t(tab)].symbol.toString();
}

SettingsView::SettingsView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"settingsView"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *strip = new QWidget(this);
    strip->setObjectName(u"settingsTabs"_s);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(2);
    // One stretch here and one after the buttons keep the visible tabs centred.
    row->addStretch(1);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (int i = 0; i < kTabCount; ++i) {
        const auto tab = SettingsTab(i);
        auto *button = new QToolButton(strip);
        // Built from the English title, so the name stays the same in every interface language.
        button->setObjectName(u"settingsTab_"_s + title(tab));
        button->setText(L10n::localized(title(tab)));
        setFollowingIcon(button, symbol(tab));
        button->setIconSize(QSize(kTabIconSize, kTabIconSize));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setMinimumWidth(kTabMinimumWidth);
        // A tab never gets narrower than its label: squeezed, the button would elide it.
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Clicking a tab does not take the keyboard focus; the Tab key still reaches it.
        button->setFocusPolicy(Qt::TabFocus);
        button->hide();
        m_group->addButton(button, i);
        row->addWidget(button);
        m_buttons[size_t(i)] = button;
    }
    row->addStretch(1);
    layout->addWidget(strip);
    layout->addWidget(ViewStyle::divider());

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    // `idClicked` comes from clicks and not from `setChecked`, so the `setChecked` in `showTab`
    // does not call back into it.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { showTab(SettingsTab(id)); });
}

// Expects a new widget each time, or null to take the tab's button away. The pane held before
// leaves the stack at once but is deleted later, so any of its code still running can finish.
void SettingsView::setPane(SettingsTab tab, QWidget *pane)
{
    const auto index = size_t(tab);
    if (QWidget *old = m_panes[index]) {
        m_stack->removeWidget(old);
        old->deleteLater();
    }
    m_panes[index] = pane;
    m_buttons[index]->setVisible(pane != nullptr);
    if (!pane)
        return;
    m_stack->addWidget(pane);
    // The first pane installed is the one shown until the user picks another.
    if (!m_group->checkedButton() || !m_panes[size_t(currentTab())])
        showTab(tab);
}

QWidget *SettingsView::pane(SettingsTab tab) const
{
    return m_panes[size_t(tab)];
}

void SettingsView::showTab(SettingsTab tab)
{
    QWidget *pane = m_panes[size_t(tab)];
    // A tab without a pane is ignored, and the current one stays.
    if (!pane)
        return;
    m_buttons[size_t(tab)]->setChecked(true);
    m_stack->setCurrentWidget(pane);
}

SettingsTab SettingsView::currentTab() const
{
    const int id = m_group->checkedId();
    // The id is -1 while no button is checked; general is then only a fallback and may have no
    // pane.
    return id < 0 ? SettingsTab::general : SettingsTab(id);
}

// Not null for any tab, even one without a pane, whose button is merely hidden.
QToolButton *SettingsView::tabButton(SettingsTab tab) const
{
    return m_buttons[size_t(tab)];
}
