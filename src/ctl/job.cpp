// SPDX-License-Identifier: MIT
#include "ctl/job.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <string_view>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "commandline.h"
#include "ctl/plan.h"
#include "ctl/stationfile.h"
#include "ctl/subcommands.h"
#include "link/portmap.h"
#include "protocol/fields.h"

namespace Ctl {

// Turns the program's arguments into a Job, or into an error text, a help request or a version
// request. One table of options feeds the parser, the help text and the checks on repeated and
// value-taking options. parseCommandLine() fills a single Job in steps; the helpers it calls
// return an error text, empty when all is well, and the first error ends the parse. The order of
// the steps matters: ports get their system names before IDs are tied to them, a station file then
// replaces the ports, and the file clash check comes last because it needs the plan. applyFrames()
// goes from a filled Job to the frames for one port.
QString markerError(const QString& what, qint32 address) {
    return QStringLiteral(
               "%1 %2 无效：%3 和 %4 是设定ID和读取ID帧的标记，板子会把这样的帧当作设定ID"
               "或读取ID")
        .arg(what)
        .arg(address)
        .arg(Wire::byte(Wire::IdMarker::Set))
        .arg(Wire::byte(Wire::IdMarker::Read));
}

namespace {

using Module1::Param;

// stat() follows symbolic links, so a link to a pipe counts as a pipe. A path that cannot be
// examined, such as one that does not exist yet, gives false, and so does every path on a system
// other than Unix.
bool isFifo(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
#else
    Q_UNUSED(path);
    return false;
#endif
}

// The description of --timeout spells this bound out as plain text, so a change here must be made
// there too. It also has to stay within the nine digits that wholeNumber() accepts.
constexpr qint64 kMaxTimeoutMs = 600000;

// The options, as --help lists them and the parser reads them.
const std::vector<OptionText>& optionTexts() {
    // Built on the first call and kept until the program ends, so references into it stay valid. A
    // null value text marks a switch that takes no argument; repeatedOption() and readIds() both
    // rely on that. Where an option has two names the long one comes last, which repeatedOption()
    // relies on as well.
    static const std::vector<OptionText> options{
        {{QStringLiteral("port")},
         "DEVICE",
         "串口：设备（如 %1），或控制台所用的串口号（1 即 %2，3 即 %3）；可重复，各串口同时执行"
         "命令。默认为串口号 1"},
        {{QStringLiteral("id")}, "N", "帧中的设备地址（0 到 255），默认为 1"},
        {{QStringLiteral("motor")}, "1|2", "电机，默认为电机1；apply 只写这个电机的参数"},
        {{QStringLiteral("timeout")},
         "MS",
         "等待应答的毫秒数（1 到 600000），默认 500；参数读出另加 100"},
        {{QStringLiteral("json")},
         nullptr,
         "每块板子输出一行 JSON（英文键名），供脚本使用；命令行无效等失败也输出一个 JSON 对象"},
        {{QStringLiteral("trace")},
         "FILE",
         "把每一帧和每个应答逐行写入文件（文件名以 .pcapng 结尾时写成 pcapng 抓包）"},
        {{QStringLiteral("stats")},
         nullptr,
         "结束时在标准错误上给出每个串口的线路统计（应答、无应答、回显、字节数、往返时间）；"
         "与 --json 一起时写入每个串口的 JSON 对象（stats）"},
        {{QStringLiteral("ids")}, "A-B", "scan：逐个探测的设备ID范围，如 1-254"},
        {{QStringLiteral("with-id")}, nullptr, "apply：同时把参数集中的设备ID写入板子"},
        {{QStringLiteral("save")}, nullptr, "apply：核对无误后在板子上保存参数"},
        {{QStringLiteral("check")},
         nullptr,
         "apply：只检查参数集并列出将要发送的帧，不打开串口，什么也不发送"},
        {{QStringLiteral("no-verify")}, nullptr, "set：不读回核对"},
        {{QStringLiteral("serial")},
         "SN",
         "test：受测板子的序列号，每个 --port 一个，顺序相同；不能为空，不能重复"},
        {{QStringLiteral("station")},
         "NAME|FILE",
         "test：工位名称，写入记录；以 .toml 结尾或是已有的文件时为工位文件：串口、设备ID、"
         "测试计划、序列号格式和记录文件都由它给出，不再给出 PLAN、--port、--id、--log、--junit "
         "和 --report，每个插座一个 --serial（- 跳过该插座）"},
        {{QStringLiteral("operator")}, "NAME", "test：操作员，写入记录"},
        {{QStringLiteral("junit")},
         "FILE",
         "test：把每块板子的记录写成 JUnit XML（每块板子一个 testsuite）"},
        {{QStringLiteral("report")}, "FILE", "test：把全部记录写成一个 JSON 文件"},
        {{QStringLiteral("log")},
         "FILE",
         "test：每块板子测完时在 CSV "
         "文件末尾追加一行（时间、序列号、工位、判定、未通过的步骤、用时）"},
        {{QStringLiteral("reconnect-wait")},
         "SECONDS",
         "test：串口断开后，结束段等它重新接入的秒数（0 到 600），默认 5；等不到时判为 ERROR，"
         "并提示电机可能仍在运行"},
        {{QStringLiteral("db")},
         "FILE",
         "test、results：本机的结果数据库（SQLite），默认为本程序数据文件夹中的 results.sqlite"},
        {{QStringLiteral("db-server")},
         "URL",
         "test、results：生产线的 PostgreSQL 服务器，如 postgresql://主机/数据库；每块板子的记录"
         "先存本机再上传；密码只从 ~/.pgpass、服务文件或 PG* 环境变量读取，不能写在 URL 中"},
        {{QStringLiteral("by")}, "day|station|plan", "results yield：按日、工位或计划分组"},
        {{QStringLiteral("since")},
         "DATE",
         "results：只计这个时刻以后的记录（如 2027-01-04 或 2027-01-04T08:00）"},
        {{QStringLiteral("csv")}, nullptr, "results export：输出 CSV（默认 JSON）"},
        {{QStringLiteral("fast")},
         nullptr,
         "replay：不按记录中的间隔，每一帧在上一帧的应答到来（或等完）后立即发送"},
        {{QStringLiteral("ignore")},
         "[COMMAND][@BYTES]",
         "replay：比较应答时略去 COMMAND（命令名如 数据读取，或命令码如 0x0F；省略则为所有命令）"
         "的应答，或只略去其中的字节位置 BYTES（如 31 或 23-24，可用逗号列出多个）；可重复"},
        {{QStringLiteral("from")}, "PORT", "replay：记录中有多个串口时，重放其中 PORT 发送的帧"},
        {{QStringLiteral("h"), QStringLiteral("help")}, nullptr, "显示本帮助并退出"},
        {{QStringLiteral("v"), QStringLiteral("version")}, nullptr, "显示版本并退出"},
    };
    return options;
}

// The option's description, with this system's own device names where it gives examples.
QString describe(const OptionText& option) {
    const QString text = QString::fromUtf8(option.description);
    // The test keeps arg() away from texts without placeholders, for which Qt would print a
    // warning about missing arguments.
    return text.contains(QLatin1String("%1"))
               ? text.arg(exampleDevice(), PortMap().device(1), PortMap().device(3))
               : text;
}

// Gives the number only when the text is plain ASCII digits and the value lies in min to max, both
// included. Signs, spaces inside the number and full-width digits are refused, while leading zeros
// pass: "007" is 7.
std::optional<int> wholeNumber(const QString& text, int min, int max) {
    // At most nine digits means at most 999999999, which fits an int, so toInt() below cannot
    // overflow.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    const int value = text.toInt();
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// "OPTION VALUE 无效：WHY", with a hint to type half-width digits where `value` holds
// full-width ones.
QString invalidValue(const QString& option, const QString& value, const QString& why) {
    const QString hint = Module1::HalfWidth(value) != value
                             ? QStringLiteral("用的是全角字符，请用半角数字；")
                             : QString();
    // All four texts go into one arg() call, so a "%1" typed by the user inside the value is
    // printed as it is and not taken for a placeholder.
    return QStringLiteral("%1 %2 无效：%3%4").arg(option, value, hint, why);
}

// An option that takes one value, given more than once: which of them was meant is anybody's
// guess. --port, --serial and --ignore are given once for each; --id once, or after each --port.
QString repeatedOption(const QCommandLineParser& parser) {
    for (const OptionText& option : optionTexts()) {
        // The last name is the long one, which is also the form the message prints after its two
        // dashes.
        const QString& name = option.names.constLast();
        if (!option.value || (name == QLatin1String("port") || name == QLatin1String("serial") ||
                              name == QLatin1String("ignore") || name == QLatin1String("id"))) {
            // Switches are skipped because giving one twice changes nothing. A second --id is
            // judged in readIds(), which knows the port each one belongs to.
            continue;
        }
        if (parser.values(name).size() > 1) {
            return QStringLiteral("--%1 给出了两次").arg(name);
        }
    }
    return {};
}

// The device addresses: one --id for every port, or, where several are given, each for the
// --port it follows (one given before any --port stands for the ports without their own).
QString readIds(const QStringList& arguments, Job& job) {
    // The raw arguments are walked again because the parser returns the ports and the IDs as
    // separate lists, which no longer tell which --id followed which --port. The walk must know
    // every option that takes a value, so that a value is stepped over and not read as an option
    // itself.
    QStringList valued;
    for (const OptionText& option : optionTexts()) {
        if (option.value) {
            valued << option.names;
        }
    }
    std::map<int, QString> given;  // by the index of the --port before it, -1 for none
    int port = -1;
    // Starts at 1 to pass the program's name and stops at "--", after which everything is
    // positional. The number of --port options seen so far, less one, is the index into job.ports.
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1String("--"))) {
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        // For "--id=5" the equals sign is at index 4, so two characters from index 2 give "id" and
        // the rest after the sign gives "5". Without an equals sign the length -1 takes everything
        // after the dashes.
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        if (!valued.contains(name)) {
            continue;
        }
        // Without an equals sign the value is the next argument, and ++i steps over it so that the
        // loop does not look at it again. value() gives an empty string past the end of the list.
        const QString value = equals >= 0 ? argument.mid(equals + 1) : arguments.value(++i);
        if (name == QLatin1String("port")) {
            ++port;
        } else if (name == QLatin1String("id")) {
            // The key is the port's index, so two IDs clash only when no --port stands between
            // them. "--port A --id 1 --port B --id 2" is fine; "--port A --id 1 --id 2" is
            // refused.
            if (given.count(port)) {
                return port < 0 ? QStringLiteral("--id 给出了两次")
                                : QStringLiteral("--port %1 的 --id 给出了两次")
                                      .arg(job.ports.value(port));
            }
            given[port] = value;
        }
    }
    if (given.size() == 1) {
        // A single --id counts for all ports wherever it stands: "--port A --id 5 --port B" gives
        // both ports ID 5. Moving it to key -1 sends it to job.id below instead of to port A
        // alone.
        given = {{-1, given.begin()->second}};
    }
    for (const auto& [index, text] : given) {
        const auto id = Module1::StrictField(Param::DeviceAddress, text);
        if (!id) {
            return refusedValue(Param::DeviceAddress, QStringLiteral("--id %1").arg(text),
                                Module1::StrictFault(Param::DeviceAddress, text));
        }
        // The marker values lie within the range of a byte, so the field check alone does not stop
        // them; a frame with such an address would be taken by the board for a set-ID or read-ID
        // frame.
        if (Wire::isIdMarker(*id)) {
            return markerError(QStringLiteral("--id"), *id);
        }
        if (index < 0) {
            job.id = quint8(*id);
        } else {
            // The key is the port's name, not its index, so job.ports must already hold the final
            // names in command-line order when this runs. With "--id 1 --port A --port B --id 5"
            // job.id becomes 1 and only B gets an entry, 5.
            job.portIds[job.ports.value(index)] = quint8(*id);
        }
    }
    return {};
}

// A record written over what the run reads, or over another record, destroys the one or the
// other: refused before anything is sent.
QString outputClash(const Job& job) {
    // Canonical paths see through symbolic links, but Qt gives an empty one for a file that does
    // not exist. So they are compared only when both files exist; otherwise the absolute paths are
    // compared as text.
    const auto same = [](const QString& a, const QString& b) {
        const QFileInfo first(a);
        const QFileInfo second(b);
        return first.exists() && second.exists()
                   ? first.canonicalFilePath() == second.canonicalFilePath()
                   : first.absoluteFilePath() == second.absoluteFilePath();
    };
    std::vector<std::pair<QString, QString>> inputs;  // what it is, the path
    if (job.plan) {
        inputs.emplace_back(QStringLiteral("测试计划"), job.plan->path);
        const QDir planDir = QFileInfo(job.plan->path).absoluteDir();
        // The parameter files are named relative to the folder of the plan, not to the current
        // folder, so they are resolved there before the comparison. planDir.filePath() leaves an
        // absolute name as it is.
        for (const auto& [file, sha] : job.plan->parameterFiles) {
            inputs.emplace_back(QStringLiteral("参数集"), planDir.filePath(file));
        }
    }
    std::vector<std::pair<QString, QString>> outputs;
    for (const auto& [name, path] :
         {std::make_pair("junit", job.junit), std::make_pair("report", job.report),
          std::make_pair("log", job.log), std::make_pair("trace", job.trace)}) {
        if (path.isEmpty()) {
            continue;
        }
        const QString option = QStringLiteral("--%1 %2").arg(QLatin1String(name), path);
        for (const auto& [what, input] : inputs) {
            if (same(path, input)) {
                return QStringLiteral("%1 是%2，会把它覆盖：请换一个文件名").arg(option, what);
            }
        }
        for (const auto& [other, earlier] : outputs) {
            if (same(path, earlier)) {
                return QStringLiteral("%1 与 %2 是同一个文件：请为每份记录给出自己的文件")
                    .arg(option, other);
            }
        }
        // The info is taken after the clash checks, so a path that is both the plan and a bad
        // target is reported as the plan.
        const QFileInfo info(path);
        // A device is written through; a FIFO or a folder would take no whole record.
        if (name != std::string_view("trace") && name != std::string_view("log") && info.exists() &&
            !info.isFile() && (info.isDir() || isFifo(path))) {
            return QStringLiteral("%1 不是普通文件（文件夹或管道）：记录无法写入").arg(option);
        }
        // Added only after its own checks, so a path is never compared with itself, and each pair
        // of records is compared once, when the later one is reached.
        outputs.emplace_back(option, path);
    }
    return {};
}

// The operator and how long a lost port is waited for, for test with or without a station file.
QString readOperatorOptions(const QCommandLineParser& parser, Job& job) {
    job.operatorName = parser.value(QStringLiteral("operator"));
    if (parser.isSet(QStringLiteral("reconnect-wait"))) {
        const QString text = parser.value(QStringLiteral("reconnect-wait"));
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !(seconds >= 0 && seconds <= 600)) {
            return QStringLiteral("--reconnect-wait %1 无效：应为 0 到 600 之间的秒数").arg(text);
        }
        // Fractions are allowed: 2.5 seconds become 2500 ms, and anything below a millisecond is
        // cut off. Without the option the value already in the Job stays.
        job.returnWaitMs = qint64(seconds * 1000);
    }
    return {};
}

// test --station FILE: the station file gives the ports and their IDs, the station's name, the
// plan and the records; the serial numbers, one a socket in the file's order, say which sockets
// are tested ("-" or an empty one leaves its socket out).
QString readStationFileOptions(const QCommandLineParser& parser, Job& job) {
    const QString path = parser.value(QStringLiteral("station"));
    // Each of these would compete with something the station file sets, so it is refused with its
    // reason instead of being silently ignored. This happens before the file is read, so a wrong
    // mix is reported even when the file itself has errors.
    for (const auto& [name, why] :
         {std::make_pair("port", "串口和设备ID由工位文件的 [[socket]] 给出"),
          std::make_pair("id", "串口和设备ID由工位文件的 [[socket]] 给出"),
          std::make_pair("log", "记录文件由工位文件的 log、junit 和 report 给出"),
          std::make_pair("junit", "记录文件由工位文件的 log、junit 和 report 给出"),
          std::make_pair("report", "记录文件由工位文件的 log、junit 和 report 给出")}) {
        if (parser.isSet(QLatin1String(name))) {
            return QStringLiteral("--%1 不能与工位文件 %2 同用：%3")
                .arg(QLatin1String(name), path, QString::fromUtf8(why));
        }
    }
    StationFileRead read = readStationFile(path);
    if (!read.station) {
        return read.error;
    }
    const StationFile& station = *read.station;
    // The server may come from either place but not from both, so there is no rule of precedence
    // to remember.
    if (parser.isSet(QStringLiteral("db-server")) && !station.dbServer.isEmpty()) {
        return QStringLiteral("--db-server 不能与工位文件 %1 的 db_server 同用：请只给出一个")
            .arg(path);
    }
    if (const QString trace = parser.value(QStringLiteral("trace")); !trace.isEmpty()) {
        // outputClash() does not look at the station file or at the log it names, so the trace
        // path is compared with them here. An empty log name is skipped, since an empty path would
        // resolve to the current folder.
        for (const QString& file : {station.path, station.log}) {
            if (!file.isEmpty() &&
                QFileInfo(trace).absoluteFilePath() == QFileInfo(file).absoluteFilePath()) {
                return QStringLiteral(
                           "--trace %1 是工位文件或它的记录文件，会把它覆盖：请换一个"
                           "文件名")
                    .arg(trace);
            }
        }
    }
    const QStringList serials = parser.values(QStringLiteral("serial"));
    // Serial numbers are matched to sockets by position alone, so the counts must be equal, with a
    // placeholder for each socket left out. For three sockets, "--serial A --serial - --serial C"
    // tests the first and the third.
    if (serials.size() != qsizetype(station.sockets.size())) {
        return QStringLiteral(
                   "工位文件 %1 有 %2 个插座，需要同样多的 --serial（按插座的顺序；- 或空的跳过"
                   "该插座）：给出了 %3 个")
            .arg(path)
            .arg(station.sockets.size())
            .arg(serials.size());
    }
    // --port was refused above, so job.ports holds the default port 1 that parseCommandLine() put
    // there. Without clearing it, that port would stand in front of the station's own.
    job.ports.clear();
    job.portIds.clear();
    job.serials.clear();
    for (qsizetype i = 0; i < serials.size(); ++i) {
        const StationSocket& socket = station.sockets[size_t(i)];
        const QString serial = serials[i].trimmed();
        // Nothing is added for a skipped socket, so from here on an index into job.ports is not
        // the socket's index in the station file.
        if (serial.isEmpty() || serial == QLatin1String("-")) {
            continue;
        }
        if (const QString refusal = serialRefusal(station, serial); !refusal.isEmpty()) {
            return QStringLiteral("插座 %1：%2").arg(socket.name, refusal);
        }
        // job.ports and job.serials grow together, so the index of the earlier serial number is
        // also that of its port. With "A", "-", "A" the match is at 0, and job.ports[0] leads back
        // to the first socket's name for the message.
        if (const qsizetype first = job.serials.indexOf(serial); first >= 0) {
            return QStringLiteral("序列号 %1 给出了两次（插座 %2 和 %3）")
                .arg(serial, socketOf(station, job.ports[first])->name, socket.name);
        }
        job.ports << socket.port;
        job.portIds[socket.port] = quint8(socket.id);
        job.serials << serial;
    }
    if (job.serials.isEmpty()) {
        return QStringLiteral("没有要测试的插座：每个 --serial 都是 - 或空的");
    }
    job.station = station.name;
    // The job holds the station through a shared pointer to const: copying the Job copies the
    // pointer, and no holder can change the station under another.
    job.stationFile = std::make_shared<const StationFile>(station);
    return readOperatorOptions(parser, job);
}

// The station's options: only for test, which needs one serial number a port, none blank
// and none twice.
QString readStationOptions(const QCommandLineParser& parser, Job& job) {
    static const QStringList names{QStringLiteral("serial"),        QStringLiteral("station"),
                                   QStringLiteral("operator"),      QStringLiteral("junit"),
                                   QStringLiteral("report"),        QStringLiteral("log"),
                                   QStringLiteral("reconnect-wait")};
    if (job.command != Command::Test) {
        for (const QString& name : names) {
            if (parser.isSet(name)) {
                return QStringLiteral("--%1 只用于 test").arg(name);
            }
        }
        return {};
    }
    // A station file takes over the whole reading of the options; everything below is for a
    // station given by name, or not at all.
    if (isStationFilePath(parser.value(QStringLiteral("station")))) {
        return readStationFileOptions(parser, job);
    }
    job.serials = parser.values(QStringLiteral("serial"));
    // job.ports is never empty here: without --port it holds the default port, so a plain test
    // needs exactly one --serial.
    if (job.serials.size() != job.ports.size()) {
        return QStringLiteral("test 需要每个串口一个 --serial：给出了 %1 个串口、%2 个序列号")
            .arg(job.ports.size())
            .arg(job.serials.size());
    }
    // Trimmed before the checks below, so a serial number of blanks counts as empty, and "A" and "
    // A" count as the same one.
    for (QString& serial : job.serials) {
        serial = serial.trimmed();
    }
    for (qsizetype i = 0; i < job.serials.size(); ++i) {
        if (job.serials[i].isEmpty()) {
            return QStringLiteral("串口 %1 的序列号为空：请扫描或输入板子的序列号")
                .arg(job.ports[i]);
        }
        // indexOf() finds the first occurrence, which is i itself unless the same number stood
        // earlier. For "A", "B", "A" the check fails at i = 2 with first = 0, and both ports are
        // named.
        if (const qsizetype first = job.serials.indexOf(job.serials[i]); first != i) {
            return QStringLiteral("序列号 %1 给出了两次（串口 %2 和 %3）")
                .arg(job.serials[i], job.ports[first], job.ports[i]);
        }
    }
    job.station = parser.value(QStringLiteral("station"));
    job.junit = parser.value(QStringLiteral("junit"));
    job.report = parser.value(QStringLiteral("report"));
    job.log = parser.value(QStringLiteral("log"));
    if (QString error = readOperatorOptions(parser, job); !error.isEmpty()) {
        return error;
    }
    // The records are written at the end: a folder that is not there would lose them after the
    // whole run.
    for (const auto& [name, path] :
         {std::make_pair("junit", job.junit), std::make_pair("report", job.report)}) {
        if (!path.isEmpty() && !QFileInfo(path).absoluteDir().exists()) {
            return QStringLiteral("--%1 %2：文件夹 %3 不存在")
                .arg(QLatin1String(name), path,
                     QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
        }
    }
    return {};
}

// The results store's options: --db and --db-server for test and results, the others for
// results alone.
QString readResultsOptions(const QCommandLineParser& parser, Job& job) {
    const bool results = job.command == Command::Results;
    for (const char* name : {"db", "db-server"}) {
        if (parser.isSet(QLatin1String(name)) && !results && job.command != Command::Test) {
            return QStringLiteral("--%1 只用于 test 和 results").arg(QLatin1String(name));
        }
        if (parser.values(QLatin1String(name)).size() > 1) {
            return QStringLiteral("--%1 只能给出一次").arg(QLatin1String(name));
        }
    }
    for (const char* name : {"by", "since", "csv"}) {
        if (parser.isSet(QLatin1String(name)) && !results) {
            return QStringLiteral("--%1 只用于 results").arg(QLatin1String(name));
        }
    }
    job.db = parser.value(QStringLiteral("db"));
    // value() is empty both for a missing option and for an empty one, so isSet() is needed to
    // tell "--db" with an empty value from no --db at all.
    if (parser.isSet(QStringLiteral("db")) && job.db.isEmpty()) {
        return QStringLiteral("--db 的值不能为空");
    }
    job.dbServer = parser.value(QStringLiteral("db-server"));
    job.csv = parser.isSet(QStringLiteral("csv"));
    job.groupBy = parser.value(QStringLiteral("by"));
    if (parser.isSet(QStringLiteral("by")) &&
        !QStringList{QStringLiteral("day"), QStringLiteral("station"), QStringLiteral("plan")}
             .contains(job.groupBy)) {
        return QStringLiteral("--by %1 无效：应为 day、station 或 plan").arg(job.groupBy);
    }
    if (parser.isSet(QStringLiteral("since"))) {
        const QString text = parser.value(QStringLiteral("since"));
        QDateTime since = QDateTime::fromString(text, Qt::ISODate);
        if (!since.isValid()) {
            // A date without a time stands for the start of that day in local time.
            since = QDate::fromString(text, Qt::ISODate).startOfDay();
        }
        if (!since.isValid()) {
            return QStringLiteral(
                       "--since %1 无效：应为日期或时刻，如 2027-01-04 或 "
                       "2027-01-04T08:00")
                .arg(text);
        }
        job.sinceMs = since.toMSecsSinceEpoch();
    }
    return {};
}

}  // namespace

// Lists the frames for one port in sending order. The port must have an entry in job.paramSets, or
// at() throws, and with job.withId its set must hold a device ID, because it is dereferenced
// without a test.
QList<QByteArray> applyFrames(const Job& job, const QString& port) {
    const ParamSet& set = job.paramSets.at(port);
    QList<QByteArray> frames;
    for (const Setter& setter : writeSetters(set)) {
        frames << frameOf(setter, job.idFor(port));
    }
    // The address follows the board through the list. For a board at 1 whose set holds ID 7, with
    // --with-id and --save, the setters and the set-ID frame go to 1, and the read and the save
    // frames go to 7.
    int address = job.idFor(port);
    if (job.withId) {
        const quint8 id = quint8(*set.deviceId);
        frames << frameOf(
            {job.channel(), [id](const Module1::Target& to) { return Module1::SendSetId(to, id); }},
            address);
        // This must come after the set-ID frame, which the board still receives under its old
        // address, and before the read, by which time it answers at the new one.
        address = id;
    }
    frames << frameOf({job.channel(), Module1::SendReadData}, address);
    if (job.save) {
        // One save frame for each motor in the set, on that motor's own channel and not on
        // job.channel(). They stand after the read, so the values can be compared before they are
        // made permanent.
        for (const auto& [motor, values] : set.motors) {
            frames << frameOf({Wire::motorChannel(motor), Module1::SendSaveData}, address);
        }
    }
    return frames;
}

// The commands and options come from the same tables the parser uses, so a new row shows up here
// without further work. The synopsis at the top and the exit codes at the end are plain text and
// have to be kept up by hand.
QString helpText() {
    QString text = QStringLiteral(
        "用法：kerv-ctl [--port DEVICE]... [--id N] [--motor 1|2] [--timeout MS] [--json] "
        "[--stats] [--trace FILE] 命令 [参数]\n"
        "在脚本中通过 RS485 串口操作步进电机控制板：读写参数、复制参数集、同时测试多块板子。\n\n"
        "命令：\n");
    for (const Subcommand& command : subcommands()) {
        text += QStringLiteral("    %1\n        %2\n")
                    .arg(QString::fromUtf8(command.usage), QString::fromUtf8(command.description));
    }
    text += QStringLiteral("\n选项：\n");
    for (const OptionText& option : optionTexts()) {
        const QString left = optionNames(option);
        text += QStringLiteral("  %1  %2\n").arg(left, describe(option));
    }
    text += QStringLiteral(
        "\n退出状态：0 成功；1 板子的应答与要求不符（读回的参数不同、不止一块板子应答）；"
        "2 命令行或数值无效（什么也没有发送）；3 无应答；4 串口无法打开或连接断开，或 --trace "
        "的记录文件写入失败；"
        "130 被 Ctrl+C 中断。有多个串口时取其中最高者。\n");
    return text;
}

QString commandHelpText(Command command) {
    const Subcommand& row = subcommandOf(command);
    QString text = QStringLiteral("用法：kerv-ctl [选项] %1\n%2。\n")
                       .arg(QString::fromUtf8(row.usage), QString::fromUtf8(row.description));
    // Only test reads files with a format of their own, so only its help goes on to list the keys
    // of the plan and of the station file.
    if (command == Command::Test) {
        text += QStringLiteral(
            "\n测试计划是一个 TOML 文件：[[step]] 表按顺序执行，[[end]] 表最后总会执行（失败、"
            "无应答、串口断开和 Ctrl+C 之后也执行）。每一步有 name（步骤名）和 do（步骤种类），"
            "可有 retry（不通过时再试的次数，0 到 100）和 retry_delay（每次再试前等待的秒数），"
            "另有该种类的键：\n");
        for (const auto& [kind, keys] : stepKinds()) {
            // The negative width pads the kind on the right to eight characters, so the key lists
            // line up as long as no kind is longer.
            text += QStringLiteral("  %1  %2\n")
                        .arg(kind, -8)
                        .arg(keys.isEmpty() ? QStringLiteral("（无）")
                                            : keys.join(QStringLiteral("、")));
        }
        text += QStringLiteral(
            "\n计划的顶层可有 name（计划名）和 retest_limit（一个序列号在第一次之后最多重测的"
            "次数，由结果数据库计数）。\n");
        const auto [keys, socketKeys] = stationFileKeys();
        text += QStringLiteral(
                    "\n工位文件（--station FILE.toml）也是 TOML 文件，其中的相对路径都相对于工位"
                    "文件：可有 %1；每个 [[socket]]（1 到 16 个）有 %2。kerv-ctl password 生成 "
                    "engineer_password 一行。\n")
                    .arg(keys, socketKeys);
    }
    text += QStringLiteral("\n选项见 kerv-ctl --help。\n");
    return text;
}

Parsed parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    for (const OptionText& text : optionTexts()) {
        parser.addOption(parserOption(text, describe(text)));
    }
    // parse() only reports whether it succeeded, whereas process() would print a message and exit
    // by itself. That leaves the caller to print the error, as JSON if it was asked for.
    const bool parsedAll = parser.parse(arguments);
    Parsed parsed;
    // The results of a script that asked for JSON are JSON, the failure to read its command
    // line too; what follows "--" is no option.
    const qsizetype dashes = arguments.indexOf(QStringLiteral("--"));
    // The arguments are searched directly because the parser's answer may be incomplete after a
    // failure. With "--" at index 3, mid(1, 2) covers arguments 1 and 2; without it, the length -1
    // takes all that follow the program's name.
    parsed.json = arguments.mid(1, dashes < 0 ? -1 : dashes - 1).contains(QStringLiteral("--json"));
    const auto failed = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    if (!parsedAll) {
        return failed(parserError(parser));
    }
    if (QString error = repeatedOption(parser); !error.isEmpty()) {
        return failed(error);
    }
    QStringList positional = parser.positionalArguments();
    const auto commandNamed = [](const QString& name) {
        return std::find_if(subcommands().begin(), subcommands().end(),
                            [&](const Subcommand& c) { return name == QLatin1String(c.name); });
    };
    // "kerv-ctl help test" asks what "kerv-ctl test --help" does.
    const bool helpWord = !positional.isEmpty() && positional.first() == QLatin1String("help");
    // Handled before a command is required and before most options are checked, so help is
    // available even with a command line that could not run.
    if (parser.isSet(QStringLiteral("help")) || helpWord) {
        // For "help test" the command is the second word, for "test --help" the first. With "help"
        // alone the index 1 is past the end, helpCommand stays unset and the general help is
        // meant.
        const qsizetype at = helpWord ? 1 : 0;
        if (at < positional.size()) {
            const auto command = commandNamed(positional[at]);
            if (command == subcommands().end()) {
                return failed(QStringLiteral("未知的命令：%1").arg(positional[at]));
            }
            parsed.helpCommand = command->command;
        }
        parsed.help = true;
        return parsed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parsed.version = true;
        return parsed;
    }
    if (positional.isEmpty()) {
        return failed(QStringLiteral("没有给出命令"));
    }
    Job job;
    // Removing the name leaves only the command's own arguments in positional, which
    // command->read() receives near the end.
    const QString name = positional.takeFirst();
    const auto command = commandNamed(name);
    if (command == subcommands().end()) {
        return failed(QStringLiteral("未知的命令：%1").arg(name));
    }
    job.command = command->command;

    job.ports = parser.values(QStringLiteral("port"));
    if (job.command == Command::Ports && !job.ports.isEmpty()) {
        return failed(QStringLiteral("ports 列出本机的所有串口，不接受 --port"));
    }
    // The default goes in after the check for the ports command, which would otherwise refuse its
    // own default. From here on the list has at least one port.
    if (job.ports.isEmpty()) {
        job.ports << QStringLiteral("1");
    }
    for (const QString& port : job.ports) {
        if (port.isEmpty()) {
            return failed(QStringLiteral("--port 的值不能为空"));
        }
        // A number is a port number, 1 to 32767 as in the console's field; anything else a
        // device.
        if (std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); }) &&
            !wholeNumber(port, 1, std::numeric_limits<qint16>::max())) {
            // isDigit() is also true for full-width digits, which wholeNumber() refuses. So a
            // number typed that way ends here, with the hint about half-width digits, and is not
            // taken for the name of a device.
            return failed(
                invalidValue(QStringLiteral("--port"), port, Module1::Accepts(Param::PortNumber)));
        }
    }
    // From here on, in the records, the captures and the station's files too, each port goes by
    // the name the system gives it (on Windows "3" is COM3): "--port 3 --port COM3" is one port.
    QStringList named;
    for (const QString& port : std::as_const(job.ports)) {
        named << portNamed(port);
        if (named.count(named.last()) > 1) {
            return failed(QStringLiteral("--port %1 给出了两次").arg(port));
        }
    }
    // The list keeps its order and length, so the index readIds() counts on the command line still
    // finds the right port, and the IDs are stored under the final names.
    job.ports = named;
    if (QString error = readIds(arguments, job); !error.isEmpty()) {
        return failed(error);
    }
    if (parser.isSet(QStringLiteral("motor"))) {
        const QString text = parser.value(QStringLiteral("motor"));
        const auto motor = wholeNumber(text, 1, 2);
        if (!motor) {
            return failed(
                invalidValue(QStringLiteral("--motor"), text, QStringLiteral("应为 1 或 2")));
        }
        job.motor = *motor;
        // Tells an explicit "--motor 1" from the default, which is also motor 1.
        job.motorGiven = true;
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString text = parser.value(QStringLiteral("timeout"));
        const auto timeout = wholeNumber(text, 1, int(kMaxTimeoutMs));
        if (!timeout) {
            return failed(
                invalidValue(QStringLiteral("--timeout"), text,
                             QStringLiteral("应为 1 到 %1 之间的整数（毫秒）").arg(kMaxTimeoutMs)));
        }
        job.timeoutMs = *timeout;
    }
    job.json = parser.isSet(QStringLiteral("json"));
    job.stats = parser.isSet(QStringLiteral("stats"));
    job.trace = parser.value(QStringLiteral("trace"));
    job.withId = parser.isSet(QStringLiteral("with-id"));
    job.save = parser.isSet(QStringLiteral("save"));
    job.check = parser.isSet(QStringLiteral("check"));
    job.verify = !parser.isSet(QStringLiteral("no-verify"));
    if ((job.withId || job.save || job.check) && job.command != Command::Apply) {
        return failed(QStringLiteral("--with-id、--save 和 --check 只用于 apply"));
    }
    if (!job.verify && job.command != Command::Set) {
        return failed(QStringLiteral("--no-verify 只用于 set"));
    }
    const bool replaying = job.command == Command::Replay;
    if (!replaying &&
        (parser.isSet(QStringLiteral("fast")) || parser.isSet(QStringLiteral("ignore")) ||
         parser.isSet(QStringLiteral("from")))) {
        return failed(QStringLiteral("--fast、--ignore 和 --from 只用于 replay"));
    }
    job.fast = parser.isSet(QStringLiteral("fast"));
    job.recordedPort = parser.value(QStringLiteral("from"));
    // Every --ignore adds one rule, and the first one that cannot be read ends the parse with the
    // text parseIgnore() put in error.
    for (const QString& text : parser.values(QStringLiteral("ignore"))) {
        QString error;
        const std::optional<IgnoreRule> rule = parseIgnore(text, &error);
        if (!rule) {
            return failed(error);
        }
        job.ignore.push_back(*rule);
    }
    // The two sides differ in both wrong cases: scan without --ids, and --ids with another
    // command. One test and one message cover them.
    if (parser.isSet(QStringLiteral("ids")) != (job.command == Command::Scan)) {
        return failed(QStringLiteral("scan 需要 --ids A-B，其他命令不接受 --ids"));
    }
    if (job.command == Command::Scan) {
        static const QRegularExpression range(QStringLiteral("^([0-9]{1,3})(?:-([0-9]{1,3}))?$"));
        const QString text = parser.value(QStringLiteral("ids"));
        const QRegularExpressionMatch match = range.match(text);
        const auto first = match.hasMatch() ? wholeNumber(match.captured(1), 0, 255) : std::nullopt;
        // A missing second number makes a range of one: "7" scans 7 to 7. A second number that is
        // present but too large, as in "1-300", leaves last empty and is refused instead of
        // falling back to the first.
        const auto last = match.hasMatch() && match.hasCaptured(2)
                              ? wholeNumber(match.captured(2), 0, 255)
                              : first;
        if (!first || !last || *first > *last) {
            return failed(invalidValue(QStringLiteral("--ids"), text,
                                       QStringLiteral("应为 A-B，0 ≤ A ≤ B ≤ 255")));
        }
        job.scanFirst = *first;
        job.scanLast = *last;
    }
    // With a station file this replaces job.ports and job.portIds, so the steps after it must take
    // the ports from the Job and not from the parser.
    if (QString error = readStationOptions(parser, job); !error.isEmpty()) {
        return failed(error);
    }
    if (QString error = readResultsOptions(parser, job); !error.isEmpty()) {
        return failed(error);
    }
    // Each command reads its own arguments here, when the options are already in the Job and can
    // be consulted.
    if (QString error = command->read(job, name, positional); !error.isEmpty()) {
        return failed(error);
    }
    // Has to follow command->read(): nothing before that call sets job.plan, and without a plan
    // there would be no input files to compare the records with.
    if (QString error = outputClash(job); !error.isEmpty()) {
        return failed(error);
    }
    // Reached only when every step has passed; on each earlier return parsed.job is left unset.
    parsed.job = job;
    return parsed;
}

}  // namespace Ctl
