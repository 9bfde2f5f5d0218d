/*
 * A path box made of a line edit and a "…" button. The edit's textChanged is re-emitted as the
 * widget's own signal. The button opens a file or folder dialog that starts at the current text
 * and uses the picker title as its caption.
 */
#include "ui/PathEdit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace qvm {

PathEdit::PathEdit(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_edit = new QLineEdit(this);
    auto* button = new QToolButton(this);
    button->setText(QStringLiteral("…"));
    // The stretch factor of 1 gives the edit all the spare width and keeps the button at its
    // natural size.
    layout->addWidget(m_edit, 1);
    layout->addWidget(button);
    connect(m_edit, &QLineEdit::textChanged, this, &PathEdit::textChanged);
    connect(button, &QToolButton::clicked, this, &PathEdit::pick);
}

QString PathEdit::text() const {
    return m_edit->text();
}

void PathEdit::setText(const QString& text) {
    m_edit->setText(text);
}

void PathEdit::pick() {
    const QString chosen = m_kind == Kind::File
                               ? QFileDialog::getOpenFileName(this, m_title, m_edit->text(),
                                                              QStringLiteral("All files (*)"))
                               : QFileDialog::getExistingDirectory(this, m_title, m_edit->text());
    // A cancelled dialog returns an empty string, which leaves the path unchanged; a chosen path
    // reaches textChanged through the forwarded signal.
    if (!chosen.isEmpty()) {
        m_edit->setText(chosen);
    }
}

}  // namespace qvm
