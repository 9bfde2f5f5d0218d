/*
 * Adapts the player's view interface to the main window. Most calls go straight to the MainWindow.
 * The message presenter is built from the given language with the window as the parent of its
 * boxes. The view's only state of its own is the stop progress dialog: the first progress report
 * creates it, and it is closed and dropped at 100 percent or on closeStopProgress. presenting also
 * counts an open modal dialog as someone watching.
 */
#include "ui/MainWindowView.h"

#include <QApplication>
#include <QTabWidget>

#include "ui/ChannelPanel.h"
#include "ui/MainWindow.h"

namespace qvm {

MainWindowView::MainWindowView(MainWindow& window, const TLanguage* language)
    : m_window(window), m_presenter(language, &window) {}

MainWindowView::~MainWindowView() {
    // m_progress is a QPointer, so it is null once the dialog has been dropped or destroyed, and
    // deleting null does nothing; an open dialog is deleted here.
    delete m_progress;
}

bool MainWindowView::presenting() const {
    // A dialog open means someone is at the screen, whatever the window is.
    return m_window.presenting() || QApplication::activeModalWidget() != nullptr;
}

void MainWindowView::setDeviceText(const QString& text) {
    m_window.setDeviceText(text);
}

void MainWindowView::setLevels(double leftDb, double rightDb) {
    m_window.setLevels(leftDb, rightDb);
}

void MainWindowView::showPlayState(bool playing) {
    m_window.setPlaying(playing);
}

void MainWindowView::setSourceVisible(bool visible) {
    m_window.setSourceVisible(visible);
}

void MainWindowView::setSourceText(const QString& text) {
    m_window.setSourceText(text);
}

void MainWindowView::setSilenceState(bool silence) {
    m_window.setSilenceState(silence);
}

void MainWindowView::setVolumePosition(int position) {
    m_window.setVolumePosition(position);
}

void MainWindowView::setSentTitle(const QString& title) {
    m_window.setSentTitle(title);
}

void MainWindowView::setInteractive(bool interactive) {
    m_window.setInteractive(interactive);
}

IChannelView* MainWindowView::addChannelPage() {
    return m_window.addChannelPage();
}

void MainWindowView::removeLastChannelPage() {
    m_window.removeLastChannelPage();
}

void MainWindowView::labelChannelTabs() {
    m_window.labelChannelTabs();
}

void MainWindowView::showChannelPage(int index) {
    // An index outside the pages is ignored: with 3 pages, -1 or 3 leaves the current page as it
    // is.
    if (index >= 0 && index < m_window.channelPageCount()) {
        m_window.pageControl()->setCurrentIndex(index);
    }
}

void MainWindowView::setStopProgress(int percent) {
    // The dialog is built on the first report only; later reports just move its value.
    if (m_progress == nullptr) {
        // No buttons: stopping cannot be cancelled half-way.
        m_progress = new QProgressDialog(&m_window);
        m_progress->setCancelButton(nullptr);
        m_progress->setRange(0, 100);
        // Zero minimum duration shows the dialog at once instead of after QProgressDialog's
        // default delay.
        m_progress->setMinimumDuration(0);
        // Window modal blocks input to the main window while stopping runs.
        m_progress->setWindowModality(Qt::WindowModal);
        // The object name lets the language code find the dialog's texts after it is built.
        m_progress->setObjectName(QStringLiteral("DLGStop"));
        m_progress->setWindowTitle(QStringLiteral("Stop the program"));
        m_progress->setLabelText(QStringLiteral("Stop connections"));
        // A child of the main window: its section holds DLGStop and DLGStop.Text.
        m_window.Language_Change();
    }
    m_progress->setValue(percent);
    // A report of 100 or more first shows the value, then closes the dialog; a report after that
    // builds a new one.
    if (percent >= 100) {
        closeStopProgress();
    }
}

void MainWindowView::closeStopProgress() {
    if (m_progress != nullptr) {
        m_progress->close();
        // Destruction is deferred to the event loop, and the pointer is cleared so the next report
        // builds a fresh dialog and the destructor does not touch this one.
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

void MainWindowView::setHideToTray(bool hide) {
    m_window.setHideToTray(hide);
}

void MainWindowView::minimizeToTray() {
    // Whether minimizing hides to the tray is left to the window, as set through setHideToTray.
    m_window.showMinimized();
}

void MainWindowView::Language_Change() {
    m_window.Language_Change();
}

void MainWindowView::translateSkinTexts() {
    m_window.translateSkinTexts();
}

void MainWindowView::applyTitle() {
    m_window.applyTitle();
}

void MainWindowView::shrinkToMainPanel() {
    m_window.shrinkToMainPanel();
}

}  // namespace qvm
