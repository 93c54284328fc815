#include "views/widgets/SheetFrame.h"

#include "core/L10n.h"
#include "views/widgets/SidebarStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SheetFrame SheetFrame::build(QDialog *sheet, const QString &title, const QString &placeholder,
    int fieldWidth, const QString &text, Actions actions)
{
    SheetFrame frame;
    sheet->setWindowModality(Qt::WindowModal);
    // Without a title of its own the window manager shows the application's name.
    sheet->setWindowTitle(L10n::localized(title));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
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
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // The prominent button: filled with the accent (the palette's highlight).
    frame.ok->setStyleSheet(
        u"QPushButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 5px; padding: 4px 14px; }"
        "QPushButton:disabled { background: palette(mid); color: palette(window); }"_s);
    buttons->addWidget(frame.cancel);
    buttons->addWidget(frame.ok);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);

    QObject::connect(frame.field, &QLineEdit::textChanged, sheet, actions.edited);
    QObject::connect(frame.field, &QLineEdit::returnPressed, sheet, actions.confirm);
    QObject::connect(frame.ok, &QPushButton::clicked, sheet, actions.confirm);
    QObject::connect(frame.cancel, &QPushButton::clicked, sheet, actions.dismiss);
    QObject::connect(sheet, &QDialog::finished, sheet, actions.dismiss);
    return frame;
}

void SheetFrame::showText(const QString &text) const
{
    if (field->text() != text)
        field->setText(text);
}
