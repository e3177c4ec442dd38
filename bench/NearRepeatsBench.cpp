// Near repeats measured on real pictures nobody here made: Debian's wallpapers, each with its copies
// resized to ½ and ¼, re-compressed as JPEG at quality 50, 75 and 95 and converted to PNG; every
// picture against every other. Prints, in Markdown, how far apart the true copies and the distinct
// pictures are, how many distinct pairs the limits of PictureLook.h take for repeats (goal: none)
// and how many true copies they catch (goal: at least 95 %), and every copy missed, with why.
// Non-zero when a goal is missed. scripts/nearrepeats.sh installs the wallpapers and runs it.
//
//   bench_nearrepeats <work folder for the copies> <folder of pictures>...
//
// Pictures of one design: a Plasma wallpaper's images and its screenshot (its dark images are
// another design: a colour variant), Elephants at three sizes (MATE), Sway's blue wallpaper at its
// sizes. Two of one design are a true copy when their aspect ratios agree, another crop when not.
// Variants of one design: a Plasma wallpaper and its dark images, GNOME's light and dark wallpapers,
// the four Ubuntu MATE and the two MATE stripes wallpapers (colour variants), Sway's smallest blue
// wallpaper with its larger logo (another layout): they must never be taken for repeats.
#include "PictureLook.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

// One file to compare. main builds these with an empty look and fills the looks in a second pass,
// before classOf or DistanceOf reads them.
struct Picture {
    QString path;
    // Stays the path of the wallpaper as installed, even where path points to a PNG converted from
    // it or to a copy. The report groups and names pictures by it.
    QString source;       // the wallpaper it is, or is a copy of
    QString kind;         // "original", "half", "quarter", "q50", "q75", "q95", "png"
    QString design;       // pictures of one design are one picture at other sizes
    QString family;       // designs of one family are colour variants of each other
    PictureLook look;
};

// One recipe for a copy. The kind is also part of the file name, so no two recipes may share both
// kind and format; a quality of -1 leaves the choice to Qt.
struct Copy {
    const char* kind;
    int divisor;          // of the width and height
    const char* format;
    int quality;
};

// makeCopies looks for these files by name alone, so after a change of divisor or quality the work
// folder has to be emptied for the change to show. The report's text spells out the number of
// copies and their qualities by hand and must follow this table.
constexpr Copy kCopies[] = {
    {"half", 2, "jpg", 85},
    {"quarter", 4, "jpg", 85},
    {"q50", 1, "jpg", 50},
    {"q75", 1, "jpg", 75},
    {"q95", 1, "jpg", 95},
    {"png", 1, "png", -1},
};

// Plasma files are often named by their size alone, which would say nothing in the report:
// /usr/share/wallpapers/Next/contents/images/1920x1080.png becomes Next/images/1920x1080.png.
// Other paths give their bare file name.
QString shortName(const QString& path)
{
    static const QRegularExpression plasma(QStringLiteral("^/usr/share/wallpapers/([^/]+)/contents/(.*)$"));
    const auto match = plasma.match(path);
    if (match.hasMatch())
        return match.captured(1) + u'/' + match.captured(2);
    return QFileInfo(path).fileName();
}

// The design and the family of a wallpaper, from its path.
std::pair<QString, QString> designOf(const QString& path)
{
    // images_dark has to stand before images: alternatives are tried from left to right, and
    // images would match the start of images_dark, making the dark pictures the same design as the
    // light ones.
    static const QRegularExpression plasma(QStringLiteral("^/usr/share/wallpapers/([^/]+)/contents/(images_dark|images|screenshot)"));
    static const QRegularExpression gnome(QStringLiteral("/gnome/(.+)-[ld]\\.webp$"));
    static const QRegularExpression elephants(QStringLiteral("/Elephants[^/]*$"));
    static const QRegularExpression sway(QStringLiteral("/Sway_Wallpaper_Blue_"));
    static const QRegularExpression ubuntuMate(QStringLiteral("/Ubuntu-Mate-[^/]*$"));
    static const QRegularExpression mateStripes(QStringLiteral("/MATE-Stripes-[^/]*$"));
    // The dark images get a design of their own within the family, so light against dark is a
    // colour variant, while images and screenshot share one design and count as copies when their
    // aspects agree.
    if (const auto match = plasma.match(path); match.hasMatch()) {
        const QString name = match.captured(1);
        return {match.captured(2) == u"images_dark" ? name + QStringLiteral(" dark") : name, name};
    }
    // Each file is its own design, and the name before -l or -d is the family: adwaita-l.webp and
    // adwaita-d.webp both give adwaita, so the two are variants and never copies.
    if (const auto match = gnome.match(path); match.hasMatch())
        return {path, match.captured(1)};
    if (elephants.match(path).hasMatch())
        return {QStringLiteral("Elephants"), QStringLiteral("Elephants")};
    // Its smallest size draws the logo larger: another layout of the design.
    if (sway.match(path).hasMatch())
        return {path.contains(QStringLiteral("1136x640")) ? path : QStringLiteral("Sway blue"), QStringLiteral("Sway blue")};
    if (ubuntuMate.match(path).hasMatch())
        return {path, QStringLiteral("Ubuntu MATE")};
    if (mateStripes.match(path).hasMatch())
        return {path, QStringLiteral("MATE stripes")};
    // Anything not named above stands alone, distinct from every other wallpaper. A new package
    // that ships one picture at several sizes needs a rule above, or its pairs will be counted as
    // false repeats.
    return {path, path};
}

// JPEG holds no transparency, so a picture with an alpha channel is painted over white before it
// is saved as one. The PNG copy does not pass through here and keeps its alpha.
QImage onWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

// Writes the copies of one wallpaper that are not there yet; false when it cannot be read.
bool makeCopies(const QString& original, const QString& stem)
{
    // All names are checked before anything is decoded, so a second run over the same work folder
    // skips the costly read of each original.
    bool missing = false;
    for (const Copy& copy : kCopies)
        missing = missing || !QFileInfo::exists(stem + u'-' + QLatin1String(copy.kind) + u'.' + QLatin1String(copy.format));
    if (!missing)
        return true;
    QImageReader reader(original);
    // The copies are saved from the pixels alone, so an orientation kept in the original's
    // metadata has to be applied to the pixels here or it would be lost.
    reader.setAutoTransform(true);
    // In megabytes. Qt refuses to decode an image that needs more than its limit; at four bytes a
    // pixel this one leaves room for about 268 million pixels.
    reader.setAllocationLimit(1024);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    for (const Copy& copy : kCopies) {
        const QString path = stem + u'-' + QLatin1String(copy.kind) + u'.' + QLatin1String(copy.format);
        if (QFileInfo::exists(path))
            continue;
        // Whole-number division can shift the aspect slightly: 2560 × 1601 at a quarter becomes
        // 640 × 400, 1.600 against 1.599. The tolerance in classOf absorbs such rounding.
        QImage scaled = copy.divisor == 1 ? image
            : image.scaled(image.width() / copy.divisor, image.height() / copy.divisor, Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
        if (QLatin1String(copy.format) == u"jpg")
            scaled = onWhite(scaled);
        // Written under another name and then renamed, so that an interrupted run leaves no
        // half-written file that the existence check would take for a finished copy. The format is
        // passed explicitly because the .part suffix does not tell it.
        if (!scaled.save(path + QStringLiteral(".part"), copy.format, copy.quality)
            || !QFile::rename(path + QStringLiteral(".part"), path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

// Every JPEG, PNG and WebP of the folders, each file once (links followed), each content once.
QStringList wallpapers(const QStringList& folders)
{
    // Canonical paths in a set: a file reached through several links is kept once, and the sorted
    // order makes the list the same from run to run. A dangling link gives an empty path, which
    // the loop below drops.
    std::set<QString> files;
    for (const QString& folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                 QStringLiteral("*.webp")},
                        QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext())
            files.insert(QFileInfo(it.next()).canonicalFilePath());
    }
    QStringList distinct;
    QSet<QByteArray> seen;
    for (const QString& path : files) {
        QFile file(path);
        // Icons and placeholders are no wallpapers.
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() < 4096)
            continue;
        // Asks for the size without decoding the whole picture. Files that Qt cannot size, and
        // pictures narrower than 200 pixels, are left out.
        if (!QImageReader(path).size().isValid() || QImageReader(path).size().width() < 200)
            continue;
        // The same bytes under two paths would become two designs and then be reported as a false
        // repeat. The first path in sorted order is kept, and it decides the design and family.
        const QByteArray digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        if (seen.contains(digest))
            continue;
        seen.insert(digest);
        distinct << path;
    }
    return distinct;
}

// Only Copy pairs should be taken for repeats. The other three classes all count as false repeats
// when they are, and are kept apart just for the report.
enum class PairClass { Copy, OtherCrop, ColourVariant, Distinct };

// Needs both looks filled in. Within one design the larger aspect is divided by the smaller, so
// the order of a and b does not matter: 1920 × 1080 against 1080 × 1920 gives 1.778 / 0.5625 =
// 3.16, far from 1, hence another crop.
PairClass classOf(const Picture& a, const Picture& b)
{
    if (a.design == b.design) {
        const double wider = std::max(a.look.aspect(), b.look.aspect());
        const double narrower = std::min(a.look.aspect(), b.look.aspect());
        return wider / narrower - 1 <= NearRepeat::kMostAspect ? PairClass::Copy : PairClass::OtherCrop;
    }
    return a.family == b.family ? PairClass::ColourVariant : PairClass::Distinct;
}

// A pair as the limits see it, save the bits.
bool othersAgree(const LookDistance& distance, float mostColour, float mostGrey = NearRepeat::kMostGrey)
{
    // Grey distances lie between 0 and 255, so a caller passing 255 for mostGrey switches the grey
    // test off.
    return distance.aspect <= NearRepeat::kMostAspect && distance.colour <= mostColour && distance.grey <= mostGrey;
}

// The closest meeting of two wallpapers over all their copies. The detail is the lesser of the two
// pictures', since one flat picture is enough to make a pair doubtful.
struct Near {
    int bits;
    float colour;
    float grey;
    float detail;
};

// a and b are indexes into main's vector of pictures, with a below b, so that vector must keep its
// order once the pairs are built.
struct Pair {
    int a;
    int b;
    PairClass kind;
    LookDistance distance;
};

// An empty whole gives a dash instead of a division by zero.
QString percent(long part, long whole)
{
    return whole ? QString::number(100.0 * part / whole, 'f', 2) + QStringLiteral(" %") : QStringLiteral("–");
}

void row(const QStringList& cells)
{
    std::printf("| %s |\n", qPrintable(cells.join(QStringLiteral(" | "))));
}

} // namespace

// Runs in a fixed order: find the wallpapers, make their copies, take every look, then build all
// pairs once. Every table after that only reads the stored looks and distances. Returns 2 for
// wrong usage, and 1 when a picture cannot be prepared or a goal is missed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <work folder> <folder of pictures>...\n", argv[0]);
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    QStringList folders;
    for (int i = 2; i < argc; ++i)
        folders << QString::fromLocal8Bit(argv[i]);
    QDir().mkpath(work);

    std::vector<Picture> pictures;
    int originals = 0;
    for (const QString& source : wallpapers(folders)) {
        const auto [design, family] = designOf(source);
        // Twelve hex digits of a hash of the path: the same wallpaper gets the same names in each
        // run, so its copies are found again, and two wallpapers both called 1920x1080.png do not
        // overwrite each other.
        const QString stem = work + u'/'
            + QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
        // A WebP stands for a picture the run could take as its PNG.
        QString original = source;
        if (source.endsWith(QStringLiteral(".webp"))) {
            original = stem + QStringLiteral("-original.png");
            // The conversion is done once and reused. The six copies are then made from this PNG,
            // and it also takes the WebP's place as the original in the comparison.
            if (!QFileInfo::exists(original) && !QImage(source).save(original, "png")) {
                std::fprintf(stderr, "cannot convert %s\n", qPrintable(source));
                return 1;
            }
        }
        if (!makeCopies(original, stem)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(source));
            return 1;
        }
        ++originals;
        pictures.push_back({original, source, QStringLiteral("original"), design, family, {}});
        for (const Copy& copy : kCopies)
            pictures.push_back({stem + u'-' + QLatin1String(copy.kind) + u'.' + QLatin1String(copy.format), source,
                                QLatin1String(copy.kind), design, family, {}});
    }
    // Looks are taken from the files on disk, not from the images in memory, so what JPEG
    // compression and scaling did to the copies is part of the measurement.
    for (Picture& picture : pictures) {
        const std::optional<PictureLook> look = PictureLook::ofFile(picture.path);
        if (!look) {
            std::fprintf(stderr, "no look of %s\n", qPrintable(picture.path));
            return 1;
        }
        picture.look = *look;
    }

    // Each unordered pair once: 100 wallpapers make 700 pictures and 700 × 699 / 2 = 244650 pairs.
    // A wallpaper and its six copies alone account for 21 of them.
    std::vector<Pair> pairs;
    const int count = static_cast<int>(pictures.size());
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b)
            pairs.push_back({a, b, classOf(pictures[a], pictures[b]), DistanceOf(pictures[a].look, pictures[b].look)});

    std::map<PairClass, long> ofClass;
    for (const Pair& pair : pairs)
        ++ofClass[pair.kind];
    std::set<QString> designs;
    for (const Picture& picture : pictures)
        designs.insert(picture.design);
    std::printf("### Near repeats: %d wallpapers, %zu pictures, %zu pairs\n\n", originals, pictures.size(), pairs.size());
    std::printf("%d distinct wallpaper files (%zu designs) of the folders %s, each with 6 copies: resized to ½ and ¼ "
                "(JPEG 85), JPEG 50, 75 and 95 at full size, PNG.\n\n",
                originals, designs.size(), qPrintable(folders.join(QStringLiteral(", "))));
    row({QStringLiteral("pairs"), QStringLiteral("count")});
    row({QStringLiteral("---"), QStringLiteral("---:")});
    row({QStringLiteral("true copies: one design, its aspect (a picture and its copies, a wallpaper at other sizes)"),
         QString::number(ofClass[PairClass::Copy])});
    row({QStringLiteral("variants of one design in other colours or another layout (and their copies)"), QString::number(ofClass[PairClass::ColourVariant])});
    row({QStringLiteral("other crops of one design (portrait and landscape)"), QString::number(ofClass[PairClass::OtherCrop])});
    row({QStringLiteral("distinct pictures"), QString::number(ofClass[PairClass::Distinct])});
    std::printf("\n");

    // Detail of the wallpapers themselves.
    std::vector<float> details;
    for (const Picture& picture : pictures)
        if (picture.kind == u"original")
            details.push_back(picture.look.detail);
    // Sorted so that percentiles can be read by position: of 120 wallpapers, the 5th percentile is
    // entry 6 and the median entry 60, counted from 0.
    std::sort(details.begin(), details.end());
    std::printf("Detail of the %zu wallpapers (mean grey step between neighbours of the 32 × 32 picture): "
                "least %.2f, 5th %.2f, median %.2f, most %.2f; below %.1f: %ld\n\n",
                details.size(), details.front(), details[details.size() / 20], details[details.size() / 2],
                details.back(), NearRepeat::kLeastDetail,
                static_cast<long>(std::count_if(details.begin(), details.end(),
                                                [](float d) { return d < NearRepeat::kLeastDetail; })));

    // The distributions: hash bits apart for the true copies, and for distinct pairs whose aspect and
    // colour agree (the only ones the bits must keep apart), both judged.
    constexpr int kMaxBits = 64;
    // One counter for each possible distance from 0 to kMaxBits, indexed by the bits directly,
    // hence the one extra entry.
    std::vector<long> copies(kMaxBits + 1), copiesJudged(kMaxBits + 1), distinct(kMaxBits + 1),
        distinctAgreeing(kMaxBits + 1), variantsAgreeing(kMaxBits + 1), distinctGreyAgreeing(kMaxBits + 1);
    std::vector<float> copyColours;
    std::vector<float> copyGreys;
    for (const Pair& pair : pairs) {
        const bool judged = pictures[pair.a].look.judged() && pictures[pair.b].look.judged();
        switch (pair.kind) {
        case PairClass::Copy:
            ++copies[pair.distance.bits];
            if (judged) {
                ++copiesJudged[pair.distance.bits];
                copyColours.push_back(pair.distance.colour);
                copyGreys.push_back(pair.distance.grey);
            }
            break;
        // Variants are counted in a column of their own and then fall through, because they must
        // be kept apart as strictly as distinct pictures. The grey limit is off here and in the
        // next count, to show what the bits have to separate without its help.
        case PairClass::ColourVariant:
            if (judged && othersAgree(pair.distance, NearRepeat::kMostColour, 255.0f))
                ++variantsAgreeing[pair.distance.bits];
            [[fallthrough]];
        case PairClass::Distinct:
        case PairClass::OtherCrop:
            ++distinct[pair.distance.bits];
            if (judged && othersAgree(pair.distance, NearRepeat::kMostColour, 255.0f))
                ++distinctAgreeing[pair.distance.bits];
            // The same count with the grey limit on. Its difference from distinctAgreeing is what
            // the grey comparison adds at each distance.
            if (judged && othersAgree(pair.distance, NearRepeat::kMostColour))
                ++distinctGreyAgreeing[pair.distance.bits];
            break;
        }
    }
    std::sort(copyColours.begin(), copyColours.end());
    std::sort(copyGreys.begin(), copyGreys.end());
    std::printf("Hash bits apart (of 63), pairs at each distance up to 24:\n\n");
    row({QStringLiteral("bits"), QStringLiteral("true copies"), QStringLiteral("… both with detail"),
         QStringLiteral("distinct pairs"), QStringLiteral("… with detail, aspect and colour agreeing"),
         QStringLiteral("… of them variants of one design"), QStringLiteral("… of them with grey pictures agreeing")});
    row({QStringLiteral("---:"), QStringLiteral("---:"), QStringLiteral("---:"), QStringLiteral("---:"),
         QStringLiteral("---:"), QStringLiteral("---:"), QStringLiteral("---:")});
    for (int bits = 0; bits <= 24; ++bits)
        row({QString::number(bits), QString::number(copies[bits]), QString::number(copiesJudged[bits]),
             QString::number(distinct[bits]), QString::number(distinctAgreeing[bits]),
             QString::number(variantsAgreeing[bits]), QString::number(distinctGreyAgreeing[bits])});
    // The table stops at 24 bits. The copies further apart are summed in one last row, so the
    // column of true copies still adds up to all of them.
    long copiesBeyond = 0;
    for (int bits = 25; bits <= kMaxBits; ++bits)
        copiesBeyond += copies[bits];
    row({QStringLiteral("25–63"), QString::number(copiesBeyond), QStringLiteral(""), QStringLiteral(""),
         QStringLiteral(""), QStringLiteral(""), QStringLiteral("")});
    std::printf("\nColour distance of the true copies with detail (largest channel mean difference, 0–255): "
                "median %.2f, 99th %.2f, most %.2f\n\n",
                copyColours[copyColours.size() / 2], copyColours[copyColours.size() * 99 / 100], copyColours.back());
    std::printf("Grey distance of the true copies with detail (root mean square difference of the 32 × 32 grey "
                "pictures, 0–255): median %.2f, 99th %.2f, 99.9th %.2f, most %.2f\n\n",
                copyGreys[copyGreys.size() / 2], copyGreys[copyGreys.size() * 99 / 100],
                copyGreys[copyGreys.size() * 999 / 1000], copyGreys.back());

    // The limits' margins: false repeats and copies caught at other limits.
    std::printf("False repeats and copies caught at other limits (aspect within %.0f %%, colour within %.0f):\n\n",
                NearRepeat::kMostAspect * 100, static_cast<double>(NearRepeat::kMostColour));
    row({QStringLiteral("least detail"), QStringLiteral("most bits"), QStringLiteral("most grey"),
         QStringLiteral("false repeats"), QStringLiteral("copies caught")});
    row({QStringLiteral("---:"), QStringLiteral("---:"), QStringLiteral("---:"), QStringLiteral("---:"), QStringLiteral("---:")});
    // Fifty-four rows: three detail limits, six grey limits and three bit limits, the chosen
    // values among them. The last grey value, 255, shows the result without the grey test.
    for (const float leastDetail : {0.25f, NearRepeat::kLeastDetail, 1.0f})
        for (const float mostGrey : {3.0f, 4.0f, NearRepeat::kMostGrey, 5.0f, 6.0f, 255.0f})
            for (const int mostBits : {6, NearRepeat::kMostBits, 10}) {
                const float mostColour = NearRepeat::kMostColour;
                long falseRepeats = 0;
                long caught = 0;
                for (const Pair& pair : pairs) {
                    // Compares the detail with the limit on trial instead of calling judged(),
                    // which knows nothing of the limits tried here.
                    const bool judged = pictures[pair.a].look.detail >= leastDetail
                        && pictures[pair.b].look.detail >= leastDetail;
                    const bool repeat = judged && pair.distance.bits <= mostBits
                        && othersAgree(pair.distance, mostColour, mostGrey);
                    if (pair.kind == PairClass::Copy)
                        caught += repeat;
                    else
                        falseRepeats += repeat;
                }
                // The share is of all true copies, including those whose detail is too low to be
                // judged, so a stricter detail limit can only lower it.
                row({QString::number(static_cast<double>(leastDetail)), QString::number(mostBits),
                     QString::number(static_cast<double>(mostGrey)), QString::number(falseRepeats),
                     percent(caught, ofClass[PairClass::Copy])});
            }

    // The distinct pictures nearest to being taken for repeats: every pair of wallpapers whose looks
    // (any of their copies) come within 16 bits with detail, aspect and colour agreeing.
    std::map<std::pair<QString, QString>, Near> nearest;
    for (const Pair& pair : pairs) {
        const Picture& a = pictures[pair.a];
        const Picture& b = pictures[pair.b];
        // Looser than the chosen colour and grey limits on purpose, so that pairs which come close
        // without being taken for repeats are listed too.
        if (pair.kind == PairClass::Copy || std::min(a.look.detail, b.look.detail) < 0.25f || pair.distance.bits > 16
            || !othersAgree(pair.distance, 20.0f, 255.0f))
            continue;
        const QString first = shortName(a.source);
        const QString second = shortName(b.source);
        // The names are put in order so that a pair met either way round falls under one key.
        const std::pair<QString, QString> key = first < second ? std::pair(first, second) : std::pair(second, first);
        const auto found = nearest.find(key);
        // Fewest bits wins, and a tie keeps the pair met first. Colour, grey and detail are those
        // of the winning pair, not the lowest values found separately.
        if (found == nearest.end() || found->second.bits > pair.distance.bits)
            nearest[key] = {pair.distance.bits, pair.distance.colour, pair.distance.grey,
                            std::min(a.look.detail, b.look.detail)};
    }
    std::printf("\nDistinct wallpapers that come nearest: within 16 bits between any of their copies, aspect "
                "within 2 %%, colour within 20, detail at least 0.25:\n\n");
    for (const auto& [names, near] : nearest)
        std::printf("- %s and %s: %d bits, colour %.1f, grey %.1f, detail %.2f\n", qPrintable(names.first),
                    qPrintable(names.second), near.bits, static_cast<double>(near.colour), static_cast<double>(near.grey),
                    static_cast<double>(near.detail));

    // The limits chosen, as the program applies them.
    long falseRepeats = 0;
    long caught = 0;
    long unjudged = 0;
    std::map<QString, long> missedBy;
    std::map<QString, QStringList> missedOf;
    for (const Pair& pair : pairs) {
        const Picture& a = pictures[pair.a];
        const Picture& b = pictures[pair.b];
        // The verdict comes from nearlyRepeats itself, not from the distances recombined as in the
        // tables above, so the goals are judged on the function and not on a copy of its rules.
        const bool repeat = a.look.nearlyRepeats(b.look);
        if (pair.kind != PairClass::Copy) {
            if (repeat) {
                ++falseRepeats;
                std::printf("\nFALSE REPEAT: %s (%s) and %s (%s): %d bits, colour %.1f, aspect %.4f\n",
                            qPrintable(shortName(a.source)), qPrintable(a.kind), qPrintable(shortName(b.source)),
                            qPrintable(b.kind), pair.distance.bits, static_cast<double>(pair.distance.colour),
                            pair.distance.aspect);
            }
            continue;
        }
        if (repeat) {
            ++caught;
            continue;
        }
        // A pair is booked under the first reason that applies: one beyond both the bit and the
        // colour limit counts as hash only. The final branch takes whatever the earlier tests
        // leave.
        QString why;
        if (!a.look.judged() || !b.look.judged()) {
            ++unjudged;
            why = QStringLiteral("too little detail");
        } else if (pair.distance.bits > NearRepeat::kMostBits) {
            why = QStringLiteral("hash");
        } else if (pair.distance.colour > NearRepeat::kMostColour) {
            why = QStringLiteral("colour");
        } else if (pair.distance.grey > NearRepeat::kMostGrey) {
            why = QStringLiteral("grey");
        } else {
            why = QStringLiteral("aspect");
        }
        ++missedBy[why];
        // Misses are grouped by wallpaper. A miss between two files of one design, such as two
        // sizes, gets a group of its own named after both.
        missedOf[shortName(a.source) + (a.source == b.source ? QString() : QStringLiteral(" / ") + shortName(b.source))]
            << QStringLiteral("%1–%2 (%3 bits, colour %4, grey %5, detail %6)")
                   .arg(a.kind, b.kind)
                   .arg(pair.distance.bits)
                   .arg(static_cast<double>(pair.distance.colour), 0, 'f', 1)
                   .arg(static_cast<double>(pair.distance.grey), 0, 'f', 1)
                   .arg(static_cast<double>(std::min(a.look.detail, b.look.detail)), 0, 'f', 2);
    }
    const long copyPairs = ofClass[PairClass::Copy];
    std::printf("\nWith the limits chosen (hash at most %d bits apart, aspect within %.0f %%, each colour mean within "
                "%.0f, grey pictures within %.1f, detail at least %.2f):\n\n",
                NearRepeat::kMostBits, NearRepeat::kMostAspect * 100, static_cast<double>(NearRepeat::kMostColour),
                static_cast<double>(NearRepeat::kMostGrey), static_cast<double>(NearRepeat::kLeastDetail));
    row({QStringLiteral("figure"), QStringLiteral("measured"), QStringLiteral("goal")});
    row({QStringLiteral("---"), QStringLiteral("---:"), QStringLiteral("---:")});
    row({QStringLiteral("false repeats among %1 pairs not of one design and aspect").arg(pairs.size() - copyPairs),
         QString::number(falseRepeats), QStringLiteral("0")});
    row({QStringLiteral("true copies caught, of %1").arg(copyPairs), percent(caught, copyPairs), QStringLiteral("≥ 95 %")});
    // Leaves out the copies with too little detail, to show how the limits do where they can
    // judge: with 1000 copies, 960 caught and 20 unjudged, the row above says 96.00 % and this one
    // 960 / 980 = 97.96 %.
    row({QStringLiteral("… of the %1 whose pictures both have detail enough").arg(copyPairs - unjudged),
         percent(caught, copyPairs - unjudged), QStringLiteral("–")});
    std::printf("\nCopies missed, by why: ");
    for (const auto& [why, missed] : missedBy)
        std::printf("%s %ld; ", qPrintable(why), missed);
    std::printf("\n\n");
    for (const auto& [name, missed] : missedOf) {
        // Gives the full number of misses but describes only the first six, to keep a line
        // readable when many copies of one wallpaper fail.
        std::printf("- %s: %lld missed: %s\n", qPrintable(name), static_cast<long long>(missed.size()),
                    qPrintable(missed.mid(0, 6)
                                   .join(QStringLiteral("; "))));
    }
    // Compared in whole numbers, so the printed rounding plays no part: of 1000 copies, 950 caught
    // gives 95000 against 95000 and meets the goal, while 949 does not. Unjudged copies count as
    // missed.
    const bool met = falseRepeats == 0 && caught * 100 >= copyPairs * 95;
    std::printf("\n%s\n", met ? "Goals met." : "GOAL MISSED.");
    return met ? 0 : 1;
}
