#include "core/StudioFeed.h"

#include <algorithm>

#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "config/Settings.h"
#include "core/PlayerView.h"
#include "core/StudioSink.h"
#include "lang/Language.h"

namespace qvm {

StudioFeed::StudioFeed(ChannelContext& ctx, const PlayerSettings& settings,
                       const TLanguage& language, IPlayerView& view)
    : m_ctx(ctx), m_settings(settings), m_language(language), m_view(view) {}

void StudioFeed::Reset() {
    m_sourceShown = false;
    m_sourceIndex = -1;
    setSourceText(QString());
}

void StudioFeed::FeedOnAir(TfrChannelForm& ch, int index, StudioSink* link) {
    if (index != m_sourceIndex) {
        m_sourceIndex = index;
        setSourceText(m_language.Text(keys::msg::PlayChannel) + QLatin1Char(' ') +
                      QString::number(index + 1));
    }
    if (ch.TitleChanged()) {
        ch.setTitleChanged(false);
        Send_Studio_Title(link, ch.Title());
    }
}

void StudioFeed::drainMainQueue(StudioSink* link) {
    // Interactive mode is read for every tick, so a change in the settings
    // dialog applies at once.
    const bool send = (m_settings.SourceMode & 2) != 0 && link != nullptr;
    int slot = 0;
    while (const PcmBlock* block =
               m_ctx.mainQueue.Pop(static_cast<std::int64_t>(TickCount64()), &slot)) {
        if (send) {
            link->SendPcm(*block);
        }
        m_ctx.mainQueue.Release(slot);
    }
}

void StudioFeed::applySendDelay() {
    // The file may hold up to 65535 ms, the settings dialog offers up to
    // kMaxSendDelayMs, and the channel queues hold that much: a longer delay
    // would drop blocks, and the silence detector, seeing only some of them,
    // would take several times SilenceTime to switch. The file keeps its value.
    const int delay = std::min<int>(m_settings.Delay, kMaxSendDelayMs);
    m_ctx.sendDelay.store(delay, std::memory_order_relaxed);
}

void StudioFeed::Send_Studio_Title(StudioSink* link, const QString& title) {
    if (link != nullptr && !link->SendTitle(title)) {
        return;
    }
    m_view.setSentTitle(title);
}

void StudioFeed::setSourceVisible(bool visible) {
    if (m_sourceShown && visible == m_sourceVisible) {
        return;
    }
    m_sourceShown = true;
    m_sourceVisible = visible;
    m_view.setSourceVisible(visible);
}

void StudioFeed::setSourceText(const QString& text) {
    m_view.setSourceText(text);
}

}  // namespace qvm
