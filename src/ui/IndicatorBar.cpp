/*
 * Paints a 12-pixel bar: the indicator background across the full width, then the colour from
 * setBar over the left fraction.
 */
#include "ui/IndicatorBar.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/ChannelPanel.h"

namespace qvm {

IndicatorBar::IndicatorBar(QWidget* parent)
    : QWidget(parent), m_color(ChannelPanel::IndicatorBackground()) {
    setObjectName(QStringLiteral("ImgSilence"));
    setFixedHeight(12);
    // paintEvent covers every pixel, so Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void IndicatorBar::setBar(const QColor& color, double ratio) {
    m_color = color;
    m_ratio = std::clamp(ratio, 0.0, 1.0);
    update();
}

void IndicatorBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ChannelPanel::IndicatorBackground());
    // Truncated, not rounded: width 200 at ratio 0.337 fills 67 pixels, and a ratio of 0 draws no
    // overlay.
    const int filled = static_cast<int>(std::trunc(width() * m_ratio));
    if (filled > 0) {
        p.fillRect(0, 0, filled, height(), m_color);
    }
}

}  // namespace qvm
