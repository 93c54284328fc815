#pragma once

#include "services/local/MLXService.h"
#include "views/settings/SettingsForm.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class ElidedLabel;
class ProgressSpinner;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

//! What the Local MLX pane shows for a given engine state: pure rules, so the tables can be
//! checked without an engine.
namespace MLXPaneRules {

struct EngineControls {
    QString installTitle; //!< "Install Engine" or "Update"
    bool installEnabled = false;
    bool startEnabled = false;
    bool operator==(const EngineControls &) const = default;
};
EngineControls engineControls(MLXService::EngineState::Kind kind, bool uvAvailable);

struct ServerControls {
    bool start = false;
    bool stop = false;
    bool restart = false;
    bool portEditable = false;
    bool liveChip = false;
    bool operator==(const ServerControls &) const = default;
};
ServerControls serverControls(MLXService::ServerState state);

//! "Stopped", "Starting…" or "Running on port " and `port`.
QString serverLabel(MLXService::ServerState state, int port);

//! Whether the install log shows: while installing, or after an install that left no engine.
bool showsInstallLog(MLXService::EngineState::Kind kind, const QString &log);

//! Whole GiB of `bytes`, the fraction dropped.
qint64 wholeGiB(quint64 bytes);
//! Whether a model needing `ramGB` runs in `physicalBytes` of memory.
bool fits(qint64 ramGB, quint64 physicalBytes);

//! The end of a catalogue row; the first case that holds wins.
enum class RowEnd { installed, downloading, needsMemory, download };
RowEnd rowEnd(bool installed, std::optional<double> progress, bool fits);

//! The whole percent of `progress` (0 to 1), the fraction dropped: "42 %".
QString percentText(double progress);

//! A file size in decimal units the way file managers show it: "Zero KB", "1 byte",
//! "512 bytes", "12 KB", "4.5 MB", "4.52 GB" (no trailing zeros).
QString byteCountText(qint64 bytes);

//! The machine's physical memory in bytes.
quint64 physicalMemory();

//! The processor's model name from the text of /proc/cpuinfo, without trademark marks and
//! runs of spaces; empty when the text names none.
QString processorNameFrom(const QByteArray &cpuinfo);
//! This machine's processor as the hero chip names it: its model name, else its architecture.
QString processorName();

} // namespace MLXPaneRules

//! The Local MLX pane: the engine (install, update, its log), the local server (state, port,
//! start, stop, restart), the installed models (reveal, delete) and the model catalogue with
//! downloads. Everything shown comes from the engine service and the port setting; the pane
//! keeps only the deletion waiting for confirmation.
class MLXSettings : public SettingsForm {
    Q_OBJECT
public:
    using Reveal = std::function<void(const QString &folder)>;

    //! `physicalMemory` is the machine's unless given; `reveal` shows a folder in the file
    //! manager unless given.
    explicit MLXSettings(MLXService *mlx, std::optional<quint64> physicalMemory = {},
        Reveal reveal = {}, QWidget *parent = nullptr);

    //! The deletion waiting for the user's answer: the repository id, or empty.
    QString confirmDelete() const { return m_confirmDelete; }
    QMessageBox *deleteConfirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class LibraryRow;

    void addHeroSection();
    void addEngineSection();
    void addServerSection();
    void addInstalledSection();
    void addLibrarySection();

    void showHero();
    void showEngine();
    void showServer();
    void showPort();
    void showInstalled();
    void showLibrary();
    void askToDelete(const QString &repo);

    QPointer<MLXService> m_mlx;
    quint64 m_physicalMemory;
    Reveal m_reveal;
    QString m_confirmDelete;
    QPointer<QMessageBox> m_confirmation;

    QWidget *m_liveChip = nullptr;
    QLabel *m_liveChipText = nullptr;
    QWidget *m_errorLine = nullptr;
    QLabel *m_errorText = nullptr;

    QWidget *m_engineStatus = nullptr;
    QWidget *m_statusChecking = nullptr;
    QWidget *m_statusNotInstalled = nullptr;
    QWidget *m_statusInstalling = nullptr;
    QWidget *m_statusInstalled = nullptr;
    QLabel *m_installedText = nullptr;
    ElidedLabel *m_enginePath = nullptr;
    QPushButton *m_install = nullptr;
    QLabel *m_uvCaption = nullptr;
    QPlainTextEdit *m_installLog = nullptr;
    QWidget *m_installLogRow = nullptr;

    QWidget *m_statusDot = nullptr;
    QLabel *m_serverLabel = nullptr;
    QLineEdit *m_port = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_restart = nullptr;
    QLabel *m_endpointCaption = nullptr;

    SettingsSection *m_installedSection = nullptr;
    QVBoxLayout *m_installedList = nullptr;

    QList<LibraryRow *> m_libraryRows;
};
