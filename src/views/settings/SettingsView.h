#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

//! The settings window's tabs, in the order they are shown.
enum class SettingsTab {
    general,
    providers,
    localEngine,
    webSearch,
    tools,
    agents,
    memory,
    images,
    library,
    quickChat,
    display,
    appearance,
};

//! The content of the settings window: a strip of tabs (symbol over text) above the pane of the
//! chosen tab. Every tab has its slot; a slot that has no pane yet shows no tab. The tab shown
//! is not remembered: a new view opens at the first tab.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabCount = 12;

    explicit SettingsView(QWidget *parent = nullptr);

    //! Puts `pane` in the slot of `tab` (the view takes it); its tab shows from then on.
    void setPane(SettingsTab tab, QWidget *pane);
    QWidget *pane(SettingsTab tab) const;

    void showTab(SettingsTab tab);
    SettingsTab currentTab() const;
    QToolButton *tabButton(SettingsTab tab) const;

    //! The tab's English label (its button shows it in the interface's language) and symbol.
    static QString title(SettingsTab tab);
    static QString symbol(SettingsTab tab);

private:
    QButtonGroup *m_group = nullptr;
    QStackedWidget *m_stack = nullptr;
    std::array<QToolButton *, kTabCount> m_buttons {};
    std::array<QWidget *, kTabCount> m_panes {};
};
