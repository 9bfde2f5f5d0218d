/*
 * Builds the fixed-size player window in its constructor: a fixed-height top panel stacked over
 * the channel page control, initial states set through the public setters, and the window centred
 * on the primary screen. The setters push values into those widgets; the ones called every tick
 * change label text only when it differs. A skin-text translator installed on the application
 * lives as long as the window and is refilled whenever the language changes. Showing, hiding,
 * minimising and headless mode all lead to updatePresenting, which tells the meter feed and every
 * channel page whether drawing is worthwhile. Minimising can hide the window to the tray once the
 * state change has been processed.
 */
#include "ui/MainWindow.h"

#include <QCloseEvent>

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "lang/Language.h"
#include "lang/LanguageKeys.h"
#include "ui/ChannelPanel.h"
#include "ui/ChannelTabLabels.h"
#include "ui/ChannelTabs.h"
#include "ui/Icons.h"
#include "ui/LedMeter.h"
#include "ui/MeterFeed.h"
#include "ui/SkinTexts.h"
#include "ui/TrayIcon.h"
#include "ui/WindowTranslation.h"

namespace qvm {

namespace {

// Window width, and also the width labelChannelTabs shares among the tabs.
constexpr int kClientWidth = 353;
// Top panel height; after shrinkToMainPanel it is the whole window's height.
constexpr int kMainPanelHeight = 117;
// Below the top of the page control: the tabs and one channel page.
constexpr int kPagesHeight = 222;

// Changes only the window-text role of the widget's own palette, leaving its other colours as they
// were.
void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The application palette's text colour, used to undo a warning red.
QColor WindowTextColor() {
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QFont Bold(QFont font) {
    font.setBold(true);
    return font;
}

// A label whose long text is cut at the window's edge instead of widening the
// fixed-size window. Device names and titles come from outside: never markup.
QLabel* StripLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // A minimum of 1 lets the layout give the label less room than its text needs, instead of
    // holding the text width as its minimum.
    label->setMinimumWidth(1);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// No maximise button: the customise hint keeps only the title, system menu, minimise and close.
MainWindow::MainWindow(const QString& fileVersion, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("QV_Mirelta"));
    setWindowTitle(QStringLiteral("Quellmark Mirelta ") + fileVersion);
    // The translator starts on the default table, so Qt's own strings are served before any
    // language is set.
    m_skinTexts = DefaultSkinTexts();
    m_skinTranslator = new SkinTextTranslator(this);
    m_skinTranslator->setTable(m_skinTexts);
    QCoreApplication::installTranslator(m_skinTranslator);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);

    auto* mainPanel = new QFrame(client);
    m_mainPanel = mainPanel;
    mainPanel->setObjectName(QStringLiteral("MainPanel"));
    mainPanel->setFixedHeight(kMainPanelHeight);
    auto* panel = new QVBoxLayout(mainPanel);
    panel->setContentsMargins(1, 1, 1, 0);
    panel->setSpacing(1);

    m_labDevice = StripLabel("LabDevice", mainPanel);
    m_labDevice->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_labDevice->setFixedHeight(21);
    m_labDevice->setIndent(4);
    m_labDevice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->addWidget(m_labDevice);

    auto* panLed = new QFrame(mainPanel);
    panLed->setObjectName(QStringLiteral("PanLed"));
    panLed->setFixedHeight(26);
    auto* ledLayout = new QHBoxLayout(panLed);
    ledLayout->setContentsMargins(0, 0, 0, 0);
    m_led = new TLedMetter(panLed);
    m_led->setObjectName(QStringLiteral("Led"));
    // setLevels goes through this feed, which also learns from updatePresenting whether the meter
    // can be seen.
    m_meterFeed = std::make_unique<MeterFeed>(m_led);
    ledLayout->addWidget(m_led);
    panel->addWidget(panLed);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(2, 0, 2, 0);
    controls->setSpacing(4);
    m_sbPlayStop = new QToolButton(mainPanel);
    m_sbPlayStop->setObjectName(QStringLiteral("SBPlayStop"));
    m_sbPlayStop->setFixedSize(34, 30);
    m_sbPlayStop->setIconSize(QSize(24, 24));
    m_sbPlayStop->setToolTip(QStringLiteral("Play/Stop"));
    m_tbVolume = new QSlider(Qt::Horizontal, mainPanel);
    m_tbVolume->setObjectName(QStringLiteral("TBVolume"));
    // 0..100 with ticks and page steps of ten; setVolumePosition clamps to the same range.
    m_tbVolume->setRange(0, 100);
    m_tbVolume->setValue(100);
    m_tbVolume->setTickPosition(QSlider::TicksBelow);
    m_tbVolume->setTickInterval(10);
    m_tbVolume->setPageStep(10);
    m_sbSetting = new QToolButton(mainPanel);
    m_sbSetting->setObjectName(QStringLiteral("SBSetting"));
    m_sbSetting->setFixedSize(34, 30);
    m_sbSetting->setIconSize(QSize(24, 24));
    m_sbSetting->setIcon(SettingsImage());
    m_sbSetting->setToolTip(QStringLiteral("Settings"));
    controls->addWidget(m_sbPlayStop);
    controls->addWidget(m_tbVolume, 1);
    controls->addWidget(m_sbSetting);
    panel->addLayout(controls);

    m_labSource = StripLabel("LabSource", mainPanel);
    m_labSource->setFont(Bold(m_labSource->font()));
    m_labSource->setAlignment(Qt::AlignCenter);
    m_labSource->setFixedHeight(18);
    // While stopped the label is hidden; its place stays, so nothing moves.
    QSizePolicy sourcePolicy = m_labSource->sizePolicy();
    sourcePolicy.setRetainSizeWhenHidden(true);
    m_labSource->setSizePolicy(sourcePolicy);
    // Hidden until setPlaying(true).
    m_labSource->hide();
    panel->addWidget(m_labSource);
    panel->addStretch(1);

    auto* strip = new QFrame(mainPanel);
    m_panDataControl = strip;
    strip->setObjectName(QStringLiteral("PanDataControl"));
    strip->setFixedHeight(16);
    strip->setToolTip(QStringLiteral("Sended title"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(2, 0, 2, 0);
    stripLayout->setSpacing(2);
    m_labSendTitle = StripLabel("LabSendTitle", strip);
    m_labSendTitle->setToolTip(QStringLiteral("Send title"));
    m_labMainStatus = StripLabel("LabMainStatus", strip);
    m_labMainStatus->setFixedWidth(75);
    m_labMainStatus->setFont(Bold(m_labMainStatus->font()));
    m_labMainStatus->setAlignment(Qt::AlignCenter);
    m_labMainStatus->setToolTip(QStringLiteral("Online status"));
    m_labWindows = StripLabel("LabWindows", strip);
    m_labWindows->setFixedWidth(31);
    m_labWindows->setFont(Bold(m_labWindows->font()));
    m_labWindows->setAlignment(Qt::AlignCenter);
    m_labWindows->setToolTip(QStringLiteral("Connection PID status"));
    stripLayout->addWidget(m_labSendTitle, 1);
    stripLayout->addWidget(m_labMainStatus);
    stripLayout->addWidget(m_labWindows);
    // Shown only by setInteractive(true).
    strip->hide();
    panel->addWidget(strip);
    clientLayout->addWidget(mainPanel);

    m_pc = new ChannelTabs(client);
    // Stretch 1: the page control takes all the height below the fixed top panel.
    clientLayout->addWidget(m_pc, 1);
    setCentralWidget(client);

    m_tray = new TrayIcon(this);
    connect(m_tray, &TrayIcon::restoreRequested, this, &MainWindow::restoreFromTray);

    connect(m_sbPlayStop, &QToolButton::clicked, this, &MainWindow::playStopClicked);
    connect(m_sbSetting, &QToolButton::clicked, this, &MainWindow::settingsClicked);
    // User drags and setVolumePosition both arrive here, so the hint and the signal follow either
    // one.
    connect(m_tbVolume, &QSlider::valueChanged, this, [this](int position) {
        updateVolumeHint();
        emit volumeChanged(position);
    });

    // setPlaying(false) still sets an icon here, because the button's icon is still null.
    setPlaying(false);
    setSilenceState(false);
    setStudioWindowCount(0);
    updateVolumeHint();

    setFixedSize(kClientWidth, kMainPanelHeight + kPagesHeight);
    // primaryScreen can be null when no screen is attached; the window then stays where Qt puts
    // it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

MainWindow::~MainWindow() {
    // The translator is a child of this window and is destroyed after this body runs, so it is
    // taken off the application first.
    QCoreApplication::removeTranslator(m_skinTranslator);
}

void MainWindow::setLanguage(const TLanguage* language) {
    m_language = language;
}

// The English default is both the result with no language and the fallback handed to the language
// lookup.
QString MainWindow::text(const char* group, const char* name, const char* english) const {
    const QString def = QString::fromUtf8(english);
    if (m_language == nullptr) {
        return def;
    }
    return m_language->GetGroupText(QString::fromLatin1(group), QString::fromLatin1(name), def);
}

void MainWindow::Language_Change() {
    if (m_language == nullptr) {
        return;
    }
    // Window texts first, then Qt's own strings.
    TranslateWindow(this, *m_language);
    translateSkinTexts();
    // The online/silence word is the language's own status word.
    setSilenceState(m_silence);
}

void MainWindow::translateSkinTexts() {
    if (m_language == nullptr) {
        return;
    }
    TranslateSkinTexts(m_skinTexts, *m_language);
    // The table is replaced before reinstalling, so the language-change events that follow read
    // the new texts.
    m_skinTranslator->setTable(m_skinTexts);
    // Installing again tells every widget to fetch its Qt texts anew.
    QCoreApplication::installTranslator(m_skinTranslator);
}

void MainWindow::applyTitle() {
    // Reads windowTitle, so call it only after the caption has its final text.
    QGuiApplication::setApplicationDisplayName(windowTitle());
    m_tray->setToolTip(windowTitle());
}

void MainWindow::setDeviceText(const QString& text) {
    m_labDevice->setText(text);
}

void MainWindow::setLevels(double leftDb, double rightDb) {
    m_meterFeed->setLevels(leftDb, rightDb);
}

void MainWindow::setHeadless(bool headless) {
    m_headless = headless;
    updatePresenting();
}

bool MainWindow::presenting() const {
    // False while headless, hidden or minimised. Each of those changes is followed by a call to
    // updatePresenting.
    return !m_headless && isVisible() && !isMinimized();
}

void MainWindow::updatePresenting() {
    // The pages and the meter get the same answer. Pages added later take it in addChannelPage.
    const bool presenting = this->presenting();
    m_meterFeed->setPresenting(presenting);
    m_pc->setPresenting(presenting);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    updatePresenting();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    updatePresenting();
}

void MainWindow::setPlaying(bool playing) {
    // A null icon also counts as a change, so the first call draws the button and informs the
    // tray.
    const bool changed = playing != m_playing || m_sbPlayStop->icon().isNull();
    m_playing = playing;
    // Applied on every call, so it overrides any earlier setSourceVisible.
    m_labSource->setVisible(playing);
    if (changed) {
        m_sbPlayStop->setIcon(MainPlayStopImage(playing ? 1 : 0));
        m_tray->setPlaying(playing);
    }
}

void MainWindow::setOnAirChannel(int onAirIndex) {
    // Called every tick; the text is looked up each time, so a language
    // chosen meanwhile shows at once, but only a change is drawn.
    const QString word = m_language != nullptr
                             ? m_language->GetMsgText(QStringLiteral("PlayChannel"))
                             : keys::msg::PlayChannel.englishText();
    // Index 0 reads as channel 1.
    const QString text = word + QLatin1Char(' ') + QString::number(onAirIndex + 1);
    if (text != m_labSource->text()) {
        m_labSource->setText(text);
    }
}

void MainWindow::setSourceText(const QString& text) {
    if (text != m_labSource->text()) {
        m_labSource->setText(text);
    }
}

void MainWindow::setSourceVisible(bool visible) {
    m_labSource->setVisible(visible);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With no handler, or one returning true, the close goes ahead.
    if (m_closeHandler && !m_closeHandler()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::setSilenceState(bool silence) {
    m_silence = silence;
    const LanguageKey& word = silence ? keys::msg::Silence : keys::msg::Online;
    // The word is looked up on each call, so Language_Change can refresh it by calling again with
    // the stored state.
    m_labMainStatus->setText(m_language != nullptr ? m_language->Text(word) : word.englishText());
    SetTextColor(m_labMainStatus, silence ? QColor(Qt::red) : WindowTextColor());
}

void MainWindow::setStudioWindowCount(int count) {
    m_studioWindows = count;
    // Only 0 and 1 get words; every other value falls to the number branch.
    if (count == 0) {
        m_labWindows->setText(QStringLiteral("Off"));
        SetTextColor(m_labWindows, Qt::red);
    } else if (count == 1) {
        m_labWindows->setText(QStringLiteral("On"));
        SetTextColor(m_labWindows, WindowTextColor());
    } else {
        // More than one studio window is as good as one; a count below zero
        // (a bookkeeping fault) keeps the warning colour.
        m_labWindows->setText(QString::number(count));
        SetTextColor(m_labWindows, count > 1 ? WindowTextColor() : QColor(Qt::red));
    }
}

void MainWindow::setSentTitle(const QString& title) {
    m_labSendTitle->setText(title);
}

void MainWindow::setVolumePosition(int position) {
    // Out-of-range positions are pinned to 0..100. setValue emits valueChanged only when the value
    // moves, so an equal position sends no signal.
    m_tbVolume->setValue(std::clamp(position, 0, 100));
}

int MainWindow::volumePosition() const {
    return m_tbVolume->value();
}

void MainWindow::updateVolumeHint() {
    // A hint being shown would keep the old figure.
    if (QToolTip::isVisible()) {
        QToolTip::hideText();
    }
    // Rebuilt from the slider's value on every change and once at start-up.
    m_tbVolume->setToolTip(QString::number(m_tbVolume->value()) + QLatin1Char('%'));
}

void MainWindow::setInteractive(bool interactive) {
    m_panDataControl->setVisible(interactive);
}

void MainWindow::setHideToTray(bool hide) {
    m_tray->setHideToTray(hide);
}

bool MainWindow::trayIconActive() const {
    return m_tray->active();
}

bool MainWindow::trayIconAnimated() const {
    return m_tray->animated();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only window-state changes matter here: minimising or restoring changes presenting().
    if (event->type() == QEvent::WindowStateChange) {
        updatePresenting();
        if (isMinimized()) {
            onMinimize();
        }
    }
}

void MainWindow::onMinimize() {
    // Hiding without a notification area to come back from would lose the
    // window: then it stays minimised on the task bar.
    if (m_tray->minimize(windowTitle())) {
        // Deferred to the next event-loop turn, so the hide runs after the state change is
        // processed. If the window was restored meanwhile, it stays shown.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                hide();
            }
        });
    }
}

void MainWindow::restoreFromTray() {
    // showNormal undoes both the hide and the minimised state before the tray is told and the
    // window is brought to the front.
    showNormal();
    m_tray->restore();
    raise();
    activateWindow();
}

void MainWindow::shrinkToMainPanel() {
    m_pc->hide();
    // The width stays as fixed at construction; the hidden page control no longer takes room.
    setFixedHeight(kMainPanelHeight);
}

int MainWindow::channelPageCount() const {
    return m_pc->pageCount();
}

ChannelPanel* MainWindow::channelPanel(int index) const {
    return m_pc->page(index);
}

QTabWidget* MainWindow::pageControl() const {
    return m_pc;
}

ChannelPanel* MainWindow::addChannelPage() {
    // Created without a parent; addTab in appendPage gives it the page control as its parent.
    auto* panel = new ChannelPanel;
    // Hint texts are read from the language when the page is made, or English when none is set.
    panel->setHints(text("MSG", "LabBreakTime.Hint", "Time from connect"),
                    text("MSG", "LabPlayTime.Hint", "Playtime"),
                    text("MSG", "LabToConnect.Hint", "Time to reconnect"),
                    text("MSG", "ImgSilence.Hint", "Silence and connection detector"));
    m_pc->appendPage(panel);
    // A new page starts with the window's current drawing state, since updatePresenting reached
    // only the earlier pages.
    panel->setPresenting(presenting());
    return panel;
}

void MainWindow::removeLastChannelPage() {
    m_pc->removeLastPage();
}

void MainWindow::labelChannelTabs() {
    // The page control spans the client width; before the window is first
    // shown its own width is not laid out yet.
    m_pc->setLabels(LabelChannelTabs(channelPageCount(), text("MSG", "Channel", "Channel"),
                                     text("MSG", "ChannelSh", "Ch."), kClientWidth));
}

}  // namespace qvm
