/*
 * Shows a switch and a slider for the temperature and writes each change to the store. The
 * constructor reads the starting values from the selected conversation; after that, the widgets'
 * signals update the popover's own value, refresh the display through showValue() and store it
 * through apply(). The target conversation is looked up at each write, not remembered from the
 * opening.
 */
#include "views/toolbar/TemperaturePopover.h"

#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

TemperaturePopover::TemperaturePopover(
    ConversationStore *store, ConversationSelection *selection, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_store(store)
    , m_selection(selection)
{
    setObjectName(u"temperaturePopover"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes it on the temperature button must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);

    if (selection) {
        if (const std::optional<ChatConversation> selected = selection->conversation();
            selected && selected->customTemperature) {
            m_value = *selected->customTemperature;
            m_useCustom = true;
        }
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(ViewStyle::plainLabel(L10n::localized(u"Temperature"_s),
        ViewStyle::font(font(), ViewStyle::TextStyle::headline)));

    m_switch = new QCheckBox(this);
    m_switch->setObjectName(u"customTemperature"_s);
    m_switch->setChecked(m_useCustom);
    layout->addWidget(m_switch);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(u"temperatureSlider"_s);
    // Slider positions are whole steps: 0 to 40 stands for 0 to 2, and the initial 0.7 sits at
    // position 14.
    m_slider->setRange(0, 2 * kStepsPerUnit);
    m_slider->setFixedWidth(kWidth);
    // Shows the stored value without rewriting it: it is stored again only when moved.
    m_slider->setValue(int(std::lround(m_value * kStepsPerUnit)));
    layout->addWidget(m_slider);

    auto *ends = new QWidget(this);
    ends->setFixedWidth(kWidth);
    auto *endsRow = new QHBoxLayout(ends);
    endsRow->setContentsMargins(0, 0, 0, 0);
    const QFont caption2 = ViewStyle::font(font(), ViewStyle::TextStyle::caption2);
    endsRow->addWidget(
        ViewStyle::plainLabel(u"0 \u2014 deterministic"_s, caption2, ViewStyle::secondary));
    endsRow->addStretch(1);
    endsRow->addWidget(ViewStyle::plainLabel(u"2 \u2014 wild"_s, caption2, ViewStyle::secondary));
    layout->addWidget(ends);

    // Both signals are connected only after the widgets have their starting values, so opening the
    // popover stores nothing. A stored 0.72 shows at position 14 but stays 0.72 until the slider
    // moves; position 15 then gives 0.75.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        m_useCustom = on;
        showValue();
        apply();
    });
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        m_value = double(position) / kStepsPerUnit;
        showValue();
        if (m_useCustom)
            apply();
    });
    showValue();
}

void TemperaturePopover::showValue()
{
    m_switch->setText(
        m_useCustom ? TextUtil::cformat("%.2f", m_value) : L10n::localized(u"Default"_s));
    m_slider->setEnabled(m_useCustom);
}

void TemperaturePopover::apply()
{
    if (!m_store || !m_selection)
        return;
    // Store and selection are guarded pointers that turn null if their object is destroyed while
    // the popover is open; the change is then dropped, as it is with nothing selected.
    const std::optional<QUuid> id = m_selection->id();
    if (!id)
        return;
    // An empty value clears the custom temperature, while `m_value` keeps the number for switching
    // back on.
    m_store->setTemperature(*id, m_useCustom ? std::optional(m_value) : std::nullopt);
}

void TemperaturePopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Emitted before close(), while the popover still exists for its receivers. Hiding alone would
    // not trigger the deletion on close, hence the call after it.
    Q_EMIT closed();
    close();
}
