/*
 * Works out one caption per channel tab and a shared tab width from the tab count alone.
 */
#include "ui/ChannelTabLabels.h"

namespace qvm {

ChannelTabLabels LabelChannelTabs(int count, const QString& channelWord, const QString& shortWord,
                                  int barWidth) {
    QString word;
    if (count <= 5) {
        word = channelWord + QLatin1Char(' ');
    } else if (count <= 8) {
        word = shortWord + QLatin1Char(' ');
    }
    ChannelTabLabels labels;
    // Zero keeps each tab at its natural width. Ten tabs on a 353 bar get 353/10 - 4 = 31 each,
    // with bare-number captions because `word` stayed empty.
    labels.tabWidth = count >= 9 ? barWidth / count - 4 : 0;
    for (int k = 0; k < count; ++k) {
        labels.captions.append(word + QString::number(k + 1));
    }
    return labels;
}

}  // namespace qvm
