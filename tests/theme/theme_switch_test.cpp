/*
 * Shows widgets that draw text one at a time in a real window, switches the application theme
 * while they are visible, and measures from the window's pixels whether the text still stands out
 * from its ground. Each entry of the case table builds its widget through the fixture, which owns
 * the window and the theme, chat and artifact objects the widgets point to, and returns the area
 * to read. The test body then grabs that area repeatedly until ground and contrast fit the scheme.
 * The palette belongs to the whole process, so the fixture puts it back after each case.
 */
#include "TestSupport.h"

#include "ChatStack.h"
#include "models/AgentModels.h"
#include "services/artifacts/ArtifactService.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasTextView.h"
#include "views/canvas/CanvasView.h"
#include "views/chat/MessageActions.h"
#include "views/composer/Composer.h"
#include "views/prompts/PromptEditor.h"
#include "views/prompts/PromptVariablesFill.h"
#include "views/quickchat/QuickChatView.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/MemorySettingsView.h"
#include "views/sidebar/Sidebar.h"
#include "views/state/AppServices.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/ToolApprovalSheet.h"

#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using testsupport::waitUntil;

// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal colours
// to 21 for black on white: (1 + 0.05) / (0 + 0.05).
double contrastRatio(const QColor &a, const QColor &b)
{
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

//! What a stretch of drawn text reads as: its most common colour is the ground, and the pixel
//! farthest from it the ink.
struct Reading {
    QColor ground;
    QColor ink;
    double contrast = 0;

    std::string describe() const
    {
        return (ground.name() + u" ink "_s + ink.name() + u" contrast "_s
            + QString::number(contrast, 'f', 2))
            .toStdString();
    }
};

// Grabs the window and not the area alone, so that a ground painted by a parent is in the picture
// too. The area therefore has to lie inside the window for mapTo() to work.
Reading readText(QWidget *window, QWidget *area)
{
    const QRect box(area->mapTo(window, QPoint()), area->size());
    const QImage image = window->grab(box).toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    Reading r;
    // Equal counts are settled by hash order, so the ground is dependable only where one colour
    // clearly fills most of the area.
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            r.ground = QColor(it.key());
        }
    }
    // Starting below zero gives even a single-coloured area an ink, the ground itself at distance
    // 0. Its contrast is then 1, so text that has vanished into its ground fails. Blended pixels
    // at glyph edges lie between ground and text colour and lose to fully covered ones.
    int farthest = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor c(it.key());
        const int d = std::abs(c.red() - r.ground.red()) + std::abs(c.green() - r.ground.green())
            + std::abs(c.blue() - r.ground.blue());
        if (d > farthest) {
            farthest = d;
            r.ink = c;
        }
    }
    r.contrast = contrastRatio(r.ink, r.ground);
    return r;
}

const QString kTyped = u"Readable HHH text typed here"_s;

// The text is painted on the viewport; the edit itself also includes the frame around it.
QWidget *typed(QPlainTextEdit *edit)
{
    edit->setPlainText(kTyped);
    return edit->viewport();
}

QWidget *typed(QLineEdit *edit)
{
    edit->setText(kTyped);
    return edit;
}

// An empty name matches the first T found among the descendants. EXPECT is used because gtest's
// fatal ASSERT macros cannot stand in a function that returns a value.
template <typename T> T *child(QWidget *window, const QString &name = QString())
{
    T *found = window->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

class ThemeSwitchTest;

//! A widget that draws text in colours of its own: the window it sits in, and where its text is.
struct TextCase {
    const char *name;
    // Has to pass its window to own(), because the test shows and grabs the fixture's window, and
    // returns the widget within it whose pixels are read.
    std::function<QWidget *(ThemeSwitchTest &)> build;
    //! Typed text reads at 4.5:1; secondary text, drawn at 60 % of the text colour, at less.
    double least = 4.5;
};

class ThemeSwitchTest : public testsupport::TempEnvTest,
                        public ::testing::WithParamInterface<TextCase> {
public:
    // The window goes first, while the objects its widgets point to still exist. Events left by
    // that and by the palette change are handled before the base class takes the test environment
    // down.
    void TearDown() override
    {
        window.reset();
        QGuiApplication::setPalette(m_before);
        QCoreApplication::processEvents();
        TempEnvTest::TearDown();
    }

    //! Keeps `widget` as the window of the case.
    template <typename T> T *own(T *widget)
    {
        // The fixture takes ownership, and a second call within one case would delete the first
        // window. The returned pointer only keeps the concrete type at hand.
        window.reset(widget);
        return widget;
    }

    //! The canvas showing a code artifact, as the window.
    CanvasView *canvas()
    {
        // The same id goes to the capture and to the view, which is how the view comes to show
        // this artifact. Sixteen lines of 28 characters make a body of 448.
        const QUuid conversation = QUuid::createUuid();
        artifacts.capture(
            u"```python\n"_s + QString(u"print('a long enough body')\n"_s).repeated(16) + u"```"_s,
            conversation, u"Script"_s);
        auto *view = own(new CanvasView(&artifacts, nullptr, nullptr, &theme));
        view->setConversationID(conversation);
        return view;
    }

    //! The form for one variable, as the window.
    PromptVariablesFill *variablesForm()
    {
        return own(new PromptVariablesFill(
            {u"Explain"_s, u"\U0001F4A1"_s, u"Explain {topic}"_s}, Qt::blue, [](const QString &) {},
            [] {}));
    }

    //! The sheet that edits a message and sends it again, as the window.
    EditResendSheet *editSheet()
    {
        return own(new EditResendSheet(QString(), Qt::blue, [](const QString &) { return false; }));
    }

    std::unique_ptr<testsupport::ChatStack> chat = std::make_unique<testsupport::ChatStack>();
    // The desktop is fixed to light, so the machine running the test has no say in the scheme.
    ThemeManager theme {[] { return std::optional(ColorScheme::light); }, nullptr};
    ChatViewState state;
    ArtifactService artifacts;
    // Declared after the objects the widgets use, so that member destruction would also delete the
    // window before them.
    std::unique_ptr<QWidget> window;

private:
    // Read while the fixture is constructed, before the test body applies a theme.
    QPalette m_before = QGuiApplication::palette();
};

// The names become gtest parameter names, so they must be unique and made of letters, digits or
// underscores.
const TextCase kCases[] = {
    {"ComposerField",
        [](ThemeSwitchTest &t) {
            AppServices services = t.chat->services();
            // The composer has to follow the very manager that the test switches.
            services.themeManager = &t.theme;
            auto *composer = t.own(new Composer(&t.state, services, {}));
            return typed(child<QPlainTextEdit>(composer, u"inputField"_s));
        }},
    {"QuickChatInput",
        [](ThemeSwitchTest &t) {
            auto *view = t.own(new QuickChatView(nullptr, &t.chat->selection, &t.theme));
            return typed(view->input());
        }},
    {"SystemPromptSetting",
        [](ThemeSwitchTest &t) {
            auto *pane = t.own(new GeneralSettings(&t.chat->store));
            return typed(child<QPlainTextEdit>(pane, u"systemPrompt"_s));
        }},
    {"KeyField",
        [](ThemeSwitchTest &t) {
            auto *row = t.own(new KeyEntryRow(nullptr, u"sk-..."_s, {}));
            // With normal echo the field draws the typed characters and not masks.
            row->field()->setEchoMode(QLineEdit::Normal);
            return typed(row->field());
        }},
    {"SidebarSearch",
        [](ThemeSwitchTest &t) {
            auto *sidebar
                = t.own(new Sidebar(&t.chat->store, &t.chat->selection, &t.theme, &t.state));
            return typed(child<QLineEdit>(sidebar));
        }},
    {"CanvasEditor", [](ThemeSwitchTest &t) { return typed(t.canvas()->editor()); }},
    {"CanvasInstruction", [](ThemeSwitchTest &t) { return typed(t.canvas()->instructionField()); }},
    {"EditAndResendSheet", [](ThemeSwitchTest &t) { return typed(t.editSheet()->editor()); }},
    {"EditAndResendCaption",
        [](ThemeSwitchTest &t) {
            EditResendSheet *sheet = t.editSheet();
            // Found by its wording, so rewording the caption fails this case. The casts give both
            // returns one type, which the lambda's deduced return type requires.
            for (QLabel *label : sheet->findChildren<QLabel *>())
                if (label->text().startsWith(u"Everything after"_s))
                    return static_cast<QWidget *>(label);
            ADD_FAILURE() << "no caption";
            return static_cast<QWidget *>(sheet);
        },
        2.5},
    {"MemoryEditSheet",
        [](ThemeSwitchTest &t) {
            MemoryItem item;
            auto *sheet = t.own(new MemoryEditSheet(item));
            return typed(sheet->editor());
        }},
    {"PromptEditorText",
        [](ThemeSwitchTest &t) {
            auto *editor = t.own(new PromptEditor(
                PromptTemplate(), nullptr, Qt::blue, [](const PromptTemplate &) {}, [] {}));
            return typed(child<QPlainTextEdit>(editor, u"contentEditor"_s));
        }},
    {"PromptVariableField",
        [](ThemeSwitchTest &t) {
            return typed(child<QPlainTextEdit>(t.variablesForm(), u"variableField"_s));
        }},
    {"PromptVariableResult",
        [](ThemeSwitchTest &t) {
            PromptVariablesFill *form = t.variablesForm();
            // The result shows what the fields hold.
            typed(child<QPlainTextEdit>(form, u"variableField"_s));
            return static_cast<QWidget *>(child<QLabel>(form, u"resultText"_s));
        },
        2.5},
    {"ToolApprovalArguments",
        [](ThemeSwitchTest &t) {
            // Nothing is typed here: the text to read comes from the arguments of the approval.
            const PendingToolApproval approval(
                u"write_file"_s, u"{\n  \"path\": \"HHH notes.txt\"\n}"_s, [](bool) {});
            auto *sheet = t.own(new ToolApprovalSheet(approval, Accent {}));
            return static_cast<QWidget *>(sheet->argumentsView()->viewport());
        }},
};

// Switched while the window is shown, in both directions: the text keeps reading against what
// it is drawn on. Before, a field under a style sheet kept the text colour of the scheme it was
// made in (near-black on the dark field), and so did secondary text coloured when it was made.
TEST_P(ThemeSwitchTest, TextStaysReadableWhenTheSchemeChanges)
{
    // The widget is built under light, so the first switch exposes colours fixed at creation.
    // After applyToApplication(), setting the appearance is enough to change the palette.
    theme.setAppearanceID(u"light"_s);
    theme.applyToApplication();
    QWidget *area = GetParam().build(*this);
    ASSERT_NE(area, nullptr);
    window->resize(
        std::max(window->sizeHint().width(), 520), std::max(window->sizeHint().height(), 200));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const QString &scheme : {u"dark"_s, u"light"_s, u"dark"_s}) {
        theme.setAppearanceID(scheme);
        // Read on the new scheme's ground (dark under Dark, light under Light), once the
        // palette has reached the window.
        const bool dark = scheme == u"dark"_s;
        Reading reading;
        // The ground is tested as well because a window not yet repainted would pass on contrast
        // alone: black on white reads 21, but its ground lightness of 1.0 is not dark. The last
        // reading stays available for the failure message.
        const bool readable = waitUntil([&] {
            reading = readText(window.get(), area);
            return (reading.ground.lightnessF() < 0.5) == dark
                && reading.contrast >= GetParam().least;
        });
        EXPECT_TRUE(readable) << scheme.toStdString() << ": " << reading.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Widgets, ThemeSwitchTest, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
