#pragma once

#include <QLabel>

namespace qvm {

// A label that shows its whole text when it fits and cuts it with an ellipsis
// when it does not, so that a long stream title or message never widens the
// fixed-size window. text() keeps the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_fullText;
};

}  // namespace qvm
