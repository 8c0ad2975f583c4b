// SPDX-License-Identifier: MIT
#include "ctl/subcommands.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "ctl/plan.h"
#include "ctl/session.h"
#include "ctl/stationfile.h"
#include "link/systemerror.h"
#include "protocol/fields.h"

namespace Ctl {

namespace {

using Module1::Param;

// The descriptions that name the system's own tools and folders, in its own words.
#ifdef Q_OS_WIN
constexpr char kWatchDescription[] =
    "显示线上的每一帧和每个应答，直到按 Ctrl+C 或读取输出的程序退出";
constexpr char kPortsDescription[] =
    "列出本机的每个串口：转换器的描述、制造商、USB VID:PID、序列号和对应的串口号；不打开任何串口";
#else
constexpr char kWatchDescription[] =
    "显示线上的每一帧和每个应答，直到按 Ctrl+C 或输出的读取方（如 head）退出";
// Adjacent literals join into one string, so the space that ends the first piece is the one
// printed before the word that opens the second.
constexpr char kPortsDescription[] =
    "列出本机的每个串口：转换器的描述、制造商、USB VID:PID、序列号、/dev/serial/by-id/ "
    "下的名字和对应的串口号；不打开任何串口";
#endif

// Shared by the readers below that take a fixed number of arguments. An empty string means the
// count is right, which is why callers test isEmpty() and return anything else unchanged. With
// wanted at 1, both no argument and two arguments are refused, and the text gives both numbers.
QString countError(const QString& name, const QStringList& args, qsizetype wanted) {
    return args.size() == wanted ? QString()
                                 : QStringLiteral("%1 需要 %2 个参数，给出了 %3 个")
                                       .arg(name)
                                       .arg(wanted)
                                       .arg(args.size());
}

// Nothing is read into the job, so it has no name here. The reader still has a use: it refuses
// stray words, so "stop 1" ends in an error before a session starts.
QString noArguments(Job&, const QString& name, const QStringList& args) {
    return countError(name, args, 0);
}

// One value of a byte, as the field `param` takes it.
auto byteArgument(Param param) {
    // The lambda holds its own copy of param because it is kept in the table's row and runs long
    // after byteArgument has returned.
    return [param](Job& job, const QString& name, const QStringList& args) {
        if (QString error = countError(name, args, 1); !error.isEmpty()) {
            return error;
        }
        // StrictField gives no value when it refuses the text. StrictFault is then asked about the
        // same param and text, so the reason printed belongs to the rule that failed.
        const std::optional<qint32> value = Module1::StrictField(param, args.first());
        if (!value) {
            return refusedValue(param, QStringLiteral("%1 %2").arg(name, args.first()),
                                Module1::StrictFault(param, args.first()));
        }
        // Only a new ID gets this extra test. The other byte fields may hold the same number, as
        // there it is a mode and not an address.
        if (param == Param::NewId && Wire::isIdMarker(*value)) {
            return markerError(name, *value);
        }
        // The cast keeps the low eight bits, so 256 would turn into 0. No range test stands here:
        // the line relies on StrictField having refused such a value above.
        job.byteValue = quint8(*value);
        // Written as QString() and not {}, because the lambda's return type is deduced from its
        // return statements and a bare {} has no type to deduce.
        return QString();
    };
}

QString onOff(Job& job, const QString& name, const QStringList& args) {
    if (QString error = countError(name, args, 1); !error.isEmpty()) {
        return error;
    }
    // The match is exact and case-sensitive: "ON", "1" and "true" are refused and not taken as
    // off.
    if (args.first() != QLatin1String("on") && args.first() != QLatin1String("off")) {
        return QStringLiteral("%1 %2 无效：应为 on 或 off").arg(name, args.first());
    }
    // Only the two accepted words get this far, so one comparison settles both. ledFunction and
    // oc1Function later turn the flag into the frame to send.
    job.on = args.first() == QLatin1String("on");
    return {};
}

// Takes one or more arguments, so countError does not fit. It stops at the first bad one;
// assignments already inserted stay in job.values, so the job must not be used once an error has
// come back.
QString assignments(Job& job, const QString&, const QStringList& args) {
    if (args.isEmpty()) {
        return QStringLiteral("set 至少需要一个 KEY=VALUE");
    }
    for (const QString& arg : args) {
        QString error;
        const auto assignment = parseAssignment(arg, &error);
        if (!assignment) {
            return error;
        }
        // A repeated key is refused so that neither value wins silently: "speed=100 speed=200" is
        // an error, even though each half is valid alone. The test must come before the insert.
        if (job.values.count(assignment->first)) {
            return QStringLiteral("%1 给出了两次").arg(keyName(assignment->first));
        }
        job.values.insert(*assignment);
    }
    return {};
}

// Why a parameter file cannot be opened, in a few words.
QString openFailure(const QFile& file) {
    // paramFile builds the QFile from the argument as typed, even when it opens stdin, so the name
    // "-" is enough to tell the two cases apart here.
    if (file.fileName() == QLatin1String("-")) {
        return QStringLiteral("标准输入无法读取");
    }
    return systemErrorText(file.errorString(), QStringLiteral("无法打开"));
}

// The motors of `set` that apply writes (those --motor names, or both, each of which the set
// must hold), and its ID when --with-id asks for it; an error in words, or empty.
QString chooseMotors(const Job& job, ParamSet& set) {
    // Without --motor both motors are required, so a set that holds only motor 1 is refused, while
    // the same set with --motor 1 is accepted.
    const std::vector<int> wanted =
        job.motorGiven ? std::vector<int>{job.motor} : std::vector<int>{1, 2};
    for (const int motor : wanted) {
        if (!set.motors.count(motor)) {
            return QStringLiteral("参数集缺少键：motors.%1").arg(motor);
        }
    }
    // Erasing invalidates the iterator, so the loop steps on from what erase returns and has no
    // increment in its header. With motors 1 and 2 in the set and --motor 2 given, entry 1 is
    // erased and entry 2 is kept.
    for (auto it = set.motors.begin(); it != set.motors.end();) {
        it = std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()
                 ? set.motors.erase(it)
                 : std::next(it);
    }
    // This test has to precede the next one, which dereferences deviceId. Without --with-id the
    // set's ID is neither required nor checked.
    if (job.withId && !set.deviceId) {
        return QStringLiteral("--with-id 需要参数集中的 id");
    }
    if (job.withId && Wire::isIdMarker(*set.deviceId)) {
        return markerError(QStringLiteral("id"), *set.deviceId);
    }
    return {};
}

// The parameter file, and each port's set in it.
QString paramFile(Job& job, const QString& name, const QStringList& args) {
    if (QString error = countError(name, args, 1); !error.isEmpty()) {
        return error;
    }
    const QString path = args.first();
    QFile file(path);
    // "-" means standard input, so a file really named "-" has to be given with a path, such as
    // "./-".
    const bool fromStdin = path == QLatin1String("-");
    if (!(fromStdin ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly))) {
        // Both texts go into one arg() call, so a path that itself contains "%2" is printed as it
        // is and not filled in.
        return QStringLiteral("无法读取参数集 %1：%2").arg(path, openFailure(file));
    }
    const QByteArray text = file.readAll();
    // readAll cannot report a failure; it returns the bytes it got. Without this test a read that
    // broke off would be parsed as if it were the whole file.
    if (file.error() != QFileDevice::NoError) {
        return QStringLiteral("无法读取参数集 %1：%2")
            .arg(path, systemErrorText(file.errorString(), QStringLiteral("读取出错")));
    }
    QString error;
    const std::optional<std::vector<ParamSet>> sets = parseParamSets(text, &error);
    if (!sets) {
        return QStringLiteral("%1：%2").arg(path, error);
    }
    // Each port gets its own entry in job.paramSets. The first refusal ends the command, so a bad
    // set for the second port also keeps the first port from being written.
    for (const QString& port : job.ports) {
        QString where = path;
        // The port is named in messages only when the file holds several sets; with one set the
        // path says enough.
        if (sets->size() > 1) {
            where = QStringLiteral("%1（串口 %2）").arg(path, port);
        }
        const auto mine = [&port](const ParamSet& set) { return set.port == port; };
        const qsizetype found = std::count_if(sets->begin(), sets->end(), mine);
        // A single set serves every port, whatever port it was read from. With several, exactly
        // one must match: for sets of COM3 and COM4, a job on COM5 finds 0 and is refused, and two
        // sets of COM3 make a job on COM3 ambiguous.
        if (sets->size() > 1 && found != 1) {
            return found == 0
                       ? QStringLiteral("%1 中有 %2 个参数集，但没有串口 %3 的")
                             .arg(path)
                             .arg(sets->size())
                             .arg(port)
                       : QStringLiteral("%1 中串口 %2 的参数集有 %3 个").arg(path, port).arg(found);
        }
        // A copy, because chooseMotors erases motors from it. When one set serves several ports,
        // each port starts again from the whole set.
        ParamSet set =
            sets->size() == 1 ? sets->front() : *std::find_if(sets->begin(), sets->end(), mine);
        // Tested before chooseMotors, so that a failed read is reported with its own cause and not
        // as a missing motor key.
        if (set.failure) {
            return QStringLiteral("%1：这是一次失败的读取，没有参数（%2）")
                .arg(where, *set.failure);
        }
        if (QString error = chooseMotors(job, set); !error.isEmpty()) {
            return QStringLiteral("%1：%2").arg(where, error);
        }
        job.paramSets[port] = set;
    }
    return {};
}

// The test plan, read and checked whole.
QString planFile(Job& job, const QString& name, const QStringList& args) {
    // A station file names its plan.
    if (job.stationFile) {
        // A plan given as well is refused and not ignored, so nobody believes the board was tested
        // by a plan that was never used.
        if (!args.isEmpty()) {
            return QStringLiteral(
                       "用工位文件测试时不再给出测试计划 %1：计划由工位文件的 plan 给出（%2）")
                .arg(args.join(u' '), QDir::toNativeSeparators(job.stationFile->planPath));
        }
        job.plan = job.stationFile->plan;
        return {};
    }
    if (QString error = countError(name, args, 1); !error.isEmpty()) {
        return error;
    }
    QString error;
    std::optional<Plan> plan = loadPlan(args.first(), &error);
    if (!plan) {
        return error;
    }
    // The plan becomes shared and const: Session::test hands this pointer to the BoardTest of each
    // port, and none of them can change the plan under another.
    job.plan = std::make_shared<const Plan>(std::move(*plan));
    return {};
}

// No count is checked, because one frame may be typed as several arguments when its hex bytes are
// separated by spaces. The whole list goes to decodeInput, which also fills job.inputNotice.
QString decodeArguments(Job& job, const QString&, const QStringList& args) {
    QString error;
    std::optional<QList<DecodeItem>> items = decodeInput(args, &error, &job.inputNotice);
    if (!items) {
        return error;
    }
    job.decodeItems = std::move(*items);
    return {};
}

// results ACTION [ARGUMENT]: what the store is asked; needs no port.
QString resultsArguments(Job& job, const QString&, const QStringList& args) {
    static const QStringList bare{QStringLiteral("yield"), QStringLiteral("pareto"),
                                  QStringLiteral("export"), QStringLiteral("status"),
                                  QStringLiteral("push")};
    static const QStringList withOne{QStringLiteral("history"), QStringLiteral("ingest")};
    // value(0) gives an empty string when there are no arguments, where first() would need one. An
    // empty action is in neither list, so a plain "results" gets the list of actions as its
    // answer.
    const QString action = args.value(0);
    if (!bare.contains(action) && !withOne.contains(action)) {
        return QStringLiteral(
            "results 需要 history SN、yield、pareto、export、status、push 或 "
            "ingest FILE");
    }
    // The action itself is counted: "history SN" is 2 and "yield" is 1.
    const qsizetype wanted = withOne.contains(action) ? 2 : 1;
    if (args.size() != wanted) {
        return wanted == 2 ? QStringLiteral("results %1 需要一个参数").arg(action)
                           : QStringLiteral("results %1 不带参数").arg(action);
    }
    // An option that the action would not use is refused, so that "results pareto --by day" does
    // not print a table that looks grouped by day.
    if (job.groupBy.size() > 0 && action != QLatin1String("yield")) {
        return QStringLiteral("--by 只用于 results yield");
    }
    if (job.csv && action != QLatin1String("export")) {
        return QStringLiteral("--csv 只用于 results export");
    }
    if (action == QLatin1String("push") && job.dbServer.isEmpty()) {
        return QStringLiteral("results push 需要 --db-server URL");
    }
    // The job is filled only after all the checks have passed. For actions without an argument,
    // value(1) leaves resultsArgument empty.
    job.resultsAction = action;
    job.resultsArgument = args.value(1);
    return {};
}

// The record replay sends from: its frames of one port, with their answers.
QString recordFile(Job& job, const QString& name, const QStringList& args) {
    if (QString error = countError(name, args, 1); !error.isEmpty()) {
        return error;
    }
    QString error;
    const std::optional<QByteArray> text = readInput(args.first(), &error);
    if (!text) {
        return error;
    }
    const std::optional<RecordedRows> rows = readRecorded(*text, &error);
    if (!rows) {
        return QStringLiteral("%1：%2").arg(args.first(), error);
    }
    // A notice does not stop the command. It is kept in the job, with the file's name in front,
    // and reading goes on.
    if (!rows->notice.isEmpty()) {
        job.inputNotice = QStringLiteral("%1：%2").arg(args.first(), rows->notice);
    }
    // recordedPort is passed by pointer, so recordedFrames can write it as well as read it.
    std::optional<std::vector<Recorded>> frames =
        recordedFrames(rows->rows, rows->capture, &job.recordedPort, &error);
    if (!frames) {
        return QStringLiteral("%1：%2").arg(args.first(), error);
    }
    job.recorded = std::move(*frames);
    return {};
}

// A command of one frame, its sender given the job.
template <typename Sender>
Subcommand oneFrame(const char* name, Command command, const char* usage, const char* description,
                    std::function<QString(Job&, const QString&, const QStringList&)> read,
                    Sender sender) {
    // Every command built here runs the same part, Session::sendOne; only the sender differs.
    return {name, command, usage, description, std::move(read), &Session::sendOne, sender};
}

// job.on is meaningful only after onOff has read the arguments, so a row that uses this function
// needs onOff as its reader.
Wire::IoFunction ledFunction(const Job& job) {
    return job.on ? Wire::IoFunction::LedOn : Wire::IoFunction::LedOff;
}

Wire::IoFunction oc1Function(const Job& job) {
    return job.on ? Wire::IoFunction::Oc1On : Wire::IoFunction::Oc1Off;
}

}  // namespace

// Ties each command to its reader and to the part a session runs. The order of the rows is visible
// to users in --help. A row's reader and its sender must agree on the job field they share, such
// as byteArgument with job.byteValue.
const std::vector<Subcommand>& subcommands() {
    // Built once, on the first call, and kept until the program ends, so references to the rows
    // stay valid for callers.
    static const std::vector<Subcommand> rows{
        {"id", Command::Id, "id", "读取ID（线上只能有一块板子）", noArguments, &Session::id, {}},
        {"set-id",
         Command::SetId,
         "set-id N",
         "设定ID并读回核对（线上只能有一块板子）",
         byteArgument(Param::NewId),
         &Session::setId,
         {}},
        {"params",
         Command::Params,
         "params",
         "数据读取：两个电机的参数和设备ID",
         noArguments,
         &Session::params,
         {}},
        {"set",
         Command::Set,
         "set KEY=VALUE... [--no-verify]",
         "设定参数并读回核对：microsteps= angle= direction=正向|反向|forward|reverse start= "
         "accel= speed= distance=",
         assignments,
         &Session::set,
         {}},
        oneFrame("run", Command::Run, "run", "运行", noArguments,
                 [](const Module1::Target& to, const Job& job) {
                     // The sender captures nothing and takes the channel from the job at the time
                     // of sending, since the row is built once, whatever job is run.
                     return Module1::SendRun(to, job.channel());
                 }),
        oneFrame("stop", Command::Stop, "stop", "停止", noArguments,
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendStop(to, job.channel());
                 }),
        oneFrame("forward", Command::Forward, "forward", "正转", noArguments,
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendForward(to, job.channel());
                 }),
        oneFrame("reverse", Command::Reverse, "reverse", "反转", noArguments,
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendReverse(to, job.channel());
                 }),
        oneFrame("homing", Command::Homing, "homing V", "回零设定（0 到 255）",
                 byteArgument(Param::Homing),
                 [](const Module1::Target& to, const Job& job) {
                     // byteValue is one field shared by all the byte commands; a job carries one
                     // command, so the value is the one this row's reader stored.
                     return Module1::SendHomingMode(to, job.byteValue);
                 }),
        oneFrame("run-mode", Command::RunMode, "run-mode V", "运行模式设定（0 到 255）",
                 byteArgument(Param::RunMode),
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendRunMode(to, job.byteValue);
                 }),
        oneFrame("stop-mode", Command::StopMode, "stop-mode V", "停止模式设定（0 到 255）",
                 byteArgument(Param::StopMode),
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendStopMode(to, job.byteValue);
                 }),
        oneFrame("mode5", Command::Mode5, "mode5 V", "模式5触发方式设定（0 到 255）",
                 byteArgument(Param::Mode5Type),
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendMode5Type(to, job.byteValue);
                 }),
        oneFrame("save", Command::Save, "save", "数据保存", noArguments,
                 [](const Module1::Target& to, const Job&) { return Module1::SendSaveData(to); }),
        oneFrame("led", Command::Led, "led on|off", "LED点亮或熄灭", onOff,
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendIo(to, ledFunction(job));
                 }),
        oneFrame("oc1", Command::Oc1, "oc1 on|off", "输出 OC1 接通或断开", onOff,
                 [](const Module1::Target& to, const Job& job) {
                     return Module1::SendIo(to, oc1Function(job));
                 }),
        {"inputs",
         Command::Inputs,
         "inputs",
         "读取IN1\\IN2和IN3\\IN4",
         noArguments,
         &Session::inputs,
         {}},
        oneFrame(
            "arrived", Command::Arrived, "arrived", "读是否运行到位（只发送，协议未约定应答）",
            noArguments,
            [](const Module1::Target& to, const Job&) { return Module1::SendReadArrived(to); }),
        {"watch", Command::Watch, "watch", kWatchDescription, noArguments, &Session::watch, {}},
        {"scan",
         Command::Scan,
         "scan --ids A-B",
         "逐个地址探测哪些设备ID有应答，进度写到标准错误",
         noArguments,
         &Session::scanAll,
         {}},
        {"apply",
         Command::Apply,
         "apply FILE|- [--motor 1|2] [--with-id] [--save] [--check]",
         "写入参数集并读回核对：FILE 为 params --json 的输出（- 为标准输入），有多个参数集时"
         "每个串口取 port 与之相同的一个；--motor 只写这个电机的参数",
         paramFile,
         &Session::apply,
         {}},
        {"test",
         Command::Test,
         "test PLAN --serial SN... [--station NAME] [--operator NAME] [--junit FILE] "
         "[--report FILE] [--log FILE] | test --station FILE.toml --serial SN|-...",
         "按测试计划（TOML 文件）逐步测试每个串口上的板子：每一步 PASS、FAIL、ERROR 或 SKIPPED，"
         "每块板子一个判定和一份记录；计划的结束段（停止电机、LED 和 OC1 关闭）在失败、无应答"
         "和 Ctrl+C 之后也执行。给出工位文件时按它的插座、计划和记录文件测试，每个插座一个 "
         "--serial，每块板子的 JUnit 和 JSON 记录写成各自的文件",
         planFile,
         &Session::test,
         {}},
        {"decode",
         Command::Decode,
         "decode HEX...|FILE|-",
         "把帧和应答译成文字：逐个字段，帧的校验和是否正确；HEX 为十六进制（可带空格，可有多帧），"
         "FILE 为通信记录、pcapng 捕获文件或十六进制文本（- 为标准输入）；不打开串口",
         decodeArguments,
         nullptr,
         {}},
        {"replay",
         Command::Replay,
         "replay FILE|- [--fast] [--ignore [COMMAND][@BYTES]]... [--from PORT]",
         "按记录的顺序和间隔把记录中发送的帧再发给板子，逐帧比较应答与记录中的是否相同，列出"
         "不同之处；FILE 为保存的通信记录、--trace 写的文件或 pcapng 捕获文件",
         recordFile,
         &Session::replay,
         {}},
        {"results",
         Command::Results,
         "results history SN|yield [--by day|station|plan]|pareto|export [--csv]|status|push|"
         "ingest FILE [--since DATE] [--db FILE] [--db-server URL]",
         "测试结果数据库：序列号的每一次测试（最新的在前）、一次通过率和最终通过率、最先失败的"
         "步骤排行、导出、记录数和待上传数、上传到服务器、导入 export 的 JSON；给出 --db-server "
         "时查询服务器；不打开串口",
         resultsArguments,
         nullptr,
         {}},
        // Opens no port: kerv-ctl lists the ports without a session.
        {"ports", Command::Ports, "ports", kPortsDescription, noArguments, nullptr, {}},
        {"password",
         Command::Password,
         "password",
         "从标准输入读入工程师密码，输出工位文件中的 engineer_password 一行（加盐的 SHA-256，"
         "不是密码本身）；不打开串口",
         noArguments,
         nullptr,
         {}},
    };
    return rows;
}

// Returns a reference into the static table, not a copy, so it can be kept.
const Subcommand& subcommandOf(Command command) {
    const auto& rows = subcommands();
    // The result is dereferenced without a comparison with end(), so each Command passed in must
    // have a row. A new Command value needs its row before anything looks it up.
    return *std::find_if(rows.begin(), rows.end(),
                         [command](const Subcommand& row) { return row.command == command; });
}

}  // namespace Ctl
