// Screenshots of the single pieces of a conversation (logos, rows of every face, tool rows), for
// a person to look at.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "models/MLXLocal.h"
#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/widgets/Icons.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/ToolCallRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

using testsupport::TempEnvTest;

class RowScreenshot : public TempEnvTest { };

// The returned widget has no parent, so the caller owns it; both tests put it in a unique_ptr, and
// the rows or logos added later are destroyed with it. The palette sits on this parent, from where
// child widgets inherit the colours of the scheme.
QWidget *page(ColorScheme scheme)
{
    auto *window = new QWidget;
    window->setPalette(rendering::palette(scheme));
    window->setAutoFillBackground(true);
    return window;
}

TEST_F(RowScreenshot, ProviderLogos)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        std::unique_ptr<QWidget> window(page(scheme));
        auto *column = new QVBoxLayout(window.get());
        QList<AIProviderSpec> providers = AIProviderCatalog::cloud();
        providers << MLXLocal::providerSpec();
        // A copy of a real provider with its id, symbol and colour overwritten by values that
        // match nothing, to show what the logo falls back to. first() needs a list that is not
        // empty, which the append above guarantees even if cloud() returned nothing.
        AIProviderSpec unknown = providers.first();
        unknown.id = u"nobody"_s;
        unknown.symbol = u"no.such.symbol"_s;
        unknown.brandHex = u"not a colour"_s;
        providers << unknown;
        // One line of logos for each size. The sizes add up to 146, which leaves 94 of the page's
        // 240 pixels for the margins and the gaps between lines.
        for (qreal size : {22.0, 24.0, 28.0, 72.0}) {
            auto *line = new QHBoxLayout;
            for (const AIProviderSpec &provider : providers)
                line->addWidget(new ProviderLogo(provider, size));
            line->addStretch();
            // The logos were added to a line that had no widget yet; they become children of the
            // window here, when the line joins the window's own layout.
            column->addLayout(line);
        }
        window->resize(1000, 240);
        testsupport::saveScreenshot(window.get(),
            scheme == ColorScheme::light ? u"provider-logos-light"_s : u"provider-logos-dark"_s);
    }
}

// Every symbol the rows draw, at the sizes they use and large, to check the drawings.
class SymbolSheet : public QWidget {
protected:
    // Draws one column for each name, with its three sizes below one another. The tops are at y =
    // 8, 28 and 60, and the last symbol ends at 108, so with a margin of 8 the sheet is 116 high.
    void paintEvent(QPaintEvent *) override
    {
        const QStringList names {u"wrench.and.screwdriver.fill"_s, u"wrench.and.screwdriver"_s,
            u"chevron.down"_s, u"chevron.up"_s, u"heart.fill"_s, u"doc.fill"_s, u"doc.text.fill"_s,
            u"mic.slash.fill"_s, u"exclamationmark.triangle.fill"_s, u"lightbulb.fill"_s,
            u"chevron.left.forwardslash.chevron.right"_s, u"envelope.fill"_s, u"sparkles"_s,
            u"no.such.symbol"_s};
        QPainter painter(this);
        int x = 8;
        for (const QString &name : names) {
            int y = 8;
            for (int side : {12, 24, 48}) {
                Icons::paint(
                    painter, name, QRectF(x, y, side, side), palette().color(QPalette::WindowText));
                y += side + 8;
            }
            // The largest symbol, 48, plus a gap of 8.
            x += 56;
        }
    }
};

TEST_F(RowScreenshot, Symbols)
{
    SymbolSheet sheet;
    sheet.setPalette(rendering::palette(ColorScheme::light));
    sheet.setAutoFillBackground(true);
    // The 14 is the number of names in paintEvent. A name added there needs a higher number here,
    // or its column falls outside the picture.
    sheet.resize(8 + 14 * 56, 116);
    testsupport::saveScreenshot(&sheet, u"symbols"_s);
}

TEST_F(RowScreenshot, RowsOfEveryFace)
{
    // Declared before the windows, so it outlives every row built with its accent.
    ThemeManager theme;
    const AIProviderSpec provider = AIProviderCatalog::provider(u"anthropic");
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const QString &mode : {u"bubbles"_s, u"compact"_s}) {
            // The display mode is a setting and not an argument of MessageRow, so it is written
            // before the rows of this pass are built.
            UserDefaults::standard().setValue(SettingsKeys::messageDisplayMode, mode);
            std::unique_ptr<QWidget> window(page(scheme));
            auto *column = new QVBoxLayout(window.get());
            column->setSpacing(18);
            column->setContentsMargins(22, 18, 22, 18);
            const QUuid conversation = QUuid::createUuid();
            // Returns the row, which the window owns, so that the caller can still change it, as
            // the failed tool call below does.
            const auto add = [&](const ClaudeChatMessage &m, bool streaming = false) {
                auto *row
                    = new MessageRow(m, provider, conversation, streaming, themeAccent(&theme));
                column->addWidget(row);
                return row;
            };
            ClaudeChatMessage user = rendering::message(
                u"user"_s, u"Can you explain **move semantics** in C++ with an example?"_s);
            user.attachmentNames = {u"notes.md"_s, u"main.cpp"_s};
            add(user);
            ClaudeChatMessage reply = rendering::message(u"assistant"_s,
                u"## Move semantics\n\nA *move* transfers resources instead of copying them:\n\n"
                "- `std::move` casts to an rvalue\n- the moved-from object stays valid\n\n"
                "```cpp\nstd::vector<int> a{1, 2, 3};\nauto b = std::move(a); // a is empty now\n```\n"_s);
            reply.liked = true;
            add(reply);
            add(rendering::toolMessage({u"read_file"_s, uR"({"path":"/home/me/notes.md"})"_s,
                u"# Notes\nline two"_s, false}));
            auto *failed = add(rendering::toolMessage(
                {u"run_shell_command"_s, uR"({"command":"make test","timeout":60})"_s,
                    u"Error: the command timed out after 60 seconds."_s, true}));
            // Expanded before the window is sized, so that the open row counts in the height asked
            // for below.
            failed->toolRow()->setExpanded(true);
            add(rendering::message(u"assistant"_s, u"Thinking about it"_s), true);
            // A streaming reply that has no text yet, next to the one above that already has some.
            add(rendering::message(u"assistant"_s, QString()), true);
            column->addStretch();
            // Wrapped text makes the height depend on the width, so the layout is asked for the
            // height at 760. The side margins of 22 leave 716 for the rows.
            window->resize(760, column->totalHeightForWidth(760));
            testsupport::saveScreenshot(window.get(),
                u"rows-%1-%2"_s.arg(scheme == ColorScheme::light ? u"light"_s : u"dark"_s, mode));
        }
    }
}

} // namespace
