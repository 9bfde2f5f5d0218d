/*
 * Renders the HTML body of the remote-control status page from a PlayerSnapshot. It first adds a
 * summary table with the time, the channel on air and one Play or Stop form. Then it adds one row
 * per channel with its address, state, play time, info line, a form to play or switch to it, and
 * its title or message. Every channel text passes through HtmlEscape before it is placed in the
 * markup, and labels come from the HttpText lookup with English defaults.
 */
#include "http/StatusPage.h"

#include "base/DurationFormat.h"
#include "base/Helpers.h"

namespace qvm {

namespace {

// Opens a row whose first cell right-aligns a label; each caller closes it with " </div></td>" and
// adds the value cell.
const QString kRight = QStringLiteral("<tr><td><div align=\"right\">");

}  // namespace

// Copies one character at a time and replaces only the five listed ones. The reserve fits the case
// with nothing to replace, and the string grows past it when entities are added. Example: Tom's
// <b> gives Tom&#39;s &lt;b&gt;.
QString HtmlEscape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            case '"':
                out += QLatin1String("&quot;");
                break;
            case '\'':
                out += QLatin1String("&#39;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString GetNoUserURL(const QString& url) {
    // The result is bolded only when WithoutCredentials changed the address, so a shortened
    // address stands out in the table.
    const QString result = WithoutCredentials(url);
    // Escaped here, where the markup is added around it.
    return result != url ? QStringLiteral("<b>") + HtmlEscape(result) + QStringLiteral("</b>")
                         : HtmlEscape(result);
}

void HTTPUnionInfo(QStringList& lines, const PlayerSnapshot& snapshot, const HttpText& text,
                   const QDateTime& now) {
    const auto t = [&text](const char* key, const char* def) {
        return text(QLatin1String(key), QLatin1String(def));
    };
    // A refresh of zero or less means no automatic reload; otherwise the browser reloads "/" after
    // that many seconds.
    if (snapshot.refresh > 0) {
        lines << QStringLiteral("<META HTTP-EQUIV=\"REFRESH\" content=\"%1; URL=/\">")
                     .arg(snapshot.refresh);
    }
    lines << QStringLiteral("<table width=\"100%\"  border=\"0\">");
    lines << QStringLiteral("<tr><td width=\"50%\"><div align=\"right\">") +
                 t("SystemTime", "System time") + QStringLiteral(" </div></td>");
    lines << QStringLiteral("<td width=\"50%\">") +
                 now.toString(QStringLiteral("hh:mm:ss dd.MM.yy")) + QStringLiteral("</td></tr>");
    const int count = static_cast<int>(snapshot.channels.size());
    const int onAir = snapshot.onAirIndex;
    if (snapshot.playing) {
        QString manual;
        // The manual note is shown one-based, and only from 1 up: with restoreFloor 2 it reads
        // "(Manual 3)", and at 0 no note is added.
        if (snapshot.restoreFloor >= 1) {
            manual = QStringLiteral(" (") + t("Manual", "Manual") + QLatin1Char(' ') +
                     QString::number(snapshot.restoreFloor + 1) + QLatin1Char(')');
        }
        lines << kRight + t("PlayStream", "Play stream") + QStringLiteral(" </div></td>");
        // The on-air number is one-based, so an onAirIndex of -1 while playing reads 0; the detail
        // rows below are then skipped by the range check.
        lines << QStringLiteral("<td>") + QString::number(onAir + 1) + manual +
                     QStringLiteral("</td></tr>");
        if (onAir >= 0 && onAir < count) {
            const ChannelSnapshot& ch = snapshot.channels[static_cast<std::size_t>(onAir)];
            // Adds a row only for a non-empty value, so a missing station, bitrate or title leaves
            // no blank row.
            const auto row = [&lines](const QString& label, const QString& value) {
                if (!value.isEmpty()) {
                    lines << kRight + label + QStringLiteral(" </div></td>");
                    lines << QStringLiteral("<td>") + HtmlEscape(value) +
                                 QStringLiteral("</td></tr>");
                }
            };
            row(t("Station", "Station"), ch.stationName);
            row(t("Bitrate", "Bitrate"), ch.bitrateText);
            row(t("Title", "Title"), ch.title);
        }
    }
    lines << QStringLiteral("<tr><td colspan=\"2\"><div align=\"center\">");
    if (snapshot.playing) {
        lines << QStringLiteral(
                     "<form method=\"post\" action=\"/Stop\"><button type=\"submit\" "
                     "style=\"width: 50%\">") +
                     t("Stop", "Stop") + QStringLiteral("</button></form>");
    } else {
        lines << QStringLiteral(
                     "<form method=\"post\" action=\"/Play\"><button type=\"submit\" "
                     "style=\"width: 50%\">") +
                     t("Play", "Play") + QStringLiteral("</button></form>");
    }
    lines << QStringLiteral("</div></td></tr>") << QStringLiteral("</table>");
    // Without channels the page ends after the summary table, with no empty stream table.
    if (count == 0) {
        return;
    }
    lines << QStringLiteral("<p><b>") + t("StreamsInfo", "Streams information") +
                 QStringLiteral("</b></p>");
    lines << QStringLiteral(
        "<table width=\"100%\" border=\"1\" cellpadding=\"0\" cellspacing=\"0\" "
        "bordercolor=\"#000000\">");
    lines << QStringLiteral("<tr bgcolor=\"#C0D0FF\">");
    lines << QStringLiteral("<th width=\"30\">") + t("Number", "##") + QStringLiteral("</th>");
    lines << QStringLiteral("<th width=\"25%\">") + t("URL", "URL") + QStringLiteral("</th>");
    lines << QStringLiteral("<th width=\"10%\">") + t("Status", "Status") + QStringLiteral("</th>");
    lines << QStringLiteral("<th width=\"10%\">") + t("PlayTime", "Playtime") +
                 QStringLiteral("</th>");
    lines << QStringLiteral("<th width=\"15%\">") + t("Info", "Info") + QStringLiteral("</th>");
    lines << QStringLiteral("<th width=\"10%\">") + t("Manage", "Manage") + QStringLiteral("</th>");
    lines << QStringLiteral("<th>") + t("Message", "Message or title") +
                 QStringLiteral("</th></tr>");
    for (int i = 0; i < count; ++i) {
        const ChannelSnapshot& ch = snapshot.channels[static_cast<std::size_t>(i)];
        lines << QStringLiteral("<tr><td><div align=\"Center\">") + QString::number(i + 1) +
                     QStringLiteral("</div></td>");
        lines << QStringLiteral("<td>&nbsp") + GetNoUserURL(ch.url) + QStringLiteral("</td>");
        // Classifies the state for the manage and message cells below: 0 stopped, 1 playing, -1
        // error. Connecting and buffering keep the starting value 2.
        int kind = 2;
        switch (ch.status) {
            case ChannelStatus::Stop:
                kind = 0;
                lines << QStringLiteral("<td><div align=\"Center\">") + t("Stop", "Stop") +
                             QStringLiteral("</div></td>");
                break;
            case ChannelStatus::Play:
                kind = 1;
                lines << (ch.silent
                              ? QStringLiteral("<td bgcolor=\"#FFFF40\"><div align=\"center\">") +
                                    t("Silence", "Silence")
                              : QStringLiteral("<td><div align=\"Center\">") +
                                    t("Online", "Online")) +
                             QStringLiteral("</div></td>");
                break;
            case ChannelStatus::Error:
                kind = -1;
                lines << QStringLiteral("<td bgcolor=\"#FFC040\"><div align=\"center\">") +
                             t("Error", "ERROR") + QStringLiteral("</div></td>");
                break;
            case ChannelStatus::Connect:
            case ChannelStatus::Buffer:
                lines << QStringLiteral("<td>&nbsp</td>");
                break;
        }
        // The tick difference is in milliseconds and is turned into seconds: with nowTick 125000
        // and playStart 5000, FormatSeconds gets 120.0. A playStart of 0 or less leaves the cell
        // blank.
        const QString playTime =
            ch.playStart > 0
                ? FormatSeconds(0, static_cast<double>(snapshot.nowTick - ch.playStart) / 1000.0)
                : QStringLiteral("&nbsp");
        lines << QStringLiteral("<td><div align=\"Center\">") + playTime +
                     QStringLiteral("</div></td>");
        lines << QStringLiteral("<td><div align=\"Center\">") + HtmlEscape(ch.infoLine) +
                     QStringLiteral("</div></td>");

        // While the player is stopped, every channel maps to -1, so no row gets a button. While it
        // plays, a stopped channel offers Play and a playing one that is not on air offers Switch.
        const int manageKind = snapshot.playing ? kind : -1;
        QString caption;
        if (manageKind == 0) {
            caption = t("Play", "Play");
        } else if (manageKind == 1 && i != onAir) {
            caption = t("Switch", "Switch");
        }
        if (!caption.isEmpty()) {
            // The form names and the ./Play? query carry the zero-based index, while the first
            // column shows i + 1.
            const QString n = QString::number(i);
            lines << QStringLiteral("<td><form name=\"Play") + n +
                         QStringLiteral("\" method=\"post\" action=\"./Play?") + n +
                         QStringLiteral("\">");
            lines << QStringLiteral("<div align=\"center\"><input type=\"submit\" name=\"Play") +
                         n + QStringLiteral("\" value=\"") + caption + QStringLiteral("\">");
            lines << QStringLiteral("</div></form></td>");
        } else {
            lines << QStringLiteral("<td>&nbsp</td>");
        }

        // While the player is stopped, every channel maps to 0 and gets a blank cell. While it
        // plays, a playing channel shows its title, and an error, connecting or buffering channel
        // shows a non-empty message on orange.
        const int messageKind = snapshot.playing ? kind : 0;
        if (messageKind == 1) {
            lines << QStringLiteral("<td>&nbsp") + HtmlEscape(ch.title) + QStringLiteral("</td>");
        } else if (messageKind != 0 && !ch.message.isEmpty()) {
            lines << QStringLiteral("<td bgcolor=\"#FFC040\">&nbsp") + HtmlEscape(ch.message) +
                         QStringLiteral("</td>");
        } else {
            lines << QStringLiteral("<td>&nbsp</td>");
        }
        lines << QStringLiteral("</tr>");
    }
    lines << QStringLiteral("</table>");
}

}  // namespace qvm
