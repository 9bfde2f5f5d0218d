#include "ui/ElidedLabel.h"

#include <QPainter>

namespace qvm {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Titles, station names and messages come from outside: never markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == m_fullText) {
        return;
    }
    m_fullText = text;
    QLabel::setText(text);
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QRect area = contentsRect().adjusted(margin() + 2, 0, -margin() - 2, 0);
    if (fontMetrics().horizontalAdvance(m_fullText) <= area.width()) {
        QLabel::paintEvent(event);
        return;
    }
    // The frame alone: QLabel's own drawing would put the whole text under the elided one.
    QFrame::paintEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, area.width());
    p.drawText(area, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

}  // namespace qvm
