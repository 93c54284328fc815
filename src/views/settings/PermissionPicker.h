#pragma once

#include "models/AgentModels.h"

#include <QWidget>

#include <optional>

class QButtonGroup;
class QToolButton;

//! The three-way choice of a tool's permission: "Auto", "Ask", "Off" side by side. It shows a
//! value and reports only the user's clicks, so showing a value never stores one. No value (a
//! tool without an entry) shows as "Off".
class PermissionPicker : public QWidget {
    Q_OBJECT
public:
    explicit PermissionPicker(int width, QWidget *parent = nullptr);

    void setPermission(std::optional<ToolPermission> permission);
    ToolPermission permission() const;
    QToolButton *segment(ToolPermission permission) const;

    //! The segment labels in their order, and the value each stands for.
    static QString label(ToolPermission permission);

Q_SIGNALS:
    void chosen(ToolPermission permission);

private:
    QButtonGroup *m_group = nullptr;
};

//! − and + buttons that step a whole number within `min` to `max`. It reports only the user's
//! steps; the owner stores the value and shows it where it wants.
class CountStepper : public QWidget {
    Q_OBJECT
public:
    CountStepper(qint64 value, qint64 min, qint64 max, QWidget *parent = nullptr);

    qint64 value() const { return m_value; }
    QToolButton *downButton() const { return m_down; }
    QToolButton *upButton() const { return m_up; }

Q_SIGNALS:
    void stepped(qint64 value);

private:
    void stepBy(int direction);
    void showLimits();

    qint64 m_value;
    qint64 m_min;
    qint64 m_max;
    QToolButton *m_down = nullptr;
    QToolButton *m_up = nullptr;
};
