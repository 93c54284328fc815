/*
 * Presents a local model engine: its installation, its server, the models on disk and a catalogue
 * to download from. The functions in MLXPaneRules turn states into titles, flags and texts without
 * touching widgets, and the pane's show methods apply the results. Button clicks call the service
 * and leave the display alone; the service's signals then trigger the show methods for the
 * sections concerned. The add methods build each section once, and they must run before the first
 * show call that touches their widgets. Without a service the pane still works as a display, with
 * the server stopped and the lists empty.
 */
#include "views/settings/MLXSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "models/MLXLocal.h"
#include "platform/FileManager.h"
#include "views/settings/PaneParts.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ProgressSpinner.h"
#include "views/widgets/SymbolButton.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include <cmath>
#include <unistd.h>

using namespace Qt::StringLiterals;
using PaneParts::hbox;
using PaneParts::hlayout;
using PaneParts::setTextColor;
using ViewStyle::TextStyle;
using EngineKind = MLXService::EngineState::Kind;
using ServerState = MLXService::ServerState;

// --- Rules ------------------------------------------------------------------------------------

namespace MLXPaneRules {

// Titles and flags of the engine row. While the state is still being checked the title is already
// "Update", since only notInstalled selects "Install Engine". During an installation the button
// stays disabled, and Start needs the installed state.
EngineControls engineControls(EngineKind kind, bool uvAvailable)
{
    EngineControls out;
    out.installTitle = kind == EngineKind::notInstalled ? L10n::localized(u"Install Engine"_s)
                                                        : L10n::localized(u"Update"_s);
    out.installEnabled = kind != EngineKind::installing && uvAvailable;
    out.startEnabled = kind == EngineKind::installed;
    return out;
}

// Start and Stop are exact opposites, so one of them is on offer in every state. While starting,
// Stop is available but Restart is not, and the port stays locked until the server has stopped.
ServerControls serverControls(ServerState state)
{
    ServerControls out;
    out.start = state == ServerState::stopped;
    out.stop = state != ServerState::stopped;
    out.restart = state == ServerState::running;
    out.portEditable = state == ServerState::stopped;
    out.liveChip = state == ServerState::running;
    return out;
}

QString serverLabel(ServerState state, int port)
{
    switch (state) {
    case ServerState::stopped:
        return L10n::localized(u"Stopped"_s);
    case ServerState::starting:
        return L10n::localized(u"Starting\u2026"_s);
    // Leaves the switch for the shared return below, the one label that carries the port.
    case ServerState::running:
        break;
    }
    return L10n::localized(u"Running on port %1"_s).arg(port);
}

// The log is shown during an installation and also when one has ended without an installed engine,
// so its output can still be read. Once the engine is installed the log is hidden, even if it has
// text.
bool showsInstallLog(EngineKind kind, const QString &log)
{
    return !log.isEmpty() && (kind == EngineKind::installing || kind == EngineKind::notInstalled);
}

qint64 wholeGiB(quint64 bytes)
{
    // Shifting by 30 bits divides by 1024³ and drops the remainder: a machine that reports 15.6
    // GiB counts as 15.
    return qint64(bytes >> 30);
}

bool fits(qint64 ramGB, quint64 physicalBytes)
{
    // Compares whole numbers, so with 15.6 GiB present a model asking for 15 fits and one asking
    // for 16 does not.
    return ramGB <= wholeGiB(physicalBytes);
}

// Chooses which of four parts closes a catalogue row; the order of the tests is the priority. An
// installed model shows as installed even if it needs more memory than there is, and a running
// download stays visible and can be cancelled even if the model does not fit.
RowEnd rowEnd(bool installed, std::optional<double> progress, bool fits)
{
    if (installed)
        return RowEnd::installed;
    if (progress)
        return RowEnd::downloading;
    if (!fits)
        return RowEnd::needsMemory;
    return RowEnd::download;
}

QString percentText(double progress)
{
    // Rounded down, so 0.999 reads "99 %" and "100 %" does not appear before the progress has
    // reached 1.
    return QString::number(qint64(std::floor(progress * 100))) + u" %"_s;
}

// Formats a size in decimal units, where 1 KB is 1000 bytes. 1,234,567 bytes are 1235 in KB, which
// is too large, so the loop moves on to MB and returns "1.2 MB".
QString byteCountText(qint64 bytes)
{
    if (bytes == 0)
        return L10n::localized(u"Zero KB"_s);
    // Sizes below one kilobyte are given in exact bytes, with a separate text for the singular.
    // The sign stays in the number here.
    if (std::llabs(bytes) < 1000)
        return (
            std::llabs(bytes) == 1 ? L10n::localized(u"%1 byte"_s) : L10n::localized(u"%1 bytes"_s))
            .arg(bytes);
    struct Unit {
        const char *name;
        double size;
        int decimals;
    };
    // Must stay sorted from small to large, because the loop takes the first unit whose rounded
    // value is below 1000. Larger units get more decimals, as one step of them stands for more
    // bytes.
    static constexpr Unit kUnits[]
        = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
    const double value = std::fabs(double(bytes));
    for (size_t i = 0; i < std::size(kUnits); ++i) {
        const Unit &unit = kUnits[i];
        // Scaling by a power of ten rounds to the unit's decimals: 2,346,000,000 bytes are 2.346
        // GB, times 100 is 234.6, rounded 235, which gives 2.35.
        const double scale = std::pow(10.0, unit.decimals);
        const double shown = std::round(value / unit.size * scale) / scale;
        // 999,999 bytes rounds to 1000 KB: that is 1 MB.
        if (shown >= 1000 && i + 1 < std::size(kUnits))
            continue;
        QString number = TextUtil::fixed(shown, unit.decimals);
        // Trailing zeros go only when there is a decimal point; without that test "500" KB would
        // shrink to "5". "2.50" becomes "2.5", and "2.00" becomes "2." and then "2".
        if (number.contains(u'.')) {
            while (number.endsWith(u'0'))
                number.chop(1);
            if (number.endsWith(u'.'))
                number.chop(1);
        }
        // The value was made positive above, so the minus sign is put back here.
        return (bytes < 0 ? u"-"_s : QString()) + number + u' '
            + L10n::localized(QString::fromLatin1(unit.name));
    }
    // Not reached in practice: the last unit accepts any size, so the loop returns by then at the
    // latest.
    return {};
}

// Total memory as page count times page size. sysconf() returns -1 for a value it cannot tell,
// which would turn into a huge number once unsigned, so such a result gives 0 instead. With 0, no
// model that needs memory fits.
quint64 physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

// Takes the first "model name" line that leaves a usable name. "model name : Foo(R) Bar(TM)  7"
// gives "Foo Bar 7": the marks are removed first, then simplified() closes the gaps they leave.
// Returns an empty string if no such line exists.
QString processorNameFrom(const QByteArray &cpuinfo)
{
    for (const QByteArray &line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // The key is padded with tabs before the colon, so it is trimmed before the comparison.
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        QString name = QString::fromUtf8(line.mid(colon + 1));
        for (const QString &mark :
            {u"(R)"_s, u"(r)"_s, u"(TM)"_s, u"(tm)"_s, u"\u00AE"_s, u"\u2122"_s})
            name.remove(mark);
        name = name.simplified();
        if (!name.isEmpty())
            return name;
    }
    return {};
}

QString processorName()
{
    // Worked out once, at the first call, and kept for the life of the program. The fallback text
    // therefore also keeps the language that was active at that first call.
    static const QString name = [] {
        QFile file(u"/proc/cpuinfo"_s);
        // A file of the kernel's: its size reads as 0, so it is read to its end.
        QString found
            = file.open(QIODevice::ReadOnly) ? processorNameFrom(file.readAll()) : QString();
        // Some architectures have no "model name" line, so the CPU architecture stands in for the
        // name.
        if (found.isEmpty())
            found = L10n::localized(u"%1 processor"_s).arg(QSysInfo::currentCpuArchitecture());
        return found;
    }();
    return name;
}

} // namespace MLXPaneRules

// --- Pieces -----------------------------------------------------------------------------------

namespace {

constexpr int kPortWidth = 70;

QColor secondary(const QPalette &palette)
{
    return ViewStyle::secondary(palette);
}

QColor orange(const QPalette &palette)
{
    return ViewStyle::orange(palette);
}

QColor green(const QPalette &palette)
{
    return ViewStyle::green(palette);
}

//! The hero's tile: a flame on an orange gradient.
class FlameTile : public QWidget {
public:
    FlameTile() { setFixedSize(52, 52); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(0xFF, 0x5F, 0x1F));
        gradient.setColorAt(1, QColor(0xFF, 0x9F, 0x0A));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        // A 26 px icon centred in the 52 px tile: (52 - 26) / 2 leaves 13 px on each side.
        Icons::paint(painter, u"flame.fill"_s, QRectF(13, 13, 26, 26), Qt::white);
    }
};

//! The server's state as a coloured dot.
class StatusDot : public QWidget {
public:
    StatusDot() { setFixedSize(9, 9); }
    void setState(ServerState state)
    {
        m_state = state;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Green is the starting value and stays for the running state; the two tests below replace
        // it for the others.
        QColor color = ViewStyle::green(palette());
        if (m_state == ServerState::stopped)
            color = ViewStyle::faded(ViewStyle::orange(palette()), 0.6);
        else if (m_state == ServerState::starting)
            color = QColor(0xFF, 0xCC, 0x00);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    ServerState m_state = ServerState::stopped;
};

QWidget *chip(
    const QString &symbol, const QString &text, const QFont &base, SymbolLabel::Color color)
{
    auto *label = new SymbolLabel(
        symbol, text, ViewStyle::font(base, TextStyle::caption, QFont::Medium), std::move(color));
    // The background is given as a function of the palette instead of a fixed colour, so it can be
    // worked out for whichever palette applies.
    return PaneParts::capsule(label, 7, 3, [](const QPalette &palette) {
        return ViewStyle::faded(ViewStyle::quaternary(palette), 0.5);
    });
}

//! The stored port as it is, which the endpoint caption and the field show.
qint64 storedPort()
{
    // Read as a double and then cast, which drops a fraction: 8080.7 would give 8080.
    return qint64(UserDefaults::standard().value(SettingsKeys::mlxServerPort).toDouble());
}

} // namespace

// --- One catalogue row ------------------------------------------------------------------------

class MLXSettings::LibraryRow : public QWidget {
public:
    // Creates the widgets for all four row ends side by side; show() later makes one of them
    // visible. The spec is copied into the row, so it does not depend on the list it came from.
    LibraryRow(const MLXModelSpec &spec, MLXSettings *pane)
        : m_spec(spec)
    {
        setObjectName(u"libraryRow_"_s + spec.repo);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(10);

        // A model without a badge gets a robot emoji, which keeps the text columns of all rows
        // aligned.
        auto *badge = new EmojiLabel(spec.badge.isEmpty() ? u"\U0001F916"_s : spec.badge,
            ViewStyle::font(font(), TextStyle::title3));
        badge->setObjectName(u"badge"_s);
        auto *badgeBox = hbox(0);
        badgeBox->setFixedWidth(28);
        hlayout(badgeBox)->addWidget(badge, 0, Qt::AlignCenter);
        row->addWidget(badgeBox);

        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *titleLine = hbox(6);
        hlayout(titleLine)->addWidget(ViewStyle::plainLabel(
            spec.displayName, ViewStyle::font(font(), TextStyle::callout, QFont::DemiBold)));
        auto *params = new SecondaryLabel(L10n::localized(spec.params), TextStyle::caption2);
        hlayout(titleLine)->addWidget(PaneParts::capsule(params, 5, 1, [](const QPalette &palette) {
            return ViewStyle::faded(ViewStyle::quaternary(palette), 0.6);
        }));
        hlayout(titleLine)->addStretch(1);
        column->addWidget(titleLine);
        column->addWidget(
            new ElidedLabel(L10n::localized(spec.blurb), TextStyle::caption, Qt::ElideRight));
        auto *sizes = hbox(8);
        const QFont small = ViewStyle::font(font(), TextStyle::caption2);
        hlayout(sizes)->addWidget(new SymbolLabel(u"arrow.down.circle"_s,
            L10n::localized(u"\u2248 %1 GB"_s).arg(TextUtil::cformat("%.1f", spec.downloadGB)),
            small, secondary));
        m_memory = new SymbolLabel(
            u"memorychip"_s, L10n::localized(u"%1 GB+ RAM"_s).arg(spec.ramGB), small, secondary);
        m_memory->setObjectName(u"memoryNeed"_s);
        hlayout(sizes)->addWidget(m_memory);
        hlayout(sizes)->addStretch(1);
        column->addWidget(sizes);
        row->addLayout(column, 1);

        const QFont caption = ViewStyle::font(font(), TextStyle::caption, QFont::Medium);
        m_installed = new SymbolLabel(
            u"checkmark.circle.fill"_s, L10n::localized(u"Installed"_s), caption, green);
        m_installed->setObjectName(u"installedMark"_s);
        row->addWidget(m_installed);

        m_downloading = hbox(8);
        m_downloading->setObjectName(u"downloading"_s);
        m_progress = new QProgressBar;
        // A thousand steps instead of a hundred let the narrow bar move smoothly.
        m_progress->setRange(0, 1000);
        m_progress->setTextVisible(false);
        m_progress->setFixedWidth(90);
        hlayout(m_downloading)->addWidget(m_progress);
        m_percent = new SecondaryLabel(QString(), TextStyle::caption);
        m_percent->setObjectName(u"percent"_s);
        m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A fixed width keeps the bar and the cancel button from shifting as the number gains
        // digits.
        m_percent->setFixedWidth(38);
        hlayout(m_downloading)->addWidget(m_percent);
        m_cancel
            = new SymbolButton(u"xmark.circle.fill"_s, ViewStyle::symbolSize(font()), secondary);
        m_cancel->setObjectName(u"cancelDownload"_s);
        m_cancel->setToolTip(L10n::localized(u"Cancel download"_s));
        // The repository name is captured by value and the pane is the context object, so the
        // handler relies on nothing that the row owns.
        QObject::connect(m_cancel, &QAbstractButton::clicked, pane, [pane, repo = spec.repo] {
            if (pane->m_mlx)
                pane->m_mlx->cancelDownload(repo);
        });
        hlayout(m_downloading)->addWidget(m_cancel);
        row->addWidget(m_downloading);

        m_needs = new SymbolLabel(u"lock.fill"_s, L10n::localized(u"Needs %1 GB"_s).arg(spec.ramGB),
            caption,
            [](const QPalette &palette) { return ViewStyle::faded(orange(palette), 0.8); });
        m_needs->setObjectName(u"needsMemory"_s);
        row->addWidget(m_needs);

        m_download = new QPushButton(L10n::localized(u"Download"_s));
        m_download->setObjectName(u"download"_s);
        setFollowingIcon(m_download, u"arrow.down.circle.fill"_s);
        // Captures a copy of the whole spec, because download() takes the spec and not just its
        // repository name.
        QObject::connect(m_download, &QPushButton::clicked, pane, [pane, spec] {
            if (pane->m_mlx)
                pane->m_mlx->download(spec);
        });
        row->addWidget(m_download);

        m_opacity = new QGraphicsOpacityEffect(this);
        // The row takes ownership of the effect, which fades all of its contents together.
        setGraphicsEffect(m_opacity);
    }

    const MLXModelSpec &spec() const { return m_spec; }

    // Brings the row up to date with the service. An empty progress means that no download is
    // running, which differs from 0.0, a download that has just begun. This name hides
    // QWidget::show(), so a plain show() call on a LibraryRow pointer does not compile.
    void show(bool installed, std::optional<double> progress, bool fits, bool uvAvailable)
    {
        using MLXPaneRules::RowEnd;
        const RowEnd end = MLXPaneRules::rowEnd(installed, progress, fits);
        m_installed->setVisible(end == RowEnd::installed);
        m_downloading->setVisible(end == RowEnd::downloading);
        m_needs->setVisible(end == RowEnd::needsMemory);
        m_download->setVisible(end == RowEnd::download);
        // Without uv the Download button stays visible but cannot be clicked.
        m_download->setEnabled(uvAvailable);
        // With no progress the bar and the text keep their last values, which does no harm, as
        // rowEnd() hides that part in this case.
        if (progress) {
            // The clamp holds the value within the bar's range: 0.4567 becomes 456 of 1000.
            m_progress->setValue(int(std::clamp(*progress, 0.0, 1.0) * 1000));
            m_percent->setText(MLXPaneRules::percentText(*progress));
        }
        if (fits)
            m_memory->setColor(secondary);
        else
            m_memory->setColor(orange);
        // A model too large for this computer is dimmed, unless it is already installed.
        m_opacity->setOpacity(fits || installed ? 1.0 : 0.6);
    }

private:
    MLXModelSpec m_spec;
    SymbolLabel *m_memory = nullptr;
    SymbolLabel *m_installed = nullptr;
    QWidget *m_downloading = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_percent = nullptr;
    SymbolButton *m_cancel = nullptr;
    SymbolLabel *m_needs = nullptr;
    QPushButton *m_download = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
};

// --- The pane ---------------------------------------------------------------------------------

MLXSettings::MLXSettings(
    MLXService *mlx, std::optional<quint64> physicalMemory, Reveal reveal, QWidget *parent)
    : SettingsForm(parent)
    , m_mlx(mlx)
    , m_physicalMemory(physicalMemory.value_or(MLXPaneRules::physicalMemory()))
    , m_reveal(reveal ? std::move(reveal) : Reveal(&FileManager::reveal))
{
    // The sections are built in the order in which they appear, and before any signal is
    // connected, so no handler can meet a widget that does not exist yet.
    setObjectName(u"mlxSettings"_s);
    addHeroSection();
    addEngineSection();
    addServerSection();
    addInstalledSection();
    addLibrarySection();

    if (mlx) {
        connect(mlx, &LocalEngine::lastErrorChanged, this, &MLXSettings::showHero);
        // The hero carries the live chip and the server section carries the controls, so both
        // depend on the server's state.
        connect(mlx, &MLXService::serverStateChanged, this, [this] {
            showHero();
            showServer();
        });
        // The server section follows the engine too, because its Start button needs an installed
        // engine.
        connect(mlx, &MLXService::engineStateChanged, this, [this] {
            showEngine();
            showServer();
        });
        connect(mlx, &MLXService::engineVersionChanged, this, &MLXSettings::showEngine);
        connect(mlx, &MLXService::installLogChanged, this, &MLXSettings::showEngine);
        // Both the install button and the catalogue's Download buttons need uv.
        connect(mlx, &MLXService::uvAvailableChanged, this, [this] {
            showEngine();
            showLibrary();
        });
        // A model that arrives or goes changes the installed list and also the end of its
        // catalogue row.
        connect(mlx, &MLXService::installedModelsChanged, this, [this] {
            showInstalled();
            showLibrary();
        });
        connect(mlx, &MLXService::downloadsChanged, this, &MLXSettings::showLibrary);
    }
    // The port appears in the live chip, the server label, the port field and the endpoint
    // caption, so a change from anywhere updates all three parts.
    SettingsBinding::follow(this, SettingsKeys::mlxServerPort, [this] {
        showPort();
        showHero();
        showServer();
    });
    // The hero and server sections fill themselves at the end of their add methods; these three do
    // not, so they get their first contents here.
    showEngine();
    showInstalled();
    showLibrary();
}

// Asks the service to look again whenever the pane appears. The handlers connected in the
// constructor put any change on screen.
void MLXSettings::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    if (m_mlx) {
        m_mlx->refreshEngine();
        m_mlx->refreshInstalled();
    }
}

// showHero() and showEngine() set text colours with setTextColor(), so they run again to take the
// colours of the new palette.
void MLXSettings::changeEvent(QEvent *event)
{
    SettingsForm::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        showHero();
        showEngine();
    }
}

void MLXSettings::addHeroSection()
{
    SettingsSection *section = addSection();
    auto *hero = new QWidget;
    auto *column = new QVBoxLayout(hero);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    auto *row = hbox(14);
    hlayout(row)->addWidget(new FlameTile, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(ViewStyle::plainLabel(
        L10n::localized(u"MLX Engine"_s), ViewStyle::font(font(), TextStyle::title3, QFont::Bold)));
    auto *caption = new SecondaryLabel(
        L10n::localized(
            u"Open-weight models running 100% on this computer \u2014 private, offline, free."_s),
        TextStyle::caption);
    caption->setWordWrap(true);
    texts->addWidget(caption);
    auto *chips = hbox(6);
    QWidget *processor = chip(u"cpu"_s, MLXPaneRules::processorName(), font(), secondary);
    processor->setObjectName(u"processorChip"_s);
    hlayout(chips)->addWidget(processor);
    QWidget *memory = chip(u"memorychip"_s,
        L10n::localized(u"%1 GB memory"_s).arg(MLXPaneRules::wholeGiB(m_physicalMemory)), font(),
        secondary);
    memory->setObjectName(u"memoryChip"_s);
    hlayout(chips)->addWidget(memory);
    // Created without text; showHero() writes the port into it and decides whether it is visible.
    m_liveChip = chip(u"bolt.fill"_s, QString(), font(), green);
    m_liveChip->setObjectName(u"liveChip"_s);
    // Relies on chip() wrapping a SymbolLabel, which findChild() looks up inside the capsule. The
    // result is used without a null check, so chip() must keep that structure.
    m_liveChipText = m_liveChip->findChild<SymbolLabel *>()->label();
    hlayout(chips)->addWidget(m_liveChip);
    hlayout(chips)->addStretch(1);
    texts->addWidget(chips);
    hlayout(row)->addLayout(texts, 1);
    column->addWidget(row);

    m_errorLine = hbox(4);
    m_errorLine->setObjectName(u"errorLine"_s);
    const QFont caption2 = ViewStyle::font(font(), TextStyle::caption);
    hlayout(m_errorLine)
        ->addWidget(PaneParts::symbol(u"exclamationmark.triangle.fill"_s, caption2, orange), 0,
            Qt::AlignTop);
    m_errorText = ViewStyle::plainLabel(QString(), caption2);
    m_errorText->setObjectName(u"errorText"_s);
    m_errorText->setWordWrap(true);
    // Lets the user select and copy the message.
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hlayout(m_errorLine)->addWidget(m_errorText, 1);
    column->addWidget(m_errorLine);
    section->addRow(hero);
    showHero();
}

void MLXSettings::showHero()
{
    // A missing service counts as a stopped server, which hides the live chip.
    const ServerState state = m_mlx ? m_mlx->serverState() : ServerState::stopped;
    m_liveChip->setVisible(MLXPaneRules::serverControls(state).liveChip);
    m_liveChipText->setText(
        L10n::localized(u"Server live \u00B7 :%1"_s).arg(MLXLocal::serverPort()));
    const QString error = m_mlx ? m_mlx->lastError() : QString();
    // An empty error hides the whole line, warning symbol included.
    m_errorLine->setVisible(!error.isEmpty());
    m_errorText->setText(error);
    setTextColor(m_errorText, ViewStyle::orange);
}

void MLXSettings::addEngineSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Engine (mlx-lm)"_s));
    auto *row = hbox(8);
    const QFont body = font();

    m_engineStatus = hbox(0);
    // One widget per engine state, all placed in the same spot; showEngine() shows the one that
    // matches the current state.
    m_statusChecking = new SymbolLabel(u"hourglass"_s, L10n::localized(u"Checking\u2026"_s), body,
        [](const QPalette &palette) { return palette.color(QPalette::WindowText); });
    m_statusNotInstalled = new SymbolLabel(
        u"xmark.circle.fill"_s, L10n::localized(u"Not installed"_s), body, orange);
    m_statusInstalling = hbox(8);
    hlayout(m_statusInstalling)->addWidget(new ProgressSpinner(14));
    hlayout(m_statusInstalling)
        ->addWidget(new QLabel(L10n::localized(u"Installing mlx-lm\u2026"_s)));
    m_statusInstalled = new QWidget;
    auto *installedColumn = new QVBoxLayout(m_statusInstalled);
    installedColumn->setContentsMargins(0, 0, 0, 0);
    installedColumn->setSpacing(2);
    auto *installed
        = new SymbolLabel(u"checkmark.circle.fill"_s, L10n::localized(u"Installed"_s), body, green);
    m_installedText = installed->label();
    m_installedText->setObjectName(u"installedText"_s);
    installedColumn->addWidget(installed);
    // Cut in the middle, so that the start of the path and the file name at its end both stay
    // readable.
    m_enginePath = new ElidedLabel(QString(), TextStyle::caption, Qt::ElideMiddle);
    m_enginePath->setObjectName(u"enginePath"_s);
    installedColumn->addWidget(m_enginePath);
    for (QWidget *status :
        {m_statusChecking, m_statusNotInstalled, m_statusInstalling, m_statusInstalled})
        hlayout(m_engineStatus)->addWidget(status);
    m_engineStatus->setObjectName(u"engineStatus"_s);
    hlayout(row)->addWidget(m_engineStatus, 1);

    m_install = new QPushButton;
    m_install->setObjectName(u"installEngine"_s);
    connect(m_install, &QPushButton::clicked, this, [this] {
        if (m_mlx)
            m_mlx->installEngine();
    });
    hlayout(row)->addWidget(m_install, 0, Qt::AlignVCenter);
    section->addRow(row);

    // The package install of uv, not a downloaded script piped into a shell.
    const QString command = MLXService::uvMissingText().section(u"  "_s, 1);
    // The command is whatever follows the first double space in the service's text: "Not found:
    // install it" would give "install it". A text without a double space leaves it empty.
    m_uvCaption = ViewStyle::plainLabel(
        L10n::localized(u"Requires uv (package manager). Install it in Terminal:  %1"_s)
            .arg(command),
        ViewStyle::font(font(), TextStyle::caption));
    m_uvCaption->setObjectName(u"uvCaption"_s);
    m_uvCaption->setWordWrap(true);
    m_uvCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addRow(m_uvCaption);

    m_installLog = new QPlainTextEdit;
    m_installLog->setObjectName(u"installLog"_s);
    m_installLog->setReadOnly(true);
    m_installLog->setFixedHeight(80);
    m_installLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = ViewStyle::monospaceFont();
    mono.setPointSizeF(ViewStyle::font(font(), TextStyle::caption).pointSizeF());
    m_installLog->setFont(mono);
    m_installLogRow = section->addRow(m_installLog);
}

// Brings the status, the install button, the uv hint and the log up to date together, since one
// signal often concerns several of them.
void MLXSettings::showEngine()
{
    const MLXService::EngineState state = m_mlx ? m_mlx->engineState() : MLXService::EngineState {};
    const bool uv = m_mlx && m_mlx->uvAvailable();
    m_statusChecking->setVisible(state.kind == EngineKind::checking);
    m_statusNotInstalled->setVisible(state.kind == EngineKind::notInstalled);
    m_statusInstalling->setVisible(state.kind == EngineKind::installing);
    m_statusInstalled->setVisible(state.kind == EngineKind::installed);
    const QString version = m_mlx ? m_mlx->engineVersion() : QString();
    // The version is optional; without one the label says just "Installed" and not an empty "v".
    m_installedText->setText(version.isEmpty()
            ? L10n::localized(u"Installed"_s)
            : L10n::localized(u"Installed \u00B7 v%1"_s).arg(version));
    m_enginePath->setFullText(state.path);
    QFont pathFont = ViewStyle::monospaceFont();
    pathFont.setPointSizeF(ViewStyle::font(font(), TextStyle::caption).pointSizeF());
    m_enginePath->setFont(pathFont);

    const MLXPaneRules::EngineControls controls = MLXPaneRules::engineControls(state.kind, uv);
    m_install->setText(controls.installTitle);
    m_install->setEnabled(controls.installEnabled);
    // The caption sits inside a row widget, and hiding that parent removes the row's space as
    // well. This depends on addRow() making the row the caption's direct parent.
    m_uvCaption->parentWidget()->setVisible(!uv);
    setTextColor(m_uvCaption, ViewStyle::orange);

    const QString log = m_mlx ? m_mlx->installLog() : QString();
    m_installLogRow->setVisible(MLXPaneRules::showsInstallLog(state.kind, log));
    // Setting the text resets the scroll position and the selection, so it is skipped when the log
    // has not changed, for example after a palette change.
    if (m_installLog->toPlainText() != log)
        m_installLog->setPlainText(log);
    setTextColor(m_installLog, ViewStyle::secondary);
}

void MLXSettings::addServerSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Local Server"_s));
    auto *row = hbox(8);
    auto *dot = new StatusDot;
    // The one object that m_statusDot is set to, which is what makes the static_cast in
    // showServer() valid.
    m_statusDot = dot;
    m_statusDot->setObjectName(u"statusDot"_s);
    hlayout(row)->addWidget(dot, 0, Qt::AlignVCenter);
    m_serverLabel = new QLabel;
    m_serverLabel->setObjectName(u"serverLabel"_s);
    hlayout(row)->addWidget(m_serverLabel);
    hlayout(row)->addStretch(1);
    hlayout(row)->addWidget(new QLabel(u"Port"_s));
    m_port = new QLineEdit;
    m_port->setObjectName(u"portField"_s);
    m_port->setFixedWidth(kPortWidth);
    m_port->setAccessibleName(u"Port"_s);
    // textEdited reports typing alone. The setText() in showPort() does not trigger it, so showing
    // a stored port never writes it back.
    connect(m_port, &QLineEdit::textEdited, this, [](const QString &text) {
        // No range check: what reads as a whole number is stored.
        bool ok = false;
        QLocale locale;
        // Numbers are read without group separators: "8080" is stored, while a grouped "8,080" or
        // a half-typed "80x" leaves the stored port as it was.
        locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        const qlonglong port = locale.toLongLong(text.trimmed(), &ok);
        if (ok)
            UserDefaults::standard().setValue(SettingsKeys::mlxServerPort, port);
    });
    hlayout(row)->addWidget(m_port);
    m_start = new QPushButton(L10n::localized(u"Start"_s));
    m_start->setObjectName(u"startServer"_s);
    m_restart = new QPushButton(L10n::localized(u"Restart"_s));
    m_restart->setObjectName(u"restartServer"_s);
    m_stop = new QPushButton(L10n::localized(u"Stop"_s));
    m_stop->setObjectName(u"stopServer"_s);
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_mlx)
            m_mlx->startServer();
    });
    connect(m_restart, &QPushButton::clicked, this, [this] {
        if (m_mlx)
            m_mlx->restartServer();
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_mlx)
            m_mlx->stopServer();
    });
    for (QPushButton *button : {m_start, m_restart, m_stop})
        hlayout(row)->addWidget(button);
    section->addRow(row);
    m_endpointCaption = section->addCaption(QString());
    m_endpointCaption->setObjectName(u"endpointCaption"_s);
    // Comes after the caption has been created, because showPort() writes to both the field and
    // the caption.
    showPort();
    showServer();
}

// Shows the stored port in the field and in the caption. Typing a valid port stores it, which
// leads back here through the settings, so the field must not be rewritten under the cursor.
void MLXSettings::showPort()
{
    const qint64 stored = storedPort();
    // Tells an unreadable text from a real zero. toLongLong() returns 0 for "abc" as well, so with
    // a stored 0 the comparison alone would take the two for equal and leave "abc" in place.
    bool ok = false;
    QLocale locale;
    // Must match the options used when typed text is read, so that what is written here can be
    // read again.
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    // While the field already reads the stored number, leave the text and cursor as typed.
    if (locale.toLongLong(m_port->text().trimmed(), &ok) != stored || !ok)
        m_port->setText(locale.toString(stored));
    m_endpointCaption->setText(
        L10n::localized(u"OpenAI-compatible endpoint at http://127.0.0.1:%1/v1 \u2014 starts "
                        u"automatically when you send a message to an MLX model. The first reply "
                        u"with a freshly loaded model takes a bit longer."_s)
            .arg(stored));
}

void MLXSettings::showServer()
{
    const ServerState state = m_mlx ? m_mlx->serverState() : ServerState::stopped;
    static_cast<StatusDot *>(m_statusDot)->setState(state);
    m_serverLabel->setText(MLXPaneRules::serverLabel(state, MLXLocal::serverPort()));
    const MLXPaneRules::ServerControls controls = MLXPaneRules::serverControls(state);
    // Only startEnabled is used, and that depends on the engine's kind alone, so the uv argument
    // makes no difference and is passed as true.
    const bool engineReady
        = m_mlx && MLXPaneRules::engineControls(m_mlx->engineState().kind, true).startEnabled;
    // Visible while the server is stopped, but enabled only once the engine is installed.
    m_start->setVisible(controls.start);
    m_start->setEnabled(engineReady);
    m_stop->setVisible(controls.stop);
    m_restart->setVisible(controls.restart);
    m_port->setEnabled(controls.portEditable);
}

void MLXSettings::addInstalledSection()
{
    // The count is a placeholder until showInstalled() sets the heading again.
    m_installedSection = addSection(L10n::localized(u"Installed Models (%1)"_s).arg(0));
    auto *list = new QWidget;
    list->setObjectName(u"installedList"_s);
    m_installedList = new QVBoxLayout(list);
    m_installedList->setContentsMargins(0, 0, 0, 0);
    m_installedList->setSpacing(8);
    m_installedSection->addRow(list);
}

// Updates the count in the heading and rebuilds the list from scratch, with a hint in place of the
// rows when there are no models.
void MLXSettings::showInstalled()
{
    const QList<MLXService::InstalledMLXModel> models
        = m_mlx ? m_mlx->installedModels() : QList<MLXService::InstalledMLXModel>();
    m_installedSection->header()->setText(
        L10n::localized(u"Installed Models (%1)"_s).arg(models.size()));
    // Comes before the test for an empty list, so that the rows of deleted models or an earlier
    // hint do not stay behind.
    PaneParts::discardAll(m_installedList);
    if (models.isEmpty()) {
        auto *empty = new SecondaryLabel(
            L10n::localized(
                u"No local model yet \u2014 grab one from the library below. \U0001F525"_s),
            TextStyle::callout);
        empty->setObjectName(u"noInstalledModels"_s);
        m_installedList->addWidget(empty);
        return;
    }
    for (const MLXService::InstalledMLXModel &model : models) {
        auto *row = hbox(8);
        row->setObjectName(u"installedRow_"_s + model.repo);
        hlayout(row)->addWidget(PaneParts::symbol(u"internaldrive.fill"_s, font(), green));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(ViewStyle::plainLabel(
            model.displayName, ViewStyle::font(font(), TextStyle::callout, QFont::Medium)));
        auto *detail = new ElidedLabel(
            model.repo + u" \u00B7 "_s + MLXPaneRules::byteCountText(model.sizeBytes),
            TextStyle::caption2, Qt::ElideRight);
        detail->setObjectName(u"installedDetail"_s);
        texts->addWidget(detail);
        hlayout(row)->addLayout(texts, 1);
        const int side = ViewStyle::symbolSize(font());
        auto *reveal = new SymbolButton(u"magnifyingglass"_s, side, secondary);
        reveal->setObjectName(u"reveal"_s);
        reveal->setToolTip(L10n::localized(u"Show in File Manager"_s));
        // The repository name is copied into the handler, as the loop's model is gone by the time
        // of a click.
        connect(reveal, &QAbstractButton::clicked, this,
            [this, repo = model.repo] { m_reveal(MLXLocal::modelFolder(repo)); });
        hlayout(row)->addWidget(reveal);
        auto *trash = new SymbolButton(u"trash"_s, side, secondary);
        trash->setObjectName(u"delete"_s);
        trash->setToolTip(L10n::localized(u"Delete model files"_s));
        connect(trash, &QAbstractButton::clicked, this,
            [this, repo = model.repo] { askToDelete(repo); });
        hlayout(row)->addWidget(trash);
        m_installedList->addWidget(row);
    }
}

// Asks before deleting and returns at once; the deletion happens in the buttonClicked handler. The
// pending name is held in m_confirmDelete from here until the box closes.
void MLXSettings::askToDelete(const QString &repo)
{
    // One question at a time: a second request would replace the pending name while the open box
    // still asks about the first model.
    if (m_confirmation)
        return;
    m_confirmDelete = repo;
    auto *box = new QMessageBox(this);
    box->setObjectName(u"deleteModelConfirmation"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(L10n::localized(u"Delete this model from disk?"_s));
    QPushButton *remove
        = box->addButton(L10n::localized(u"Delete"_s), QMessageBox::DestructiveRole);
    remove->setObjectName(u"confirmDelete"_s);
    QPushButton *cancel = box->addButton(L10n::localized(u"Cancel"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelDelete"_s);
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Runs before finished, so the pending name is still set here. The comparison keeps Cancel
    // from deleting anything.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked == remove && m_mlx && !m_confirmDelete.isEmpty())
            m_mlx->deleteModel(m_confirmDelete);
    });
    // However it closes, nothing stays pending.
    connect(box, &QDialog::finished, this, [this] {
        m_confirmDelete.clear();
        // Allows the next request, which the test at the top would otherwise turn away.
        m_confirmation = nullptr;
    });
    m_confirmation = box;
    // open() does not block as exec() would, so the rest of the program keeps running while the
    // question is on screen.
    box->open();
}

void MLXSettings::addLibrarySection()
{
    SettingsSection *section
        = addSection(L10n::localized(u"Model Library \u2014 Hugging Face \u00B7 mlx-community"_s));
    for (const MLXModelSpec &spec : MLXLocal::curated()) {
        // The rows are built once and kept in m_libraryRows; showLibrary() changes their state but
        // does not create or remove any.
        auto *row = new LibraryRow(spec, this);
        m_libraryRows.append(row);
        section->addRow(row);
    }
    PaneParts::addFooter(section,
        L10n::localized(u"Sizes are approximate (4-bit quantized). Models download into the "
                        u"shared Hugging Face cache (~/.cache/huggingface). Interrupted downloads "
                        u"resume automatically."_s));
}

// Collects the facts for every catalogue row: whether it is installed, its download progress,
// whether it fits in memory and whether uv is there. LibraryRow::show() decides what they look
// like.
void MLXSettings::showLibrary()
{
    const MLXService::DownloadProgress downloads
        = m_mlx ? m_mlx->downloads() : MLXService::DownloadProgress();
    const bool uv = m_mlx && m_mlx->uvAvailable();
    // The const view stops the loop from detaching, and so copying, the shared list.
    for (LibraryRow *row : std::as_const(m_libraryRows)) {
        const MLXModelSpec &spec = row->spec();
        // A repository without an entry is not being downloaded and is passed on as an empty
        // progress. An entry of 0.0 does count as a download and shows the bar at "0 %".
        const auto it = downloads.constFind(spec.repo);
        row->show(m_mlx && m_mlx->isInstalled(spec.repo),
            it == downloads.cend() ? std::nullopt : std::optional<double>(*it),
            MLXPaneRules::fits(spec.ramGB, m_physicalMemory), uv);
    }
}
