#pragma once

#include "BuildSettings.h"
#include "Dialogs.h"
#include "RunContext.h"
#include "SearchRun.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;

// The text of a downloaded file's path, attached to its list line.
using PathRecord = QStringList;

// The main window: every setting and visible result of a run lives in its controls.
class TForm1 final : public QWidget, public RunContext {
    Q_OBJECT

public:
    // The list line's item data role that carries its PathRecord.
    static constexpr int PathRecordRole = Qt::UserRole + 1;

    explicit TForm1(QString searchHost = QString::fromLatin1(BuildSettings::SearchHost),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Boxes and pickers go through this; the window's own real ones by default.
    void setDialogs(Dialogs& dialogs) { dialogs_ = &dialogs; }
    Dialogs& dialogs() const { return *dialogs_; }

    SearchRun& run() { return run_; }

    // Handlers, named after their control and event.
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void sButton1Click();
    void sButton2Click();
    void sButton3Click();
    void ListBox1Click();
    void sWebLabel1Click();
    int FindImageURL(const QString& pageText);

    // The application's general error report: error icon, one OK, the message by the report rule.
    void ShowErrorReport(const QString& message);
    // Caption of every message box.
    static QString ApplicationTitle();
    // The font of every control: Tahoma 11 px, or the closest installed face.
    static QFont FormFont();

    QString statusText() const;
    bool closeRequested() const { return closeRequested_; }

    // RunContext.
    QString queryText() const override;
    QString wantedCountText() const override;
    QString lowerLimitText() const override;
    QString upperLimitText() const override;
    bool jpgWanted() const override;
    bool gifWanted() const override;
    bool pngWanted() const override;
    QString targetFolder() const override;
    bool subFolderWanted() const override;
    int secondsPerFile() const override;
    bool linksOnly() const override;
    bool stopEnabled() const override;
    void setStopEnabled(bool enabled) override;
    void clickStop() override;
    void setSettingsEnabled(bool enabled) override;
    void setStatusText(const QString& text) override;
    void setCounterText(const QString& text) override;
    void setProgressMaximum(std::int32_t maximum) override;
    void setProgressPosition(std::int32_t position) override;
    std::int32_t progressPosition() const override;
    bool listContains(const QString& link) const override;
    void appendListLine(const QString& link) override;
    void attachPathToLastLine(const QString& path) override;
    void previewFile(const QString& path) override;
    void showMessage(const QString& text) override;
    void processEvents() override;
    std::uint64_t eventPasses() const override { return eventPasses_; }

    // Shows the stored progress on the bar now.
    void flushProgress();

    // Controls, under their designer names, in the order of the form.
    QLabel* Image1 = nullptr;
    QLabel* sWebLabel1 = nullptr;
    QLabel* sLabel7 = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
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

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void arrangeTabOrder();
    void setTargetFolder(const QString& folder);
    template <typename Handler> void guarded(Handler&& handler);

    QtDialogs ownDialogs_;
    Dialogs* dialogs_ = &ownDialogs_;
    QSet<QString> listIndex_;
    std::int32_t progressMaximum_ = 100;
    std::int32_t progressPosition_ = 0;
    bool progressPending_ = false;
    qint64 lastProgressPush_ = 0;
    qint64 lastEvents_ = -1000;
    std::uint64_t eventPasses_ = 0;
    bool closeRequested_ = false;
    SearchRun run_;
};
