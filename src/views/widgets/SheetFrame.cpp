/*
 * Builds the common frame of two kinds of sheet. SheetFrame::build() fills a dialog it is given
 * with a title, a field and two buttons, and wires them to the caller's callbacks. EditorSheet is
 * itself the dialog: its constructor lays out title row, dividers and buttons, a derived editor
 * then adds its form with setForm(), and a click ends in save() or reject(). In both, the sheet's
 * own buttons are kept from acting as default buttons, so Return does not press them.
 */
#include "views/widgets/SheetFrame.h"

#include "core/L10n.h"
#include "views/widgets/SidebarStyle.h"
#include "views/widgets/ViewStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SheetFrame SheetFrame::build(QDialog *sheet, const QString &title, const QString &placeholder,
    int fieldWidth, const QString &text, Actions actions)
{
    // The widgets belong to `sheet`; the returned struct only points at them and must not be used
    // after the sheet is destroyed.
    SheetFrame frame;
    sheet->setWindowModality(Qt::WindowModal);
    // Without a title of its own the window manager shows the application's name.
    sheet->setWindowTitle(L10n::localized(title));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    // Ties the dialog to its layout's size hint, so it follows `fieldWidth` and the translated
    // texts and cannot be resized by hand.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *heading = new QLabel(L10n::localized(title), sheet);
    heading->setFont(SidebarStyle::font(SidebarStyle::TextStyle::headline));
    column->addWidget(heading, 0, Qt::AlignHCenter);

    frame.field = new QLineEdit(sheet);
    frame.field->setPlaceholderText(L10n::localized(placeholder));
    frame.field->setFixedWidth(fieldWidth);
    frame.field->setText(text);
    column->addWidget(frame.field, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    frame.cancel = new QPushButton(L10n::localized(u"Cancel"_s), sheet);
    frame.ok = new QPushButton(L10n::localized(u"OK"_s), sheet);
    for (QPushButton *b : {frame.cancel, frame.ok}) {
        // Push buttons in a dialog are auto-default unless told otherwise. Return in the field
        // would then press one of them on top of the returnPressed signal.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // The prominent button: filled with the accent (the palette's highlight).
    ViewStyle::setStyleSheet(frame.ok,
        u"QPushButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 5px; padding: 4px 14px; }"
        "QPushButton:disabled { background: palette(mid); color: palette(window); }"_s);
    buttons->addWidget(frame.cancel);
    buttons->addWidget(frame.ok);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);

    // Connected after the initial setText() above, so `edited` reports changes to the field but
    // not the text it starts with.
    QObject::connect(frame.field, &QLineEdit::textChanged, sheet, actions.edited);
    QObject::connect(frame.field, &QLineEdit::returnPressed, sheet, actions.confirm);
    QObject::connect(frame.ok, &QPushButton::clicked, sheet, actions.confirm);
    // Cancel calls `dismiss` without closing the sheet itself, so the callback has to do that.
    // Escape and the window's close arrive through finished() on the next line.
    QObject::connect(frame.cancel, &QPushButton::clicked, sheet, actions.dismiss);
    QObject::connect(sheet, &QDialog::finished, sheet, actions.dismiss);
    return frame;
}

void SheetFrame::showText(const QString &text) const
{
    // setText() moves the cursor to the end and emits textChanged, which calls `edited`. The
    // comparison stops that round trip when the owner answers an edit by showing the same text
    // again.
    if (field->text() != text)
        field->setText(text);
}

EditorSheet::EditorSheet(QSize size, const QString &saveText, const QColor &accent,
    std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent)
    , m_onCancel(std::move(onCancel))
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(size);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    // The text font first: the emoji font's spaces are wide. The emoji still come from it.
    m_title
        = ViewStyle::plainLabel(QString(), ViewStyle::font(font(), ViewStyle::TextStyle::headline));
    m_title->setObjectName(u"editorTitle"_s);
    row->addWidget(m_title);
    row->addStretch(1);
    m_layout->addWidget(header);
    // These two dividers sit next to each other until setForm() inserts the form at index 2, after
    // the header and the first divider. Adding anything above them shifts that index.
    m_layout->addWidget(ViewStyle::divider());
    m_layout->addWidget(ViewStyle::divider());

    // Neither button answers Return: only a click stores or drops an edit.
    auto *cancel = new QPushButton(L10n::localized(u"Cancel"_s));
    cancel->setObjectName(u"cancelButton"_s);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &EditorSheet::reject);
    m_save = new QPushButton(saveText);
    m_save->setObjectName(u"saveButton"_s);
    m_save->setAutoDefault(false);
    ViewStyle::makeProminent(m_save, accent);
    // save() is pure virtual here, so it must not be called from this constructor; a click can
    // only come once the editor is complete. The sheet stays open afterwards.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_save->isEnabled())
            save();
    });
    m_layout->addWidget(ViewStyle::sheetButtons(cancel, m_save));
}

// The stretch of 1 gives the form the height that header, dividers and buttons leave in the
// fixed-size sheet.
QScrollArea *EditorSheet::setForm(QWidget *content)
{
    QScrollArea *scroll = ViewStyle::verticalScroll(content);
    // Between the two dividers.
    m_layout->insertWidget(2, scroll, 1);
    return scroll;
}

// The layout makes `body` a child of the new block. The block itself has no parent until the
// caller places it in a form.
QWidget *EditorSheet::captioned(const QString &caption, QWidget *body, int spacing)
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(ViewStyle::plainLabel(caption,
        ViewStyle::font(font(), ViewStyle::TextStyle::caption, QFont::DemiBold),
        ViewStyle::secondary));
    column->addWidget(body);
    return block;
}

// The Cancel button and the window's close both end here. The dialog is hidden and its signals are
// sent first; the callback runs last, and no member is touched after it.
void EditorSheet::reject()
{
    QDialog::reject();
    if (m_onCancel)
        m_onCancel();
}

void EditorSheet::keyPressEvent(QKeyEvent *event)
{
    // QDialog would turn Escape into reject() and drop the edit. Accepting the event also keeps it
    // from reaching the parent.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
