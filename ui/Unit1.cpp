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
#include <utility>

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


void setBold(QWidget* widget, bool bold)
{
    QFont font = widget->font();
    font.setBold(bold);
    widget->setFont(font);
}

// A group box's caption is bold (its font is made bold before any control goes in); the controls
// inside keep the normal weight, made their own while they are still empty, so that no text is
// laid out twice.
template <typename W>
W* make(QWidget* parent, const char* name, QRect geometry)
{
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    if (qobject_cast<QGroupBox*>(parent) && parent->font().bold())
        setBold(widget, false);
    return widget;
}

// A fallback font may be wider than the designed one: a caption grows rather than being cut.
void widenToText(QWidget* widget)
{
    const int wanted = widget->sizeHint().width();
    if (wanted > widget->width())
        widget->resize(wanted, widget->height());
}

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
    context_ = std::make_unique<WindowRunContext>(RunWidgets{
        Button2, StatusPanel1, sLabel7, sLabel12, ProgressBar1, ListBox1, Image1,
        [this](bool enabled) { setSettingsEnabled(enabled); },
        [this](const QString& text) { dialogs_->showMessage(this, ApplicationTitle(), text); },
        [this](SettingsField field) { markSettingsField(field); }});
    context_->flushProgress();
    run_ = std::make_unique<SearchRun>(*context_, std::move(setup));
    arrangeTabOrder();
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
    Image1 = make<QLabel>(this, "Image1", {16, 8, 161, 153});
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    sWebLabel1 = make<QLabel>(this, "sWebLabel1", {16, 186, 151, 16});
    sWebLabel1->setText(QStringLiteral("Страничка программы"));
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

    sLabel7 = make<QLabel>(this, "sLabel7", {16, 167, 68, 13});
    sLabel7->setText(RunTexts::Counter(0));

    // The service the results pages come from, in the free column under the web-page link.
    sLabel8 = make<QLabel>(this, "sLabel8", {16, 208, 161, 13});
    sLabel8->setText(QStringLiteral("Поисковая служба"));
    sComboBox1 = make<QComboBox>(this, "sComboBox1", {16, 224, 161, 22});
    for (const SearchService* service : ServiceCatalog::Services())
        sComboBox1->addItem(service->title(), service->key());
    sLabel8->setBuddy(sComboBox1);
    sComboBox1->setAccessibleName(sLabel8->text());

    // What the user wants of a picture, under the service: its licence, its smallest size, no repeats.
    sLabel9 = make<QLabel>(this, "sLabel9", {16, 252, 161, 13});
    sLabel9->setText(QStringLiteral("Лицензия"));
    sComboBox2 = make<QComboBox>(this, "sComboBox2", {16, 268, 161, 22});
    // Short enough for the closed box; the tooltip gives each choice's full sense.
    const std::pair<QString, QString> licences[] = {
        {QStringLiteral("Любая"), QStringLiteral("Любая лицензия, в том числе неизвестная")},
        {QStringLiteral("Свободная (CC, PD)"),
         QStringLiteral("Свободная: можно распространять (Creative Commons или общественное достояние)")},
        {QStringLiteral("Свободная, коммерция"),
         QStringLiteral("Свободная: можно распространять и использовать в коммерческих целях")},
        {QStringLiteral("Коммерция и изменения"),
         QStringLiteral("Свободная: можно распространять, изменять и использовать в коммерческих целях")},
    };
    for (const auto& [title, tip] : licences) {
        sComboBox2->addItem(title);
        sComboBox2->setItemData(sComboBox2->count() - 1, tip, Qt::ToolTipRole);
    }
    // The list may be wider than the box: every choice reads in full.
    sComboBox2->view()->setMinimumWidth(sComboBox2->view()->sizeHintForColumn(0) + 2 * sComboBox2->view()->frameWidth()
                                        + sComboBox2->view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    sLabel9->setBuddy(sComboBox2);
    sComboBox2->setAccessibleName(sLabel9->text());
    sLabel9->setToolTip(QStringLiteral("Служба отбирает изображения, чья лицензия это позволяет"));

    sLabel10 = make<QLabel>(this, "sLabel10", {16, 296, 161, 13});
    sLabel10->setText(QStringLiteral("Размер не меньше, пикс."));
    Edit4 = make<QLineEdit>(this, "Edit4", {16, 312, 70, 21});
    sLabel11 = make<QLabel>(this, "sLabel11", {89, 316, 10, 13});
    sLabel11->setText(QStringLiteral("×"));
    sLabel11->setAlignment(Qt::AlignCenter);
    Edit5 = make<QLineEdit>(this, "Edit5", {102, 312, 70, 21});
    for (QLineEdit* edit : {Edit4, Edit5}) {
        edit->setText(QStringLiteral("0"));
        edit->setMaxLength(10);
    }
    sLabel10->setBuddy(Edit4);
    sLabel10->setToolTip(QStringLiteral("Наименьшие ширина и высота изображения в пикселях; 0 — без ограничения"));
    Edit4->setToolTip(QStringLiteral("Наименьшая ширина изображения в пикселях; 0 — любая"));
    Edit5->setToolTip(QStringLiteral("Наименьшая высота изображения в пикселях; 0 — любая"));
    Edit4->setAccessibleName(QStringLiteral("Ширина не меньше, пикс."));
    Edit5->setAccessibleName(QStringLiteral("Высота не меньше, пикс."));

    sCheckBox3 = make<QCheckBox>(this, "sCheckBox3", {16, 340, 161, 20});
    sCheckBox3->setText(QStringLiteral("Без повторов"));
    sCheckBox3->setToolTip(QStringLiteral("Не сохранять изображение, которое уже есть в папке или уже загружено"));
    sCheckBox3->setAccessibleName(sCheckBox3->text());
    sCheckBox3->setChecked(true);

    // The run's account, in the free room left under the choices and beside Стоп.
    sLabel12 = make<QLabel>(this, "sLabel12", {16, 362, 188, 30});
    sLabel12->setWordWrap(true);
    sLabel12->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sLabel12->setAccessibleName(QStringLiteral("Итоги загрузки"));

    sGroupBox1 = make<SettingsGroupBox>(this, "sGroupBox1", {194, 0, 467, 357});
    setBold(sGroupBox1, true);
    sGroupBox1->setTitle(QStringLiteral("Настройки"));
    QGroupBox* g = sGroupBox1;

    sLabel1 = make<QLabel>(g, "sLabel1", {399, 38, 35, 13});
    sLabel1->setText(QStringLiteral("Запрос"));
    Edit1 = make<QLineEdit>(g, "Edit1", {16, 35, 377, 21});

    Edit2 = make<QLineEdit>(g, "Edit2", {16, 68, 121, 21});
    sLabel2 = make<QLabel>(g, "sLabel2", {143, 71, 130, 13});
    sLabel2->setText(QStringLiteral("Количество изображений"));
    Edit33 = make<QLineEdit>(g, "Edit33", {16, 96, 121, 21});
    sLabel5 = make<QLabel>(g, "sLabel5", {143, 99, 157, 13});
    sLabel5->setText(QStringLiteral("Размер файла не менее(КБайт)"));
    Edit3 = make<QLineEdit>(g, "Edit3", {16, 123, 121, 21});
    sLabel3 = make<QLabel>(g, "sLabel3", {143, 126, 157, 13});
    sLabel3->setText(QStringLiteral("Размер файла не более(КБайт)"));
    for (QLineEdit* edit : {Edit2, Edit33, Edit3}) {
        edit->setText(QStringLiteral("0"));
        edit->setMaxLength(10);
    }

    CheckBox1 = make<QCheckBox>(g, "CheckBox1", {16, 150, 38, 20});
    CheckBox1->setText(QStringLiteral("JPG"));
    CheckBox2 = make<QCheckBox>(g, "CheckBox2", {65, 150, 37, 20});
    CheckBox2->setText(QStringLiteral("GIF"));
    CheckBox3 = make<QCheckBox>(g, "CheckBox3", {113, 151, 40, 20});
    CheckBox3->setText(QStringLiteral("PNG"));
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3})
        box->setChecked(true);

    sButton1 = make<QPushButton>(g, "sButton1", {16, 176, 145, 25});
    sButton1->setText(QStringLiteral("Директория загрузки"));
    sLabel4 = make<QLabel>(g, "sLabel4", {167, 181, 36, 13});
    sLabel4->setText(QStringLiteral("sLabel4"));

    sCheckBox1 = make<QCheckBox>(g, "sCheckBox1", {16, 207, 267, 20});
    sCheckBox1->setText(QStringLiteral("Создать отдельную папку для данного запроса"));
    sCheckBox1->setChecked(true);

    sSpinEdit1 = make<QSpinBox>(g, "sSpinEdit1", {16, 240, 121, 22});
    sSpinEdit1->setRange(1, 1000);
    sSpinEdit1->setValue(30);
    sLabel6 = make<QLabel>(g, "sLabel6", {143, 243, 206, 13});
    sLabel6->setText(QStringLiteral("Максимум сек. на закачку одного файла"));

    sCheckBox2 = make<QCheckBox>(g, "sCheckBox2", {16, 267, 156, 20});
    sCheckBox2->setText(QStringLiteral("Загружать только URL"));

    Button1 = make<QPushButton>(g, "Button1", {16, 306, 75, 25});
    setBold(Button1, true);
    Button1->setText(QStringLiteral("Старт"));

    sGroupBox2 = make<QGroupBox>(g, "sGroupBox2", {272, 280, 185, 65});
    setBold(sGroupBox2, true);
    sGroupBox2->setTitle(QStringLiteral("Найденные URL"));
    sButton2 = make<QPushButton>(sGroupBox2, "sButton2", {17, 26, 75, 25});
    sButton2->setText(QStringLiteral("Очистить"));
    sButton3 = make<QPushButton>(sGroupBox2, "sButton3", {98, 26, 75, 25});
    sButton3->setText(QStringLiteral("Сохранить"));

    for (QWidget* captioned : {static_cast<QWidget*>(sLabel1), static_cast<QWidget*>(sLabel2),
                               static_cast<QWidget*>(sLabel5), static_cast<QWidget*>(sLabel3),
                               static_cast<QWidget*>(sLabel6), static_cast<QWidget*>(CheckBox1),
                               static_cast<QWidget*>(CheckBox2), static_cast<QWidget*>(CheckBox3),
                               static_cast<QWidget*>(sCheckBox1), static_cast<QWidget*>(sCheckBox2),
                               static_cast<QWidget*>(sLabel7), static_cast<QWidget*>(sWebLabel1),
                               static_cast<QWidget*>(sCheckBox3)})
        widenToText(captioned);

    Button2 = make<QPushButton>(this, "Button2", {210, 363, 75, 25});
    setBold(Button2, true);
    Button2->setText(QStringLiteral("Стоп"));
    Button2->setEnabled(false);

    ListBox1 = make<QListWidget>(this, "ListBox1", {0, 394, 669, 180});
    ListBox1->setItemDelegate(new FixedLineDelegate(ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setFocusPolicy(Qt::ClickFocus);
    ListBox1->setIconSize(QSize(11, 11));   // a mark fits the 13-pixel line
    {
        QPalette palette = ListBox1->palette();
        palette.setColor(QPalette::Text, Qt::black);
        ListBox1->setPalette(palette);
    }

    ProgressBar1 = make<QProgressBar>(this, "ProgressBar1", {0, 574, 669, 17});
    ProgressBar1->setTextVisible(false);

    StatusBar1 = make<QStatusBar>(this, "StatusBar1", {0, 591, 669, 19});
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setAlignment(Qt::AlignCenter);
    StatusPanel1->setText(RunTexts::Idle());
    StatusBar1->addWidget(StatusPanel1, 1);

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

void TForm1::arrangeTabOrder()
{
    const QWidget* chain[] = {Button2,   Edit1,      Edit2,      Edit33,    Edit3,
                              CheckBox1, CheckBox2,  CheckBox3,  sButton1,  sCheckBox1,
                              sSpinEdit1, sCheckBox2, Button1,   sButton2,  sButton3,
                              ListBox1,  ProgressBar1, sComboBox1, sComboBox2, Edit4,
                              Edit5,     sCheckBox3};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));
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
        ShowErrorReport(failure.message());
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

void TForm1::ShowErrorReport(const QString& message)
{
    dialogs_->showError(this, ApplicationTitle(), TextRules::ErrorReportText(message));
}

void TForm1::Button1Click()
{
    guarded([this] { run_->Start(typedSettings()); });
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
        dialogs_->chooseFolder(this, QStringLiteral("Выберите директорию"), sLabel4->text());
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
    const QString chosen = dialogs_->chooseSaveFile(this, QStringLiteral("*.txt"));
    if (chosen.isEmpty())
        return;
    const bool hasEnding = chosen.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
    const QString path = hasEnding ? chosen : chosen + QStringLiteral(".txt");
    // The dialog asked about the name as chosen; the name with its ending added is asked about here.
    if (!hasEnding && QFileInfo::exists(path) && !dialogs_->confirmReplace(this, path))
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
}

void TForm1::ListBox1Click()
{
    try {
        const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
        const QVariant record = selected.isEmpty() ? QVariant() : selected.first()->data(PathRecordRole);
        if (!record.isValid()) {
            Image1->clear();
            return;
        }
        LoadPicture(*Image1, TextRules::Trim(record.toStringList().join(QStringLiteral("\r\n"))));
    } catch (...) {
        Image1->clear();
    }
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
    static_cast<SettingsGroupBox*>(sGroupBox1)->setLocked(settingsLocked_);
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
    if (event->type() == QEvent::KeyPress
        && (watched == Edit2 || watched == Edit33 || watched == Edit3 || watched == Edit4 || watched == Edit5))
        return isTypedNonDigit(static_cast<QKeyEvent*>(event));
    if (watched == sWebLabel1 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        guarded([this] { sWebLabel1Click(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

