// SPDX-License-Identifier: MIT
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QString kAppId = QStringLiteral("io.github.kerv_console.KervConsole");
const QString kDesktopFile = QStringLiteral("usr/share/applications/%1.desktop").arg(kAppId);
const QString kMetainfoFile = QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(kAppId);
const QString kIcon48 = QStringLiteral("usr/share/icons/hicolor/48x48/apps/%1.png").arg(kAppId);
const QString kIconSvg = QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId);

struct Run {
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    result.finished =
        process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// group -> key -> value of a desktop entry file.
using DesktopEntry = QMap<QString, QMap<QString, QString>>;

DesktopEntry readDesktopEntry(const QString& path) {
    QFile file(path);
    DesktopEntry entry;
    if (!file.open(QIODevice::ReadOnly)) {
        return entry;
    }
    QString group;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
        } else if (const auto equals = line.indexOf(QLatin1Char('=')); equals > 0) {
            entry[group][line.left(equals)] = line.mid(equals + 1);
        }
    }
    return entry;
}

QString newestMetainfoRelease(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(cannot read %1)").arg(path);
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("release")) {
            return xml.attributes().value(QLatin1String("version")).toString();
        }
    }
    return QStringLiteral("(no release)");
}

QString newestChangelogRelease(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(cannot read %1)").arg(path);
    }
    static const QRegularExpression heading(
        QStringLiteral(R"(^## \[(\d+\.\d+\.\d+)\] - \d{4}-\d\d-\d\d$)"),
        QRegularExpression::MultilineOption);
    const auto match = heading.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(no dated release)");
}

}  // namespace

// Installs the build into a staging directory as a package build does, and checks what a
// desktop, the software centre and the operator find there.
class TestPackaging : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installsTheProgramsAndDesktopFilesOnly();
    void validatorsAcceptInstalledFiles_data();
    void validatorsAcceptInstalledFiles();
    void desktopEntryReachesInstalledFiles();
    void iconsAreReadable();
    void versionsAgree_data();
    void versionsAgree();

private:
    QString staged(const QString& relative) const { return m_destDir.filePath(relative); }
    QString installedVersionLine() const;

    QTemporaryDir m_destDir;
};

void TestPackaging::initTestCase() {
    QVERIFY(m_destDir.isValid());
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), m_destDir.path());
    const Run install = run(QStringLiteral(KERV_CMAKE),
                            {QStringLiteral("--install"), QStringLiteral(KERV_BUILD_DIR),
                             QStringLiteral("--prefix"), QStringLiteral("/usr")},
                            environment);
    QVERIFY2(install.finished && install.exitCode == 0,
             qPrintable(install.output + install.errors));
}

void TestPackaging::installsTheProgramsAndDesktopFilesOnly() {
    QStringList installed;
    QDirIterator it(m_destDir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        installed << QDir(m_destDir.path()).relativeFilePath(it.next());
    }
    installed.sort();
    QStringList expected{QStringLiteral("usr/bin/kerv-board"),
                         QStringLiteral("usr/bin/kerv-console"),
                         kDesktopFile,
                         kIcon48,
                         kIconSvg,
                         kMetainfoFile};
    expected.sort();
    QCOMPARE(installed.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    QVERIFY(QFileInfo(staged(QStringLiteral("usr/bin/kerv-console"))).isExecutable());
    QVERIFY(QFileInfo(staged(QStringLiteral("usr/bin/kerv-board"))).isExecutable());
}

void TestPackaging::validatorsAcceptInstalledFiles_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop entry")
        << QStringLiteral("desktop-file-validate") << QStringList{staged(kDesktopFile)};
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
    QVERIFY2(!complaint.match(said).hasMatch(), qPrintable(said));
}

void TestPackaging::desktopEntryReachesInstalledFiles() {
    const DesktopEntry entry = readDesktopEntry(staged(kDesktopFile));
    const auto main = entry.value(QStringLiteral("Desktop Entry"));
    QCOMPARE(main.value(QStringLiteral("Name")), QStringLiteral("KERV-RS485上位机调试软件"));
    const QString exec = main.value(QStringLiteral("Exec"));
    QCOMPARE(exec, QStringLiteral("kerv-console"));
    QVERIFY2(QFileInfo(staged(QStringLiteral("usr/bin/") + exec)).isExecutable(), qPrintable(exec));
    QCOMPARE(entry.value(QStringLiteral("Desktop Action demo")).value(QStringLiteral("Exec")),
             QStringLiteral("kerv-console --demo"));
    const QString icon = main.value(QStringLiteral("Icon"));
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
    QVERIFY2(!png.read().isNull(), qPrintable(png.errorString()));

    QFile svgFile(staged(kIconSvg));
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&svgFile);
    QVERIFY(svg.readNextStartElement());
    QCOMPARE(svg.name(), QLatin1String("svg"));
    while (!svg.atEnd()) {
        svg.readNext();
    }
    QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
}

QString TestPackaging::installedVersionLine() const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Run version = run(staged(QStringLiteral("usr/bin/kerv-console")),
                            {QStringLiteral("--version")}, environment);
    if (!version.finished || version.exitCode != 0) {
        return QStringLiteral("(failed: %1)").arg(version.errors);
    }
    return version.output;
}

void TestPackaging::versionsAgree_data() {
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("expected");
    const QString version = QStringLiteral(KERV_PROJECT_VERSION);
    QTest::newRow("kerv-console --version")
        << installedVersionLine() << QStringLiteral("kerv-console %1\n").arg(version);
    QTest::newRow("metainfo newest release")
        << newestMetainfoRelease(staged(kMetainfoFile)) << version;
    QTest::newRow("changelog newest release")
        << newestChangelogRelease(QStringLiteral(KERV_SOURCE_DIR "/CHANGELOG.md")) << version;
}

void TestPackaging::versionsAgree() {
    QFETCH(QString, found);
    QFETCH(QString, expected);
    QCOMPARE(found, expected);
}

QTEST_GUILESS_MAIN(TestPackaging)
#include "tst_packaging.moc"
