#include "ManualClock.h"
#include "PaintCounter.h"
#include "TestSupport.h"

#include "core/Clock.h"
#include "core/ColorHex.h"
#include "theme/AccentTheme.h"
#include "theme/Backdrops.h"
#include "theme/ThemeManager.h"
#include "theme/ThemePalette.h"
#include "views/AuroraBackground.h"
#include "views/KeptOverBackdrop.h"
#include "views/ThemedBackground.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleFactory>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <string_view>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using testsupport::largestDifference;
using testsupport::TempEnvTest;

class FixedClock : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC); }
};

QImage transparentImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

TEST(BackdropsTest, AuroraPhaseCountsFourteenSecondStepsSince2001)
{
    EXPECT_DOUBLE_EQ(
        Backdrops::auroraPhase(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
    EXPECT_DOUBLE_EQ(
        Backdrops::auroraPhase(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 14), Qt::UTC)), 1.0);
    EXPECT_DOUBLE_EQ(
        Backdrops::auroraPhase(QDateTime(QDate(2001, 1, 1), QTime(1, 0), Qt::OffsetFromUTC, 3600)),
        0.0);
}

TEST(BackdropsTest, TintedIsASevenPercentDiagonalGradient)
{
    QImage image = transparentImage(200, 100);
    {
        QPainter p(&image);
        Backdrops::paintTinted(p, image.rect(), QColor(255, 0, 0), QColor(0, 0, 255));
    }
    const QColor topLeft = image.pixelColor(0, 0), bottomRight = image.pixelColor(199, 99);
    EXPECT_NEAR(topLeft.alpha(), 18, 1);
    EXPECT_NEAR(bottomRight.alpha(), 18, 1);
    EXPECT_GT(topLeft.red(), 200);
    EXPECT_LT(topLeft.blue(), 40);
    EXPECT_GT(bottomRight.blue(), 200);
    EXPECT_LT(bottomRight.red(), 40);
}

TEST(BackdropsTest, AuroraCirclesSitWhereThePhasePutsThem)
{
    const int w = 1000, h = 600;
    for (double t : {0.0, M_PI / 2, 10.0}) {
        QImage image = transparentImage(w, h);
        {
            QPainter p(&image);
            Backdrops::paintAurora(p, image.rect(), QColor(255, 0, 0), QColor(0, 0, 255), t);
        }
        // The first (primary, 16 %) circle's centre.
        const int x = int(w * (0.25 + 0.12 * std::sin(t))),
                  y = int(h * (0.2 + 0.1 * std::cos(0.8 * t)));
        const QColor centre = image.pixelColor(x, y);
        EXPECT_NEAR(centre.alpha(), 0.16 * 255, 8) << "t=" << t;
        EXPECT_GT(centre.red(), 200) << "t=" << t;
        // The second circle is the secondary colour.
        const int x2 = int(w * (0.8 - 0.1 * std::cos(0.7 * t))),
                  y2 = int(h * (0.35 + 0.12 * std::sin(0.9 * t)));
        EXPECT_GT(image.pixelColor(x2, y2).blue(), 100) << "t=" << t;
        EXPECT_GE(image.pixelColor(x2, y2).alpha(), int(0.13 * 255 * 0.8)) << "t=" << t;
    }
}

TEST(BackdropsTest, AuroraBlursTheCircleEdges)
{
    QImage image = transparentImage(1000, 600);
    {
        QPainter p(&image);
        Backdrops::paintAurora(p, image.rect(), QColor(255, 0, 0), QColor(255, 0, 0), 0.0);
    }
    // Along a row through the first circle the opacity falls off gradually, without a hard edge.
    const int y = int(600 * 0.3);
    int largestStep = 0;
    for (int x = 1; x < 1000; ++x)
        largestStep = std::max(largestStep,
            std::abs(image.pixelColor(x, y).alpha() - image.pixelColor(x - 1, y).alpha()));
    EXPECT_LE(largestStep, 2);
}

TEST(AuroraBackgroundTest, AdvancesOnlyWhileShownAndDrawsEachStepOnce)
{
    AuroraBackground aurora(QColor(255, 0, 0), QColor(0, 0, 255));
    FixedClock clock;
    aurora.setClock(&clock);
    aurora.resize(400, 300);
    EXPECT_FALSE(aurora.isAdvancing());
    aurora.show();
    EXPECT_TRUE(testsupport::waitUntil([&] { return aurora.isAdvancing(); }, 30s));
    // Repaints between two steps copy the picture of the step.
    aurora.repaint();
    const int drawn = aurora.framesDrawn();
    aurora.repaint();
    aurora.repaint();
    EXPECT_EQ(aurora.framesDrawn(), drawn);
    aurora.setColors(QColor(0, 255, 0), QColor(0, 0, 255));
    aurora.repaint();
    EXPECT_EQ(aurora.framesDrawn(), drawn + 1);

    aurora.hide();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !aurora.isAdvancing(); }, 30s));
    aurora.showMinimized();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !aurora.isAdvancing(); }, 30s));
    aurora.showNormal();
    EXPECT_TRUE(testsupport::waitUntil([&] { return aurora.isAdvancing(); }, 30s));
}

//! The step's picture: the small drawing of the aurora at `phase` scaled up on `base` by Qt's
//! smooth scaling.
QImage expectedStep(
    const QColor &base, QSize size, const QColor &primary, const QColor &secondary, double phase)
{
    const int scale = AuroraBackground::kScaleDown;
    QImage reduced((size.width() + scale - 1) / scale, (size.height() + scale - 1) / scale,
        QImage::Format_ARGB32_Premultiplied);
    reduced.fill(Qt::transparent);
    {
        QPainter p(&reduced);
        p.scale(qreal(reduced.width()) / size.width(), qreal(reduced.height()) / size.height());
        Backdrops::paintAurora(p, QRect(QPoint(0, 0), size), primary, secondary, phase);
    }
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(base);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), reduced);
    }
    return expected;
}

//! The aurora scales its steps up itself, rounding otherwise than Qt: a level or two of 255
//! apart, which no eye tells; a misplaced line or column is far more.
constexpr int kScalingLevels = 2;

bool looksLike(const QImage &shown, const QImage &expected)
{
    return largestDifference(shown, expected) <= kScalingLevels;
}

//! An aurora filling a window of one opaque colour.
struct AuroraOnWindow {
    const QColor base {0xF2, 0xF0, 0xF7};
    QWidget window;
    AuroraBackground aurora {QColor(255, 0, 0), QColor(0, 0, 255), &window};

    explicit AuroraOnWindow(const Clock *clock)
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, base);
        window.setPalette(palette);
        window.resize(400, 300);
        aurora.setClock(clock);
        aurora.resize(400, 300);
    }
    QImage shown() { return aurora.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QImage expected(const Clock &clock)
    {
        return expectedStep(base, aurora.size(), aurora.primary(), aurora.secondary(),
            Backdrops::auroraPhase(clock.now()));
    }
};

// The step's picture is the small drawing scaled up on the window's colour.
TEST(AuroraBackgroundTest, TheStepPictureIsTheSmallDrawingScaledUpWhole)
{
    FixedClock clock;
    AuroraOnWindow a(&clock);
    a.window.show();
    QApplication::processEvents();
    EXPECT_LE(largestDifference(a.shown(), a.expected(clock)), kScalingLevels);
}

// The aurora's own scaling samples as Qt's smooth scaling does, at sizes an eighth does not
// divide and at the smallest, with and without alpha: every line and column where Qt puts it.
TEST(AuroraBackgroundTest, ScalingUpSamplesAsQtDoes)
{
    struct Case {
        QSize small;
        QSize large;
    };
    const Case cases[] = {
        {{50, 38}, {400, 300}},
        {{126, 98}, {1001, 777}},
        {{2, 2}, {13, 9}},
        {{1, 1}, {8, 8}},
        {{1, 40}, {7, 317}},
        {{325, 3}, {2600, 17}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.large.width() << "x" << c.large.height());
        // Sharp steps between neighbours, so that a pixel sampled from the wrong place shows.
        QImage small(c.small, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x) {
                const int alpha = (x * 37 + y * 91) % 2 ? 255 : 96 + (x * 13 + y * 7) % 160;
                small.setPixel(x, y,
                    qPremultiply(qRgba((x * 53) % 256, (y * 71) % 256, (x * y * 29) % 256, alpha)));
            }
        QImage ours(c.large, QImage::Format_ARGB32_Premultiplied);
        AuroraBackground::scaleUp(small, ours);
        QImage qt(c.large, QImage::Format_ARGB32_Premultiplied);
        qt.fill(Qt::transparent);
        {
            QPainter p(&qt);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(QPoint(0, 0), c.large), small);
        }
        // Premultiplied, as drawn: alpha too, since a picture without the window's colour keeps
        // it. Between sharp steps the rounding of the two ways apart adds up to four levels; a
        // pixel sampled from a neighbour's place is tens of levels off.
        int largest = 0;
        for (int y = 0; y < c.large.height(); ++y)
            for (int x = 0; x < c.large.width() * 4; ++x)
                largest = std::max(
                    largest, std::abs(ours.constScanLine(y)[x] - qt.constScanLine(y)[x]));
        EXPECT_LE(largest, 4);
    }
}

// A step's picture is drawn on a worker and shown once it is ready, the last one showing
// meanwhile; one drawn for colours that changed meanwhile is dropped.
TEST(AuroraBackgroundTest, AStepIsDrawnOnAWorkerAndAStalePictureIsDropped)
{
    testsupport::ManualClock clock;
    AuroraOnWindow a(&clock);
    a.window.show();
    QApplication::processEvents();
    const QImage first = a.expected(clock);
    ASSERT_TRUE(looksLike(a.shown(), first));

    clock.advance(20);
    const int drawn = a.aurora.framesDrawn();
    a.aurora.advance();
    EXPECT_EQ(a.aurora.framesDrawn(), drawn);
    EXPECT_TRUE(looksLike(a.shown(), first));
    ASSERT_TRUE(testsupport::waitUntil([&] { return a.aurora.framesDrawn() > drawn; }, 30s));
    const QImage second = a.expected(clock);
    EXPECT_FALSE(looksLike(second, first));
    EXPECT_TRUE(looksLike(a.shown(), second));

    clock.advance(20);
    a.aurora.advance();
    a.aurora.setColors(QColor(0, 160, 0), QColor(0, 0, 255));
    const QImage green = a.expected(clock);
    EXPECT_TRUE(looksLike(a.shown(), green));
    QThreadPool::globalInstance()->waitForDone();
    testsupport::spin(50ms);
    EXPECT_TRUE(looksLike(a.shown(), green));
}

// Under X11 the window being covered whole by another one stops the steps too.
TEST(AuroraBackgroundTest, StopsWhileItsWindowIsCoveredOnX11)
{
    if (!testsupport::fullEnvironment() || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the X display of the full test environment";
    QProcess probe;
    probe.start(testsupport::helperPath(u"aurora_probe"_s), {});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()),
        u"shown 1\ncovered 0\nuncovered 1\nminimised 0\n"_s);
}

// A strip of a label and `second` over a stepping aurora, kept by a KeptOverBackdrop that reads
// the time from `settling`; shown once the aurora runs.
struct KeptStrip {
    QWidget window;
    FixedClock clock;
    AuroraBackground aurora {QColor(255, 0, 0), QColor(0, 0, 255), &window};
    QWidget *strip = new QWidget(&window);
    QLabel *label = new QLabel(u"Claude Opus"_s, strip);
    KeptOverBackdrop *kept = nullptr;
    testsupport::ManualClock settling;

    explicit KeptStrip(QWidget *second)
    {
        window.resize(420, 200);
        aurora.setClock(&clock);
        aurora.setGeometry(window.rect());
        strip->setGeometry(0, 0, 420, 60);
        auto *row = new QHBoxLayout(strip);
        second->setParent(strip);
        row->addWidget(label);
        row->addWidget(second);
        kept = new KeptOverBackdrop(strip);
        kept->setClock(&settling);
        window.show();
    }

    //! What the strip shows.
    QImage shown() { return window.grab(strip->geometry()).toImage(); }
    //! What it shows drawn directly, not kept.
    QImage direct()
    {
        kept->setEnabled(false);
        const QImage image = shown();
        kept->setEnabled(true);
        QApplication::processEvents();
        return image;
    }
};

// A strip of small widgets over the aurora keeps its picture: a step beneath repaints none of
// them, and after any change inside it shows what the widgets themselves draw.
TEST(KeptOverBackdropTest, AStepBeneathRepaintsNothingAboveAndChangesInsideShow)
{
    auto *button = new QPushButton(u"Temperature"_s);
    KeptStrip k(button);
    AuroraBackground &aurora = k.aurora;
    QWidget *strip = k.strip;
    QLabel *label = k.label;
    KeptOverBackdrop *kept = k.kept;
    testsupport::ManualClock &settling = k.settling;
    ASSERT_TRUE(testsupport::waitUntil([&] { return aurora.isAdvancing(); }, 30s));
    QApplication::processEvents();

    // After a change inside, the widgets are drawn as usual until they have stayed unchanged a
    // while, and kept at the next paint; from then on a repaint beneath draws none of them.
    const auto settle = [&] {
        QApplication::processEvents();
        aurora.repaint();
        settling.advance(KeptOverBackdrop::kSettle / 1000.0);
        aurora.repaint();
        EXPECT_TRUE(kept->isKept());
    };
    testsupport::PaintCounter counter;
    label->installEventFilter(&counter);
    button->installEventFilter(&counter);
    settle();
    counter.paints = 0;
    aurora.repaint();
    EXPECT_EQ(counter.paints, 0);
    EXPECT_GE(kept->keptCount(), 1);

    // What shows, against the widgets drawn directly over the same backdrop.
    const auto shown = [&] { return k.shown(); };
    const auto direct = [&] { return k.direct(); };
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"as first shown", [] {}},
        {"a label's text", [&] { label->setText(u"GPT-4o mini"_s); }},
        {"a button pressed", [&] { button->setDown(true); }},
        {"wider", [&] { strip->resize(480, 60); }},
        {"another palette",
            [&] {
                QPalette palette = strip->palette();
                palette.setColor(QPalette::WindowText, Qt::darkGreen);
                strip->setPalette(palette);
            }},
    };
    QImage before = shown();
    for (const auto &c : cases) {
        c.change();
        if (std::string_view(c.name) != "as first shown") {
            // Drawn as usual while it may go on changing.
            QApplication::processEvents();
            aurora.repaint();
            aurora.repaint();
            EXPECT_FALSE(kept->isKept()) << c.name;
        }
        settle();
        const QImage now = shown();
        EXPECT_LE(largestDifference(now, direct()), 1) << c.name;
        if (std::string_view(c.name) != "as first shown") {
            EXPECT_NE(now, before) << c.name;
        }
        before = now;
    }
    settle();
    counter.paints = 0;
    aurora.repaint();
    EXPECT_EQ(counter.paints, 0);
}

// A widget inside that changes more often than the backdrop steps (a spinner turning, a scroll
// bar following a reply) is not kept while it changes: each picture would be thrown away at the
// next change, after drawing every widget of the strip into it.
TEST(KeptOverBackdropTest, NotKeptWhileSomethingInsideKeepsChanging)
{
    auto *spinner = new QLabel(u"0"_s);
    KeptStrip k(spinner);
    KeptOverBackdrop *kept = k.kept;
    ASSERT_TRUE(testsupport::waitUntil([&] { return k.aurora.isAdvancing(); }, 30s));
    const auto draw = [&](double seconds) {
        k.settling.advance(seconds);
        QApplication::processEvents();
        k.aurora.repaint();
    };
    draw(0);
    draw(KeptOverBackdrop::kSettle / 1000.0);
    ASSERT_TRUE(kept->isKept());

    // Turning every 80 ms for two seconds, each turn drawn.
    const int keptBefore = kept->keptCount();
    for (int turn = 1; turn <= 25; ++turn) {
        spinner->setText(QString::number(turn));
        draw(0.08);
        EXPECT_FALSE(kept->isKept()) << "turn " << turn;
    }
    EXPECT_EQ(kept->keptCount(), keptBefore);

    // Stopped: kept at the first draw once it has stayed unchanged a while, and shown as drawn.
    draw(KeptOverBackdrop::kSettle / 1000.0);
    EXPECT_TRUE(kept->isKept());
    EXPECT_EQ(kept->keptCount(), keptBefore + 1);
    const QImage shown = k.window.grab(k.strip->geometry()).toImage();
    kept->setEnabled(false);
    const QImage direct = k.window.grab(k.strip->geometry()).toImage();
    EXPECT_LE(largestDifference(shown, direct), 1);
}

// A widget inside with an effect of its own (a menu faded while a reply streams in) shows as
// it does without the kept picture, also while the strip is drawn as usual after a change; once
// that effect is gone the strip is kept again.
TEST(KeptOverBackdropTest, AWidgetInsideWithAnEffectOfItsOwnStillShows)
{
    auto *faded = new QPushButton(u"Faded menu"_s);
    auto *effect = new QGraphicsOpacityEffect(faded);
    effect->setOpacity(0.45);
    faded->setGraphicsEffect(effect);
    KeptStrip k(faded);
    ASSERT_TRUE(testsupport::waitUntil([&] { return k.aurora.isAdvancing(); }, 30s));
    const auto shown = [&] {
        QApplication::processEvents();
        k.aurora.repaint();
        return k.shown();
    };
    const struct {
        const char *name;
        std::function<void()> step;
    } steps[] = {
        {"as first shown", [] {}},
        {"a label changed", [&] { k.label->setText(u"GPT-4o mini"_s); }},
        {"drawn again soon", [] {}},
        {"settled", [&] { k.settling.advance(KeptOverBackdrop::kSettle / 1000.0); }},
    };
    for (const auto &s : steps) {
        s.step();
        const QImage now = shown();
        EXPECT_LE(largestDifference(now, k.direct()), 1) << s.name;
    }

    faded->setGraphicsEffect(nullptr);
    shown();
    k.settling.advance(1);
    shown();
    shown();
    EXPECT_TRUE(k.kept->isKept());
    EXPECT_LE(largestDifference(shown(), k.direct()), 1);
}

using ThemedBackgroundTest = TempEnvTest;

TEST_F(ThemedBackgroundTest, BackgroundIdChoosesTheBackdropAndClicksPassThrough)
{
    ThemeManager theme([] { return std::nullopt; }, nullptr);
    ThemedBackground backdrop(&theme);
    backdrop.resize(300, 200);
    backdrop.show();
    EXPECT_TRUE(backdrop.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(backdrop.aurora()->testAttribute(Qt::WA_TransparentForMouseEvents));
    const struct {
        const char16_t *id;
        bool aurora;
    } cases[] = {{u"aurora", true}, {u"standard", false}, {u"tinted", false}, {u"glass", true},
        {u"Tinted", true}};
    for (const auto &c : cases) {
        theme.setBackgroundID(QString::fromUtf16(c.id));
        EXPECT_EQ(backdrop.aurora()->isVisible(), c.aurora) << theme.backgroundID().toStdString();
    }
    EXPECT_EQ(backdrop.aurora()->geometry(), backdrop.rect());

    theme.setThemeID(u"ember"_s);
    EXPECT_EQ(backdrop.aurora()->primary(), colorFromHex(u"#EF4444"_s));
    EXPECT_EQ(backdrop.aurora()->secondary(), colorFromHex(u"#F97316"_s));
}

// --- Screenshots ------------------------------------------------------------------------------

QWidget *widgetSampler(const QString &title, const QPalette &palette, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(panel);
    auto *label = new QLabel(title, panel);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    auto *button = new QPushButton(u"Default button"_s, panel);
    button->setDefault(true);
    layout->addWidget(button);
    auto *check = new QCheckBox(u"Checked box"_s, panel);
    check->setChecked(true);
    layout->addWidget(check);
    auto *radio = new QRadioButton(u"Chosen option"_s, panel);
    radio->setChecked(true);
    layout->addWidget(radio);
    auto *edit = new QLineEdit(u"Selected text"_s, panel);
    edit->selectAll();
    layout->addWidget(edit);
    auto *placeholder = new QLineEdit(panel);
    placeholder->setPlaceholderText(u"Ask anything\u2026"_s);
    layout->addWidget(placeholder);
    auto *slider = new QSlider(Qt::Horizontal, panel);
    slider->setValue(60);
    layout->addWidget(slider);
    auto *progress = new QProgressBar(panel);
    progress->setValue(60);
    layout->addWidget(progress);
    auto *list = new QListWidget(panel);
    list->addItems({u"First chat"_s, u"Selected chat"_s, u"Third chat"_s});
    list->setCurrentRow(1);
    list->setFixedHeight(70);
    layout->addWidget(list);
    auto *combo = new QComboBox(panel);
    combo->addItem(u"Balanced"_s);
    layout->addWidget(combo);
    auto *disabled = new QPushButton(u"Disabled"_s, panel);
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    return panel;
}

class ThemeScreenshotTest : public TempEnvTest {
protected:
    void SetUp() override { QApplication::setStyle(QStyleFactory::create(u"Fusion"_s)); }
};

TEST_F(ThemeScreenshotTest, StandardWidgetsUnderEachAccentAndScheme)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget window;
        window.setPalette(themePalette(scheme, colorFromHex(u"#A855F7"_s)));
        window.setAutoFillBackground(true);
        auto *grid = new QGridLayout(&window);
        int i = 0;
        for (AccentTheme theme : AccentThemes::allCases()) {
            const QColor accent = colorFromHex(AccentThemes::primaryHex(theme));
            grid->addWidget(widgetSampler(AccentThemes::displayName(theme),
                                themePalette(scheme, accent), &window),
                i / 6, i % 6);
            ++i;
        }
        window.resize(1200, 700);
        const QString name
            = scheme == ColorScheme::dark ? u"theme-widgets-dark"_s : u"theme-widgets-light"_s;
        EXPECT_FALSE(testsupport::saveScreenshot(&window, name).isEmpty());
    }
}

TEST_F(ThemeScreenshotTest, BackdropsUnderBothSchemes)
{
    FixedClock clock;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget window;
        window.setPalette(themePalette(scheme, colorFromHex(u"#0EA5E9"_s)));
        window.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&window);
        // Each cell shows one backdrop style behind a label, as the chat pane does.
        for (const QString &style : {u"standard"_s, u"tinted"_s, u"aurora"_s}) {
            auto *cellTheme = new ThemeManager([] { return std::nullopt; }, &window);
            cellTheme->setThemeID(u"ocean"_s);
            cellTheme->setBackgroundID(style);
            auto *cell = new QWidget(&window);
            cell->setMinimumSize(360, 260);
            auto *backdrop = new ThemedBackground(cellTheme, cell);
            backdrop->aurora()->setClock(&clock);
            auto *label = new QLabel(style, cell);
            label->move(12, 12);
            label->resize(200, 24);
            backdrop->resize(360, 260);
            label->raise();
            row->addWidget(cell);
        }
        window.resize(1120, 280);
        const QString name
            = scheme == ColorScheme::dark ? u"theme-backdrops-dark"_s : u"theme-backdrops-light"_s;
        EXPECT_FALSE(testsupport::saveScreenshot(&window, name).isEmpty());
    }
}

} // namespace
