// SPDX-License-Identifier: MIT
#include "ctl/stationfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "ctl/job.h"
#include "ctl/tomlfile.h"
#include "link/portmap.h"
#include "protocol/wire.h"
#include "results/store.h"

namespace Ctl {

namespace {

// Turns a station's TOML file into a checked StationFile, or into one error text. readStationFile
// parses the file and hands its table to StationReader, which stops at the first Refusal; then it
// loads the plan and lays the station's retest limit over it. The log is compared with the plan's
// parameter files last, because their names are known only once the plan is loaded. serialRefusal,
// engineerPasswordMatches and socketOf then work from the finished station.
constexpr int kMaxSockets = 16;
constexpr int kMaxRetestLimit = 1000;
// Written as 32 hex digits, inside the 16 to 128 that hashParts accepts; a new size must stay
// between 8 and 64 bytes or the generated line would be refused on reading.
constexpr int kSaltBytes = 16;
const QString kWhat = QStringLiteral("工位文件");
const QLatin1String kHashScheme("sha256");

// One reason to reject the file. The line is the offending value's, or 1 where a missing key has
// no line of its own; readStationFile puts the path in front.
struct Refusal {
    int line;
    QString cause;
};

// Serves both the unknown-key check and the help text. A key that StationReader reads must also
// stand here, or a file that uses it is refused before the key is looked at; the array's size has
// to match the list.
constexpr std::array<const char*, 11> kKeys = {
    "name",   "plan",         "serial_pattern",    "log",       "junit",     "report",
    "socket", "retest_limit", "engineer_password", "db_server", "hold_ports"};
constexpr std::array<const char*, 3> kSocketKeys = {"name", "port", "id"};

// Takes a half-open range of pointers, so that one function serves both key arrays although their
// lengths differ.
QString keyList(const char* const* first, const char* const* last) {
    QStringList names;
    for (auto key = first; key != last; ++key) {
        names << QString::fromLatin1(*key);
    }
    return names.join(QStringLiteral("、"));
}

// Making and checking a password both go through here. Changing the order (salt first) or the
// UTF-8 encoding would stop every hash already stored in a station file from matching.
QByteArray passwordDigest(const QByteArray& salt, const QString& password) {
    return QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
}

// The salt and the digest of a "sha256:SALT:HASH" text; nothing for any other.
std::optional<std::pair<QByteArray, QByteArray>> hashParts(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral("^sha256:([0-9a-fA-F]{16,128}):([0-9a-fA-F]{64})$"));
    const QRegularExpressionMatch match = shape.match(text);
    // The pattern alone would let through a salt of 17 digits, which is no whole number of bytes.
    if (!match.hasMatch() || match.capturedLength(1) % 2 != 0) {
        return std::nullopt;
    }
    return std::make_pair(QByteArray::fromHex(match.captured(1).toLatin1()),
                          QByteArray::fromHex(match.captured(2).toLatin1()));
}

// A device as the link opens it, for telling two sockets' ports apart: a port number's own
// device, a link followed to the device it names (a by-id name), a COM name by its number.
QString sameDeviceKey(const QString& device) {
#ifdef Q_OS_WIN
    if (const int com = comPortNumber(device); com > 0) {
        return QStringLiteral("COM%1").arg(com);
    }
    return device.toUpper();
#else
    // canonicalFilePath gives an empty text for a path that does not exist, so a device that is
    // not plugged in is compared by the name it was given.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
#endif
}

// With both files present, links are followed, so two names of one file count as the same. A log
// not yet written has no canonical path, and then the absolute paths are compared as text.
bool samePath(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    return first.exists() && second.exists()
               ? first.canonicalFilePath() == second.canonicalFilePath()
               : first.absoluteFilePath() == second.absoluteFilePath();
}

// Holds the parsed table by reference, so the table must outlive the reader. Relative paths in the
// file are taken from the station file's own folder, not from the working directory.
class StationReader {
public:
    StationReader(const toml::table& root, const QString& path)
        : m_root(root), m_dir(QFileInfo(path).absoluteDir()) {}

    // Expects station.path to be set already, because readRecords compares the log with it. After
    // a refusal the station is only partly filled and must not be used.
    std::optional<Refusal> read(StationFile& station) {
        // Unknown keys are refused before anything is read: a misspelt optional key would
        // otherwise leave its setting at the default without a word.
        for (const auto& [key, value] : m_root) {
            if (std::find(kKeys.begin(), kKeys.end(), key.str()) == kKeys.end()) {
                return Refusal{tomlLine(value),
                               QStringLiteral("工位文件没有键 %1（可用：%2）")
                                   .arg(tomlText(key.str()),
                                        keyList(kKeys.data(), kKeys.data() + kKeys.size()))};
            }
        }
        // The chain stops at the first text() that returns false, so fault holds that key's
        // refusal when it is returned.
        std::optional<Refusal> fault;
        if (!text("name", station.name, fault, true) ||
            !text("plan", station.planPath, fault, true) ||
            !text("serial_pattern", station.serialPattern, fault, false) ||
            !text("log", station.log, fault, false) ||
            !text("junit", station.junit, fault, false) ||
            !text("report", station.report, fault, false) ||
            !text("engineer_password", station.passwordHash, fault, false) ||
            !text("db_server", station.dbServer, fault, false)) {
            return fault;
        }
        station.planPath = absolute(station.planPath);
        // An empty path means that the record is not kept. Passing it through absolute() would
        // give the station file's folder and so switch the record on.
        for (QString* path : {&station.log, &station.junit, &station.report}) {
            if (!path->isEmpty()) {
                *path = absolute(*path);
            }
        }
        if (auto refusal = readPattern(station.serialPattern)) {
            return refusal;
        }
        if (auto refusal = readRecords(station)) {
            return refusal;
        }
        if (auto refusal = readHash(station.passwordHash)) {
            return refusal;
        }
        if (auto refusal = readServer(station.dbServer)) {
            return refusal;
        }
        // Without the key the optional stays unset and the plan's own limit holds. A 0 is a real
        // value: readStationFile tests for presence, so 0 also replaces the plan's limit.
        if (const toml::node* limit = m_root.get("retest_limit")) {
            const auto* number = limit->as_integer();
            // as_integer is null for a quoted "3" or for 3.0. The range is checked on the 64-bit
            // value, before the cast to int could cut it.
            if (!number || number->get() < 0 || number->get() > kMaxRetestLimit) {
                return Refusal{
                    tomlLine(*limit),
                    QStringLiteral("retest_limit 应为 0 到 %1 之间的整数").arg(kMaxRetestLimit)};
            }
            station.retestLimit = int(number->get());
        }
        if (const toml::node* hold = m_root.get("hold_ports")) {
            if (!hold->as_boolean()) {
                return Refusal{tomlLine(*hold), QStringLiteral("hold_ports 应为 true 或 false")};
            }
            station.holdPorts = hold->as_boolean()->get();
        }
        return readSockets(station.sockets);
    }

private:
    // cleanPath folds the dots away: for a station file in /line/a, "../plans/p.toml" becomes
    // /line/plans/p.toml.
    QString absolute(const QString& path) const {
        return QDir::cleanPath(m_dir.absoluteFilePath(path));
    }

    // A key whose value is a text; false with the refusal where it is no text, or (`required`)
    // missing or blank.
    bool text(const char* key, QString& value, std::optional<Refusal>& refusal,
              bool required) const {
        const toml::node* node = m_root.get(key);
        if (!node) {
            if (required) {
                refusal = Refusal{1, QStringLiteral("工位文件中没有 %1").arg(QLatin1String(key))};
            }
            // A missing optional key is no fault; the field keeps the value it had, which is empty
            // for a new StationFile.
            return !required;
        }
        if (!node->as_string()) {
            refusal = Refusal{tomlLine(*node),
                              QStringLiteral("%1 应为文字（写在引号中）").arg(QLatin1String(key))};
            return false;
        }
        value = tomlText(node->as_string()->get());
        // Only the test trims; the value itself is kept with its blanks, as written.
        if (required && value.trimmed().isEmpty()) {
            refusal =
                Refusal{tomlLine(*node), QStringLiteral("%1 不能为空").arg(QLatin1String(key))};
            return false;
        }
        return true;
    }

    // For refusals found after the value was copied out of the table, when only the key's name is
    // at hand.
    int lineOfKey(const char* key) const {
        const toml::node* node = m_root.get(key);
        return node ? tomlLine(*node) : 1;
    }

    std::optional<Refusal> readPattern(const QString& pattern) const {
        if (pattern.isEmpty()) {
            return std::nullopt;
        }
        const QRegularExpression expression(pattern);
        // Compiling the pattern here reports a mistake when the file is read, rather than at the
        // first serial. The offset counts from 0 and the message from 1, so offset 4 is shown as
        // character 5.
        if (!expression.isValid()) {
            return Refusal{lineOfKey("serial_pattern"),
                           QStringLiteral("serial_pattern 不是有效的正则表达式（第 %1 个字符：%2）")
                               .arg(expression.patternErrorOffset() + 1)
                               .arg(expression.errorString())};
        }
        return std::nullopt;
    }

    // The log is a file, junit and report are folders; none of them may be the station file,
    // the plan or one of its parameter files, which the records would destroy.
    std::optional<Refusal> readRecords(const StationFile& station) const {
        for (const auto& [key, path, folder] : {std::make_tuple("log", station.log, false),
                                                std::make_tuple("junit", station.junit, true),
                                                std::make_tuple("report", station.report, true)}) {
            if (path.isEmpty()) {
                continue;
            }
            const QFileInfo info(path);
            // A folder that does not exist passes, since StationOutputs::open creates it. Only
            // something present that is not a folder is refused.
            if (folder && info.exists() && !info.isDir()) {
                return Refusal{lineOfKey(key),
                               QStringLiteral("%1 %2 不是文件夹：每块板子的记录写成其中的一个文件")
                                   .arg(QLatin1String(key), QDir::toNativeSeparators(path))};
            }
            if (!folder && info.isDir()) {
                return Refusal{lineOfKey(key), QStringLiteral("log %1 是文件夹，应为 CSV 文件")
                                                   .arg(QDir::toNativeSeparators(path))};
            }
            // Only the log needs this comparison: a junit or report that names an existing file
            // has already been refused above as not being a folder.
            if (!folder && (samePath(path, station.path) || samePath(path, station.planPath))) {
                return Refusal{lineOfKey(key),
                               QStringLiteral("log %1 是工位文件或测试计划，会把它覆盖：请换一个"
                                              "文件名")
                                   .arg(QDir::toNativeSeparators(path))};
            }
        }
        return std::nullopt;
    }

    std::optional<Refusal> readHash(const QString& hash) const {
        // hashParts is used here only for its verdict on the shape. Since a malformed text is
        // refused now, engineerPasswordMatches can treat an empty hash as the one sign of no lock.
        if (hash.isEmpty() || hashParts(hash)) {
            return std::nullopt;
        }
        return Refusal{lineOfKey("engineer_password"),
                       QStringLiteral("engineer_password 应为 kerv-ctl password 生成的 "
                                      "sha256:盐:散列值，不能写密码本身")};
    }

    std::optional<Refusal> readServer(const QString& url) const {
        if (url.isEmpty()) {
            return std::nullopt;
        }
        const QUrl parsed(url);
        // A URL can carry a password in two places, before the host or as a password item of the
        // query, so both are looked at.
        if (!parsed.password().isEmpty() ||
            QUrlQuery(parsed).hasQueryItem(QStringLiteral("password"))) {
            return Refusal{lineOfKey("db_server"),
                           QStringLiteral("db_server 中不能写密码：请把密码写入 ~/.pgpass（或服务"
                                          "文件 pg_service.conf、环境变量 PGPASSFILE），工位文件"
                                          "会被别人看到")};
        }
        QString error;
        // The parser's messages speak of the command-line option; here the value came from the
        // file, so the option's name is swapped for the key's.
        if (!Results::parseServerUrl(url, &error)) {
            return Refusal{lineOfKey("db_server"), error.replace(QStringLiteral("--db-server"),
                                                                 QStringLiteral("db_server"))};
        }
        return std::nullopt;
    }

    std::optional<Refusal> readSockets(std::vector<StationSocket>& sockets) const {
        const toml::node* node = m_root.get("socket");
        if (!node) {
            return Refusal{1, QStringLiteral("工位文件中没有插座（[[socket]]）")};
        }
        const toml::array* array = node->as_array();
        // Checking that every element is a table is what allows each.as_table() to be dereferenced
        // below without a test for null.
        if (!array || !array->is_array_of_tables()) {
            return Refusal{tomlLine(*node), QStringLiteral("socket 应写作 [[socket]] 开头的表")};
        }
        if (array->empty() || array->size() > size_t(kMaxSockets)) {
            return Refusal{tomlLine(*node), QStringLiteral("工位有 %1 个插座，应为 1 到 %2 个")
                                                .arg(array->size())
                                                .arg(kMaxSockets)};
        }
        for (const toml::node& each : *array) {
            StationSocket socket;
            if (auto refusal = readSocket(*each.as_table(), socket)) {
                return refusal;
            }
            // Each socket is compared with those already accepted, so a clash is reported at the
            // later of the two. It joins the list only after passing both tests.
            for (const StationSocket& other : sockets) {
                if (other.name == socket.name) {
                    return Refusal{socket.line,
                                   QStringLiteral("插座名“%1”用了两次（第 %2 行和第 %3 行）")
                                       .arg(socket.name)
                                       .arg(other.line)
                                       .arg(socket.line)};
                }
                // Compares devices rather than the port texts, because two different texts can
                // open one device: for example, a by-id link and the path it points to.
                if (sameDeviceKey(other.device) == sameDeviceKey(socket.device)) {
                    return Refusal{socket.line, QStringLiteral("插座 %1 和 %2 用的是同一个串口 %3")
                                                    .arg(other.name, socket.name, socket.port)};
                }
            }
            sockets.push_back(socket);
        }
        return std::nullopt;
    }

    // The line is stored first, since the refusals for a missing name or port have no node of
    // their own to point at.
    std::optional<Refusal> readSocket(const toml::table& table, StationSocket& socket) const {
        socket.line = tomlLine(table);
        for (const auto& [key, value] : table) {
            if (std::find(kSocketKeys.begin(), kSocketKeys.end(), key.str()) == kSocketKeys.end()) {
                return Refusal{
                    tomlLine(value),
                    QStringLiteral("插座没有键 %1（可用：%2）")
                        .arg(tomlText(key.str()),
                             keyList(kSocketKeys.data(), kSocketKeys.data() + kSocketKeys.size()))};
            }
        }
        const toml::node* name = table.get("name");
        if (!name || !name->as_string() || tomlText(name->as_string()->get()).trimmed().isEmpty()) {
            return Refusal{name ? tomlLine(*name) : socket.line,
                           QStringLiteral("插座需要 name（插座名，不能为空的文字）")};
        }
        // Trimmed before the duplicate check in readSockets, so "A" and "A " count as the same
        // name.
        socket.name = tomlText(name->as_string()->get()).trimmed();
        const toml::node* port = table.get("port");
        if (!port) {
            return Refusal{socket.line,
                           QStringLiteral("插座 %1 没有 port（串口）").arg(socket.name)};
        }
        // A number and a quoted text end as the same string: port = 3 and port = "3" both become
        // "3" and take the same path below.
        if (const auto* number = port->as_integer()) {
            socket.port = QString::number(number->get());
        } else if (const auto* text = port->as_string()) {
            socket.port = tomlText(text->get()).trimmed();
        } else {
            return Refusal{tomlLine(*port),
                           QStringLiteral("插座 %1 的 port 应为串口号或设备名").arg(socket.name)};
        }
        if (socket.port.isEmpty()) {
            return Refusal{tomlLine(*port),
                           QStringLiteral("插座 %1 的 port 不能为空").arg(socket.name)};
        }
        // Only the digits 0 to 9 count, so COM3 or a path is taken as a device name. all_of is
        // true for an empty text, which is why that was refused beforehand.
        const bool digits = std::all_of(socket.port.begin(), socket.port.end(),
                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (digits) {
            bool ok = false;
            const int number = socket.port.toInt(&ok);
            // toInt clears ok when the digits overflow an int, as 99999999999 does; 32768 converts
            // but exceeds the qint16 limit of 32767.
            if (!ok || number < 1 || number > std::numeric_limits<qint16>::max()) {
                return Refusal{tomlLine(*port),
                               QStringLiteral("插座 %1 的串口号 %2 无效：应为 1 到 %3 之间的整数")
                                   .arg(socket.name, socket.port)
                                   .arg(std::numeric_limits<qint16>::max())};
            }
            // From here port is the name that socketOf compares, while device is what the
            // duplicate check compares.
            socket.port = portNamed(socket.port);
            socket.device = PortMap().device(number);
        } else {
            socket.device = socket.port;
        }
        if (const toml::node* id = table.get("id")) {
            const auto* number = id->as_integer();
            // Without the key the socket keeps its default id of 1.
            if (!number || number->get() < 0 || number->get() > 255) {
                return Refusal{
                    tomlLine(*id),
                    QStringLiteral("插座 %1 的 id 应为 0 到 255 之间的整数").arg(socket.name)};
            }
            // Some values inside 0 to 255 are markers in the protocol and cannot serve as an
            // address, so the range check alone is not enough.
            if (Wire::isIdMarker(int(number->get()))) {
                return Refusal{tomlLine(*id),
                               markerError(QStringLiteral("插座 %1 的 id").arg(socket.name),
                                           qint32(number->get()))};
            }
            socket.id = int(number->get());
        }
        return std::nullopt;
    }

    const toml::table& m_root;
    QDir m_dir;
};

}  // namespace

// The result holds either a station or an error text, never both. The plan is loaded only once the
// station file itself has passed.
StationFileRead readStationFile(const QString& path) {
    StationFileRead read;
    const TomlFile file = readTomlFile(path, kWhat);
    if (!file.table) {
        read.error = file.error;
        return read;
    }
    StationFile station;
    station.path = QFileInfo(path).absoluteFilePath();
    if (const auto refusal = StationReader(*file.table, path).read(station)) {
        read.error = QStringLiteral("%1:%2：%3").arg(path).arg(refusal->line).arg(refusal->cause);
        return read;
    }
    QString error;
    std::optional<Plan> plan = loadPlan(station.planPath, &error);
    if (!plan) {
        read.error = error;
        return read;
    }
    // Has to happen before the plan is stored below as const.
    if (station.retestLimit) {
        plan->retestLimit = station.retestLimit;
    }
    if (!station.log.isEmpty()) {
        const QDir planDir = QFileInfo(station.planPath).absoluteDir();
        // The names are resolved against the plan's folder, which may differ from the station
        // file's. Without this check, a log named like a parameter file would be written over it.
        for (const auto& [name, sha] : plan->parameterFiles) {
            if (samePath(station.log, planDir.filePath(name))) {
                const toml::node* log = file.table->get("log");
                read.error = QStringLiteral("%1:%2：log %3 是参数集，会把它覆盖：请换一个文件名")
                                 .arg(path)
                                 .arg(log ? tomlLine(*log) : 1)
                                 .arg(QDir::toNativeSeparators(station.log));
                return read;
            }
        }
    }
    // Copies of the StationFile share this one plan, and const keeps any holder from changing it
    // for the others.
    station.plan = std::make_shared<const Plan>(std::move(*plan));
    read.station = std::move(station);
    return read;
}

std::pair<QString, QString> stationFileKeys() {
    return {keyList(kKeys.data(), kKeys.data() + kKeys.size()),
            keyList(kSocketKeys.data(), kSocketKeys.data() + kSocketKeys.size())};
}

QString serialRefusal(const StationFile& station, const QString& serial) {
    if (serial.trimmed().isEmpty()) {
        return QStringLiteral("序列号为空：请扫描或输入板子的序列号");
    }
    if (station.serialPattern.isEmpty()) {
        return {};
    }
    const QRegularExpression pattern(station.serialPattern);
    // match looks for the pattern anywhere in the serial: [0-9]{4} accepts AB12345, while
    // ^[0-9]{4}$ does not. The serial is matched as given, with any blanks around it.
    if (!pattern.match(serial).hasMatch()) {
        return QStringLiteral("序列号 %1 不符合工位的格式（%2）")
            .arg(serial, station.serialPattern);
    }
    return {};
}

// Each call draws a new salt, so the same password gives a different text every time; two texts
// cannot be compared to tell whether their passwords agree.
QString engineerPasswordHash(const QString& password) {
    QByteArray salt(kSaltBytes, '\0');
    for (char& byte : salt) {
        // The system generator draws from the operating system's random source. bounded(256)
        // yields 0 to 255, which covers every byte value.
        byte = char(QRandomGenerator::system()->bounded(256));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(kHashScheme, QString::fromLatin1(salt.toHex()),
             QString::fromLatin1(passwordDigest(salt, password).toHex()));
}

bool engineerPasswordMatches(const StationFile& station, const QString& typed) {
    if (station.passwordHash.isEmpty()) {
        return true;
    }
    const auto parts = hashParts(station.passwordHash);
    // A hash that cannot be parsed matches nothing, so it keeps the lock shut. Comparing decoded
    // bytes makes the case of the stored hex digits irrelevant.
    return parts && passwordDigest(parts->first, typed) == parts->second;
}

// The pointer leads into station.sockets and is valid only while the station lives and that vector
// is unchanged. Port names are compared exactly, including case.
const StationSocket* socketOf(const StationFile& station, const QString& port) {
    const auto socket =
        std::find_if(station.sockets.begin(), station.sockets.end(),
                     [&port](const StationSocket& each) { return each.port == port; });
    return socket == station.sockets.end() ? nullptr : &*socket;
}

// A name ending in .toml counts even if no such file exists, so a mistyped file name is not taken
// for a station's name.
bool isStationFilePath(const QString& value) {
    return value.endsWith(QLatin1String(".toml"), Qt::CaseInsensitive) || QFileInfo(value).isFile();
}

}  // namespace Ctl
