#include "Dialogs.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMessageBox>
#include <QTextDocument>
#include <QTextOption>
#include <QTreeView>
#include <QStyle>
#include <QUrl>

#include <algorithm>

namespace {

// A box no wider than the window it belongs to. Its text is shown as given: a word too long for a
// line, such as an address, is broken by the box's layout where it reaches the edge.
class MessageBox final : public QMessageBox {
public:
    MessageBox(Icon icon, const QString& title, const QString& text, const QString& details, QWidget* owner)
        : QMessageBox(icon, title, text, Ok, owner)
    {
        setTextFormat(Qt::PlainText);
        // The user may select the text and copy it, as it stands.
        if (QLabel* label = textLabel())
            label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        if (!details.isEmpty())
            setDetailedText(details);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        fitWithinOwner();
    }

    // Showing or hiding the details sizes the box anew.
    void resizeEvent(QResizeEvent* event) override
    {
        QMessageBox::resizeEvent(event);
        if (width() > widest())
            fitWithinOwner();
    }

private:
    QLabel* textLabel() const { return findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }

    int widest() const
    {
        const QWidget* owner = parentWidget();
        return owner ? owner->window()->width() : QWIDGETSIZE_MAX;
    }

    void fitWithinOwner()
    {
        const int limit = widest();
        QLabel* label = textLabel();
        if (width() <= limit || !label)
            return;
        // The label lays a selectable text out as a document: its words wrap at their ends, and
        // one longer than the line where it reaches the edge.
        if (auto* document = label->findChild<QTextDocument*>()) {
            QTextOption option = document->defaultTextOption();
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            document->setDefaultTextOption(option);
        }
        layout()->activate();
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(limit)
                                                         : layout()->totalMinimumSize().height();
        setFixedSize(limit, height);
    }
};

void showBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text, const QString& details)
{
    MessageBox box(icon, title, text, details, owner);
    box.exec();
}

// The file dialogs' size and date columns in Russian, whatever the system's locale: "451 Б",
// "2,0 кБ", "18.12.2024 17:39".
class RussianDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    static constexpr int SizeColumn = 1;   // QFileSystemModel's: name, size, type, date
    static constexpr int DateColumn = 3;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == SizeColumn && !files->isDir(source))
                return RussianSize(files->size(source));
            if (index.column() == DateColumn)
                return RussianDate(files->lastModified(source));
        }
        return QIdentityProxyModel::data(index, role);
    }

    static QLocale Russian() { return {QLocale::Russian, QLocale::Russia}; }
    static QString RussianSize(qint64 bytes)
    {
        return bytes < 1024 ? QStringLiteral("%1 Б").arg(bytes)
                            : Russian().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    }
    static QString RussianDate(const QDateTime& moment) { return Russian().toString(moment, QLocale::ShortFormat); }
};

// Qt's own dialog, so that it speaks the window's language and shows the window's style; its size
// and date columns wide enough for what they show.
void prepareFileDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new RussianDetails(&dialog));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details)
        return;
    const int margin = 2 * details->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, details) + 8;
    QHeaderView* header = details->header();
    const std::pair<int, QString> widest[] = {
        {RussianDetails::SizeColumn, RussianDetails::RussianSize(1023LL * 1024 * 1024)},
        {RussianDetails::DateColumn, RussianDetails::RussianDate(QDateTime(QDate(2000, 12, 28), QTime(20, 58)))},
    };
    for (const auto& [column, sample] : widest)
        header->resizeSection(column, std::max(header->sectionSize(column),
                                               details->fontMetrics().horizontalAdvance(sample) + margin));
}

} // namespace

void QtDialogs::showMessage(QWidget* owner, const QString& title, const QString& text, const QString& details)
{
    showBox(owner, QMessageBox::NoIcon, title, text, details);
}

void QtDialogs::showError(QWidget* owner, const QString& title, const QString& text, const QString& details)
{
    showBox(owner, QMessageBox::Critical, title, text, details);
}

QString QtDialogs::chooseFolder(QWidget* owner, const QString& title, const QString& startFolder)
{
    QFileDialog dialog(owner, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    prepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString QtDialogs::chooseSaveFile(QWidget* owner, const QString& start, const QString& filter)
{
    QFileDialog dialog(owner, QString(), start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

bool QtDialogs::confirmReplace(QWidget* owner, const QString& path)
{
    // The file dialog's own words and buttons, so both questions read alike.
    const QString question = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
    const QString title = QCoreApplication::translate("QFileDialog", "Save As");
    return QMessageBox::warning(owner, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

bool QtDialogs::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
