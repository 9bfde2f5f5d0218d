#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

namespace qvm {

// A box holding a path with a button that opens a file or folder picker.
class PathEdit final : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { File, Folder };
    PathEdit(Kind kind, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    void setPickerTitle(const QString& title) { m_title = title; }
    QString pickerTitle() const { return m_title; }
    QLineEdit* edit() const { return m_edit; }

  signals:
    void textChanged(const QString& text);

  private:
    void pick();

    Kind m_kind;
    QString m_title;
    QLineEdit* m_edit;
};

}  // namespace qvm
