#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>
#include <memory>

namespace {

// The kinds the file dialogs' type column gives folders and drives. Qt 6 moved them to a context
// of their own that the system's qtbase_ru does not carry yet, so they would stay English among
// Russian texts. A file's kind comes from the system's file types, in the user's locale.
class FileKindsInRussian final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        if (context == nullptr || sourceText == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static constexpr struct {
            const char* english;
            const char16_t* russian;
        } kinds[] = {
            {"Folder", u"Папка"},
            {"Drive", u"Диск"},
            {"Shortcut", u"Ярлык"},
            {"Unknown", u"Неизвестно"},
        };
        for (const auto& kind : kinds) {
            if (std::strcmp(sourceText, kind.english) == 0)
                return QString::fromUtf16(kind.russian);
        }
        return {};
    }

    bool isEmpty() const override { return false; }
};

}  // namespace

QString QtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallQtTranslations(QCoreApplication& application, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>(&application);
    if (!translator->load(QStringLiteral("qtbase_ru"), folder) || translator->isEmpty())
        return false;
    // Installed first, so Qt's own file is asked first; the file kinds answer what it leaves.
    QCoreApplication::installTranslator(new FileKindsInRussian(&application));
    return QCoreApplication::installTranslator(translator.release());
}
