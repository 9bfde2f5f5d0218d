/*
 * Wraps a tab widget around a custom tab bar whose tabs can all be forced to one width, and keeps
 * its own list of channel pages in tab order. Pages go on and come off only at the end, so a list
 * index always equals its tab index. setLabels pushes a computed width into the bar first, then
 * applies the captions to the tabs by position.
 */
#include "ui/ChannelTabs.h"

#include <QTabBar>

#include "ui/ChannelPanel.h"
#include "ui/ChannelTabLabels.h"

namespace qvm {

// Tab bar whose size hints are overridden by a fixed width while one is set. Zero hands sizing
// back to QTabBar.
class ChannelTabBar : public QTabBar {
  public:
    using QTabBar::QTabBar;
    // Acts only on a real change, since the refresh below touches every tab's text.
    void setFixedTabWidth(int width) {
        if (width != m_fixedWidth) {
            m_fixedWidth = width;
            updateGeometry();
            // Size hints are cached per tab; touching a text refreshes them.
            for (int i = 0; i < count(); ++i) {
                setTabText(i, tabText(i));
            }
        }
    }

  protected:
    QSize tabSizeHint(int index) const override {
        QSize size = QTabBar::tabSizeHint(index);
        if (m_fixedWidth > 0) {
            size.setWidth(m_fixedWidth);
        }
        return size;
    }
    // With a fixed width the minimum equals the hint, so the bar cannot squeeze tabs narrower than
    // the shared width.
    QSize minimumTabSizeHint(int index) const override {
        return m_fixedWidth > 0 ? tabSizeHint(index) : QTabBar::minimumTabSizeHint(index);
    }

  private:
    int m_fixedWidth = 0;
};

ChannelTabs::ChannelTabs(QWidget* parent) : QTabWidget(parent), m_bar(new ChannelTabBar(this)) {
    // Must happen before any tab is added; from here the widget owns the bar.
    setTabBar(m_bar);
    setObjectName(QStringLiteral("PC"));
    setDocumentMode(false);
    setUsesScrollButtons(true);
}

ChannelPanel* ChannelTabs::page(int index) const {
    if (index < 0 || index >= pageCount()) {
        return nullptr;
    }
    return m_pages[static_cast<size_t>(index)];
}

void ChannelTabs::appendPage(ChannelPanel* page) {
    // The number is taken before the push, so the first page's tab reads 1.
    addTab(page, QString::number(pageCount() + 1));
    m_pages.push_back(page);
}

void ChannelTabs::removeLastPage() {
    if (m_pages.empty()) {
        return;
    }
    ChannelPanel* page = m_pages.back();
    m_pages.pop_back();
    // removeTab only detaches the page from the widget, so the delete below is what frees it.
    removeTab(indexOf(page));
    delete page;
}

void ChannelTabs::setPresenting(bool presenting) {
    for (ChannelPanel* page : m_pages) {
        page->setPresenting(presenting);
    }
}

void ChannelTabs::setLabels(const ChannelTabLabels& labels) {
    m_bar->setFixedTabWidth(labels.tabWidth);
    for (int k = 0; k < labels.captions.size(); ++k) {
        setTabText(k, labels.captions[k]);
    }
}

}  // namespace qvm
