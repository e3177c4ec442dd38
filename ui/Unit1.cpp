#include "Unit1.h"

#include "Failures.h"
#include "Picture.h"
#include "RunTexts.h"
#include "ServiceCatalog.h"
#include "StartFolder.h"
#include "TextRules.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace {

constexpr int ListLineHeight = 13;

// Every list line is 13 pixels high, whatever the font. A marked line shows its reason at its
// right end, in its mark's colour; the link gives way to it.
class FixedLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ListLineHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString reason = index.data(WindowRunContext::ReasonRole).toString();
        if (reason.isEmpty())
            return QStyledItemDelegate::paint(painter, option, index);
        constexpr int gap = 12;
        QStyleOptionViewItem line(option);
        initStyleOption(&line, index);
        const int reasonWidth = std::min(line.fontMetrics.horizontalAdvance(reason) + 4, option.rect.width() / 2);
        // The whole row is drawn as one item, its link cut short where the reason begins.
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &line, view);
        const int linkWidth = option.rect.right() - reasonWidth - gap - textRect.left();
        line.text = line.fontMetrics.elidedText(line.text, Qt::ElideRight, std::max(linkWidth, 0));
        style->drawControl(QStyle::CE_ItemViewItem, &line, painter, view);
        const QRect room(option.rect.right() - reasonWidth, option.rect.top(), reasonWidth, option.rect.height());
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(line.font);
        painter->setPen(selected ? line.palette.color(QPalette::HighlightedText)
                                 : index.data(Qt::ForegroundRole).value<QBrush>().color());
        painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter,
                          line.fontMetrics.elidedText(reason, Qt::ElideRight, room.width()));
        painter->restore();
    }
};


// What the form's description gives a control beyond its kind, position and caption.
enum ControlSetting : unsigned {
    Plain = 0,
    Bold = 1U << 0,
    Checked = 1U << 1,
    Disabled = 1U << 2,
    Digits = 1U << 3,   // digits only and at most 10 of them, as typed; pasted text is not checked
};

// The Tab key's way through the form: each parent's controls in their tab order, a group's
// controls where the group's own place is.
std::vector<QWidget*> tabChain(const std::vector<std::pair<int, QWidget*>>& tabbed, const QWidget* parent)
{
    std::vector<std::pair<int, QWidget*>> children;
    std::copy_if(tabbed.cbegin(), tabbed.cend(), std::back_inserter(children),
                 [parent](const auto& control) { return control.second->parentWidget() == parent; });
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> chain;
    for (const auto& [tab, widget] : children) {
        if (qobject_cast<const QGroupBox*>(widget)) {
            const std::vector<QWidget*> inside = tabChain(tabbed, widget);
            chain.insert(chain.end(), inside.cbegin(), inside.cend());
        } else {
            chain.push_back(widget);
        }
    }
    return chain;
}

void setBold(QWidget* widget, bool bold)
{
    QFont font = widget->font();
    font.setBold(bold);
    widget->setFont(font);
}

// A fallback font may be wider than the designed one: a caption grows rather than being cut.
void widenToText(QWidget* widget)
{
    const int wanted = widget->sizeHint().width();
    if (wanted > widget->width())
        widget->resize(wanted, widget->height());
}

// The licence choices, short enough for the closed box; the tooltip gives each one's full sense.
void offerLicenceChoices(QComboBox* box)
{
    const std::pair<QString, QString> licences[] = {
        {QStringLiteral("Любая"), QStringLiteral("Любая лицензия, в том числе неизвестная")},
        {QStringLiteral("Свободная (CC, PD)"),
         QStringLiteral("Любая лицензия Creative Commons или общественное достояние")},
        {QStringLiteral("Свободная, коммерция"),
         QStringLiteral("Лицензия Creative Commons, разрешающая коммерческое использование, или общественное достояние")},
        {QStringLiteral("Коммерция и изменения"),
         QStringLiteral("Лицензия Creative Commons, разрешающая коммерческое использование и изменения, "
                        "или общественное достояние")},
    };
    for (const auto& [title, tip] : licences) {
        box->addItem(title);
        box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
    }
    // The list may be wider than the box: every choice reads in full.
    QAbstractItemView* list = box->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth()
                          + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

bool isTypedNonDigit(const QKeyEvent* key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    if (text.isEmpty())
        return false;
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() != 0x7F && !(c >= u'0' && c <= u'9');
    });
}

} // namespace

// The settings group draws its frame and caption greyed while a run locks it; the controls
// inside stay enabled, so they keep their own look, and the form keeps input away from them.
class SettingsGroupBox final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    void setLocked(bool locked)
    {
        locked_ = locked;
        update();
    }

protected:
    void initStyleOption(QStyleOptionGroupBox* option) const override
    {
        QGroupBox::initStyleOption(option);
        if (locked_) {
            option->state &= ~QStyle::State_Enabled;
            option->palette.setCurrentColorGroup(QPalette::Disabled);
        }
    }

private:
    bool locked_ = false;
};

// One control of the form, as its description gives it.
struct TForm1::ControlRow {
    // The member that keeps the control; its class is the control's kind.
    using Member = std::variant<QLabel* TForm1::*, QLineEdit* TForm1::*, QCheckBox* TForm1::*,
                                QPushButton* TForm1::*, QGroupBox* TForm1::*, SettingsGroupBox* TForm1::*,
                                QSpinBox* TForm1::*, QComboBox* TForm1::*, QListWidget* TForm1::*,
                                QProgressBar* TForm1::*, QStatusBar* TForm1::*>;
    const char* name;
    Member member;
    const char* parent;
    QRect position;
    const char* caption;   // UTF-8: a label's or button's caption, a group's title, an edit's text
    unsigned settings;     // ControlSetting flags
    int tab;               // the place in its parent's tab order; -1: none
};

QWidget* TForm1::makeControl(const ControlRow& row, QWidget* parent)
{
    return std::visit(
        [&](auto member) -> QWidget* {
            using Kind = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
            auto* widget = new Kind(parent);
            this->*member = widget;
            widget->setObjectName(QLatin1String(row.name));
            widget->setGeometry(row.position);
            // A group's caption is bold, its font made so before any control goes in; the controls
            // inside keep the normal weight, made their own while they are still empty, so that no
            // text is laid out twice.
            if (qobject_cast<QGroupBox*>(parent) && parent->font().bold())
                setBold(widget, false);
            if (row.settings & Bold)
                setBold(widget, true);
            const QString caption = QString::fromUtf8(row.caption);
            if constexpr (std::is_base_of_v<QGroupBox, Kind>)
                widget->setTitle(caption);
            else if constexpr (std::is_same_v<Kind, QSpinBox>)
                widget->setValue(caption.toInt());
            else if constexpr (requires { widget->setText(caption); })
                widget->setText(caption);
            if constexpr (std::is_base_of_v<QAbstractButton, Kind>)
                widget->setChecked(row.settings & Checked);
            if constexpr (std::is_same_v<Kind, QLineEdit>) {
                if (row.settings & Digits) {
                    widget->setMaxLength(10);
                    digitsOnly_.append(widget);
                }
            }
            // A caption grows rather than being cut when the installed font is wider than Tahoma.
            if constexpr (std::is_same_v<Kind, QLabel> || std::is_same_v<Kind, QCheckBox>)
                widenToText(widget);
            widget->setEnabled(!(row.settings & Disabled));
            return widget;
        },
        row.member);
}

TForm1::TForm1(QWidget* parent)
    : TForm1(ServiceCatalog::Initial(), ServiceSites(), RunSetup(), parent)
{
}

TForm1::TForm1(QString searchHost, QWidget* parent)
    : TForm1(ServiceCatalog::Classic(), std::move(searchHost), parent)
{
}

TForm1::TForm1(const SearchService& service, QString site, QWidget* parent)
    : TForm1(service, ServiceSites{{service.key(), std::move(site)}}, RunSetup(), parent)
{
}

TForm1::TForm1(const SearchService& initial, ServiceSites sites, RunSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
    , sites_(std::move(sites))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Snapcomber"));
    setWindowIcon(WindowIcon());
    setFixedSize(669, 610);
    setFont(FormFont());
    createControls();
    connectControls();
    context_ = std::make_unique<WindowRunContext>(RunWidgets{
        Button2, StatusPanel1, sLabel7, sLabel12, ProgressBar1, ListBox1, Image1,
        [this](bool enabled) { setSettingsEnabled(enabled); },
        [this](const QString& text) { dialogs_->showMessage(this, ApplicationTitle(), text); },
        [this](SettingsField field) { markSettingsField(field); }});
    context_->flushProgress();
    run_ = std::make_unique<SearchRun>(*context_, std::move(setup));
    sComboBox1->setCurrentIndex(sComboBox1->findData(initial.key()));
    offerLicenceFor(initial);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        move(desk.x() + (desk.width() - width()) / 2, desk.y() + (desk.height() - height()) / 2);
    }
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::createControls()
{
    // The form as its description reads: name, the member that keeps it (whose class is its kind),
    // parent, position (left, top, width, height), caption or text, other settings, and its place
    // in its parent's tab order (-1: none). A spin edit's text is its value.
    static const ControlRow rows[] = {
        {"Image1", &TForm1::Image1, "Form1", {16, 8, 161, 153}, "", Plain, -1},
        {"sWebLabel1", &TForm1::sWebLabel1, "Form1", {16, 186, 151, 16}, "Страничка программы", Plain, -1},
        {"sLabel7", &TForm1::sLabel7, "Form1", {16, 167, 68, 13}, "Загружено: 0", Plain, -1},
        {"sGroupBox1", &TForm1::sGroupBox1, "Form1", {194, 0, 467, 357}, "Настройки", Bold, 1},
        {"sLabel1", &TForm1::sLabel1, "sGroupBox1", {399, 38, 35, 13}, "Запрос", Plain, -1},
        {"Edit1", &TForm1::Edit1, "sGroupBox1", {16, 35, 377, 21}, "", Plain, 0},
        {"Edit2", &TForm1::Edit2, "sGroupBox1", {16, 68, 121, 21}, "0", Digits, 1},
        {"sLabel2", &TForm1::sLabel2, "sGroupBox1", {143, 71, 130, 13}, "Количество изображений", Plain, -1},
        {"Edit33", &TForm1::Edit33, "sGroupBox1", {16, 96, 121, 21}, "0", Digits, 2},
        {"sLabel5", &TForm1::sLabel5, "sGroupBox1", {143, 99, 157, 13}, "Размер файла не менее(КБайт)", Plain, -1},
        {"Edit3", &TForm1::Edit3, "sGroupBox1", {16, 123, 121, 21}, "0", Digits, 3},
        {"sLabel3", &TForm1::sLabel3, "sGroupBox1", {143, 126, 157, 13}, "Размер файла не более(КБайт)", Plain, -1},
        {"CheckBox1", &TForm1::CheckBox1, "sGroupBox1", {16, 150, 38, 20}, "JPG", Checked, 4},
        {"CheckBox2", &TForm1::CheckBox2, "sGroupBox1", {65, 150, 37, 20}, "GIF", Checked, 5},
        {"CheckBox3", &TForm1::CheckBox3, "sGroupBox1", {113, 151, 40, 20}, "PNG", Checked, 6},
        {"sButton1", &TForm1::sButton1, "sGroupBox1", {16, 176, 145, 25}, "Директория загрузки", Plain, 7},
        {"sLabel4", &TForm1::sLabel4, "sGroupBox1", {167, 181, 36, 13}, "sLabel4", Plain, -1},
        {"sCheckBox1", &TForm1::sCheckBox1, "sGroupBox1", {16, 207, 267, 20},
         "Создать отдельную папку для данного запроса", Checked, 8},
        {"sSpinEdit1", &TForm1::sSpinEdit1, "sGroupBox1", {16, 240, 121, 22}, "30", Plain, 9},
        {"sLabel6", &TForm1::sLabel6, "sGroupBox1", {143, 243, 206, 13}, "Максимум сек. на закачку одного файла", Plain, -1},
        {"sCheckBox2", &TForm1::sCheckBox2, "sGroupBox1", {16, 267, 156, 20}, "Загружать только URL", Plain, 10},
        {"Button1", &TForm1::Button1, "sGroupBox1", {16, 306, 75, 25}, "Старт", Bold, 11},
        {"sGroupBox2", &TForm1::sGroupBox2, "sGroupBox1", {272, 280, 185, 65}, "Найденные URL", Bold, 12},
        {"sButton2", &TForm1::sButton2, "sGroupBox2", {17, 26, 75, 25}, "Очистить", Plain, 0},
        {"sButton3", &TForm1::sButton3, "sGroupBox2", {98, 26, 75, 25}, "Сохранить", Plain, 1},
        {"Button2", &TForm1::Button2, "Form1", {210, 363, 75, 25}, "Стоп", Bold | Disabled, 0},
        {"ListBox1", &TForm1::ListBox1, "Form1", {0, 394, 669, 180}, "", Plain, 2},
        {"ProgressBar1", &TForm1::ProgressBar1, "Form1", {0, 574, 669, 17}, "", Plain, 3},
        {"StatusBar1", &TForm1::StatusBar1, "Form1", {0, 591, 669, 19}, "", Plain, -1},
        {"StatusPanel1", &TForm1::StatusPanel1, "StatusBar1", {}, "Готов к работе", Plain, -1},
        // The left column, under the web-page link: the service, then what a picture must be, then
        // the run's account in the room left beside Стоп. Reached with Tab after the form's own.
        {"sLabel8", &TForm1::sLabel8, "Form1", {16, 208, 161, 13}, "Поисковая служба", Plain, -1},
        {"sComboBox1", &TForm1::sComboBox1, "Form1", {16, 224, 161, 22}, "", Plain, 4},
        {"sLabel9", &TForm1::sLabel9, "Form1", {16, 252, 161, 13}, "Лицензия", Plain, -1},
        {"sComboBox2", &TForm1::sComboBox2, "Form1", {16, 268, 161, 22}, "", Plain, 5},
        {"sLabel10", &TForm1::sLabel10, "Form1", {16, 296, 161, 13}, "Размер не меньше, пикс.", Plain, -1},
        {"Edit4", &TForm1::Edit4, "Form1", {16, 312, 70, 21}, "0", Digits, 6},
        {"sLabel11", &TForm1::sLabel11, "Form1", {89, 316, 10, 13}, "×", Plain, -1},
        {"Edit5", &TForm1::Edit5, "Form1", {102, 312, 70, 21}, "0", Digits, 7},
        {"sCheckBox3", &TForm1::sCheckBox3, "Form1", {16, 340, 161, 20}, "Без повторов", Checked, 8},
        {"sLabel12", &TForm1::sLabel12, "Form1", {16, 362, 188, 30}, "", Plain, -1},
    };
    QHash<QString, QWidget*> made{{objectName(), this}};
    std::vector<std::pair<int, QWidget*>> tabbed;
    for (const ControlRow& row : rows) {
        QWidget* widget = makeControl(row, made.value(QLatin1String(row.parent)));
        made.insert(widget->objectName(), widget);
        if (row.tab >= 0)
            tabbed.emplace_back(row.tab, widget);
    }
    const std::vector<QWidget*> chain = tabChain(tabbed, this);
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);

    // What the table cannot say.
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setWordWrap(true);   // for the word that a line has no picture
    {
        QFont font = sWebLabel1->font();
        font.setBold(true);
        font.setUnderline(true);
        font.setPixelSize(13);
        sWebLabel1->setFont(font);
    }
    sWebLabel1->setForegroundRole(QPalette::Link);   // the style's colour for links
    sWebLabel1->setCursor(Qt::PointingHandCursor);
    sWebLabel1->setToolTip(QString::fromLatin1(BuildSettings::WebPage));
    sWebLabel1->installEventFilter(this);
    widenToText(sWebLabel1);
    sSpinEdit1->setRange(1, 1000);
    ListBox1->setItemDelegate(new FixedLineDelegate(ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setFocusPolicy(Qt::ClickFocus);   // skipped by the Tab key
    ListBox1->setIconSize(QSize(11, 11));   // a mark fits the 13-pixel line
    {
        QPalette palette = ListBox1->palette();
        palette.setColor(QPalette::Text, Qt::black);
        ListBox1->setPalette(palette);
    }
    ProgressBar1->setTextVisible(false);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1->setAlignment(Qt::AlignCenter);
    StatusBar1->addWidget(StatusPanel1, 1);

    for (const SearchService* service : ServiceCatalog::Services())
        sComboBox1->addItem(service->title(), service->key());
    offerLicenceChoices(sComboBox2);
    sLabel9->setToolTip(QStringLiteral("Служба отбирает изображения, чья лицензия это позволяет"));
    sLabel10->setToolTip(QStringLiteral("Наименьшие ширина и высота изображения в пикселях; 0 — без ограничения"));
    Edit4->setToolTip(QStringLiteral("Наименьшая ширина изображения в пикселях; 0 — любая"));
    Edit5->setToolTip(QStringLiteral("Наименьшая высота изображения в пикселях; 0 — любая"));
    sLabel11->setAlignment(Qt::AlignCenter);
    sCheckBox3->setToolTip(QStringLiteral("Не сохранять изображение, которое уже есть в папке или уже загружено"));
    sLabel12->setWordWrap(true);
    sLabel12->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // What a screen reader tells of each field: the caption beside it.
    for (const auto& [label, field] : {std::pair<QLabel*, QWidget*>{sLabel1, Edit1}, {sLabel2, Edit2},
                                       {sLabel5, Edit33}, {sLabel3, Edit3}, {sLabel6, sSpinEdit1},
                                       {sLabel8, sComboBox1}, {sLabel9, sComboBox2}, {sLabel10, Edit4}})
        label->setBuddy(field);
    sComboBox1->setAccessibleName(sLabel8->text());
    sComboBox2->setAccessibleName(sLabel9->text());
    Edit4->setAccessibleName(QStringLiteral("Ширина не меньше, пикс."));
    Edit5->setAccessibleName(QStringLiteral("Высота не меньше, пикс."));
    sCheckBox3->setAccessibleName(sCheckBox3->text());
    sLabel12->setAccessibleName(QStringLiteral("Итоги загрузки"));
}

void TForm1::connectControls()
{
    // The form sees the settings' input first: typed keys of the digit-only edits, and all input
    // while a run locks them.
    for (QWidget* locked : lockedControls())
        locked->installEventFilter(this);

    // The settings group's buttons answer only while it is unlocked, so a run is never re-entered.
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (settingsEnabled())
            Button1Click();
    });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
    connect(sButton1, &QPushButton::clicked, this, [this] {
        if (settingsEnabled())
            guarded([this] { sButton1Click(); });
    });
    connect(sButton2, &QPushButton::clicked, this, [this] {
        if (settingsEnabled())
            guarded([this] { sButton2Click(); });
    });
    connect(sButton3, &QPushButton::clicked, this, [this] {
        if (settingsEnabled())
            guarded([this] { sButton3Click(); });
    });
    connect(ListBox1, &QListWidget::itemSelectionChanged, this,
            [this] { guarded([this] { ListBox1Click(); }); });
    connect(ListBox1->model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            ListBox1->item(row)->setData(RunFolderRole, runFolder_);
    });
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, [this] {
        if (const SearchService* service = ServiceCatalog::Find(sComboBox1->currentData().toString()))
            offerLicenceFor(*service);
    });
    connect(sComboBox2, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (sComboBox2->isEnabled())
            chosenLicence_ = index;
        showLicenceTip();
    });
    // A field marked as refused keeps its mark until the user changes it.
    for (QLineEdit* edit : {Edit1, Edit2, Edit33, Edit3})
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { unmarkField({edit}); });
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3})
        connect(box, &QCheckBox::toggled, this, [this] { unmarkField({CheckBox1, CheckBox2, CheckBox3}); });
}

QIcon TForm1::WindowIcon()
{
    // Read by Qt's own PNG reader, named: guessing the format would load every image plug-in at start.
    QImageReader reader(QStringLiteral(":/icons/org.snapcomber.Snapcomber.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

QList<QWidget*> TForm1::fieldsOf(SettingsField field) const
{
    switch (field) {
    case SettingsField::None:
    case SettingsField::Folder:
        break;
    case SettingsField::Query:
        return {Edit1};
    case SettingsField::Wanted:
        return {Edit2};
    case SettingsField::LowerKb:
        return {Edit33};
    case SettingsField::UpperKb:
        return {Edit3};
    case SettingsField::Formats:
        return {CheckBox1, CheckBox2, CheckBox3};
    }
    return {};
}

void TForm1::markSettingsField(SettingsField field)
{
    // A folder is chosen with its button, so Space chooses another rather than starting again.
    if (field == SettingsField::Folder) {
        sButton1->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QList<QWidget*> fields = fieldsOf(field);
    if (fields.isEmpty())
        return;
    for (QWidget* widget : fields) {
        if (!unmarkedPalettes_.contains(widget))
            unmarkedPalettes_.insert(widget, widget->palette());
        QPalette marked = widget->palette();
        // A dark red ground under an edit's text, a light red caption for a check box.
        if (qobject_cast<QLineEdit*>(widget))
            marked.setColor(QPalette::Base, QColor(0x6b, 0x1f, 0x26));
        else
            marked.setColor(QPalette::WindowText, QColor(0xff, 0x9c, 0x9c));
        widget->setPalette(marked);
        widget->setAccessibleDescription(FaultyFieldDescription());
    }
    fields.first()->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(fields.first()))
        edit->selectAll();
}

void TForm1::unmarkField(const QList<QWidget*>& fields)
{
    for (QWidget* widget : fields) {
        const auto kept = unmarkedPalettes_.constFind(widget);
        if (kept == unmarkedPalettes_.cend())
            continue;
        widget->setPalette(*kept);
        unmarkedPalettes_.erase(kept);
        widget->setAccessibleDescription(QString());
    }
}

bool TForm1::isMarked(const QWidget* field) const
{
    return unmarkedPalettes_.contains(const_cast<QWidget*>(field));
}

QString TForm1::FaultyFieldDescription()
{
    return QStringLiteral("Проверьте это поле");
}

void TForm1::showLicenceTip()
{
    const QString tip = sComboBox2->isEnabled()
                            ? sComboBox2->currentData(Qt::ToolTipRole).toString()
                            : QStringLiteral("Страницы классической службы не называют лицензию изображений");
    sComboBox2->setToolTip(tip);
    sComboBox2->setAccessibleDescription(tip);
}

void TForm1::FormCreate()
{
    setTargetFolder(StartFolder(QCoreApplication::applicationDirPath()));
}

void TForm1::setTargetFolder(const QString& folder)
{
    sLabel4->setText(folder);
    sLabel4->resize(sLabel4->fontMetrics().horizontalAdvance(folder), sLabel4->height());
}

template <typename Handler>
void TForm1::guarded(Handler&& handler)
{
    try {
        handler();
    } catch (const Failure& failure) {
        ShowErrorReport(failure.message(), failure.details());
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromLocal8Bit(error.what()));
    }
}

QFont TForm1::FormFont()
{
    // Tahoma, or else the first installed of the narrower faces, so that the designed widths
    // hold the texts. Chosen once: a family the system lacks would have the font system search
    // its fallbacks for every font made from it. Looked up among the installed names as they
    // are: asking for each by name would have the font system work out what it stands for.
    static const QString family = [] {
        QSet<QString> installed;
        for (const QString& name : QFontDatabase::families())
            installed.insert(name.left(name.indexOf(QLatin1String(" ["))));   // "Name [Foundry]"
        for (const QString& candidate : {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                                         QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")}) {
            if (installed.contains(candidate))
                return candidate;
        }
        return QString();
    }();
    QFont font;
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(11);
    font.setBold(false);
    return font;
}

QString TForm1::ApplicationTitle()
{
    return TextRules::ApplicationTitle(QCoreApplication::applicationFilePath());
}

void TForm1::ShowErrorReport(const QString& message, const QString& details)
{
    dialogs_->showError(this, ApplicationTitle(), TextRules::ErrorReportText(message), details);
}

void TForm1::Button1Click()
{
    const TypedSettings typed = typedSettings();
    runFolder_ = typed.subFolder ? typed.targetFolder + typed.query + u'/' : typed.targetFolder;
    guarded([this, &typed] { run_->Start(typed); });
    context_->flushProgress();
    if (closeRequested_)
        close();
}

void TForm1::Button2Click()
{
    Button2->setEnabled(false);
    run_->Stop();
}

int TForm1::FindImageURL(const QString& pageText)
{
    if (!Button2->isEnabled())
        return 0;
    return run_->FindImageURL(typedSettings(), pageText);
}

TypedSettings TForm1::typedSettings() const
{
    TypedSettings typed;
    typed.query = Edit1->text();
    typed.wanted = Edit2->text();
    typed.lowerKb = Edit33->text();
    typed.upperKb = Edit3->text();
    typed.jpg = CheckBox1->isChecked();
    typed.gif = CheckBox2->isChecked();
    typed.png = CheckBox3->isChecked();
    typed.targetFolder = sLabel4->text();
    typed.subFolder = sCheckBox1->isChecked();
    // A text that is no number reads as 1; the field keeps its value within its range.
    bool ok = false;
    const int seconds = sSpinEdit1->cleanText().toInt(&ok);
    typed.secondsPerFile = ok ? std::clamp(seconds, sSpinEdit1->minimum(), sSpinEdit1->maximum()) : 1;
    typed.linksOnly = sCheckBox2->isChecked();
    typed.choice = searchChoice();
    typed.licence = static_cast<LicenceChoice>(std::max(0, sComboBox2->currentIndex()));
    typed.minWidth = Edit4->text();
    typed.minHeight = Edit5->text();
    typed.noRepeats = sCheckBox3->isChecked();
    return typed;
}

void TForm1::sButton1Click()
{
    const QString folder =
        dialogs_->chooseFolder(this, QStringLiteral("Выберите директорию"), dialogsFolder());
    if (folder.isEmpty())
        return;
    setTargetFolder(folder.endsWith(u'/') ? folder : folder + u'/');
}

void TForm1::sButton2Click()
{
    context_->clearList();
}

void TForm1::sButton3Click()
{
    if (ListBox1->count() == 0) {
        dialogs_->showMessage(this, ApplicationTitle(), QStringLiteral("Список ссылок пуст: сохранять нечего."));
        return;
    }
    const QString path = chooseListFile();
    if (path.isEmpty())
        return;
    QByteArray bytes;
    for (int row = 0; row < ListBox1->count(); ++row) {
        bytes += TextRules::ToSystemCodePage(ListBox1->item(row)->text());
        bytes += "\r\n";
    }
    // Written beside it and put in its place only when whole: a failed save leaves the old file.
    QSaveFile file(path);
    const QString fullPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly))
        throw InOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(fullPath, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw InOutError(QStringLiteral("Cannot write file \"%1\". %2").arg(fullPath, file.errorString()));
    StatusPanel1->setText(QStringLiteral("Список ссылок сохранён в файл «%1»").arg(fullPath));
}

QString TForm1::dialogsFolder() const
{
    // A target folder that has gone since it was chosen leaves the nearest folder above it.
    QString folder = sLabel4->text();
    while (!QFileInfo(folder).isDir() && QDir::cleanPath(folder) != QDir::rootPath())
        folder = QFileInfo(QDir::cleanPath(folder)).absolutePath();
    return folder;
}

QString TForm1::chooseListFile()
{
    QString start = dialogsFolder();
    for (;;) {
        const QString chosen = dialogs_->chooseSaveFile(this, start, QStringLiteral("*.txt"));
        if (chosen.isEmpty())
            return QString();
        const bool hasEnding = chosen.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
        const QString path = hasEnding ? chosen : chosen + QStringLiteral(".txt");
        // The dialog asked about the name as chosen; the name with its ending added is asked about
        // here, and a no goes back to the dialog, as a no to the dialog's own question does.
        if (hasEnding || !QFileInfo::exists(path) || dialogs_->confirmReplace(this, path))
            return path;
        start = chosen;
    }
}

void TForm1::ListBox1Click()
{
    try {
        const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
        const QString file = selected.isEmpty() ? QString() : previewedFile(*selected.first());
        if (file.isEmpty() || !QFileInfo::exists(file)) {
            Image1->clear();
            if (!selected.isEmpty())
                Image1->setText(QStringLiteral("Нет сохранённого изображения"));
            return;
        }
        LoadPicture(*Image1, file);
    } catch (...) {
        Image1->clear();
    }
}

QString TForm1::previewedFile(const QListWidgetItem& line) const
{
    const QVariant record = line.data(PathRecordRole);
    if (record.isValid())
        return TextRules::Trim(record.toStringList().join(QStringLiteral("\r\n")));
    // A repeat names the saved file it repeats, in the folder of the run that listed it.
    const QString reason = line.data(WindowRunContext::ReasonRole).toString();
    const QString repeatOf = RunTexts::RepeatOf(QString());
    if (line.data(WindowRunContext::OutcomeRole).toInt() != static_cast<int>(LinkOutcome::Kind::Repeat)
        || !reason.startsWith(repeatOf) || reason.size() == repeatOf.size())
        return QString();
    const QString folder = line.data(RunFolderRole).toString();
    return folder.isEmpty() ? QString() : folder + reason.mid(repeatOf.size());
}

void TForm1::sWebLabel1Click()
{
    const QString page = QString::fromLatin1(BuildSettings::WebPage);
    if (!dialogs_->openUrl(QUrl(page)))
        dialogs_->showMessage(this, ApplicationTitle(),
                              QStringLiteral("Не удалось открыть страничку программы: в системе не нашлось "
                                             "браузера. Её адрес: %1").arg(page));
}

QString TForm1::statusText() const
{
    return StatusPanel1->text();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (run_->running()) {
        // Stopped as Стоп stops it; Start's handler closes the window once the run has ended.
        closeRequested_ = true;
        event->ignore();
        Button2Click();
        return;
    }
    QWidget::closeEvent(event);
}

SearchChoice TForm1::searchChoice() const
{
    const SearchService* service = ServiceCatalog::Find(sComboBox1->currentData().toString());
    if (!service)
        service = &ServiceCatalog::Initial();
    return {service, sites_.value(service->key(), service->defaultSite())};
}

QList<QWidget*> TForm1::leftChoices() const
{
    return {sComboBox1, sComboBox2, Edit4, Edit5, sCheckBox3};
}

bool TForm1::isLeftChoice(const QWidget* widget) const
{
    for (const QWidget* choice : leftChoices()) {
        if (widget == choice || choice->isAncestorOf(widget))
            return true;
    }
    return false;
}

QList<QWidget*> TForm1::lockedControls() const
{
    QList<QWidget*> controls = sGroupBox1->findChildren<QWidget*>();
    for (QWidget* choice : leftChoices()) {
        controls.append(choice);
        controls.append(choice->findChildren<QWidget*>());
    }
    return controls;
}

void TForm1::offerLicenceFor(const SearchService& service)
{
    const bool told = service.key() != ServiceCatalog::Classic().key();
    sComboBox2->setEnabled(told);
    sComboBox2->setCurrentIndex(told ? chosenLicence_ : 0);
    sLabel9->setEnabled(told && settingsEnabled());
    showLicenceTip();
}

void TForm1::setSettingsEnabled(bool enabled)
{
    if (enabled == settingsEnabled())
        return;
    settingsLocked_ = !enabled;
    sGroupBox1->setLocked(settingsLocked_);
    for (QLabel* caption : {sLabel8, sLabel10, sLabel11})
        caption->setEnabled(enabled);
    sLabel9->setEnabled(enabled && sComboBox2->isEnabled());
    const QList<QWidget*> inside = lockedControls();
    if (settingsLocked_) {
        if (QWidget* focused = QApplication::focusWidget(); focused && inside.contains(focused))
            focused->clearFocus();
        for (QWidget* widget : inside) {
            lockedFocusPolicies_.insert(widget, widget->focusPolicy());
            widget->setFocusPolicy(Qt::NoFocus);
        }
    } else {
        for (QWidget* widget : inside)
            widget->setFocusPolicy(lockedFocusPolicies_.value(widget, widget->focusPolicy()));
        lockedFocusPolicies_.clear();
    }
}

bool TForm1::swallowedWhileLocked(QObject* watched, const QEvent* event) const
{
    if (!settingsLocked_ || !event->isInputEvent())
        return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget && (sGroupBox1->isAncestorOf(widget) || isLeftChoice(widget));
}

bool TForm1::isSettingsField(const QObject* watched) const
{
    const auto* edit = qobject_cast<const QLineEdit*>(watched);
    return edit && (sGroupBox1->isAncestorOf(edit) || edit == Edit4 || edit == Edit5);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (swallowedWhileLocked(watched, event))
        return true;
    // Enter in a settings field starts a run, as Старт does.
    if (event->type() == QEvent::KeyPress && isSettingsField(watched)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (settingsEnabled())
                Button1Click();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && digitsOnly_.contains(watched))
        return isTypedNonDigit(static_cast<QKeyEvent*>(event));
    if (watched == sWebLabel1 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        guarded([this] { sWebLabel1Click(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

