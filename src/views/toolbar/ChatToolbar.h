#pragma once

#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "models/ExportFormat.h"
#include "views/state/AppServices.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class EmojiLabel;
class MenuCapsule;
class ProgressSpinner;
class ProviderLogo;
class QLabel;
class QMenu;
class RoundSymbolButton;
class TemperaturePopover;

//! The bar at the top of the chat pane. Left to right: the provider, model, agent and persona
//! menus, the style menu and the temperature control, then a status area that reports running
//! work (an agent run, an image, a web search, a reply) or else the conversation's cost, and the
//! canvas, memory, favourite and export buttons.
//!
//! It keeps no data of its own: every value it shows is read from the services at each
//! refresh, which follows their published changes. Every change goes to a service: provider,
//! model, agent, persona, style, temperature, memory switch and favourite through the chat
//! service's operations (which the store saves). The provider, model and agent menus create a
//! conversation where none is selected (the provider menu also when the selected one already
//! has messages).
//!
//! The canvas, memory and export buttons each stay hidden until its link is given (see Links),
//! and the owner calls refresh() when what a link reports changes.
class ChatToolbar : public QWidget {
    Q_OBJECT
public:
    //! The memory service as the memory button reads it.
    struct MemoryLink {
        //! The global switch (the `memoryEnabled` setting).
        std::function<bool()> globalEnabled;
        //! How many memories the last turn carried.
        std::function<int()> lastInjectedCount;
    };
    //! The artifact service as the canvas button uses it (the canvas's visibility is not stored).
    struct CanvasLink {
        std::function<bool()> isOpen;
        std::function<void(bool open)> setOpen;
        //! The artifacts of a conversation (none selected: none).
        std::function<qsizetype(std::optional<QUuid> conversationID)> artifactCount;
    };
    struct Links {
        //! Whether a submitted message waits for its web search; none: the web-search service's
        //! own flag.
        std::function<bool()> isSearching;
        std::optional<MemoryLink> memory;
        std::optional<CanvasLink> canvas;
        //! Asks where to save and writes the file; none: no export menu.
        std::function<void(const ChatConversation &, ExportFormat)> exportConversation;
    };

    explicit ChatToolbar(const AppServices &services, Links links = {}, QWidget *parent = nullptr);
    ~ChatToolbar() override;

    //! Reads every value it shows again.
    void refresh();

    // ---- what the menus show, recomputed at each use
    //! The selected conversation's provider (an unknown id gives the first of the list), else
    //! the first provider of the list.
    AIProviderSpec currentProvider() const;
    //! The selected conversation's model when the current provider lists it, else that
    //! provider's first model, else "".
    QString currentModelID() const;
    std::optional<AIOccupation> currentOccupation() const;
    std::optional<AgentDefinition> currentAgent() const;
    //! A conversation is selected and its provider and model accept a temperature.
    bool temperatureSupported() const;

    // ---- texts
    //! "$%.2f" from 0.01 up, "$%.4f" below, in the C locale.
    static QString costText(double total);
    //! The cost's help text: "This conversation: <in> in / <out> out tokens".
    static QString tokensHelp(qint64 inputTokens, qint64 outputTokens);
    //! A model row's price: "$%.2f/$%.0f" of the input and output prices; "" when the input
    //! price is not above 0.
    static QString priceText(const AIModelInfo &model);
    //! What the status area shows now ("" when nothing).
    QString statusText() const;

    // ---- parts, for the window's tests
    MenuCapsule *providerCapsule() const { return m_provider; }
    MenuCapsule *modelCapsule() const { return m_model; }
    MenuCapsule *agentCapsule() const { return m_agent; }
    MenuCapsule *occupationCapsule() const { return m_occupation; }
    QMenu *providerMenu() const;
    QMenu *modelMenu() const;
    QMenu *agentMenu() const;
    QMenu *occupationMenu() const;
    QMenu *styleMenu() const { return m_styleMenu; }
    QMenu *exportMenu() const { return m_exportMenu; }
    QString providerLabel() const;
    QString modelLabel() const;
    QString agentLabel() const;
    QString occupationLabel() const;
    RoundSymbolButton *styleButton() const { return m_style; }
    RoundSymbolButton *temperatureButton() const { return m_temperature; }
    RoundSymbolButton *agentStopButton() const { return m_agentStop; }
    RoundSymbolButton *canvasButton() const { return m_canvas; }
    RoundSymbolButton *memoryButton() const { return m_memory; }
    RoundSymbolButton *favouriteButton() const { return m_favourite; }
    RoundSymbolButton *exportButton() const { return m_export; }
    //! Whether the temperature popover is shown.
    bool showTemperature() const;
    TemperaturePopover *temperaturePopover() const;
    void toggleTemperature();

Q_SIGNALS:
    //! The model menu's row for the local provider without models asks for the settings window.
    void settingsRequested();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    //! Beside the canvas the bar is narrow: the menus drop their names, least needed first,
    //! until everything fits; their symbols and menus stay. Where that is not enough, the
    //! status area narrows.
    void fitLabels();
    //! The status area's width; its pill is cut to it.
    void setStatusRoom(int room);
    void buildMenus();
    void fillProviderMenu();
    void fillModelMenu();
    void fillAgentMenu();
    void fillOccupationMenu();
    void fillStyleMenu();
    void fillExportMenu();
    void refreshMenus(const std::optional<ChatConversation> &selected, bool streaming);
    void refreshStatus(const std::optional<ChatConversation> &selected);
    void refreshButtons(const std::optional<ChatConversation> &selected, bool streaming);

    void setProvider(const QString &id);
    void chooseModel(const QString &modelID);
    void chooseAgent(const std::optional<AgentDefinition> &agent);
    void setAgent(const std::optional<AgentDefinition> &agent, const QUuid &conversationID);
    std::optional<ChatConversation> shownConversation() const;
    void chooseOccupation(std::optional<QUuid> occupationID);
    void chooseStyle(ConversationStyle style);
    void toggleMemory();
    void toggleFavourite();
    bool isSearching() const;
    //! The live turn is an agent run.
    bool agentRunning() const;
    QColor accent() const;

    AppServices m_services;
    Links m_links;

    MenuCapsule *m_provider;
    ProviderLogo *m_providerLogo;
    QLabel *m_providerName;
    MenuCapsule *m_model;
    RoundSymbolButton *m_modelSymbol;
    QLabel *m_modelName;
    MenuCapsule *m_agent;
    RoundSymbolButton *m_agentSymbol;
    QLabel *m_agentName;
    MenuCapsule *m_occupation;
    EmojiLabel *m_occupationEmoji;
    QLabel *m_occupationName;
    RoundSymbolButton *m_style;
    QMenu *m_styleMenu;
    RoundSymbolButton *m_temperature;
    QPointer<TemperaturePopover> m_temperaturePopover;

    QWidget *m_status;
    ProgressSpinner *m_spinner;
    QLabel *m_statusLabel;
    RoundSymbolButton *m_agentStop;
    QLabel *m_cost;
    //! The pill's whole text (its label may show it cut).
    QString m_statusPill;
    //! The status area's width: the widest pill's, or the cost's when wider.
    int m_statusRoom = 0;
    //! The least it narrows to: the cost whole, or the spinner and the stop button beside "…".
    int m_statusLeast = 0;

    RoundSymbolButton *m_canvas;
    RoundSymbolButton *m_memory;
    RoundSymbolButton *m_favourite;
    RoundSymbolButton *m_export;
    QMenu *m_exportMenu;
};
