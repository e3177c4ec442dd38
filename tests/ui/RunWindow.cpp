// The run tables of tests/search, shown in the real window offscreen: the harness records each run
// as it goes to the window's own run context, and after the test the window must show what the
// recorder holds. Linked into the test programs that run those tables through the window.
#include "RunHarness.h"

#include "RunTexts.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "TextRules.h"
#include "Unit1.h"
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

class FormRunWindow final : public RunWindow {
public:
    explicit FormRunWindow(const TypedSettings& typed)
        : form(ServiceCatalog::Classic(), TForm1::ServiceSites{}, RunSetup{})
    {
        form.setDialogs(dialogs);
        // What the harness changes of a window as it opens.
        form.sLabel4->setText(typed.targetFolder);
        form.Edit1->setText(typed.query);
        form.Edit2->setText(typed.wanted);
        form.sCheckBox1->setChecked(typed.subFolder);
        form.sCheckBox3->setChecked(typed.noRepeats);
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
    void clearList() override { form.sButton2Click(); }
    void report(const QString& message) override { form.ShowErrorReport(message); }

    void check(const RecordingRunContext& recorded, const QStringList& errors) override
    {
        form.runContext().flushProgress();
        EXPECT_EQ(form.statusText(), recorded.status());
        if (!recorded.counter().isEmpty()) {
            EXPECT_EQ(form.sLabel7->text(), recorded.counter());
        }
        EXPECT_EQ(form.Button2->isEnabled(), recorded.stopEnabled());
        EXPECT_EQ(form.settingsEnabled(), recorded.settingsEnabled());
        EXPECT_EQ(form.ProgressBar1->value(), recorded.progressPosition());
        EXPECT_EQ(form.ProgressBar1->maximum(), std::max(recorded.progressMaximum(), 1));
        checkList(recorded);
        if (const auto& tally = recorded.summary()) {
            const QString whole = RunTexts::Summary(*tally);
            EXPECT_EQ(form.sLabel12->toolTip(), whole);
            EXPECT_EQ(form.sLabel12->accessibleDescription(), whole);
            EXPECT_EQ(form.sLabel12->text().section(u'\n', 0, 0), RunTexts::SummaryHead(*tally));
            EXPECT_LE(form.sLabel12->heightForWidth(form.sLabel12->width()), form.sLabel12->height())
                << form.sLabel12->text().toStdString();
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
        // A picture the preview decodes is shown; GIF files never are.
        const QString previewed = recorded.previewed();
        if (!previewed.isEmpty() && !previewed.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)
            && !QImage(previewed).isNull()) {
            EXPECT_FALSE(form.Image1->pixmap().isNull()) << previewed.toStdString();
        }
    }

private:
    void checkList(const RecordingRunContext& recorded)
    {
        const std::vector<RecordingRunContext::Line>& lines = recorded.lines();
        ASSERT_EQ(form.ListBox1->count(), static_cast<int>(lines.size()));
        for (int i = 0; i < form.ListBox1->count(); ++i) {
            const QListWidgetItem* item = form.ListBox1->item(i);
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

    QWidget* fieldOf(SettingsField field) const
    {
        switch (field) {
        case SettingsField::None:
            return nullptr;
        case SettingsField::Query:
            return form.Edit1;
        case SettingsField::Wanted:
            return form.Edit2;
        case SettingsField::LowerKb:
            return form.Edit33;
        case SettingsField::UpperKb:
            return form.Edit3;
        case SettingsField::Formats:
            return form.CheckBox1;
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
