// SPDX-License-Identifier: MIT
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <algorithm>

namespace {

// Everything below that is built from this id takes its value during static initialisation, which
// runs top to bottom within one source file, so the id has to stay above its users.
const QString kAppId = QStringLiteral("io.github.kerv_console.KervConsole");
const QString kDesktopFile = QStringLiteral("usr/share/applications/%1.desktop").arg(kAppId);
const QString kMetainfoFile = QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(kAppId);
const QString kIcon48 = QStringLiteral("usr/share/icons/hicolor/48x48/apps/%1.png").arg(kAppId);
const QString kIconSvg = QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId);
const QString kCopyright = QStringLiteral("usr/share/doc/kerv-console/copyright");
const QString kExample = QStringLiteral("usr/share/doc/kerv-console/examples/parameters.json");
const QString kExamplePlan =
    QStringLiteral("usr/share/doc/kerv-console/examples/station-plan.toml");
const QString kExampleStation = QStringLiteral("usr/share/doc/kerv-console/examples/station.toml");
// Where Debian's Wireshark reads its global Lua plugins.
const QString kDissector = QStringLiteral("usr/lib/x86_64-linux-gnu/wireshark/plugins/kerv.lua");
// These names yield the man page paths, the rows of the man page tests and the man page version
// rows. The executables under usr/bin are listed separately in installsTheShippedFilesOnly, so a
// new program has to be added there too.
const QStringList kPrograms{QStringLiteral("kerv-console"), QStringLiteral("kerv-board"),
                            QStringLiteral("kerv-ctl")};

// Has to be defined before kReadme, whose initialiser reads it.
const QString kDocDir = QStringLiteral("usr/share/doc/kerv-console");
const QString kReadme = kDocDir + QStringLiteral("/README.md");

// The documents of the source tree that the README links to, and their pictures.
QStringList sourceDocs() {
    // Yields bare file names without a directory, sorted by name; subdirectories are not searched.
    // Callers add the installed docs folder themselves.
    return QDir(QStringLiteral(KERV_SOURCE_DIR "/docs"))
        .entryList({QStringLiteral("*.md"), QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

// The path has no leading slash, so the same result can be put under the staging directory or the
// unpacked package: "kerv-ctl" gives usr/share/man/man1/kerv-ctl.1.gz.
QString manPage(const QString& program) {
    return QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program);
}

// The defaults describe a process that did not complete. The exit code counts only when finished
// is true, so callers test both.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs a program to its end, blocking the caller, and collects what it wrote. Failure is reported
// through the result and not by a test macro, so the calling test can fail with the program's own
// output as its message.
Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QByteArray& input = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    // Closing the channel gives the child an end of input once the pending bytes are written.
    // Without it a filter such as groff, which reads standard input, would wait until the timeout.
    process.closeWriteChannel();
    Run result;
    // False when the program could not be started, crashed, or still ran after 120000 ms, which is
    // two minutes.
    result.finished =
        process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The placeholder makes a failed comparison show which file was missing. Callers therefore
        // get a non-empty string for an unreadable file.
        return QStringLiteral("(cannot read %1)").arg(path);
    }
    return QString::fromUtf8(file.readAll());
}

// group -> key -> value of a desktop entry file.
using DesktopEntry = QMap<QString, QMap<QString, QString>>;

DesktopEntry readDesktopEntry(const QString& path) {
    DesktopEntry entry;
    QString group;
    const QStringList lines = readText(path).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A localised key such as "Name[xx]=..." does not start with a bracket, so it falls
        // through to the next branch and is kept as a key of its own.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
        } else if (const auto equals = line.indexOf(QLatin1Char('=')); equals > 0) {
            // Splitting at the first equals sign leaves later ones in the value. Nothing is
            // trimmed, and a key that occurs twice in a group keeps its last value.
            entry[group][line.left(equals)] = line.mid(equals + 1);
        }
    }
    return entry;
}

// The paragraphs of a machine-readable Debian copyright file, field -> value. A value that
// goes on over continuation lines keeps them, one a line, with " ." read as an empty line.
using Dep5 = QList<QMap<QString, QString>>;

Dep5 readDep5(const QString& path) {
    // The list starts with one empty paragraph, so last() is valid from the first line on.
    Dep5 paragraphs{{}};
    QString field;
    const QStringList lines = readText(path).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty()) {
            // A new paragraph is opened only if the current one has fields, so several blank lines
            // in a row count as one separator. A blank line at the end of the file leaves an empty
            // last paragraph, which has no field to match.
            if (!paragraphs.last().isEmpty()) {
                paragraphs.append(QMap<QString, QString>());
            }
        } else if (line.startsWith(QLatin1Char(' '))) {
            // Removes the one space that marks a continuation and keeps deeper indentation.
            // "License: MIT" followed by " Permission", " ." and " The" becomes "MIT",
            // "Permission", an empty line and "The", joined by newlines.
            const QString text = line.mid(1);
            paragraphs.last()[field] +=
                QLatin1Char('\n') + (text == QLatin1String(".") ? QString() : text);
        } else if (const auto colon = line.indexOf(QLatin1Char(':')); colon > 0) {
            // Remembered across lines, because a continuation line does not name the field it
            // belongs to.
            field = line.left(colon);
            paragraphs.last()[field] = line.mid(colon + 1).trimmed();
        }
    }
    return paragraphs;
}

// The first <element> of a metainfo file: the value of its `attribute`, or its text where no
// attribute is named.
QString metainfoValue(const QString& path, const QString& element, const QString& attribute = {}) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(cannot read %1)").arg(path);
    }
    QXmlStreamReader xml(&file);
    // The loop also ends on malformed XML, since atEnd() is true after a parse error; the caller
    // then gets the "no element" text below.
    while (!xml.atEnd()) {
        // The first match in document order wins. versionsAgree relies on this to read the newest
        // release from a list of several.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == element) {
            return attribute.isEmpty() ? xml.readElementText()
                                       : xml.attributes().value(attribute).toString();
        }
    }
    return QStringLiteral("(no <%1>)").arg(element);
}

// The option column of Qt's --help: "-h, --help", "--port N=DEVICE".
QStringList helpOptions(const QString& help) {
    // An option line is indented by exactly two spaces, and its option column ends at the next run
    // of two or more blanks or at the end of the line. Wrapped description text is indented
    // further and does not match.
    static const QRegularExpression entry(QStringLiteral(R"(^  (-\S.*?)(?:\s{2,}|$))"),
                                          QRegularExpression::MultilineOption);
    QStringList options;
    for (auto it = entry.globalMatch(help); it.hasNext();) {
        // Qt prints value names in angle brackets, which the man pages leave out: "--port
        // <N=DEVICE>" becomes "--port N=DEVICE".
        options << it.next().captured(1).remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    }
    return options;
}

// The item lines of the OPTIONS section of a man page rendered as plain text.
QStringList manPageOptionItems(const QString& page) {
    QStringList items;
    bool inOptions = false;
    const QStringList lines = page.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Text in the first column is a section heading, or the page's header or footer, so it
        // switches the OPTIONS state on or off. Blank lines leave the state as it is.
        if (!line.isEmpty() && !line.front().isSpace()) {
            inOptions = line == QLatin1String("OPTIONS");
        } else if (inOptions && line.startsWith(QLatin1String("       -"))) {
            // Drops the seven spaces of indentation, so the item starts at its dash. Lines
            // indented further belong to a description and are skipped.
            items << line.mid(7);
        }
    }
    return items;
}

// Whether a man page's item line documents the option, e.g. "--demo Start the ..." does
// "--demo"; a short item and its description share the line.
bool documents(const QString& item, const QString& option) {
    // The space after the option stops a longer name from matching: "--demonstrate" does not
    // document "--demo". An option with a value has to appear with the same value name, as in
    // "--port N=DEVICE".
    return item == option || item.startsWith(option + QLatin1Char(' '));
}

// A man page as man shows it on a terminal, in plain text.
Run renderManPage(const QString& source) {
    // The letters after -P go to the terminal driver and turn off colour escapes and overstriking
    // for bold and underline. manPageOptionItems compares plain characters at fixed columns and
    // would miss its lines otherwise. Warnings arrive in the errors of the result.
    return run(QStringLiteral("groff"),
               {QStringLiteral("-K"), QStringLiteral("utf-8"), QStringLiteral("-man"),
                QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-P"),
                QStringLiteral("-cbou")},
               QProcessEnvironment::systemEnvironment(), source.toUtf8());
}

QString newestChangelogRelease(const QString& path) {
    // The heading needs a three-part number and a date, so a section such as "## [Unreleased]" is
    // passed over. The first match is taken, which is the newest release as long as the changelog
    // lists that first.
    static const QRegularExpression heading(
        QStringLiteral(R"(^## \[(\d+\.\d+\.\d+)\] - \d{4}-\d\d-\d\d$)"),
        QRegularExpression::MultilineOption);
    const auto match = heading.match(readText(path));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(no dated release)");
}

}  // namespace

// Installs the build into a staging directory as a package build does, and builds the Debian
// package and unpacks it; checks what a desktop, the software centre, man and the operator
// find there.
class TestPackaging : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the other tests and runs none of them if it fails, so they
    // can rely on the directories and the package it prepares.
    void initTestCase();
    void installsTheShippedFilesOnly();
    void packageHoldsTheInstalledFiles();
    void validatorsAcceptInstalledFiles_data();
    void validatorsAcceptInstalledFiles();
    void desktopEntryReachesInstalledFiles();
    void iconsAreReadable();
    void exampleIsAParameterSet();
    void installedDocumentsLinkEachOther();
    void licenceIsMit_data();
    void licenceIsMit();
    // Qt Test finds a test's data by the _data suffix, so both man page tests need a function of
    // their own even though they share the rows.
    void manPageRendersCleanly_data() { addProgramRows(); }
    void manPageRendersCleanly();
    void manPageListsTheOptionsOfHelp_data() { addProgramRows(); }
    void manPageListsTheOptionsOfHelp();
    void versionsAgree_data();
    void versionsAgree();

private:
    // The tree written by the install step; packaged() below resolves the same relative path in
    // the unpacked Debian package.
    QString staged(const QString& relative) const { return m_destDir.filePath(relative); }
    QString packaged(const QString& relative) const { return m_debRoot.filePath(relative); }
    QStringList stagedFiles() const;
    QString installedVersionLine() const;
    QString manPageSource(const QString& program) const;
    // Kept out of the slots, because Qt Test would run a private slot as a test.
    static void addProgramRows();

    // The three directories hold the installation, the built package and its unpacked contents.
    // They are members so that they last for the whole test run; QTemporaryDir deletes them when
    // the test object is destroyed.
    QTemporaryDir m_destDir;
    QTemporaryDir m_packageDir;
    QTemporaryDir m_debRoot;
    // Full path of the built package, empty until initTestCase has found it.
    QString m_deb;
};

void TestPackaging::initTestCase() {
    QVERIFY(m_destDir.isValid());
    QVERIFY(m_packageDir.isValid());
    QVERIFY(m_debRoot.isValid());
    auto environment = QProcessEnvironment::systemEnvironment();
    // DESTDIR is put in front of the install prefix, so with the prefix /usr the files land in
    // usr/ below the temporary directory and the system itself is not touched.
    environment.insert(QStringLiteral("DESTDIR"), m_destDir.path());
    const Run install = run(QStringLiteral(KERV_CMAKE),
                            {QStringLiteral("--install"), QStringLiteral(KERV_BUILD_DIR),
                             QStringLiteral("--prefix"), QStringLiteral("/usr")},
                            environment);
    QVERIFY2(install.finished && install.exitCode == 0,
             qPrintable(install.output + install.errors));

    // The -B option sends the package to a directory of its own, so a package left in the build
    // tree by an earlier run cannot be picked up.
    const Run pack = run(
        QStringLiteral(KERV_CPACK),
        {QStringLiteral("--config"), QStringLiteral(KERV_BUILD_DIR "/CPackConfig.cmake"),
         QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), m_packageDir.path()});
    QVERIFY2(pack.finished && pack.exitCode == 0, qPrintable(pack.output + pack.errors));
    const QStringList debs =
        QDir(m_packageDir.path()).entryList({QStringLiteral("kerv-console_*.deb")}, QDir::Files);
    // Exactly one match is required; this also keeps constFirst() below from being called on an
    // empty list.
    QCOMPARE(debs.size(), 1);
    m_deb = m_packageDir.filePath(debs.constFirst());
    // Extracts the files without installing the package, so neither root rights nor the package's
    // dependencies are needed.
    const Run unpack =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_debRoot.path()});
    QVERIFY2(unpack.finished && unpack.exitCode == 0, qPrintable(unpack.errors));
}

QStringList TestPackaging::stagedFiles() const {
    QStringList files;
    // Hidden files are included so that a stray dot file shows up in the comparison as well.
    QDirIterator it(m_destDir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(m_destDir.path()).relativeFilePath(it.next());
    }
    // The iterator promises no order; sorting makes the list comparable with an expected list
    // sorted the same way.
    files.sort();
    return files;
}

// Compares the complete lists, so an extra file fails the test just as a missing one does. A newly
// installed file has to be added here, except for documents in docs, which sourceDocs() picks up.
void TestPackaging::installsTheShippedFilesOnly() {
    QStringList expected{QStringLiteral("usr/bin/kerv-board"),
                         QStringLiteral("usr/bin/kerv-console"),
                         QStringLiteral("usr/bin/kerv-ctl"),
                         kDesktopFile,
                         kIcon48,
                         kIconSvg,
                         kMetainfoFile,
                         kCopyright,
                         kExample,
                         kExamplePlan,
                         kExampleStation,
                         kDissector};
    for (const QString& program : kPrograms) {
        expected << manPage(program);
    }
    expected << kReadme;
    for (const QString& doc : sourceDocs()) {
        expected << kDocDir + QStringLiteral("/docs/") + doc;
    }
    expected.sort();
    // Joined into one string, a mismatch is reported as file names and not merely as differing
    // list elements.
    QCOMPARE(stagedFiles().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    QVERIFY(QFileInfo(staged(QStringLiteral("usr/bin/kerv-console"))).isExecutable());
    QVERIFY(QFileInfo(staged(QStringLiteral("usr/bin/kerv-board"))).isExecutable());
    QVERIFY(QFileInfo(staged(QStringLiteral("usr/bin/kerv-ctl"))).isExecutable());
}

// The package ships what the installation does, owned by root, the programs executable and
// everything else only readable.
void TestPackaging::packageHoldsTheInstalledFiles() {
    QStringList expected;
    for (const QString& file : stagedFiles()) {
        // The location alone decides the expected mode: usr/bin/kerv-ctl becomes "-rwxr-xr-x
        // root/root ./usr/bin/kerv-ctl", and a file elsewhere gets -rw-r--r--.
        const bool program = file.startsWith(QLatin1String("usr/bin/"));
        expected << QStringLiteral("%1 root/root ./%2")
                        .arg(program ? QStringLiteral("-rwxr-xr-x") : QStringLiteral("-rw-r--r--"),
                             file);
    }
    const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
    QVERIFY2(contents.finished && contents.exitCode == 0, qPrintable(contents.errors));
    QStringList packaged;
    const QStringList lines = contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // mode owner size date time path
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Directory entries start with d and are left out, because stagedFiles() lists files only.
        // A path with a space would split into more than six columns and be dropped here, so it
        // would then appear as missing from the package.
        if (columns.size() == 6 && !columns[0].startsWith(QLatin1Char('d'))) {
            packaged << QStringLiteral("%1 %2 %3").arg(columns[0], columns[1], columns[5]);
        }
    }
    packaged.sort();
    expected.sort();
    QCOMPARE(packaged.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

// The rows carry a complete command line, so another validator can be added as a row without
// changing the test itself.
void TestPackaging::validatorsAcceptInstalledFiles_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop entry")
        << QStringLiteral("desktop-file-validate") << QStringList{staged(kDesktopFile)};
    // With --no-net the validator does not try to fetch the addresses in the file, so the result
    // does not depend on a connection.
    QTest::newRow("metainfo") << QStringLiteral("appstreamcli")
                              << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             staged(kMetainfoFile)};
    // The tree check also finds the desktop entry that the metainfo launches.
    QTest::newRow("installed tree") << QStringLiteral("appstreamcli")
                                    << QStringList{QStringLiteral("validate-tree"),
                                                   QStringLiteral("--no-net"), m_destDir.path()};
}

void TestPackaging::validatorsAcceptInstalledFiles() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const Run check = run(program, arguments);
    const QString said = check.output + check.errors;
    QVERIFY2(check.finished && check.exitCode == 0, qPrintable(said));
    // Warnings and hints pass the exit code; none is acceptable either.
    static const QRegularExpression complaint(
        QStringLiteral(R"(^\s*[EW]: |: (error|warning|hint): )"),
        QRegularExpression::MultilineOption);
    // The first half of the pattern matches lines starting with "E: " or "W: ", the second a
    // severity in mid-line, as in "x.desktop: warning: ...". Lines marked "I: " do not match and
    // are let through.
    QVERIFY2(!complaint.match(said).hasMatch(), qPrintable(said));
}

void TestPackaging::desktopEntryReachesInstalledFiles() {
    const DesktopEntry entry = readDesktopEntry(staged(kDesktopFile));
    // A missing group gives an empty map and a missing key an empty string, so the comparisons
    // below fail without a separate check.
    const auto main = entry.value(QStringLiteral("Desktop Entry"));
    QCOMPARE(main.value(QStringLiteral("Name")), QStringLiteral("KERV-RS485上位机调试软件"));
    const QString exec = main.value(QStringLiteral("Exec"));
    QCOMPARE(exec, QStringLiteral("kerv-console"));
    // The Exec value is a bare program name, so it is looked up in usr/bin as a desktop would find
    // it through the search path.
    QVERIFY2(QFileInfo(staged(QStringLiteral("usr/bin/") + exec)).isExecutable(), qPrintable(exec));
    QCOMPARE(entry.value(QStringLiteral("Desktop Action demo")).value(QStringLiteral("Exec")),
             QStringLiteral("kerv-console --demo"));
    const QString icon = main.value(QStringLiteral("Icon"));
    // Icon holds a theme name without folder or extension. Both the fixed-size and the scalable
    // file must carry that name, or the desktop would find only one of them.
    for (const QString& file :
         {QStringLiteral("48x48/apps/%1.png"), QStringLiteral("scalable/apps/%1.svg")}) {
        const QString path = QStringLiteral("usr/share/icons/hicolor/") + file.arg(icon);
        QVERIFY2(QFileInfo::exists(staged(path)), qPrintable(path));
    }
}

void TestPackaging::iconsAreReadable() {
    QImageReader png(staged(kIcon48));
    QCOMPARE(png.format(), QByteArray("png"));
    QCOMPARE(png.size(), QSize(48, 48));
    // Format and size can come from the header alone; read() decodes the pixels and so also
    // catches a damaged or truncated image.
    QVERIFY2(!png.read().isNull(), qPrintable(png.errorString()));

    QFile svgFile(staged(kIconSvg));
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&svgFile);
    QVERIFY(svg.readNextStartElement());
    QCOMPARE(svg.name(), QLatin1String("svg"));
    // Reads on past the root element, because a fault further down is reported only when the
    // parser reaches it. The loop ends at the end of the document or at the first error, and
    // hasError() tells the two apart.
    while (!svg.atEnd()) {
        svg.readNext();
    }
    QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
}

// The example ships as written in the source tree: one board's parameters, both motors, as
// kerv-ctl params --json writes them and kerv-ctl apply reads them.
void TestPackaging::exampleIsAParameterSet() {
    QFile source(QStringLiteral(KERV_SOURCE_DIR "/examples/parameters.json"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();
    QFile shipped(packaged(kExample));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // A byte for byte comparison, so the checks on the source text below hold for the shipped file
    // too.
    QCOMPARE(shipped.readAll(), text);
    QJsonParseError error;
    // Invalid JSON gives an empty object here and not a failure, which is why the parse error is
    // tested before the fields are read.
    const QJsonObject set = QJsonDocument::fromJson(text, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(set.value(QStringLiteral("id")).isDouble());
    const QJsonObject motors = set.value(QStringLiteral("motors")).toObject();
    // QJsonObject returns its keys sorted, so the order of the motors in the file does not matter.
    QCOMPARE(motors.keys(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    for (const QJsonValue motor : motors) {
        QVERIFY(motor.toObject().value(QStringLiteral("speed")).isDouble());
    }
}

// The installed README and docs link each other and their pictures, every link to a file that
// is installed beside them, and every one of them is reached from the README.
void TestPackaging::installedDocumentsLinkEachOther() {
    // The target may contain neither a colon nor a hash. That skips web addresses and links within
    // a page, while "docs/a.md#part" is captured as "docs/a.md". Picture links end in the same
    // bracket form and match too.
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)#:]+)(#[^)]*)?\\)"));
    QStringList reached;
    QStringList pages{kReadme};
    for (const QString& doc : sourceDocs()) {
        if (doc.endsWith(QLatin1String(".md"))) {
            pages << kDocDir + QStringLiteral("/docs/") + doc;
        }
    }
    for (const QString& page : std::as_const(pages)) {
        const QString text = readText(staged(page));
        QVERIFY2(!text.isEmpty(), qPrintable(page));
        const QDir folder = QFileInfo(staged(page)).dir();
        for (auto it = link.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            // Links are resolved from the folder of the page they stand in, so "../README.md" in a
            // docs page leads to the installed README. Cleaning the path removes the "..", so it
            // can be compared with the names in pages.
            const QString path = QDir::cleanPath(folder.filePath(target));
            QVERIFY2(QFileInfo::exists(path),
                     qPrintable(page + QStringLiteral(" links to ") + target));
            // Only links of the README count as reaching a page, so a document linked from another
            // document alone fails the check below.
            if (page == kReadme) {
                reached << QDir(m_destDir.path()).relativeFilePath(path);
            }
        }
    }
    for (const QString& page : std::as_const(pages)) {
        QVERIFY2(page == kReadme || reached.contains(page), qPrintable(page + " is not linked"));
    }
    // The README is the newcomer's: a page or two.
    QVERIFY(readText(staged(kReadme)).count(QLatin1Char('\n')) <= 200);
}

void TestPackaging::licenceIsMit_data() {
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("expected");
    // LICENSE: its title, the copyright notice and the permission text, a blank line apart.
    const QStringList licence =
        readText(QStringLiteral(KERV_SOURCE_DIR "/LICENSE")).split(QStringLiteral("\n\n"));
    // value() returns an empty string for an index past the end, so a LICENSE with too few
    // paragraphs makes rows fail instead of stopping the program.
    QTest::newRow("LICENSE") << licence.value(0) << QStringLiteral("MIT License");
    QTest::newRow("metainfo project_license")
        << metainfoValue(packaged(kMetainfoFile), QStringLiteral("project_license"))
        << QStringLiteral("MIT");

    const Dep5 copyright = readDep5(packaged(kCopyright));
    // Both maps stay empty if no paragraph fits, and the rows built from them then fail with an
    // empty found value.
    QMap<QString, QString> everyFile;
    QMap<QString, QString> mitText;
    for (const auto& paragraph : copyright) {
        // The paragraph for "*" names the licence on a single line, while the stand-alone licence
        // paragraph has no Files field and carries the full text after the line "MIT".
        if (paragraph.value(QStringLiteral("Files")) == QLatin1String("*")) {
            everyFile = paragraph;
        } else if (!paragraph.contains(QStringLiteral("Files")) &&
                   paragraph.value(QStringLiteral("License")).startsWith(QLatin1String("MIT\n"))) {
            mitText = paragraph;
        }
    }
    QTest::newRow("copyright format")
        << copyright.value(0).value(QStringLiteral("Format"))
        << QStringLiteral("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    QTest::newRow("copyright: licence of every file")
        << everyFile.value(QStringLiteral("License")) << QStringLiteral("MIT");
    // The field holds only the years and the holder, so the usual opening words are added to
    // rebuild the notice line of LICENSE.
    QTest::newRow("copyright: holder of every file")
        << QStringLiteral("Copyright (c) ") + everyFile.value(QStringLiteral("Copyright"))
        << licence.value(1);
    // section() drops the first line, "MIT", and the paragraphs of LICENSE from the third on are
    // joined again with the blank lines the split removed. Line breaks count, so both files have
    // to wrap the text alike.
    QTest::newRow("copyright: the licence's text")
        << mitText.value(QStringLiteral("License")).section(QLatin1Char('\n'), 1)
        << licence.mid(2).join(QStringLiteral("\n\n")).trimmed();
}

void TestPackaging::licenceIsMit() {
    QFETCH(QString, found);
    QFETCH(QString, expected);
    QCOMPARE(found, expected);
}

// Names the rows after the programs, so a failure shows which one it concerns.
void TestPackaging::addProgramRows() {
    QTest::addColumn<QString>("program");
    for (const QString& program : kPrograms) {
        QTest::newRow(qPrintable(program)) << program;
    }
}

// The page's roff source, decompressed from the package; empty if gzip cannot read it.
QString TestPackaging::manPageSource(const QString& program) const {
    // The -c option writes the text to standard output and leaves the compressed file in place for
    // the other tests.
    const Run unzip =
        run(QStringLiteral("gzip"), {QStringLiteral("-dc"), packaged(manPage(program))});
    return unzip.finished && unzip.exitCode == 0 ? unzip.output : QString();
}

void TestPackaging::manPageRendersCleanly() {
    QFETCH(QString, program);
    const QString source = manPageSource(program);
    QVERIFY2(!source.isEmpty(), qPrintable(manPage(program) + QStringLiteral(" is no gzip file")));
    const Run page = renderManPage(source);
    // The exit code is tested apart from the warnings, because groff can warn and still succeed.
    QVERIFY2(page.finished && page.exitCode == 0, qPrintable(page.errors));
    // With -ww groff warns of everything it can; a clean page draws no warning at all.
    QCOMPARE(page.errors, QString());

    // man-db reads the NAME section for whatis and apropos.
    const Run whatis = run(QStringLiteral("lexgrog"), {packaged(manPage(program))});
    QVERIFY2(whatis.finished && whatis.exitCode == 0, qPrintable(whatis.output + whatis.errors));
    // lexgrog prints the parsed entry in quotes after the file name, so for kerv-ctl the output
    // has to contain : "kerv-ctl - followed by the description.
    QVERIFY2(whatis.output.contains(QStringLiteral(": \"%1 - ").arg(program)),
             qPrintable(whatis.output));
}

// Every option that the packaged program's --help lists has its item in the man page's
// OPTIONS, and every item there is an option of --help.
void TestPackaging::manPageListsTheOptionsOfHelp() {
    QFETCH(QString, program);
    auto environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a program with a user interface start on a machine without a
    // display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Run help = run(packaged(QStringLiteral("usr/bin/") + program), {QStringLiteral("--help")},
                         environment);
    QVERIFY2(help.finished && help.exitCode == 0, qPrintable(help.errors));
    const QStringList options = helpOptions(help.output);
    // Qt's own help option is expected of each program, so finding it shows that helpOptions()
    // understood the layout of the output.
    QVERIFY2(options.contains(QStringLiteral("-h, --help")), qPrintable(help.output));

    const Run page = renderManPage(manPageSource(program));
    QVERIFY2(page.finished && page.exitCode == 0, qPrintable(page.errors));
    const QStringList items = manPageOptionItems(page.output);
    QStringList undocumented;
    for (const QString& option : options) {
        // Checks one direction, from --help to the man page; the loop after it checks the other.
        // Both collect their misses first, so one run reports the whole list.
        if (std::none_of(items.cbegin(), items.cend(),
                         [&](const QString& item) { return documents(item, option); })) {
            undocumented << option;
        }
    }
    QStringList unknown;
    for (const QString& item : items) {
        if (std::none_of(options.cbegin(), options.cend(),
                         [&](const QString& option) { return documents(item, option); })) {
            unknown << item;
        }
    }
    QVERIFY2(undocumented.isEmpty(), qPrintable(QStringLiteral("not in the man page: ") +
                                                undocumented.join(QStringLiteral("; "))));
    QVERIFY2(unknown.isEmpty(),
             qPrintable(QStringLiteral("not in --help: ") + unknown.join(QStringLiteral("; "))));
}

QString TestPackaging::installedVersionLine() const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Run version = run(staged(QStringLiteral("usr/bin/kerv-console")),
                            {QStringLiteral("--version")}, environment);
    if (!version.finished || version.exitCode != 0) {
        // The error text takes the place of the version, so the row fails and shows why the
        // program did not run.
        return QStringLiteral("(failed: %1)").arg(version.errors);
    }
    return version.output;
}

void TestPackaging::versionsAgree_data() {
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("expected");
    const QString version = QStringLiteral(KERV_PROJECT_VERSION);
    // The program's output is compared untrimmed, so the expected text includes the closing
    // newline.
    QTest::newRow("kerv-console --version")
        << installedVersionLine() << QStringLiteral("kerv-console %1\n").arg(version);
    // AppStream lists the releases newest first.
    QTest::newRow("metainfo newest release")
        << metainfoValue(staged(kMetainfoFile), QStringLiteral("release"),
                         QStringLiteral("version"))
        << version;
    QTest::newRow("changelog newest release")
        << newestChangelogRelease(QStringLiteral(KERV_SOURCE_DIR "/CHANGELOG.md")) << version;
    // The title line has the page name, section 1, a date without spaces and a quoted source such
    // as "kerv-console 1.4.0". The pages of the other programs carry the name kerv-console there
    // as well. The raw string needs the delimiter re because the pattern itself contains a bracket
    // followed by a quote.
    static const QRegularExpression title(
        QStringLiteral(R"re(^\.TH \S+ 1 \S+ "kerv-console (\S+)")re"),
        QRegularExpression::MultilineOption);
    for (const QString& program : kPrograms) {
        const auto match = title.match(manPageSource(program));
        QTest::newRow(qPrintable(program + QStringLiteral(" man page")))
            << (match.hasMatch() ? match.captured(1) : QStringLiteral("(no .TH line)")) << version;
    }
}

void TestPackaging::versionsAgree() {
    QFETCH(QString, found);
    QFETCH(QString, expected);
    QCOMPARE(found, expected);
}

// Creates a QCoreApplication, which is enough here: the programs run as child processes, and
// QImageReader needs no GUI application.
QTEST_GUILESS_MAIN(TestPackaging)
#include "tst_packaging.moc"
