// The run tables of tests/search, shown in the real window offscreen: the harness records each run
// as it goes to the window's own run context, and after the test the window must show what the
// recorder holds. Linked into the test programs that run those tables through the window.
#include "RunHarness.h"

#include "RunTexts.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "TextRules.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "WindowRunContext.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

using WindowControls::control;

class FormRunWindow final : public RunWindow {
public:
    explicit FormRunWindow(const TypedSettings& typed)
        : form(ServiceCatalog::Classic(), TForm1::ServiceSites{}, RunSetup{})
    {
        form.setDialogs(dialogs);
        // What the harness changes of a window as it opens, as a user would: the texts pasted, so
        // that they reach the window as they stand, unchecked as typed keys would be.
        WindowControls::pickTargetFolder(form, dialogs, typed.targetFolder);
        WindowControls::paste(control(form, "Edit1"), typed.query);
        WindowControls::paste(control(form, "Edit2"), typed.wanted);
        WindowControls::setTicked(form, "sCheckBox1", typed.subFolder);
        WindowControls::setTicked(form, "sCheckBox3", typed.noRepeats);
        EXPECT_EQ(form.typedSettings().targetFolder, typed.targetFolder);
        EXPECT_EQ(form.typedSettings().query, typed.query);
        EXPECT_EQ(form.typedSettings().wanted, typed.wanted);
        form.show();
        // Everything else the harness starts with is the window's own.
        const TypedSettings shown = form.typedSettings();
        EXPECT_EQ(shown.lowerKb, typed.lowerKb);
        EXPECT_EQ(shown.upperKb, typed.upperKb);
        EXPECT_EQ(shown.jpg, typed.jpg);
        EXPECT_EQ(shown.gif, typed.gif);
        EXPECT_EQ(shown.png, typed.png);
        EXPECT_EQ(shown.secondsPerFile, typed.secondsPerFile);
        EXPECT_EQ(shown.linksOnly, typed.linksOnly);
        EXPECT_EQ(shown.licence, typed.licence);
        EXPECT_EQ(shown.minWidth, typed.minWidth);
        EXPECT_EQ(shown.minHeight, typed.minHeight);
    }

    RunContext& context() override { return form.runContext(); }
    void clearList() override { WindowControls::click(form, "sButton2"); }
    void report(const QString& message) override { form.ShowErrorReport(message); }

    void check(const RecordingRunContext& recorded, const QStringList& errors) override
    {
        form.runContext().flushProgress();
        EXPECT_EQ(form.statusText(), recorded.status());
        if (!recorded.counter().isEmpty()) {
            EXPECT_EQ(control<QLabel>(form, "sLabel7")->text(), recorded.counter());
        }
        EXPECT_EQ(control<QPushButton>(form, "Button2")->isEnabled(), recorded.stopEnabled());
        EXPECT_EQ(form.settingsEnabled(), recorded.settingsEnabled());
        EXPECT_EQ(control<QProgressBar>(form, "ProgressBar1")->value(), recorded.progressPosition());
        EXPECT_EQ(control<QProgressBar>(form, "ProgressBar1")->maximum(), std::max(recorded.progressMaximum(), 1));
        checkList(recorded);
        if (const auto& tally = recorded.summary()) {
            const QString whole = RunTexts::Summary(*tally);
            const QLabel* account = control<QLabel>(form, "sLabel12");
            EXPECT_EQ(account->toolTip(), whole);
            EXPECT_EQ(account->accessibleDescription(), whole);
            EXPECT_EQ(account->text().section(u'\n', 0, 0), RunTexts::SummaryHead(*tally));
            EXPECT_LE(account->heightForWidth(account->width()), account->height()) << account->text().toStdString();
        }
        EXPECT_EQ(dialogs.messageTexts(), recorded.messages());
        EXPECT_EQ(dialogs.errorTexts(), errors);
        for (const auto* boxes : {&dialogs.messages, &dialogs.errors}) {
            for (const ScriptedDialogs::Box& box : *boxes)
                EXPECT_EQ(box.title, TForm1::ApplicationTitle()) << box.text.toStdString();
        }
        if (QWidget* field = fieldOf(recorded.markedField())) {
            EXPECT_TRUE(form.isMarked(field)) << field->objectName().toStdString();
        }
        if (recorded.markedField() == SettingsField::Folder) {
            EXPECT_EQ(form.focusWidget(), control(form, "sButton1"));
        }
        // A picture the preview decodes is shown; GIF files never are.
        const QString previewed = recorded.previewed();
        if (!previewed.isEmpty() && !previewed.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)
            && !QImage(previewed).isNull()) {
            EXPECT_FALSE(control<QLabel>(form, "Image1")->pixmap().isNull()) << previewed.toStdString();
        }
    }

private:
    void checkList(const RecordingRunContext& recorded)
    {
        const std::vector<RecordingRunContext::Line>& lines = recorded.lines();
        const QListWidget* list = control<QListWidget>(form, "ListBox1");
        ASSERT_EQ(list->count(), static_cast<int>(lines.size()));
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            const RecordingRunContext::Line& line = lines[static_cast<std::size_t>(i)];
            // The line's text, and so the saved list, stays the link alone.
            EXPECT_EQ(item->text(), line.link) << i;
            EXPECT_EQ(item->data(TForm1::PathRecordRole).toStringList().join(QString()), line.path) << i;
            if (!line.outcome) {
                EXPECT_FALSE(item->data(WindowRunContext::OutcomeRole).isValid()) << i;
                continue;
            }
            const LinkOutcome& outcome = *line.outcome;
            EXPECT_EQ(item->data(WindowRunContext::OutcomeRole).toInt(), static_cast<int>(outcome.kind)) << i;
            EXPECT_EQ(item->data(WindowRunContext::ReasonRole).toString(), outcome.reason) << i;
            EXPECT_EQ(item->toolTip(), outcome.reason) << i;
            EXPECT_EQ(item->data(Qt::AccessibleDescriptionRole).toString(), outcome.reason) << i;
            EXPECT_FALSE(item->icon().isNull()) << i;
            EXPECT_EQ(item->foreground().color(), WindowRunContext::OutcomeColor(outcome.kind)) << i;
        }
    }

    // The field marked; a folder is not marked, its button takes the focus.
    QWidget* fieldOf(SettingsField field) const
    {
        switch (field) {
        case SettingsField::None:
        case SettingsField::Folder:
            return nullptr;
        case SettingsField::Query:
            return control(form, "Edit1");
        case SettingsField::Wanted:
            return control(form, "Edit2");
        case SettingsField::LowerKb:
            return control(form, "Edit33");
        case SettingsField::UpperKb:
            return control(form, "Edit3");
        case SettingsField::Formats:
            return control(form, "CheckBox1");
        }
        return nullptr;
    }

    ScriptedDialogs dialogs;
    TForm1 form;
};

} // namespace

std::unique_ptr<RunWindow> OpenRunWindow(const TypedSettings& typed)
{
    return std::make_unique<FormRunWindow>(typed);
}
