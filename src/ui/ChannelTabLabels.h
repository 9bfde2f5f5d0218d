#pragma once

#include <QString>
#include <QStringList>

namespace qvm {

// How the channel tabs are labelled for the number of pages present:
// "Channel n" up to five, "Ch. n" up to eight, bare numbers from nine, where
// the tabs share the bar's width equally so that all of them stay in view.
struct ChannelTabLabels {
    QStringList captions;
    int tabWidth = 0;  // 0: each tab as wide as its caption
};

// `channelWord` and `shortWord` are the language's words for "Channel" and
// "Ch."; `barWidth` is the width the tabs share.
ChannelTabLabels LabelChannelTabs(int count, const QString& channelWord, const QString& shortWord,
                                  int barWidth);

}  // namespace qvm
