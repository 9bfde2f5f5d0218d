#pragma once

#include <QColor>
#include <QWidget>

namespace qvm {

// ImgSilence: the channel page's indicator bar, the background, and the graded
// colour over the left part. UI thread only.
class IndicatorBar : public QWidget {
  public:
    explicit IndicatorBar(QWidget* parent);
    // `ratio` of the width, 0..1, in `color`.
    void setBar(const QColor& color, double ratio);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor m_color;
    double m_ratio = 0;
};

}  // namespace qvm
