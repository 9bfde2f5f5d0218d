/*
 * Fixed-height strip that places its three labels by hand on every resize. A fixed 84-wide label
 * sits at the right end, and the other two split the rest.
 */
#include "ui/CounterStrip.h"

#include <QLabel>
#include <algorithm>

namespace qvm {

CounterStrip::CounterStrip(QWidget* parent, QLabel* breakTime, QLabel* playTime, QLabel* toConnect)
    : QWidget(parent), m_break(breakTime), m_play(playTime), m_toConnect(toConnect) {
    setObjectName(QStringLiteral("PanCountDown"));
    setFixedHeight(20);
}

void CounterStrip::resizeEvent(QResizeEvent*) {
    const int h = height();
    const int toConnectLeft = width() - 2 - 84;
    m_toConnect->setGeometry(toConnectLeft, 0, 84, h);
    // In a 353-wide strip, toConnect starts at 267, break gets 267/2 - 8 = 125, and play starts at
    // 127 with width 138. max keeps widths from going negative when the strip is narrow.
    const int breakWidth = std::max(toConnectLeft / 2 - 8, 0);
    m_break->setGeometry(0, 0, breakWidth, h);
    const int playLeft = breakWidth + 2;
    m_play->setGeometry(playLeft, 0, std::max(toConnectLeft - 2 - playLeft, 0), h);
}

}  // namespace qvm
