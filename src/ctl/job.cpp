// SPDX-License-Identifier: MIT
#include "ctl/job.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "link/portmap.h"
#include "link/systemerror.h"
#include "protocol/fields.h"

namespace Ctl {

namespace {

using Module1::Param;

constexpr qint64 kMaxTimeoutMs = 600000;

QString markerError(const QString& what, qint32 address) {
    return QStringLiteral(
               "%1 %2 无效：%3 和 %4 是设定ID和读取ID帧的标记，板子会把这样的帧当作设定ID"
               "或读取ID")
        .arg(what)
        .arg(address)
        .arg(Wire::byte(Wire::IdMarker::Set))
        .arg(Wire::byte(Wire::IdMarker::Read));
}

struct OptionText {
    QStringList names;
    const char* value;  // nullptr for a switch
    const char* description;
};

// The options, as --help lists them and the parser reads them.
const std::vector<OptionText>& optionTexts() {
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
        {{QStringLiteral("trace")}, "FILE", "把每一帧和每个应答逐行写入文件"},
        {{QStringLiteral("ids")}, "A-B", "scan：逐个探测的设备ID范围，如 1-254"},
        {{QStringLiteral("with-id")}, nullptr, "apply：同时把参数集中的设备ID写入板子"},
        {{QStringLiteral("save")}, nullptr, "apply：核对无误后在板子上保存参数"},
        {{QStringLiteral("check")},
         nullptr,
         "apply：只检查参数集并列出将要发送的帧，不打开串口，什么也不发送"},
        {{QStringLiteral("no-verify")}, nullptr, "set：不读回核对"},
        {{QStringLiteral("h"), QStringLiteral("help")}, nullptr, "显示本帮助并退出"},
        {{QStringLiteral("v"), QStringLiteral("version")}, nullptr, "显示版本并退出"},
    };
    return options;
}

struct CommandText {
    const char* name;
    Command command;
    const char* usage;
    const char* description;
};

const std::vector<CommandText>& commandTexts() {
    static const std::vector<CommandText> commands{
        {"id", Command::Id, "id", "读取ID（线上只能有一块板子）"},
        {"set-id", Command::SetId, "set-id N", "设定ID并读回核对（线上只能有一块板子）"},
        {"params", Command::Params, "params", "数据读取：两个电机的参数和设备ID"},
        {"set", Command::Set, "set KEY=VALUE... [--no-verify]",
         "设定参数并读回核对：microsteps= angle= direction=正向|反向|forward|reverse start= "
         "accel= speed= distance="},
        {"run", Command::Run, "run", "运行"},
        {"stop", Command::Stop, "stop", "停止"},
        {"forward", Command::Forward, "forward", "正转"},
        {"reverse", Command::Reverse, "reverse", "反转"},
        {"homing", Command::Homing, "homing V", "回零设定（0 到 255）"},
        {"run-mode", Command::RunMode, "run-mode V", "运行模式设定（0 到 255）"},
        {"stop-mode", Command::StopMode, "stop-mode V", "停止模式设定（0 到 255）"},
        {"mode5", Command::Mode5, "mode5 V", "模式5触发方式设定（0 到 255）"},
        {"save", Command::Save, "save", "数据保存"},
        {"led", Command::Led, "led on|off", "LED点亮或熄灭"},
        {"oc1", Command::Oc1, "oc1 on|off", "输出 OC1 接通或断开"},
        {"inputs", Command::Inputs, "inputs", "读取IN1\\IN2和IN3\\IN4"},
        {"arrived", Command::Arrived, "arrived", "读是否运行到位（只发送，协议未约定应答）"},
        {"watch", Command::Watch, "watch",
         "显示线上的每一帧和每个应答，直到按 Ctrl+C 或输出的读取方（如 head）退出"},
        {"scan", Command::Scan, "scan --ids A-B", "逐个地址探测哪些设备ID有应答，进度写到标准错误"},
        {"apply", Command::Apply, "apply FILE|- [--motor 1|2] [--with-id] [--save] [--check]",
         "写入参数集并读回核对：FILE 为 params --json 的输出（- 为标准输入），有多个参数集时"
         "每个串口取 port 与之相同的一个；--motor 只写这个电机的参数"},
    };
    return commands;
}

// The option's description, with this system's own device names where it gives examples.
QString describe(const OptionText& option) {
    const QString text = QString::fromUtf8(option.description);
    return text.contains(QLatin1String("%1"))
               ? text.arg(exampleDevice(), PortMap().device(1), PortMap().device(3))
               : text;
}

QCommandLineOption makeOption(const OptionText& text) {
    if (text.value) {
        return QCommandLineOption(text.names, describe(text), QString::fromUtf8(text.value));
    }
    return QCommandLineOption(text.names, describe(text));
}

std::optional<int> wholeNumber(const QString& text, int min, int max) {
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

std::optional<bool> onOff(const QString& text) {
    if (text == QLatin1String("on")) {
        return true;
    }
    if (text == QLatin1String("off")) {
        return false;
    }
    return std::nullopt;
}

// Why a parameter file cannot be opened, in a few words.
QString openFailure(const QFile& file) {
    if (file.fileName() == QLatin1String("-")) {
        return QStringLiteral("标准输入无法读取");
    }
    return systemErrorText(file.errorString(), QStringLiteral("无法打开"));
}

// The motors of `set` that apply writes (those --motor names, or both, each of which the set
// must hold), and its ID when --with-id asks for it; an error in words, or empty.
QString chooseMotors(const Job& job, ParamSet& set) {
    const std::vector<int> wanted =
        job.motorGiven ? std::vector<int>{job.motor} : std::vector<int>{1, 2};
    for (const int motor : wanted) {
        if (!set.motors.count(motor)) {
            return QStringLiteral("参数集缺少键：motors.%1").arg(motor);
        }
    }
    for (auto it = set.motors.begin(); it != set.motors.end();) {
        it = std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()
                 ? set.motors.erase(it)
                 : std::next(it);
    }
    if (job.withId && !set.deviceId) {
        return QStringLiteral("--with-id 需要参数集中的 id");
    }
    if (job.withId && Wire::isIdMarker(*set.deviceId)) {
        return markerError(QStringLiteral("id"), *set.deviceId);
    }
    return {};
}

// What the option parser found wrong, in Chinese: its own text is English.
QString parserError(const QCommandLineParser& parser) {
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("未知的选项：%1%2")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    static const QRegularExpression quoted(QStringLiteral("'(.*)'"));
    const QString text = parser.errorText();
    const QString option = quoted.match(text).captured(1);
    if (text.startsWith(QLatin1String("Missing value"))) {
        return QStringLiteral("选项 %1 缺少值").arg(option);
    }
    if (text.startsWith(QLatin1String("Unexpected value"))) {
        return QStringLiteral("选项 %1 不带值").arg(option);
    }
    return QStringLiteral("命令行无效（%1）").arg(text);
}

// The command's own arguments into `job`; an error in words, or empty.
QString readArguments(Job& job, const QString& name, const QStringList& args) {
    const auto count = [&](qsizetype wanted) {
        return args.size() == wanted ? QString()
                                     : QStringLiteral("%1 需要 %2 个参数，给出了 %3 个")
                                           .arg(name)
                                           .arg(wanted)
                                           .arg(args.size());
    };
    const auto byteArgument = [&](Param param) {
        if (QString error = count(1); !error.isEmpty()) {
            return error;
        }
        const std::optional<qint32> value = Module1::StrictField(param, args.first());
        if (!value) {
            return refusedValue(param, QStringLiteral("%1 %2").arg(name, args.first()),
                                Module1::StrictFault(param, args.first()));
        }
        if (param == Param::NewId && Wire::isIdMarker(*value)) {
            return markerError(name, *value);
        }
        job.byteValue = quint8(*value);
        return QString();
    };
    switch (job.command) {
        case Command::SetId:
            return byteArgument(Param::NewId);
        case Command::Homing:
            return byteArgument(Param::Homing);
        case Command::RunMode:
            return byteArgument(Param::RunMode);
        case Command::StopMode:
            return byteArgument(Param::StopMode);
        case Command::Mode5:
            return byteArgument(Param::Mode5Type);
        case Command::Led:
        case Command::Oc1: {
            if (QString error = count(1); !error.isEmpty()) {
                return error;
            }
            const std::optional<bool> on = onOff(args.first());
            if (!on) {
                return QStringLiteral("%1 %2 无效：应为 on 或 off").arg(name, args.first());
            }
            job.on = *on;
            return {};
        }
        case Command::Set: {
            if (args.isEmpty()) {
                return QStringLiteral("set 至少需要一个 KEY=VALUE");
            }
            for (const QString& arg : args) {
                QString error;
                const auto assignment = parseAssignment(arg, &error);
                if (!assignment) {
                    return error;
                }
                if (job.values.count(assignment->first)) {
                    return QStringLiteral("%1 给出了两次").arg(keyName(assignment->first));
                }
                job.values.insert(*assignment);
            }
            return {};
        }
        case Command::Apply: {
            if (QString error = count(1); !error.isEmpty()) {
                return error;
            }
            const QString path = args.first();
            QFile file(path);
            const bool fromStdin = path == QLatin1String("-");
            if (!(fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                            : file.open(QIODevice::ReadOnly))) {
                return QStringLiteral("无法读取参数集 %1：%2").arg(path, openFailure(file));
            }
            const QByteArray text = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                return QStringLiteral("无法读取参数集 %1：%2")
                    .arg(path, systemErrorText(file.errorString(), QStringLiteral("读取出错")));
            }
            QString error;
            const std::optional<std::vector<ParamSet>> sets = parseParamSets(text, &error);
            if (!sets) {
                return QStringLiteral("%1：%2").arg(path, error);
            }
            for (const QString& port : job.ports) {
                QString where = path;
                if (sets->size() > 1) {
                    where = QStringLiteral("%1（串口 %2）").arg(path, port);
                }
                const auto mine = [&port](const ParamSet& set) { return set.port == port; };
                const qsizetype found = std::count_if(sets->begin(), sets->end(), mine);
                if (sets->size() > 1 && found != 1) {
                    return found == 0 ? QStringLiteral("%1 中有 %2 个参数集，但没有串口 %3 的")
                                            .arg(path)
                                            .arg(sets->size())
                                            .arg(port)
                                      : QStringLiteral("%1 中串口 %2 的参数集有 %3 个")
                                            .arg(path, port)
                                            .arg(found);
                }
                ParamSet set = sets->size() == 1 ? sets->front()
                                                 : *std::find_if(sets->begin(), sets->end(), mine);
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
        default:
            return count(0);
    }
}

}  // namespace

QList<QByteArray> applyFrames(const Job& job, const QString& port) {
    const ParamSet& set = job.paramSets.at(port);
    QList<QByteArray> frames;
    for (const Setter& setter : writeSetters(set)) {
        frames << frameOf(setter, job.id);
    }
    int address = job.id;
    if (job.withId) {
        const quint8 id = quint8(*set.deviceId);
        frames << frameOf(
            {job.channel(), [id](const Module1::Target& to) { return Module1::SendSetId(to, id); }},
            address);
        address = id;
    }
    frames << frameOf({job.channel(), Module1::SendReadData}, address);
    if (job.save) {
        for (const auto& [motor, values] : set.motors) {
            frames << frameOf({Wire::motorChannel(motor), Module1::SendSaveData}, address);
        }
    }
    return frames;
}

QString helpText() {
    QString text = QStringLiteral(
        "用法：kerv-ctl [--port DEVICE]... [--id N] [--motor 1|2] [--timeout MS] [--json] "
        "[--trace FILE] 命令 [参数]\n"
        "在脚本中通过 RS485 串口操作步进电机控制板：读写参数、复制参数集、同时测试多块板子。\n\n"
        "命令：\n");
    for (const CommandText& command : commandTexts()) {
        text += QStringLiteral("    %1\n        %2\n")
                    .arg(QString::fromUtf8(command.usage), QString::fromUtf8(command.description));
    }
    text += QStringLiteral("\n选项：\n");
    for (const OptionText& option : optionTexts()) {
        QStringList names;
        for (const QString& name : option.names) {
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        }
        QString left = names.join(QStringLiteral(", "));
        if (option.value) {
            left += QStringLiteral(" <%1>").arg(QString::fromUtf8(option.value));
        }
        text += QStringLiteral("  %1  %2\n").arg(left, describe(option));
    }
    text += QStringLiteral(
        "\n退出状态：0 成功；1 板子的应答与要求不符（读回的参数不同、不止一块板子应答）；"
        "2 命令行或数值无效（什么也没有发送）；3 无应答；4 串口无法打开或连接断开，或 --trace "
        "的记录文件写入失败；"
        "130 被 Ctrl+C 中断。有多个串口时取其中最高者。\n");
    return text;
}

Parsed parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    for (const OptionText& text : optionTexts()) {
        parser.addOption(makeOption(text));
    }
    const bool parsedAll = parser.parse(arguments);
    Parsed parsed;
    // The results of a script that asked for JSON are JSON, the failure to read its command
    // line too; what follows "--" is no option.
    const qsizetype dashes = arguments.indexOf(QStringLiteral("--"));
    parsed.json = arguments.mid(1, dashes < 0 ? -1 : dashes - 1).contains(QStringLiteral("--json"));
    const auto failed = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    if (!parsedAll) {
        return failed(parserError(parser));
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parsed.help = true;
        return parsed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parsed.version = true;
        return parsed;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return failed(QStringLiteral("没有给出命令"));
    }
    Job job;
    const QString name = positional.takeFirst();
    const auto command =
        std::find_if(commandTexts().begin(), commandTexts().end(),
                     [&](const CommandText& c) { return name == QLatin1String(c.name); });
    if (command == commandTexts().end()) {
        return failed(QStringLiteral("未知的命令：%1").arg(name));
    }
    job.command = command->command;

    job.ports = parser.values(QStringLiteral("port"));
    if (job.ports.isEmpty()) {
        job.ports << QStringLiteral("1");
    }
    for (const QString& port : job.ports) {
        if (port.isEmpty()) {
            return failed(QStringLiteral("--port 的值不能为空"));
        }
        if (job.ports.count(port) > 1) {
            return failed(QStringLiteral("--port %1 给出了两次").arg(port));
        }
        // A number is a port number, 1 to 32767 as in the console's field; anything else a
        // device.
        if (std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); }) &&
            !wholeNumber(port, 1, std::numeric_limits<qint16>::max())) {
            return failed(QStringLiteral("--port %1 无效：%2")
                              .arg(port, Module1::Accepts(Param::PortNumber)));
        }
    }
    if (parser.isSet(QStringLiteral("id"))) {
        const QString text = parser.value(QStringLiteral("id"));
        const auto id = Module1::StrictField(Param::DeviceAddress, text);
        if (!id) {
            return failed(refusedValue(Param::DeviceAddress, QStringLiteral("--id %1").arg(text),
                                       Module1::StrictFault(Param::DeviceAddress, text)));
        }
        if (Wire::isIdMarker(*id)) {
            return failed(markerError(QStringLiteral("--id"), *id));
        }
        job.id = quint8(*id);
    }
    if (parser.isSet(QStringLiteral("motor"))) {
        const QString text = parser.value(QStringLiteral("motor"));
        const auto motor = wholeNumber(text, 1, 2);
        if (!motor) {
            return failed(QStringLiteral("--motor %1 无效：应为 1 或 2").arg(text));
        }
        job.motor = *motor;
        job.motorGiven = true;
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString text = parser.value(QStringLiteral("timeout"));
        const auto timeout = wholeNumber(text, 1, int(kMaxTimeoutMs));
        if (!timeout) {
            return failed(QStringLiteral("--timeout %1 无效：应为 1 到 %2 之间的整数（毫秒）")
                              .arg(text)
                              .arg(kMaxTimeoutMs));
        }
        job.timeoutMs = *timeout;
    }
    job.json = parser.isSet(QStringLiteral("json"));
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
    if (parser.isSet(QStringLiteral("ids")) != (job.command == Command::Scan)) {
        return failed(QStringLiteral("scan 需要 --ids A-B，其他命令不接受 --ids"));
    }
    if (job.command == Command::Scan) {
        static const QRegularExpression range(QStringLiteral("^([0-9]{1,3})(?:-([0-9]{1,3}))?$"));
        const QString text = parser.value(QStringLiteral("ids"));
        const QRegularExpressionMatch match = range.match(text);
        const auto first = match.hasMatch() ? wholeNumber(match.captured(1), 0, 255) : std::nullopt;
        const auto last = match.hasMatch() && match.hasCaptured(2)
                              ? wholeNumber(match.captured(2), 0, 255)
                              : first;
        if (!first || !last || *first > *last) {
            return failed(QStringLiteral("--ids %1 无效：应为 A-B，0 ≤ A ≤ B ≤ 255").arg(text));
        }
        job.scanFirst = *first;
        job.scanLast = *last;
    }
    if (QString error = readArguments(job, name, positional); !error.isEmpty()) {
        return failed(error);
    }
    parsed.job = job;
    return parsed;
}

}  // namespace Ctl
