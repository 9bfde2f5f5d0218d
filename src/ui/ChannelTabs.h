#pragma once

#include <QTabWidget>
#include <vector>

namespace qvm {

class ChannelPanel;
class ChannelTabBar;
struct ChannelTabLabels;

// PC: the page control with one page per channel, index 0 first, whose tabs
// can be given one equal width. Pages are only added or taken from the end,
// so a slot keeps its page (and the channel drawing on it) while the list
// still has an entry there. UI thread only.
class ChannelTabs : public QTabWidget {
  public:
    explicit ChannelTabs(QWidget* parent);

    int pageCount() const { return static_cast<int>(m_pages.size()); }
    // Null outside 0..pageCount() - 1.
    ChannelPanel* page(int index) const;
    // Takes the page, on a tab numbered after it.
    void appendPage(ChannelPanel* page);
    // Deletes the last page; nothing when there is none.
    void removeLastPage();
    void setPresenting(bool presenting);
    void setLabels(const ChannelTabLabels& labels);

  private:
    ChannelTabBar* m_bar;
    std::vector<ChannelPanel*> m_pages;
};

}  // namespace qvm
