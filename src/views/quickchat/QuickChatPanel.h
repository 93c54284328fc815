#pragma once

#include <QWidget>

class QuickChatView;

//! The floating window of the quick chat: a tool window above the others, on every desktop,
//! holding the quick-chat view. It is hidden rather than closed, and says when it leaves the
//! screen however that comes (Escape, the hot key, the window manager's close button).
class QuickChatPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuickChatPanel(QuickChatView *view);

    QuickChatView *view() const { return m_view; }

Q_SIGNALS:
    void hidden();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QuickChatView *m_view;
};
