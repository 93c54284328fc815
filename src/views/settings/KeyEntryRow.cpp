#include "views/settings/KeyEntryRow.h"

#include "core/L10n.h"
#include "views/settings/SettingsBinding.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kDotSize = 8;

} // namespace

class KeyEntryRow::Dot : public QWidget {
public:
    explicit Dot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(kDotSize, kDotSize);
    }
    void setOn(bool on)
    {
        m_on = on;
        update();
    }
    QColor color() const
    {
        return m_on ? ViewStyle::green(palette())
                    : ViewStyle::faded(ViewStyle::orange(palette()), 0.5);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color());
        painter.drawEllipse(QRectF(rect()));
    }

private:
    bool m_on = false;
};

KeyEntryRow::KeyEntryRow(
    QWidget *leading, const QString &placeholder, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (leading)
        layout->addWidget(leading);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(placeholder);
    layout->addWidget(m_field, 1);
    m_save = new QPushButton(L10n::localized(u"Save"_s), this);
    m_save->setEnabled(false);
    layout->addWidget(m_save);
    m_remove = new QPushButton(this);
    setFollowingIcon(m_remove, u"trash"_s);
    m_remove->setToolTip(L10n::localized(u"Remove the stored key"_s));
    m_remove->setAccessibleName(u"Remove key"_s);
    layout->addWidget(m_remove);
    m_dot = new Dot(this);
    layout->addWidget(m_dot);

    connect(m_field, &QLineEdit::textChanged, m_save,
        [this](const QString &typed) { m_save->setEnabled(!SettingsBinding::isBlank(typed)); });
    connect(m_field, &QLineEdit::returnPressed, m_field, [this] { m_field->clearFocus(); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        const QString typed = m_field->text();
        // Emptied whatever the store does with it: a typed key never stays on screen.
        m_field->clear();
        m_actions.save(typed);
        showStatus();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        m_actions.save(QString());
        showStatus();
    });
    showStatus();
}

QColor KeyEntryRow::statusColor() const
{
    return m_dot->color();
}

void KeyEntryRow::showStatus()
{
    const bool has = m_actions.hasKey && m_actions.hasKey();
    m_dot->setOn(has);
    m_remove->setEnabled(has);
}

void KeyEntryRow::setRemovable(bool removable)
{
    m_remove->setVisible(removable);
}
