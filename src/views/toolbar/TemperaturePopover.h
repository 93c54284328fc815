#pragma once

#include <QFrame>
#include <QPointer>

class ConversationSelection;
class ConversationStore;
class QCheckBox;
class QLabel;
class QSlider;

//! The temperature control's popover: a switch between the engine's own choice ("Default") and
//! a custom temperature, and a slider from 0 to 2 in steps of 0.05. Every change of the switch,
//! and every slider step while it is on, goes at once to the conversation selected at that
//! moment; closing confirms nothing. A new popover is made for each opening: it starts from the
//! selected conversation's custom temperature, else switched off at 0.7.
class TemperaturePopover : public QFrame {
    Q_OBJECT
public:
    static constexpr double kInitialValue = 0.7;
    static constexpr int kStepsPerUnit = 20;
    static constexpr int kWidth = 220;

    TemperaturePopover(
        ConversationStore *store, ConversationSelection *selection, QWidget *parent = nullptr);

    double value() const { return m_value; }
    bool useCustom() const { return m_useCustom; }

    QCheckBox *customSwitch() const { return m_switch; }
    QSlider *slider() const { return m_slider; }

Q_SIGNALS:
    //! The popover closed (it deletes itself afterwards).
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void apply();
    void showValue();

    QPointer<ConversationStore> m_store;
    QPointer<ConversationSelection> m_selection;
    double m_value = kInitialValue;
    bool m_useCustom = false;
    QCheckBox *m_switch;
    QSlider *m_slider;
};
