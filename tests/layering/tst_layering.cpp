// SPDX-License-Identifier: MIT
// Data flows one way through the layers: each folder of src/ may include only its own
// headers and those of the layers it builds on. Every library can see the whole src/ tree,
// so this test is what keeps an include that reaches the wrong way out.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What each layer may include besides itself. Files directly in src/ (the programs' start)
// may include every layer.
const QHash<QString, QStringList>& allowedLayers() {
    static const QHash<QString, QStringList> table{
        {QStringLiteral("link"), {}},
        {QStringLiteral("protocol"), {QStringLiteral("link")}},
        {QStringLiteral("receive"), {QStringLiteral("protocol"), QStringLiteral("link")}},
        {QStringLiteral("console"),
         {QStringLiteral("receive"), QStringLiteral("protocol"), QStringLiteral("link")}},
        {QStringLiteral("board"), {}},
        // The virtual board on the link's in-process line.
        {QStringLiteral("inprocess"), {QStringLiteral("board"), QStringLiteral("link")}},
        // The results store: Qt SQL only.
        {QStringLiteral("results"), {}},
        {QStringLiteral("ctl"),
         {QStringLiteral("receive"), QStringLiteral("protocol"), QStringLiteral("link"),
          QStringLiteral("results")}},
        // The station window: the station's engine and records, never the commissioning form.
        {QStringLiteral("station"),
         {QStringLiteral("ctl"), QStringLiteral("results"), QStringLiteral("receive"),
          QStringLiteral("protocol"), QStringLiteral("link")}},
    };
    return table;
}

// "file:line: layer includes "other/x.h"" for every include that crosses the table, and
// for every folder the table does not know.
QStringList violations(const QString& srcRoot) {
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*"([^/"]+)/)"));
    QStringList found;
    const QDir root(srcRoot);
    QDirIterator it(srcRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        const qsizetype slash = relative.indexOf(u'/');
        if (slash < 0) {
            continue;
        }
        const QString layer = relative.left(slash);
        if (!allowedLayers().contains(layer)) {
            found << QStringLiteral("%1: the folder %2 is no known layer").arg(relative, layer);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            found << QStringLiteral("%1: cannot be read").arg(relative);
            continue;
        }
        int line = 0;
        while (!file.atEnd()) {
            ++line;
            const QString text = QString::fromUtf8(file.readLine());
            const QRegularExpressionMatch match = include.match(text);
            if (!match.hasMatch()) {
                continue;
            }
            const QString target = match.captured(1);
            if (target != layer && !allowedLayers().value(layer).contains(target)) {
                found << QStringLiteral("%1:%2: %3 includes %4")
                             .arg(relative)
                             .arg(line)
                             .arg(layer, text.trimmed());
            }
        }
    }
    return found;
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

class TestLayering : public QObject {
    Q_OBJECT
private slots:
    void theTreeKeepsItsLayers();
    void findsWhatCrossesTheTable_data();
    void findsWhatCrossesTheTable();
};

void TestLayering::theTreeKeepsItsLayers() {
    const QStringList found = violations(QStringLiteral(KERV_SOURCE_DIR "/src"));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

// The check itself, on small trees: what it must refuse and what it must let pass.
void TestLayering::findsWhatCrossesTheTable_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("refused");

    QTest::newRow("link up to receive")
        << "link/a.cpp" << QByteArray("#include \"receive/r.h\"\n") << true;
    QTest::newRow("link up to console, spaced")
        << "link/a.h" << QByteArray("  #  include \"console/w.h\"\n") << true;
    QTest::newRow("protocol up to receive")
        << "protocol/m.cpp" << QByteArray("#include \"receive/r.h\"\n") << true;
    QTest::newRow("board to protocol")
        << "board/b.cpp" << QByteArray("#include \"protocol/wire.h\"\n") << true;
    QTest::newRow("ctl to the window")
        << "ctl/s.cpp" << QByteArray("#include \"console/monitorfrm.h\"\n") << true;
    QTest::newRow("ctl to the virtual board")
        << "ctl/s.cpp" << QByteArray("#include \"board/ptyboard.h\"\n") << true;
    QTest::newRow("ctl down to receive")
        << "ctl/s.cpp" << QByteArray("#include \"receive/receiver.h\"\n") << false;
    QTest::newRow("in-process board joins the board and the line")
        << "inprocess/b.cpp"
        << QByteArray(
               "#include \"board/lineboard.h\"\n"
               "#include \"link/inprocessline.h\"\n")
        << false;
    QTest::newRow("in-process board to protocol")
        << "inprocess/b.cpp" << QByteArray("#include \"protocol/wire.h\"\n") << true;
    QTest::newRow("unknown folder") << "extra/x.cpp" << QByteArray("\n") << true;
    QTest::newRow("station window to the commissioning form")
        << "station/w.cpp" << QByteArray("#include \"console/monitorfrm.h\"\n") << true;
    QTest::newRow("station window to the engine")
        << "station/w.cpp" << QByteArray("#include \"ctl/station.h\"\n") << false;
    QTest::newRow("console down to link")
        << "console/w.cpp" << QByteArray("#include \"link/s.h\"\n") << false;
    QTest::newRow("own layer") << "receive/r.cpp" << QByteArray("#include \"receive/l.h\"\n")
                               << false;
    QTest::newRow("system header")
        << "link/s.cpp" << QByteArray("#include <QtCore/QObject>\n") << false;
    QTest::newRow("start includes all")
        << "main.cpp" << QByteArray("#include \"console/w.h\"\n") << false;
}

void TestLayering::findsWhatCrossesTheTable() {
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(bool, refused);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    writeFile(tree.filePath(file), text);
    QCOMPARE(violations(tree.path()).size(), refused ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
