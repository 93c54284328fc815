/*
 * Lays out a row for entering one key and runs the asynchronous save or removal behind it. Both
 * buttons lead into the coroutine save(), which locks the row, awaits the store action it was
 * given and then unlocks the row with a caption that tells the outcome. The flag m_saving is
 * shared by the click handlers, followField() and showStatus(), so it has to change before either
 * of those two runs. The dot and the trash button follow the hasKey callback, not the text in the
 * field.
 */
#include "views/settings/KeyEntryRow.h"

#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/keys/KeyStore.h"
#include "views/settings/SettingsBinding.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kDotSize = 8;

} // namespace

class KeyEntryRow::Dot : public QWidget {
public:
    // Starts in the off colour; showStatus() sets the real state at the end of the row's
    // constructor.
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
        // Worked out from the palette on each call, so a repaint after a theme change picks up the
        // new colours.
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
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *layout = new QHBoxLayout;
    column->addLayout(layout);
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
    m_caption = new QLabel(this);
    m_caption->setObjectName(u"keySaveCaption"_s);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    m_caption->hide();
    column->addWidget(m_caption);

    // textChanged also fires when save() clears the field, which disables Save again.
    connect(m_field, &QLineEdit::textChanged, this, &KeyEntryRow::followField);
    // textEdited fires for typing but not for clear(), so the "Saved." caption outlives the
    // emptying of the field and goes at the next keystroke.
    connect(m_field, &QLineEdit::textEdited, m_caption, &QWidget::hide);
    connect(m_field, &QLineEdit::returnPressed, m_field, [this] { m_field->clearFocus(); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!m_saving)
            save(m_field->text(), false);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (!m_saving)
            save(QString(), true);
    });
    showStatus();
}

QCoro::Task<KeyResult> KeyEntryRow::answered(KeyResult result)
{
    co_return result;
}

// The text is taken by value because the coroutine frame must own it across the wait; the store
// action receives it by reference.
QCoro::Task<> KeyEntryRow::save(QString typed, bool removing)
{
    // The row may be destroyed while the store is busy, so no member is touched after the wait
    // until this pointer has been checked.
    QPointer<KeyEntryRow> self(this);
    // Save loses the keyboard while it is disabled: a refused key gets it back in its field.
    const bool typing = m_save->hasFocus() || m_field->hasFocus();
    // Set before followField(), which reads it to disable Save. A second click on either button is
    // then ignored until the wait is over.
    m_saving = true;
    m_field->setReadOnly(true);
    followField();
    m_remove->setEnabled(false);
    showCaption(L10n::localized(KeyStore::savingSentence()), false);
    QCoro::Task<KeyResult> saving = m_actions.save(typed);
    const KeyResult result = co_await saving;
    if (!self)
        co_return;
    m_saving = false;
    m_field->setReadOnly(false);
    if (!result) {
        // A refused key stays where it was typed, to try again.
        showCaption(L10n::localized(removing ? u"The key was not removed. %1"_s
                                             : u"The key was not saved. %1"_s)
                        .arg(result.error->text),
            true);
        if (typing)
            m_field->setFocus(Qt::OtherFocusReason);
    } else if (removing) {
        m_caption->hide();
    } else {
        // A saved key never stays on screen.
        if (m_field->text() == typed)
            m_field->clear();
        showCaption(
            L10n::localized(
                TextUtil::trimWhitespaceAndNewlines(typed).isEmpty() ? u"Removed."_s : u"Saved."_s),
            false);
    }
    // Runs after m_saving is false again; with the flag still set, both calls would leave their
    // buttons disabled.
    followField();
    showStatus();
}

void KeyEntryRow::showCaption(const QString &text, bool failure)
{
    ViewStyle::setColor(m_caption, failure ? ViewStyle::red : ViewStyle::secondary);
    m_caption->setText(text);
    m_caption->show();
}

void KeyEntryRow::followField()
{
    m_save->setEnabled(!m_saving && !SettingsBinding::isBlank(m_field->text()));
}

QColor KeyEntryRow::statusColor() const
{
    return m_dot->color();
}

void KeyEntryRow::showStatus()
{
    // An unset callback counts as "no key"; calling an empty std::function would throw.
    const bool has = m_actions.hasKey && m_actions.hasKey();
    m_dot->setOn(has);
    // A status refresh from elsewhere during a save must not enable the trash button again, hence
    // the second condition.
    m_remove->setEnabled(has && !m_saving);
}

void KeyEntryRow::setRemovable(bool removable)
{
    m_remove->setVisible(removable);
}
