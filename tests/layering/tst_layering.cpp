// SPDX-License-Identifier: MIT
// Data flows one way through the layers: each folder of src/ may include only its own
// headers and those of the layers it builds on. Every library can see the whole src/ tree,
// so this test is what keeps an include that reaches the wrong way out.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <map>

namespace {

// What each layer may include besides itself. Files directly in src/ (the programs' start)
// may include every layer.
const QHash<QString, QStringList>& allowedLayers() {
    static const QHash<QString, QStringList> table{
        {QStringLiteral("link"), {}},
        // Frames as values: built with no port.
        {QStringLiteral("protocol"), {}},
        // The send step: a built frame written to a port.
        {QStringLiteral("send"), {QStringLiteral("protocol"), QStringLiteral("link")}},
        {QStringLiteral("receive"),
         {QStringLiteral("send"), QStringLiteral("protocol"), QStringLiteral("link")}},
        {QStringLiteral("console"),
         {QStringLiteral("receive"), QStringLiteral("send"), QStringLiteral("protocol"),
          QStringLiteral("link")}},
        {QStringLiteral("board"), {}},
        // The virtual board on the link's in-process line.
        {QStringLiteral("inprocess"), {QStringLiteral("board"), QStringLiteral("link")}},
        // The results store: Qt SQL only.
        {QStringLiteral("results"), {}},
        {QStringLiteral("ctl"),
         {QStringLiteral("receive"), QStringLiteral("send"), QStringLiteral("protocol"),
          QStringLiteral("link"), QStringLiteral("results")}},
        // The station window: the station's engine and records, in the console's face; the
        // commissioning form is the program's to open.
        {QStringLiteral("station"),
         {QStringLiteral("ctl"), QStringLiteral("console"), QStringLiteral("results"),
          QStringLiteral("receive"), QStringLiteral("protocol"), QStringLiteral("link")}},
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

// Inside one folder the files stand in levels too: a file and its header are one part, and no
// part may include, through any others, a header of a part that includes its own. One line for
// each group of parts that include each other, naming every include that binds them.
QStringList includeCycles(const QString& folder) {
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s*\"%1/([^/\"]+)\\.h\"").arg(QDir(folder).dirName()));
    // part -> the parts it includes, each with the file and line that does
    std::map<QString, std::map<QString, QString>> includes;
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files)) {
        const QString part = info.completeBaseName();
        includes[part];
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return {QStringLiteral("%1: cannot be read").arg(info.fileName())};
        }
        for (int line = 1; !file.atEnd(); ++line) {
            const QRegularExpressionMatch match = include.match(QString::fromUtf8(file.readLine()));
            if (match.hasMatch() && match.captured(1) != part) {
                includes[part].emplace(match.captured(1), QStringLiteral("%1:%2 includes %3.h")
                                                              .arg(info.fileName())
                                                              .arg(line)
                                                              .arg(match.captured(1)));
            }
        }
    }
    // Which parts each part reaches, through any number of includes.
    std::map<QString, QSet<QString>> reaches;
    for (const auto& [part, direct] : includes) {
        QStringList todo;
        for (const auto& [target, where] : direct) {
            todo << target;
        }
        QSet<QString>& seen = reaches[part];
        while (!todo.isEmpty()) {
            const QString next = todo.takeLast();
            if (seen.contains(next)) {
                continue;
            }
            seen.insert(next);
            for (const auto& [target, where] : includes[next]) {
                todo << target;
            }
        }
    }
    QStringList found;
    QSet<QString> reported;
    for (const auto& [part, reached] : reaches) {
        if (!reached.contains(part) || reported.contains(part)) {
            continue;
        }
        QStringList bound;
        for (const auto& [other, theirs] : reaches) {
            if (theirs.contains(part) && reached.contains(other)) {
                reported.insert(other);
                for (const auto& [target, where] : includes[other]) {
                    if (reaches[target].contains(part) || target == part) {
                        bound << where;
                    }
                }
            }
        }
        found << QStringLiteral("a cycle: %1").arg(bound.join(QStringLiteral(", ")));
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
    void ctlKeepsItsLevels();
    void findsIncludeCycles_data();
    void findsIncludeCycles();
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
    QTest::newRow("protocol to the port")
        << "protocol/m.h" << QByteArray("#include \"link/commcontrol.h\"\n") << true;
    QTest::newRow("protocol up to the send step")
        << "protocol/p.cpp" << QByteArray("#include \"send/sender.h\"\n") << true;
    QTest::newRow("send step joins the frames and the port")
        << "send/s.h"
        << QByteArray(
               "#include \"protocol/module1.h\"\n"
               "#include \"link/commcontrol.h\"\n")
        << false;
    QTest::newRow("send step up to receive")
        << "send/s.cpp" << QByteArray("#include \"receive/r.h\"\n") << true;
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
    QTest::newRow("station window to the sender")
        << "station/w.cpp" << QByteArray("#include \"send/sender.h\"\n") << true;
    QTest::newRow("engine to the station window")
        << "ctl/x.cpp" << QByteArray("#include \"station/stationwindow.h\"\n") << true;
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

void TestLayering::ctlKeepsItsLevels() {
    const QStringList found = includeCycles(QStringLiteral(KERV_SOURCE_DIR "/src/ctl"));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

// Each file as "name: the parts it includes", in a folder ctl.
void TestLayering::findsIncludeCycles_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("cycles");

    QTest::newRow("levels") << QStringList{"job.h:", "job.cpp:", "session.h:job",
                                           "session.cpp:job exchange", "exchange.h:job"}
                            << QStringList{};
    QTest::newRow("a source up to its header's includer")
        << QStringList{"job.h:", "job.cpp:subcommands", "subcommands.h:job"}
        << QStringList{"a cycle: job.cpp:1 includes subcommands.h, subcommands.h:1 includes job.h"};
    QTest::newRow("through a third part")
        << QStringList{"a.h:", "a.cpp:b", "b.h:c", "c.cpp:a", "d.cpp:a"}
        << QStringList{"a cycle: a.cpp:1 includes b.h, b.h:1 includes c.h, c.cpp:1 includes a.h"};
    QTest::newRow("two apart") << QStringList{"a.cpp:b", "b.cpp:a", "c.cpp:d", "d.cpp:c"}
                               << QStringList{
                                      "a cycle: a.cpp:1 includes b.h, b.cpp:1 includes a.h",
                                      "a cycle: c.cpp:1 includes d.h, d.cpp:1 includes c.h"};
}

void TestLayering::findsIncludeCycles() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, cycles);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    for (const QString& file : files) {
        const QString name = file.section(u':', 0, 0);
        QByteArray text;
        for (const QString& included : file.section(u':', 1).split(u' ', Qt::SkipEmptyParts)) {
            text += "#include \"ctl/" + included.toUtf8() + ".h\"\n";
        }
        writeFile(tree.filePath(QStringLiteral("ctl/") + name), text);
    }
    QCOMPARE(includeCycles(tree.filePath(QStringLiteral("ctl"))), cycles);
}

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
