#pragma once

#include <QWidget>

class QLabel;

namespace qvm {

// PanCountDown: the channel page's counter strip; lays its three labels out as
// the design does at every width (PanCountDownResize). The labels are the
// page's; the strip only places them. UI thread only.
class CounterStrip : public QWidget {
  public:
    CounterStrip(QWidget* parent, QLabel* breakTime, QLabel* playTime, QLabel* toConnect);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* m_break;
    QLabel* m_play;
    QLabel* m_toConnect;
};

}  // namespace qvm
