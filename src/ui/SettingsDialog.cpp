/*
 * TFSettings, the settings dialog. It builds four tab pages from page helpers and fills their
 * controls from the SettingsEditor's copy of the settings. As boxes change, it shows, hides or
 * enables the controls that depend on them, and on Save it writes every control back into that
 * copy and asks the editor to apply and store it. The channel grid mirrors the editor's channel
 * list plus one empty row for a new channel, and the editor holds the selected row. Plug-in
 * additions and removals go through PluginChainEditor, which also changes the host's live chain at
 * once. Choosing a language retranslates the dialog and tells the owner.
 */
#include "ui/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "lang/Language.h"
#include "ui/QtMessagePresenter.h"
#include "ui/WindowTranslation.h"

namespace qvm {

// m_editor and m_chain read m_ctx, and m_chain holds m_editor, so these initialisers rely on
// m_ctx, m_editor and m_chain being built in that order.
TFSettings::TFSettings(SettingsDialogContext context, QWidget* parent)
    : QDialog(parent),
      m_ctx(std::move(context)),
      m_editor(m_ctx.config, m_ctx.deviceNames,
               {m_ctx.iniPath, m_ctx.executablePath, m_ctx.autostart}),
      m_chain(m_editor, m_ctx.plugins) {
    // Without a presenter from the owner, the dialog makes its own in the current language and
    // parented to itself; every later message goes through m_ctx.messages either way.
    if (m_ctx.messages == nullptr) {
        m_ownMessages = std::make_unique<QtMessagePresenter>(&m_ctx.language, this);
        m_ctx.messages = m_ownMessages.get();
    }
    setObjectName(QStringLiteral("FSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PC"));
    layout->addWidget(m_pages);
    // The page lambdas capture metrics by reference, and they run only in the loop below, while
    // this local still exists.
    const QFontMetrics metrics = fontMetrics();
    const struct {
        const char* name;
        const char* caption;
        std::function<void(QWidget*)> build;
    } pages[] = {
        {"TabMain", "Main", [this, &metrics](QWidget* page) { m_main.build(page, metrics); }},
        {"TabStreams", "Streams",
         [this, &metrics](QWidget* page) { m_streams.build(page, metrics); }},
        {"TabPlugins", "Plugins", [this](QWidget* page) { m_plugins.build(page); }},
        {"TabHTTP", "HTTP Server", [this](QWidget* page) { m_http.build(page); }}};
    // Pages are added in array order, so the tab indexes are Main 0, Streams 1, Plugins 2 and HTTP
    // 3; each object name is set before building so translation can find the page.
    for (const auto& p : pages) {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QLatin1String(p.name));
        p.build(page);
        m_pages->addTab(page, QLatin1String(p.caption));
    }
    auto* saveRow = new QFrame(this);
    saveRow->setObjectName(QStringLiteral("PanSave"));
    auto* saveLayout = new QHBoxLayout(saveRow);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    SBSave = new QPushButton(QStringLiteral("Save settings"), saveRow);
    SBSave->setObjectName(QStringLiteral("SBSave"));
    // Neither default nor auto-default, so pressing Enter in a field does not save the dialog.
    SBSave->setDefault(false);
    SBSave->setAutoDefault(false);
    saveLayout->addStretch();
    saveLayout->addWidget(SBSave);
    saveLayout->addStretch();
    layout->addWidget(saveRow);
    // Signals are connected before filling, so the fills below also run the handlers of boxes
    // whose state changes.
    connectPages();

    // FormCreate, in its order.
    m_streams.SGChannels->setRowCount(1);
    // Translation goes by object names, so it comes after every page and the save row exist.
    TranslateWindow(this, m_ctx.language);
    setPickerTitles();
    m_pages->setCurrentIndex(0);
    {
        // Blocked so that listing and selecting the stored language does not run CBLanguageChange,
        // which would select a language and notify the owner.
        const QSignalBlocker block(m_main.CBLanguage);
        QStringList names;
        m_ctx.language.GetLanguageNames(names);
        m_main.CBLanguage->addItems(names);
        m_main.CBLanguage->setCurrentIndex(
            m_ctx.language.IndexOfLanguage(m_editor.settings().Language));
    }
    m_streams.ERDaily->setDisplayFormat(QStringLiteral("HH:mm"));
    // FillMain comes first: ShowChannels ends in ShowSwithches, which reads the I-mode box and the
    // switch choices that FillMain sets.
    FillMain();
    ShowChannels();
    // Filling the folder scans it through the chain, so the available list shows that folder's
    // plug-ins from the start.
    FillPlugins();
    FillHTTP();
    // The folder cannot change under plug-ins in use, from the start.
    CheckChangePath();
}

TFSettings::~TFSettings() = default;

void TFSettings::connectPages() {
    const SettingsMainPage& main = m_main;
    connect(main.CBIMode, &QCheckBox::toggled, this, &TFSettings::CBIModeClick);
    connect(main.CBLanguage, &QComboBox::currentIndexChanged, this, &TFSettings::CBLanguageChange);

    const SettingsStreamsPage& streams = m_streams;
    // Each radio button toggles off as well as on; reacting to the "on" edge only runs
    // RGSwitchClick once per change.
    for (QRadioButton* choice : streams.RGSwitch->choices()) {
        connect(choice, &QRadioButton::toggled, this, [this](bool on) {
            if (on) {
                RGSwitchClick();
            }
        });
    }
    connect(streams.SGChannels, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous, int) {
                // Row -1 comes from a cleared grid and is ignored, as is a move within the same
                // row; rebuilds in ShowChannels are blocked and never land here.
                if (row >= 0 && row != previous) {
                    // The editor's selection moves first, because SGChannelsClick reads the
                    // selected channel and row from the editor.
                    m_editor.selectRow(row);
                    SGChannelsClick();
                }
            });
    connect(streams.EURL, &QLineEdit::textChanged, this, &TFSettings::EURLChange);
    connect(streams.SAmplifier, &QSlider::valueChanged, this,
            [this](int v) { m_streams.LabAmplifier->setText(GetS_Amp(v)); });
    connect(streams.CBRDaily, &QCheckBox::toggled, this, &TFSettings::ChangeShow_Restart);
    connect(streams.CBRLong, &QCheckBox::toggled, this, &TFSettings::ChangeShow_Restart);
    connect(streams.CBDeadSide, &QCheckBox::toggled, this, &TFSettings::ShowSwithches);
    connect(streams.SaveChannel, &QPushButton::clicked, this, &TFSettings::SaveChannelClick);
    connect(streams.SBUpCh, &QPushButton::clicked, this, &TFSettings::SBUpChClick);
    connect(streams.SBDownCh, &QPushButton::clicked, this, &TFSettings::SBDownChClick);
    connect(streams.SBRemoveCh, &QPushButton::clicked, this, &TFSettings::SBRemoveChClick);
    // Coming back to the Streams tab reloads the channel fields from the selected channel,
    // dropping any unsaved edits in them.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int) {
        if (m_pages->currentWidget() == m_streams.widget) {
            SGChannelsClick();
        }
    });

    const SettingsPluginsPage& plugins = m_plugins;
    connect(plugins.DEPlugins, &PathEdit::textChanged, this, &TFSettings::DEPluginsChange);
    connect(plugins.SBFilterAdd, &QToolButton::clicked, this, &TFSettings::SBFilterAddClick);
    connect(plugins.SBFilterDel, &QToolButton::clicked, this, &TFSettings::SBFilterDelClick);
    connect(plugins.LBUsePlugin, &QListWidget::itemDoubleClicked, this,
            &TFSettings::LBUsePluginDblClick);

    connect(SBSave, &QPushButton::clicked, this, &TFSettings::SBSaveClick);
}

void TFSettings::setPickerTitles() {
    // Both file pickers share the "OpenFile" title; the plug-in folder picker gets "SelectFolder".
    const QString open = m_ctx.language.GetDialogText(QStringLiteral("OpenFile"));
    m_main.FERunOnChange->setPickerTitle(open);
    m_main.FERunOnRestore->setPickerTitle(open);
    m_main.FETLSCAFile->setPickerTitle(open);
    m_plugins.DEPlugins->setPickerTitle(
        m_ctx.language.GetDialogText(QStringLiteral("SelectFolder")));
}

QString TFSettings::GetS_Amp(int value) {
    return (value > 0 ? QStringLiteral("+") : QString()) +
           QString::asprintf("%3.1f", value / 10.0) + QStringLiteral(" Db");
}

void TFSettings::FillMain() {
    const SettingsMainPage& p = m_main;
    const PlayerSettings& s = m_editor.settings();
    p.CBBitrate->clear();
    // The combo lists kSampleRates in order, so s.Bitrate is an index into that list and not a
    // rate.
    for (const int rate : kSampleRates) {
        p.CBBitrate->addItem(QString::number(rate));
    }
    p.CBCard->clear();
    p.CBCard->addItems(m_editor.deviceNames());
    p.CBCard->setCurrentIndex(m_editor.deviceIndex());
    p.CBIMode->setChecked((s.SourceMode & 2) != 0);
    p.CBAMode->setChecked((s.SourceMode & 1) != 0);
    p.EPID->setValue(s.PID);
    p.CBAutoStart->setChecked(m_editor.autostart());
    p.CBHide->setChecked(s.Hide);
    p.CBLog->setChecked(s.Log);
    // An index for which SampleRateForIndex gives nothing shows no selection, not a wrong rate.
    p.CBBitrate->setCurrentIndex(SampleRateForIndex(s.Bitrate) ? s.Bitrate : -1);
    p.ECardWait->setValue(s.Wait);
    p.SVolume->setValue(s.Volume);
    // The buffer is held in seconds and the slider in tenths: 1.5 becomes 15. The cast truncates,
    // and ApplyParm divides by 10 again.
    p.sBufferSize->setValue(static_cast<int>(s.Buffer * 10));
    p.SSilence->setValue(s.SilenceLevel);
    p.ESilenceTime->setValue(static_cast<int>(s.SilenceTime));
    p.ERestoreTime->setValue(static_cast<int>(s.RestoreTime));
    p.EBreakTime->setValue(static_cast<int>(s.BreakTime));
    p.EConnectTime->setValue(static_cast<int>(s.ConnectTime));
    p.EFadeOut->setValue(s.FadeOut);
    p.EFadeIn->setValue(s.FadeIn);
    p.ECFadeOut->setValue(s.ChFadeOut);
    p.ECFadeIn->setValue(s.ChFadeIn);
    p.ETimedOut->setValue(s.TimeOut);
    const QList<QRadioButton*> choices = m_streams.RGSwitch->choices();
    // SwitchMode 1 checks the second choice; any other value checks the first.
    choices.at(s.SwitchMode == 1 ? 1 : 0)->setChecked(true);
    m_streams.CBSBySilence->setChecked((s.SwitchBy & 1) != 0);
    m_streams.CBSByBreak->setChecked((s.SwitchBy & 2) != 0);
    // DeadSide has three states: Off leaves both boxes clear, Report checks only CBDeadSide, and
    // Switch checks both.
    m_streams.CBDeadSide->setChecked(s.DeadSide != kDeadSideOff);
    m_streams.CBSByDeadSide->setChecked(s.DeadSide == kDeadSideSwitch);
    p.EDelaySend->setValue(s.Delay);
    m_streams.CBRestoreBlock->setChecked(s.RestoreMode);
    p.FERunOnChange->setText(s.RunOnChange);
    p.FERunOnRestore->setText(s.RunOnRestore);
    p.FETLSCAFile->setText(s.TLSCAFile);
    // The value labels show the values just filled in, whether or not the
    // sliders moved.
    m_main.showValues();
    // Called directly because setChecked emits toggled only when the state changes, and the
    // dependent controls must follow the filled values either way.
    CBIModeClick();
    RGSwitchClick();
}

void TFSettings::FillHTTP() {
    const SettingsHttpPage& p = m_http;
    const PlayerSettings& s = m_editor.settings();
    p.EHTTPPort->setValue(s.HTTPPort);
    p.EHTTPUser->setText(s.HTTPUser);
    p.EHTTPPass->setText(s.HTTPPass);
    p.EHTTPRefresh->setValue(s.HTTPRefresh);
    p.EHTTPHosts->setText(s.HTTPHosts);
    p.EAlertURL->setText(s.AlertURL);
    p.EAlertSecret->setText(s.AlertSecret);
}

void TFSettings::FillPlugins() {
    m_plugins.DEPlugins->setText(m_editor.pluginPath());
    DEPluginsChange();  // also when the text did not change
    m_plugins.LBUsePlugin->clear();
    // The in-use list follows the editor's order, so a row index here is the same index in the
    // chain.
    m_plugins.LBUsePlugin->addItems(m_editor.pluginFiles());
}

void TFSettings::ShowChannels() {
    QTableWidget* grid = m_streams.SGChannels;
    const ChannelList& channels = m_editor.channels();
    const int count = static_cast<int>(channels.size());
    // Blocked so the rebuild and the setCurrentCell below do not run the grid handler;
    // SGChannelsClick is called once at the end instead.
    const QSignalBlocker block(grid);
    // One spare row for a new channel: 3 channels give 4 rows, the last numbered 4 with empty
    // cells.
    grid->setRowCount(count + 1);
    const auto cell = [grid](int row, int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        // Without ItemIsEditable, cells can be selected but not typed into; channels are edited
        // through the fields below the grid.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        grid->setItem(row, column, item);
    };
    for (int i = 0; i <= count; ++i) {
        cell(i, 0, QString::number(i + 1));
        if (i < count) {
            const ChannelSettings& entry = *channels[i];
            cell(i, 1, entry.URL);
            cell(i, 2, entry.Always ? QStringLiteral("Yes") : QString());
            // An amplification of 0 leaves the cell blank.
            cell(i, 3, entry.Amp != 0 ? GetS_Amp(entry.Amp) : QString());
        } else {
            for (int c = 1; c < 4; ++c) {
                cell(i, c, QString());
            }
        }
    }
    // The editor's row may be the spare row after the last channel.
    grid->setCurrentCell(m_editor.row(), 0);
    SGChannelsClick();
    ShowSwithches();
}

void TFSettings::selectRow(int row) {
    m_streams.SGChannels->setCurrentCell(row, 0);
}

void TFSettings::SGChannelsClick() {
    const SettingsStreamsPage& p = m_streams;
    const ChannelSettings entry = m_editor.selectedChannel();
    // A row past the last channel is the new-channel row: the URL is cleared, and the other fields
    // take what the editor gives for that row.
    if (m_editor.row() < m_editor.channels().size()) {
        p.EURL->setText(entry.URL);
    } else {
        p.EURL->clear();
    }
    p.CBPlayAlways->setChecked(entry.Always);
    p.SAmplifier->setValue(entry.Amp);
    SHow_PlanRestart(entry.Restart);
    // setValue emits valueChanged only on a change, so the label is set here as well.
    p.LabAmplifier->setText(GetS_Amp(p.SAmplifier->value()));
    p.SBUpCh->setEnabled(m_editor.canMoveUp());
    p.SBDownCh->setEnabled(m_editor.canMoveDown());
    p.SBRemoveCh->setEnabled(m_editor.canRemove());
    ShowSwithches();
}

void TFSettings::SHow_PlanRestart(qint32 value) {
    const SettingsStreamsPage& p = m_streams;
    // Unpacking depends on the I-mode box as it is now in the dialog, so the same stored Restart
    // can fill the boxes differently.
    const RestartBoxes boxes = RestartBoxesFor(value, m_main.CBIMode->isChecked());
    p.CBRLong->setChecked(boxes.afterHours);
    p.ERLong->setValue(boxes.hours);
    p.CBRDaily->setChecked(boxes.daily);
    // Minutes of the day become a time: 390 shows 06:30.
    p.ERDaily->setTime(QTime(boxes.minuteOfDay / 60, boxes.minuteOfDay % 60));
    p.CBRPlays->setChecked(boxes.onlyWhenStudioPlays);
    // Visibility must follow the boxes even when setChecked changed nothing and so emitted no
    // toggled.
    ChangeShow_Restart();
}

RestartBoxes TFSettings::restartBoxes() const {
    const SettingsStreamsPage& p = m_streams;
    const QTime t = p.ERDaily->time();
    RestartBoxes boxes;
    boxes.daily = p.CBRDaily->isChecked();
    // 06:30 gives 390; seconds are dropped.
    boxes.minuteOfDay = t.hour() * 60 + t.minute();
    boxes.afterHours = p.CBRLong->isChecked();
    boxes.hours = p.ERLong->value();
    boxes.onlyWhenStudioPlays = p.CBRPlays->isChecked();
    return boxes;
}

void TFSettings::updateRestartPlays() {
    m_streams.CBRPlays->setVisible(
        StudioPlaysBoxApplies(restartBoxes(), m_main.CBIMode->isChecked()));
}

void TFSettings::ChangeShow_Restart() {
    m_streams.ERDaily->setVisible(m_streams.CBRDaily->isChecked());
    m_streams.ERLong->setVisible(m_streams.CBRLong->isChecked());
    updateRestartPlays();
}

// Packing uses the I-mode box as it stands in the dialog, not the saved setting.
qint32 TFSettings::Apply_PlanRestart() const {
    return PackRestartBoxes(restartBoxes(), m_main.CBIMode->isChecked());
}

void TFSettings::SaveChannelClick() {
    const SettingsStreamsPage& p = m_streams;
    ChannelSettings edited;
    edited.Always = p.CBPlayAlways->isChecked();
    edited.URL = p.EURL->text();
    edited.Amp = static_cast<qint16>(p.SAmplifier->value());
    edited.Restart = Apply_PlanRestart();
    m_editor.saveChannel(edited);
    // The grid is rebuilt from the editor's list, so it shows what the editor kept.
    ShowChannels();
}

void TFSettings::EURLChange() {
    // A URL of only spaces keeps the save button disabled.
    m_streams.SaveChannel->setEnabled(!m_streams.EURL->text().trimmed().isEmpty());
}

void TFSettings::SBRemoveChClick() {
    // The grid is redrawn only when the editor reports a change; the same holds for moving up and
    // down.
    if (m_editor.removeChannel()) {
        ShowChannels();
    }
}

void TFSettings::SBUpChClick() {
    if (m_editor.moveUp()) {
        ShowChannels();
    }
}

void TFSettings::SBDownChClick() {
    if (m_editor.moveDown()) {
        ShowChannels();
    }
}

void TFSettings::ShowSwithches() {
    const SettingsStreamsPage& p = m_streams;
    const bool several = m_editor.canSwitch();
    for (QWidget* w : std::initializer_list<QWidget*>{p.PanSwitchMode, p.CBSBySilence, p.CBSByBreak,
                                                      p.CBRestoreBlock}) {
        w->setEnabled(several);
    }
    // Switching on a dead side needs it reported.
    p.CBSByDeadSide->setEnabled(several && p.CBDeadSide->isChecked());
    p.RGSwitch->setVisible(several);
    const QList<QRadioButton*> choices = p.RGSwitch->choices();
    // The restore box shows only when RestoreBlockApplies allows it for the I-mode box and the
    // first switch choice.
    p.CBRestoreBlock->setVisible(
        RestoreBlockApplies(m_main.CBIMode->isChecked(), choices.at(0)->isChecked()));
}

void TFSettings::CBIModeClick() {
    const SettingsMainPage& p = m_main;
    const bool on = p.CBIMode->isChecked();
    p.EPID->setVisible(on);
    p.EDelaySend->setVisible(on);
    p.LabDelaySend->setVisible(on);
    updateRestartPlays();
    ShowSwithches();
}

void TFSettings::RGSwitchClick() {
    // Only the first switch choice has a command run on restore, so its field and label show only
    // then.
    const bool subordination = m_streams.RGSwitch->choices().at(0)->isChecked();
    m_main.FERunOnRestore->setVisible(subordination);
    m_main.LabRunOnRestore->setVisible(subordination);
    ShowSwithches();
}

void TFSettings::CBLanguageChange(int index) {
    // -1 comes when the combo is emptied and is ignored.
    if (index < 0) {
        return;
    }
    // The order matters: select the language, retranslate the dialog, re-read the picker titles
    // from the new language, then let the owner follow.
    m_ctx.language.SelectLanguage(index);
    TranslateWindow(this, m_ctx.language);
    setPickerTitles();
    if (m_ctx.languageChanged) {
        m_ctx.languageChanged();
    }
}

void TFSettings::DEPluginsChange() {
    m_plugins.LBPlugin->clear();
    // The folder is rescanned on every text change; without a host the available list stays empty.
    m_plugins.LBPlugin->addItems(m_chain.scan(m_plugins.DEPlugins->text()));
}

void TFSettings::SBFilterAddClick() {
    const QListWidgetItem* chosen = m_plugins.LBPlugin->currentItem();
    // A current item can exist without being selected; only a selected one is added.
    if (chosen == nullptr || !chosen->isSelected()) {
        return;
    }
    const QString name = chosen->text();
    // The add fails for a plug-in already in use, and the row is added only on success, so the
    // list keeps the editor's indexes.
    if (m_chain.add(m_plugins.DEPlugins->text(), name)) {
        m_plugins.LBUsePlugin->addItem(name);
    }
    // The folder box is checked again after every change to the chain.
    CheckChangePath();
}

void TFSettings::SBFilterDelClick() {
    QListWidget* inUse = m_plugins.LBUsePlugin;
    const int index = inUse->currentRow();
    if (index < 0 || inUse->currentItem() == nullptr || !inUse->currentItem()->isSelected()) {
        return;
    }
    if (m_chain.remove(index)) {
        // takeItem hands the row back to the caller, so it is deleted here; the row goes only when
        // the chain removed its entry.
        delete inUse->takeItem(index);
    }
    CheckChangePath();
}

void TFSettings::LBUsePluginDblClick() {
    // With no current row this passes -1, which configure ignores.
    m_chain.configure(m_plugins.LBUsePlugin->currentRow());
}

void TFSettings::CheckChangePath() {
    m_plugins.DEPlugins->setEnabled(!m_editor.pluginFolderLocked());
}

void TFSettings::refuse(const QString& key) {
    m_ctx.language.ShowDialogMsg(key, *m_ctx.messages, MessageButtons::Ok, MessageKind::Error);
}

void TFSettings::showError(const QString& text) {
    m_ctx.messages->present(text, MessageKind::Error, MessageButtons::Ok);
}

// Apply, then store: the dialog closes as accepted only when both succeed.
void TFSettings::SBSaveClick() {
    if (!ApplyParm()) {
        return;
    }
    const ConfigResult saved = m_editor.save();
    if (!saved) {
        // Applied in memory already; the dialog stays open so the station can
        // try again (or fix the folder's permissions first).
        showError(saved.error);
        return;
    }
    accept();
}

bool TFSettings::ApplyParm() {
    const SettingsMainPage& m = m_main;
    const SettingsStreamsPage& c = m_streams;
    const SettingsHttpPage& h = m_http;
    PlayerSettings& s = m_editor.settings();
    if (m.CBLanguage->currentIndex() >= 0) {
        // With no language chosen, the stored language stays as it was.
        s.Language = m_ctx.language.LanguageName(m.CBLanguage->currentIndex());
    }
    s.SourceMode = (m.CBAMode->isChecked() ? 1 : 0) + (m.CBIMode->isChecked() ? 2 : 0);
    s.PID = static_cast<qint16>(m.EPID->value());
    m_editor.setAutostart(m.CBAutoStart->isChecked());
    s.Hide = m.CBHide->isChecked();
    s.Log = m.CBLog->isChecked();
    s.Device = m.CBCard->currentText();
    // An index into kSampleRates, and -1 when nothing is selected.
    s.Bitrate = m.CBBitrate->currentIndex();
    s.Wait = m.ECardWait->value();
    s.Volume = m.SVolume->value();
    // The slider's tenths go back to seconds: 15 becomes 1.5.
    s.Buffer = m.sBufferSize->value() / 10.0;
    s.SilenceLevel = static_cast<qint16>(m.SSilence->value());
    s.SilenceTime = m.ESilenceTime->value();
    s.RestoreTime = m.ERestoreTime->value();
    s.BreakTime = m.EBreakTime->value();
    s.ConnectTime = m.EConnectTime->value();
    s.FadeOut = m.EFadeOut->value();
    s.FadeIn = m.EFadeIn->value();
    s.Delay = static_cast<quint16>(m.EDelaySend->value());
    s.ChFadeOut = m.ECFadeOut->value();
    s.ChFadeIn = m.ECFadeIn->value();
    // The second choice stores 1, and the first stores 0.
    s.SwitchMode = c.RGSwitch->choices().at(1)->isChecked() ? 1 : 0;
    s.SwitchBy = static_cast<quint8>((c.CBSBySilence->isChecked() ? 1 : 0) +
                                     (c.CBSByBreak->isChecked() ? 2 : 0));
    // With CBDeadSide clear, the result is Off whatever CBSByDeadSide shows.
    s.DeadSide = !c.CBDeadSide->isChecked()     ? kDeadSideOff
                 : c.CBSByDeadSide->isChecked() ? kDeadSideSwitch
                                                : kDeadSideReport;
    s.TimeOut = m.ETimedOut->value();
    s.RestoreMode = c.CBRestoreBlock->isChecked();
    s.RunOnChange = m.FERunOnChange->text();
    s.RunOnRestore = m.FERunOnRestore->text();
    s.TLSCAFile = m.FETLSCAFile->text();
    s.HTTPPort = h.EHTTPPort->value();
    s.HTTPUser = h.EHTTPUser->text();
    s.HTTPPass = h.EHTTPPass->text();
    s.HTTPRefresh = h.EHTTPRefresh->value();
    s.HTTPHosts = h.EHTTPHosts->text();
    s.AlertURL = h.EAlertURL->text();
    s.AlertSecret = h.EAlertSecret->text();
    m_editor.setPluginPath(m_plugins.DEPlugins->text());

    // Every field has already been written into the editor's copy, so after a refusal the values
    // stay there while the dialog remains open.
    const SettingsApplied applied = m_editor.apply();
    if (!applied) {
        // The refusal is a language key, shown as an error with an Ok button.
        refuse(applied.refusal);
        return false;
    }
    // A failed autostart change is reported, but it does not stop the save.
    if (!applied.autostart) {
        showError(applied.autostart.error);
    }
    // A hidden box stored false, and shows so should the dialog stay open.
    c.CBRestoreBlock->setChecked(m_editor.settings().RestoreMode);
    return true;
}

}  // namespace qvm
