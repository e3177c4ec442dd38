#pragma once

#include "BuildSettings.h"
#include "Dialogs.h"
#include "SearchRun.h"
#include "SettingsField.h"
#include "WindowRunContext.h"

#include <QComboBox>
#include <QHash>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;
class SettingsGroupBox;

// The main window: every setting and visible result of a run lives in its controls.
class TForm1 final : public QWidget {
    Q_OBJECT

public:
    // The list line's item data role that carries its PathRecord.
    static constexpr int PathRecordRole = WindowRunContext::PathRecordRole;

    // Where each service answers, by its key; a service not named answers at its default site.
    using ServiceSites = QHash<QString, QString>;

    // Opens with the search service the build names chosen; every service at its default site.
    explicit TForm1(QWidget* parent = nullptr);
    // Opens with the classic service chosen, asking it on `searchHost`.
    explicit TForm1(QString searchHost, QWidget* parent = nullptr);
    // Opens with `service` chosen, asking it at `site` (see SearchService::request).
    TForm1(const SearchService& service, QString site, QWidget* parent = nullptr);
    // Opens with `initial` chosen; `sites` overrides where services answer; its runs are set up
    // with `setup` (how many images at once, the engine's clock and trust).
    TForm1(const SearchService& initial, ServiceSites sites, RunSetup setup = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Boxes and pickers go through this; the window's own real ones by default.
    void setDialogs(Dialogs& dialogs) { dialogs_ = &dialogs; }
    Dialogs& dialogs() const { return *dialogs_; }

    // Stop's handler: it runs whether or not its button is enabled, as the run and Close ask for it.
    void Button2Click();
    // The scan of a results page for the run in progress, on the window's list.
    int FindImageURL(const QString& pageText);

    // The application's general error report: error icon, one OK, the message by the report rule,
    // and the details, when there are any, under «Подробности».
    void ShowErrorReport(const QString& message, const QString& details = QString());
    // Caption of every message box.
    static QString ApplicationTitle();
    // The font of every control: Tahoma 11 px, or the closest installed face.
    static QFont FormFont();
    // The packaged icon, for the window and the boxes it owns.
    static QIcon WindowIcon();

    // Whether a field Start refused is still marked.
    bool isMarked(const QWidget* field) const;
    // What a screen reader tells of a marked field.
    static QString FaultyFieldDescription();

    QString statusText() const;
    bool closeRequested() const { return closeRequested_; }

    // What a run shows in the window: the run context over the form's controls.
    WindowRunContext& runContext() { return *context_; }

    // The service chosen in the window and where it answers.
    SearchChoice searchChoice() const;
    // The settings as the controls show them now.
    TypedSettings typedSettings() const;

    // Unlocked, the settings group and the service choice take input; locked during a run, every
    // control inside the group and the choice refuse input and focus while keeping their own look,
    // and only the group's frame and caption and the choice's caption are drawn greyed.
    bool settingsEnabled() const { return !settingsLocked_; }
    void setSettingsEnabled(bool enabled);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list line's item data role that carries the folder of the run that listed it.
    static constexpr int RunFolderRole = Qt::UserRole + 16;

    // Handlers, named after their control and event.
    void FormCreate();
    void Button1Click();
    void sButton1Click();
    void sButton2Click();
    void sButton3Click();
    void ListBox1Click();
    void sWebLabel1Click();
    // After the settings message: focus on the first field Start refused, marked until it changes;
    // after a folder's message, on «Директория загрузки».
    void markSettingsField(SettingsField field);

    struct ControlRow;
    void createControls();
    void connectControls();
    QWidget* makeControl(const ControlRow& row, QWidget* parent);
    void setTargetFolder(const QString& folder);
    bool swallowedWhileLocked(QObject* watched, const QEvent* event) const;
    bool isSettingsField(const QObject* watched) const;
    // The controls a run locks: those inside the settings group, and the choices of the left column.
    QList<QWidget*> lockedControls() const;
    // The choices of the left column, under the web-page link.
    QList<QWidget*> leftChoices() const;
    bool isLeftChoice(const QWidget* widget) const;
    // The classic service tells no licence: its choice shows "any" and is unavailable.
    void offerLicenceFor(const SearchService& service);
    template <typename Handler> void guarded(Handler&& handler);
    QList<QWidget*> fieldsOf(SettingsField field) const;
    void unmarkField(const QList<QWidget*>& fields);
    // The licence box's tooltip: the chosen licence in full, or why the box is unavailable.
    void showLicenceTip();
    // The file a list line shows in the preview: its own download, or the saved file it repeats;
    // empty when it has none.
    QString previewedFile(const QListWidgetItem& line) const;
    // The text file the list goes to, asked of the user; empty when cancelled.
    QString chooseListFile();
    // Where the file dialogs open: the target folder, or the nearest folder above it still there.
    QString dialogsFolder() const;

    // Controls, under their designer names, in the order of the form.
    QLabel* Image1 = nullptr;
    QLabel* sWebLabel1 = nullptr;
    QLabel* sLabel7 = nullptr;
    SettingsGroupBox* sGroupBox1 = nullptr;
    QLabel* sLabel1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* sLabel2 = nullptr;
    QLineEdit* Edit33 = nullptr;
    QLabel* sLabel5 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* sLabel3 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QPushButton* sButton1 = nullptr;
    QLabel* sLabel4 = nullptr;
    QCheckBox* sCheckBox1 = nullptr;
    QSpinBox* sSpinEdit1 = nullptr;
    QLabel* sLabel6 = nullptr;
    QCheckBox* sCheckBox2 = nullptr;
    QPushButton* Button1 = nullptr;
    QGroupBox* sGroupBox2 = nullptr;
    QPushButton* sButton2 = nullptr;
    QPushButton* sButton3 = nullptr;
    QPushButton* Button2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel1 = nullptr;   // the status bar's only panel
    QLabel* sLabel8 = nullptr;        // "Поисковая служба"
    QComboBox* sComboBox1 = nullptr;  // the search service
    QLabel* sLabel9 = nullptr;        // "Лицензия"
    QComboBox* sComboBox2 = nullptr;  // the licence a picture must allow
    QLabel* sLabel10 = nullptr;       // "Размер не меньше, пикс."
    QLineEdit* Edit4 = nullptr;       // smallest width in pixels
    QLabel* sLabel11 = nullptr;       // "×"
    QLineEdit* Edit5 = nullptr;       // smallest height in pixels
    QCheckBox* sCheckBox3 = nullptr;  // "Без повторов"
    QLabel* sLabel12 = nullptr;       // the run's account, under "Без повторов"

    QtDialogs ownDialogs_;
    Dialogs* dialogs_ = &ownDialogs_;
    bool settingsLocked_ = false;
    QHash<QWidget*, Qt::FocusPolicy> lockedFocusPolicies_;
    bool closeRequested_ = false;
    int chosenLicence_ = 0;   // kept while the classic service hides it
    QHash<QWidget*, QPalette> unmarkedPalettes_;   // the refused fields, with their looks before
    QList<const QObject*> digitsOnly_;              // the edits that refuse typed non-digits
    ServiceSites sites_;
    QString runFolder_;   // where the pictures of the run started last go
    std::unique_ptr<WindowRunContext> context_;   // over the controls, made with them
    std::unique_ptr<SearchRun> run_;
};
