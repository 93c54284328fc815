#pragma once

#include <QPointer>
#include <QWidget>

class MemoryService;
class ThemeManager;
class QLabel;
class QPushButton;

//! The one-line banner under the message list that offers the first learned fact waiting for
//! a decision: "Keep" stores it, "Dismiss" drops it, and "+N" counts the others. It shows only
//! while suggestions wait, whatever the memory settings are.
class MemoryBanner : public QWidget {
    Q_OBJECT
public:
    MemoryBanner(MemoryService *memory, ThemeManager *theme, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }
    QLabel *counter() const { return m_counter; }
    QPushButton *keepButton() const { return m_keep; }
    QPushButton *dismissButton() const { return m_dismiss; }
    //! The rounded box, set in the message list's column.
    QWidget *box() const { return m_row; }

    //! Reads the suggestions again.
    void refresh();
    //! Shown only while a suggestion waits, whoever asks to show it.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QMargins placeColumn(int width);
    void elideText();
    bool hasSuggestions() const;

    QPointer<MemoryService> m_memory;
    QPointer<ThemeManager> m_theme;
    QWidget *m_row;
    QLabel *m_text;
    QLabel *m_counter;
    QPushButton *m_keep;
    QPushButton *m_dismiss;
    QString m_fullText;
};
