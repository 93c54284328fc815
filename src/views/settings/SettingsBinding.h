#pragma once

#include "core/UserDefaults.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QToolButton;

//! Two-way links between settings controls and the standard user defaults. A control shows the
//! stored value (or the key's default), follows changes made elsewhere (another window, Restore
//! Defaults), and stores a value only when the user moves it: an unknown or out-of-range stored
//! value stays as it is until then.
namespace SettingsBinding {

//! Whether `text` holds only spaces and tabs: such a name or key is no entry. Line breaks count.
bool isBlank(const QString &text);

//! Until `control` has focus, a wheel turned over it scrolls the form instead of changing it.
void guardWheel(QWidget *control);

//! Calls `show` now and each time `key` changes while `owner` lives.
void follow(QObject *owner, const SettingKey &key, std::function<void()> show);

void toggle(QAbstractButton *toggle, const SettingKey &key);

struct Choice {
    QString label;
    QJsonValue value;
};
//! A pop-up of `choices`. A stored value none of them holds selects nothing.
void choice(QComboBox *box, const SettingKey &key, const QList<Choice> &choices);

//! A slider from `min` to `max` in steps of `step`, stored as a number.
void slider(QSlider *slider, const SettingKey &key, double min, double max, double step);

//! Text stored on every keystroke, exactly as typed.
void text(QLineEdit *field, const SettingKey &key);
void text(QPlainTextEdit *editor, const SettingKey &key);

//! The − and + buttons of a stepper, laid out in `stepper`.
std::pair<QToolButton *, QToolButton *> stepperButtons(QWidget *stepper);
} // namespace SettingsBinding

class SettingsSection;
class SettingsStepper;
class QCheckBox;

//! Rows of `section` bound to one key each; the control is named after the key. The row is the
//! control's parent widget (to show or hide it).
namespace SettingsRows {
QCheckBox *toggle(SettingsSection *section, const QString &label, const SettingKey &key);
QComboBox *choice(SettingsSection *section, const QString &label, const SettingKey &key,
    const QList<SettingsBinding::Choice> &choices);
//! A stepper whose row label is `format` with the stored value for "%1".
SettingsStepper *stepper(SettingsSection *section, const QString &format, const SettingKey &key,
    int min, int max, int step);
} // namespace SettingsRows

//! A row head "title … value unit" above `slider`, the value being the stored number of `key`
//! truncated toward zero, in the secondary colour; `valueName` names the value label.
QWidget *labelledSlider(const QString &title, const QString &valueName, const SettingKey &key,
    const QString &unit, QSlider *slider);

//! A pair of − and + buttons that step a whole-number setting by `step` within `min` to `max`;
//! the row's label shows the value. A stored value off the grid moves from where it is.
class SettingsStepper : public QWidget {
    Q_OBJECT
public:
    SettingsStepper(const SettingKey &key, int min, int max, int step, QWidget *parent = nullptr);

    QToolButton *downButton() const { return m_down; }
    QToolButton *upButton() const { return m_up; }
    int value() const;

Q_SIGNALS:
    void valueShown(int value);

private:
    void stepBy(int direction);
    void show();

    SettingKey m_key;
    int m_min;
    int m_max;
    int m_step;
    QToolButton *m_down = nullptr;
    QToolButton *m_up = nullptr;
};
