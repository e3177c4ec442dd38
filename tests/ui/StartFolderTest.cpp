// The target folder the window starts with: its own folder where writable, else the pictures folder.
#include "StartFolder.h"
#include "TempFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvironmentValue final {
public:
    // The old value has to be read before the new one is written. The name is kept as a pointer
    // and used again in the destructor, so it must outlive the object, as a string literal does.
    EnvironmentValue(const char* name, const QString& value)
        : name_(name)
    {
        // qgetenv() gives an empty array both for an unset variable and for an empty one. Asking
        // first lets the destructor tell them apart: an empty value is put back, an unset variable
        // is removed.
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentValue()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own life.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

enum class Own { Writable, ReadOnly, Missing };

struct FolderRow {
    const char* name;
    Own own;
    bool picturesExist;
};

void PrintTo(const FolderRow& row, std::ostream* os) { *os << row.name; }

// A home of its own, so the pictures folder is <home>/Pictures and nothing of the user's is touched.
class StartFolderChoice : public ::testing::TestWithParam<FolderRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral(".config"))));
    }
    // Writable again, so the temporary folder can be removed.
    void TearDown() override { QFile::setPermissions(own(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    QString own() const { return root.file(QStringLiteral("usr/bin")); }
    QString pictures() const { return home.file(QStringLiteral("Pictures")); }

    // The order of these members matters. The environment values are built from home's path, so
    // home comes first; in destruction the variables are restored before the folders they point to
    // go.
    TempFolder root;
    TempFolder home;
    EnvironmentValue homeValue{"HOME", home.path()};
    EnvironmentValue configValue{"XDG_CONFIG_HOME", home.file(QStringLiteral(".config"))};
};

TEST_P(StartFolderChoice, OwnFolderWhereWritableElsePictures)
{
    const FolderRow& row = GetParam();
    if (row.own != Own::Missing) {
        ASSERT_TRUE(QDir().mkpath(own()));
    }
    if (row.own == Own::ReadOnly) {
        // Permission bits do not hold root back, so the folder would still be writable and the row
        // would test nothing.
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes anywhere; the package test runs the installed program as nobody";
        ASSERT_TRUE(QFile::setPermissions(own(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    if (row.picturesExist) {
        ASSERT_TRUE(QDir().mkpath(pictures()));
    }

    const QString chosen = StartFolder(own());

    if (row.own == Own::Writable) {
        EXPECT_EQ(chosen, own() + u'/');
        // With a writable own folder the pictures folder must be neither created nor removed: it
        // exists afterwards exactly when the row made it beforehand.
        EXPECT_EQ(QFileInfo::exists(pictures()), row.picturesExist) << "the pictures folder is left alone";
    } else {
        // A missing own folder is treated like a read-only one. In the rows where the pictures
        // folder is missing too, StartFolder has to create it, as the next checks need a writable
        // directory.
        EXPECT_EQ(chosen, pictures() + u'/');
        EXPECT_TRUE(QFileInfo(pictures()).isDir());
        EXPECT_TRUE(QFileInfo(pictures()).isWritable());
    }
}

// The last argument names each test after its row, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, StartFolderChoice, ::testing::Values(
    FolderRow{"writable", Own::Writable, false},
    FolderRow{"writable_pictures_exist", Own::Writable, true},
    FolderRow{"read_only_pictures_missing", Own::ReadOnly, false},
    FolderRow{"read_only_pictures_exist", Own::ReadOnly, true},
    FolderRow{"missing", Own::Missing, false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
