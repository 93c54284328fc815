#pragma once

#include <QPointer>
#include <QScrollArea>

class ChatViewState;
class QHBoxLayout;
class QAbstractButton;
class ThemeManager;

//! The strip of capsules above the composer listing what goes out with the next message: first
//! one chip per pending image (thumbnail and stored file name), then one per document, each with
//! a button that takes it off again, then one per file still being read (waiting; its button
//! asks for the read to be dropped, see `importRemoved`).
//! Hidden while all three lists are empty. Chips are identified by their position; the strip is
//! rebuilt after every change, so a position is always current.
class AttachmentChips : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kThumbnailSize = 22;
    static constexpr int kImageNameMaxWidth = 120;

    AttachmentChips(ChatViewState *state, ThemeManager *theme, QWidget *parent = nullptr);

    //! The chips in strip order.
    QList<QWidget *> chips() const;
    //! The remove button of chip `index`.
    QAbstractButton *removeButton(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    //! The remove button of the file at `index` of the view state's `importing` was pressed:
    //! whoever reads the files takes it off and drops its read.
    void importRemoved(int index);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    QPointer<ChatViewState> m_state;
    QPointer<ThemeManager> m_theme;
    QWidget *m_row;
    QHBoxLayout *m_layout;
};
