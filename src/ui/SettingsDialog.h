#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "config/Autostart.h"
#include "config/Settings.h"
#include "config/SettingsEditor.h"
#include "ui/PathEdit.h"
#include "ui/PluginChainEditor.h"
#include "ui/SettingsPages.h"

class QPushButton;
class QTabWidget;

namespace qvm {

class IDspHost;
class MessagePresenter;
class TLanguage;

// What the settings dialog works on. Everything is owned elsewhere and
// outlives the dialog.
struct SettingsDialogContext {
    SettingsDialogContext(Configuration& configuration, TLanguage& lang)
        : config(configuration), language(lang) {}

    Configuration& config;
    TLanguage& language;
    IDspHost* plugins = nullptr;  // the live chain; may be null
    QStringList deviceNames;      // the output devices as the device start-up listed them
    QString executablePath;       // for the autostart entry
    QString iniPath;              // where "Save settings" writes
    AutostartPlaces autostart = AutostartPlaces::standard();
    // Error boxes; null: a QtMessagePresenter over the dialog.
    MessagePresenter* messages = nullptr;
    // The language changed: every other open window is translated again.
    std::function<void()> languageChanged;
};

// The settings dialog (TFSettings, "FSettings"): four pages over every
// setting, the channel list and the plug-in chain. The controls are the pages'
// (SettingsPages), what they edit and the checks are a SettingsEditor's; the
// dialog fills the one from the other and passes the buttons on. Nothing reaches the
// settings until "Save settings" passes its checks; then they are applied in
// memory, written to the file, and the dialog closes with Accepted. Acting at
// once, saved or not: the language, the plug-in chain, and "Save channel" on
// an existing row (the entries are shared with the player's list).
class TFSettings final : public QDialog {
    Q_OBJECT
  public:
    explicit TFSettings(SettingsDialogContext context, QWidget* parent = nullptr);
    ~TFSettings() override;

    // value / 10 with one decimal and " Db", "+" before a positive value.
    static QString GetS_Amp(int value);

    // The working channel list as it stands (for tests and the main window).
    const ChannelList& workingList() const { return m_editor.channels(); }
    int selectedRow() const { return m_editor.row(); }
    void selectRow(int row);

  private:
    void connectPages();
    void setPickerTitles();

    void FillMain();
    void FillHTTP();
    void FillPlugins();
    void ShowChannels();
    void SGChannelsClick();
    void SHow_PlanRestart(qint32 value);
    void ChangeShow_Restart();
    qint32 Apply_PlanRestart() const;
    RestartBoxes restartBoxes() const;
    void SaveChannelClick();
    void EURLChange();
    void SBRemoveChClick();
    void SBUpChClick();
    void SBDownChClick();
    void ShowSwithches();
    void CBIModeClick();
    void RGSwitchClick();
    void CBLanguageChange(int index);
    void DEPluginsChange();
    void SBFilterAddClick();
    void SBFilterDelClick();
    void LBUsePluginDblClick();
    void CheckChangePath();
    void SBSaveClick();
    bool ApplyParm();
    void updateRestartPlays();
    void refuse(const QString& key);
    void showError(const QString& text);

    SettingsDialogContext m_ctx;
    std::unique_ptr<MessagePresenter> m_ownMessages;  // when the context brings none
    SettingsEditor m_editor;
    PluginChainEditor m_chain;

    QTabWidget* m_pages;
    SettingsMainPage m_main;
    SettingsStreamsPage m_streams;
    SettingsPluginsPage m_plugins;
    SettingsHttpPage m_http;
    QPushButton* SBSave;
};

}  // namespace qvm
