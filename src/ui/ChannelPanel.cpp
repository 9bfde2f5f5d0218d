/*
 * Builds the page of one channel from Qt widgets plus the project's LED meter, counter strip and
 * indicator bar, then shows the values the channel logic hands over. Status, gauge, counters and
 * indicator pass through present(). While the page can be seen it draws them at once; otherwise it
 * records them as bits in m_waiting, and setPresenting or showEvent draws them later from the
 * stored values. Meter levels go to MeterFeed instead, which is switched on and off as the page's
 * visibility changes. The two buttons' clicks and a double click on the status label leave as
 * signals.
 */
#include "ui/ChannelPanel.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "channel/LoudnessText.h"
#include "ui/CounterStrip.h"
#include "ui/Icons.h"
#include "ui/IndicatorBar.h"
#include "ui/LedMeter.h"
#include "ui/MeterFeed.h"

namespace qvm {

namespace {

// Arial where it is installed, else a metric-compatible or narrow face, so the
// counters keep fitting their fixed widths.
QFont DesignFont(int pixelSize, bool bold) {
    // setFamilies gives the fallback order. A pixel size keeps the counters the same size whatever
    // the screen's resolution.
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Only the WindowText role changes, on a copy of the widget's palette, so its other colours stay.
void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Plain text, so a status or counter string containing markup is shown literally.
QLabel* FramedLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

ChannelPanel::ChannelPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("frChannelForm"));
    // The page is its own window in the design: a window translation of the
    // main window does not walk it.
    setProperty("qvmTranslateSkip", true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 0, 2, 2);
    m_panChannel = new QGroupBox(this);
    m_panChannel->setObjectName(QStringLiteral("PanChannel"));
    m_panChannel->setFont(DesignFont(14, false));
    // Its title is cut to the page (elideCaption), never the page widened to it.
    m_panChannel->setMinimumWidth(1);
    outer->addWidget(m_panChannel);

    auto* column = new QVBoxLayout(m_panChannel);
    column->setContentsMargins(3, 1, 3, 2);
    column->setSpacing(0);

    // The frame's own font at 8 points, bold, shared by the three info lines and the loudness
    // figure.
    const QFont lineFont = [&] {
        QFont f = font();
        f.setPointSize(8);
        f.setBold(true);
        return f;
    }();
    // The info lines are ElidedLabels with a fixed 13-pixel height; their texts arrive later
    // through setFullText in setInfoLines.
    auto info = [&](const char* name) {
        auto* label = new ElidedLabel(m_panChannel);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(lineFont);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedHeight(13);
        column->addWidget(label);
        return label;
    };
    m_labInfoBitrate = info("LabInfoBitrate");
    m_labStation = info("LabStation");
    m_labTitle = info("LabTitle");

    // The meter, and the short-term loudness beside it.
    auto* meterRow = new QHBoxLayout;
    meterRow->setSpacing(3);
    m_led = new TLedMetter(m_panChannel);
    m_led->setObjectName(QStringLiteral("Ch_Led"));
    m_led->setFixedHeight(24);
    // Stretch 1 gives the meter all of the row's spare width, since the loudness label beside it
    // has a fixed width.
    meterRow->addWidget(m_led, 1);
    m_labLoudness = new QLabel(LoudnessText(NAN), m_panChannel);
    m_labLoudness->setObjectName(QStringLiteral("LabLoudness"));
    m_labLoudness->setFont(lineFont);
    m_labLoudness->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for the widest figure, so that the meter never moves.
    m_labLoudness->setFixedWidth(
        m_labLoudness->fontMetrics().horizontalAdvance(LoudnessText(-88.8)) + 4);
    m_labLoudness->setToolTip(QStringLiteral("Short-term loudness (EBU R128)"));
    meterRow->addWidget(m_labLoudness);
    column->addLayout(meterRow);

    const QFont counterFont = DesignFont(14, true);
    // The counter labels are made without a parent because CounterStrip receives them at
    // construction; the loop then reparents them to the strip.
    m_labBreakTime = FramedLabel(QStringLiteral("LabBreakTime"), nullptr);
    m_labPlayTime = FramedLabel(QStringLiteral("LabPlayTime"), nullptr);
    m_labToConnect = FramedLabel(QStringLiteral("LabToConnect"), nullptr);
    auto* counters = new CounterStrip(m_panChannel, m_labBreakTime, m_labPlayTime, m_labToConnect);
    for (QLabel* label : {m_labBreakTime, m_labPlayTime, m_labToConnect}) {
        label->setParent(counters);
        label->setFont(counterFont);
    }
    // Break time is always red, while the to-connect counter's colour is set on each draw.
    SetTextColor(m_labBreakTime, Qt::red);
    column->addWidget(counters);

    auto* status = new QWidget(m_panChannel);
    status->setObjectName(QStringLiteral("PanStatus"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 1, 0, 1);
    statusRow->setSpacing(2);
    m_tbVol = new QSlider(Qt::Vertical, status);
    m_tbVol->setObjectName(QStringLiteral("TBVol"));
    m_tbVol->setRange(0, 100);
    // Disabled, so it only displays; its position comes from setVolumeSlider.
    m_tbVol->setEnabled(false);
    m_tbVol->setFixedWidth(22);
    m_tbVol->setToolTip(QStringLiteral("Channel volume"));
    statusRow->addWidget(m_tbVol);

    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(1);
    m_gBuffer = new QProgressBar(status);
    m_gBuffer->setObjectName(QStringLiteral("GBuffer"));
    m_gBuffer->setRange(0, 100);
    m_gBuffer->setValue(0);
    m_gBuffer->setTextVisible(true);
    m_gBuffer->setAlignment(Qt::AlignCenter);
    m_gBuffer->setFixedHeight(16);
    m_gBuffer->setToolTip(QStringLiteral("Buffer"));
    statusColumn->addWidget(m_gBuffer);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(2);
    auto button = [&](const char* name) {
        auto* b = new QToolButton(status);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(26, 31);
        b->setIconSize(QSize(20, 24));
        b->setAutoRaise(true);
        return b;
    };
    m_sbLook = button("SBLook");
    m_labStatus = FramedLabel(QStringLiteral("LabStatus"), status);
    m_labStatus->setFont(DesignFont(24, true));
    m_labStatus->setFixedHeight(31);
    m_labStatus->setToolTip(QStringLiteral("Status"));
    // Lets eventFilter catch double clicks on the label.
    m_labStatus->installEventFilter(this);
    m_sbPlay = button("SBPlay");
    statusLine->addWidget(m_sbLook);
    statusLine->addWidget(m_labStatus, 1);
    statusLine->addWidget(m_sbPlay);
    statusColumn->addLayout(statusLine);

    m_imgSilence = new IndicatorBar(status);
    statusColumn->addWidget(m_imgSilence);
    statusRow->addLayout(statusColumn, 1);
    column->addWidget(status);

    m_panMsg = new ElidedLabel(m_panChannel);
    m_panMsg->setObjectName(QStringLiteral("PanMsg"));
    m_panMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_panMsg->setFixedHeight(18);
    m_panMsg->setIndent(3);
    m_panMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_panMsg);

    // Clicks leave as the panel's own signals, so users connect to the panel and never to its
    // buttons.
    connect(m_sbPlay, &QToolButton::clicked, this, &ChannelPanel::playClicked);
    connect(m_sbLook, &QToolButton::clicked, this, &ChannelPanel::lookClicked);

    // English defaults stay until the main window sets the hints. The status word set next is not
    // drawn yet, because the page is not visible during construction. It waits in m_waiting until
    // showEvent calls setPresenting.
    setHints(QStringLiteral("Time from connect"), QStringLiteral("Playtime"),
             QStringLiteral("Time to reconnect"),
             QStringLiteral("Silence and connection detector"));
    // FormCreate: a stopped channel's face.
    setStatusWord(QStringLiteral("Stop"), Qt::black);
    // Look gets image 0 and is enabled. Play gets image 3 and is disabled.
    showLookButton(0);
    showPlayButton(false);
    // The scale is drawn before MeterFeed takes over the meter.
    m_led->DrawScale();
    m_meterFeed = std::make_unique<MeterFeed>(m_led);
}

ChannelPanel::~ChannelPanel() = default;

void ChannelPanel::setHints(const QString& breakTime, const QString& playTime,
                            const QString& toConnect, const QString& indicator) {
    m_labBreakTime->setToolTip(breakTime);
    m_labPlayTime->setToolTip(playTime);
    m_labToConnect->setToolTip(toConnect);
    m_imgSilence->setToolTip(indicator);
}

void ChannelPanel::setCaption(const QString& url) {
    m_url = url;
    elideCaption();
}

void ChannelPanel::elideCaption() {
    // A group box is as wide as its title: a long address must not widen the
    // page beyond the fixed window.
    const int room = std::max(m_panChannel->width() - 24, 0);
    QString shown = m_panChannel->fontMetrics().elidedText(m_url, Qt::ElideMiddle, room);
    // A title takes "&" for a shortcut mark; addresses with queries hold them.
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    m_panChannel->setTitle(shown);
}

void ChannelPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The room depends on the width, so every resize elides the stored address again.
    elideCaption();
}

void ChannelPanel::setStatusWord(const QString& text, const QColor& color) {
    m_statusText = text;
    m_statusColor = color;
    present(kStatus);
}

void ChannelPanel::setGauge(int percent) {
    // For example, 150 is shown as 100 and -5 as 0.
    m_gauge = std::clamp(percent, 0, 100);
    present(kGauge);
}

void ChannelPanel::setInfoLines(const QString& bitrateLine, const QString& station,
                                const QString& title) {
    m_labInfoBitrate->setFullText(bitrateLine);
    m_labStation->setFullText(station);
    m_labTitle->setFullText(title);
}

void ChannelPanel::setLoudness(const QString& text) {
    m_labLoudness->setText(text);
}

void ChannelPanel::setLevels(double leftDb, double rightDb) {
    // Levels bypass present(); MeterFeed handles visibility for them.
    m_meterFeed->setLevels(leftDb, rightDb);
}

void ChannelPanel::setCounters(const QString& breakTime, const QString& playTime,
                               const QString& toConnect, bool toConnectRed) {
    m_breakTime = breakTime;
    m_playTime = playTime;
    m_toConnect = toConnect;
    m_toConnectRed = toConnectRed;
    present(kCounters);
}

void ChannelPanel::setVolumeSlider(int position) {
    m_tbVol->setValue(position);
}

void ChannelPanel::setIndicator(const QColor& color, double ratio) {
    m_indicatorColor = color;
    // A ratio outside 0..1, such as 1.4, is stored as 1.0.
    m_indicatorRatio = std::clamp(ratio, 0.0, 1.0);
    present(kIndicator);
}

void ChannelPanel::present(unsigned parts) {
    if (canShow()) {
        draw(parts);
    } else {
        m_waiting |= parts;
    }
}

void ChannelPanel::draw(unsigned parts) {
    // Bits are cleared first, so m_waiting keeps only what was not drawn.
    m_waiting &= ~parts;
    if ((parts & kStatus) != 0) {
        m_labStatus->setText(m_statusText);
        SetTextColor(m_labStatus, m_statusColor);
    }
    if ((parts & kGauge) != 0) {
        m_gBuffer->setValue(m_gauge);
    }
    if ((parts & kCounters) != 0) {
        // These run on every tick; a label is set only when its text changed.
        if (m_labBreakTime->text() != m_breakTime) {
            m_labBreakTime->setText(m_breakTime);
        }
        if (m_labPlayTime->text() != m_playTime) {
            m_labPlayTime->setText(m_playTime);
        }
        if (m_labToConnect->text() != m_toConnect) {
            m_labToConnect->setText(m_toConnect);
        }
        // When not red, the colour goes back to the panel's WindowText, undoing an earlier red.
        SetTextColor(m_labToConnect,
                     m_toConnectRed ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    }
    if ((parts & kIndicator) != 0) {
        m_imgSilence->setBar(m_indicatorColor, m_indicatorRatio);
    }
}

void ChannelPanel::setPresenting(bool presenting) {
    m_presenting = presenting;
    // The feed gets canShow() and not the raw flag, so a hidden page feeds no meter even while
    // presenting is true.
    m_meterFeed->setPresenting(canShow());
    if (canShow() && m_waiting != 0) {
        draw(m_waiting);
    }
}

void ChannelPanel::flushMeter() {
    m_meterFeed->flush();
}

void ChannelPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Reapplies the owner's flag now that isVisible() holds, drawing whatever waited.
    setPresenting(m_presenting);
}

void ChannelPanel::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // m_presenting is left untouched, so showEvent restores the owner's setting.
    m_meterFeed->setPresenting(false);
}

void ChannelPanel::setMessage(const QString& text) {
    m_panMsg->setFullText(text);
}

void ChannelPanel::showPlayButton(bool enabled) {
    // Image 2 means enabled and image 3 means disabled, the same image showLookButton treats as
    // disabled.
    m_playImage = enabled ? 2 : 3;
    m_sbPlay->setIcon(PlayStopListImage(m_playImage));
    m_sbPlay->setEnabled(enabled);
}

void ChannelPanel::showLookButton(int image) {
    // Out-of-range images are clamped first. For example, 5 becomes 3, which disables the button.
    m_lookImage = std::clamp(image, 0, 3);
    m_sbLook->setIcon(PlayStopListImage(m_lookImage));
    m_sbLook->setEnabled(m_lookImage != 3);
}

bool ChannelPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_labStatus && event->type() == QEvent::MouseButtonDblClick) {
        emit statusDoubleClicked();
        // Returning true consumes the double click, so the label never sees it.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace qvm
