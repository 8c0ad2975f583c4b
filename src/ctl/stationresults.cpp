// SPDX-License-Identifier: MIT
#include "ctl/stationresults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <map>

#include "ctl/report.h"
#include "ctl/stationreport.h"

namespace Ctl {

namespace {

// Objects and arrays become compact JSON, a string its bare text without quotes, and other scalars
// their usual text, such as true. The kind of a scalar is lost: the number 5 and the string "5"
// give the same result.
QString jsonText(const QJsonValue& value) {
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    // Empty text stands for no value. textOrNull turns it back into null when the row is written
    // as JSON.
    if (value.isNull() || value.isUndefined()) {
        return {};
    }
    return value.toVariant().toString();
}

// Lets a reader of the JSON tell a missing value from a text. Reading goes the other way in
// runFromJson, where toString() on null gives the empty text again.
QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// One decimal, so 1 of 3 gives "33.3%". With nothing to divide by it shows a dash, not a rate of
// zero.
QString percent(int part, int whole) {
    return whole == 0 ? QStringLiteral("-")
                      : QStringLiteral("%1%").arg(100.0 * part / whole, 0, 'f', 1);
}

// The JSON counterpart of percent: a fraction such as 0.25 for 1 of 4. An empty whole gives 0.0,
// so the field stays a number.
double ratio(int part, int whole) {
    return whole == 0 ? 0.0 : double(part) / whole;
}

// runFromJson reads these keys back, so a key renamed here must be renamed there too, or the value
// is lost on import without an error.
QJsonObject stepRowJson(const Results::StepRow& step) {
    return {
        {QStringLiteral("seq"), step.seq},
        {QStringLiteral("name"), step.name},
        {QStringLiteral("do"), step.kind},
        {QStringLiteral("section"), step.section},
        {QStringLiteral("attempt"), step.attempt},
        {QStringLiteral("outcome"), step.outcome},
        {QStringLiteral("measured"), textOrNull(step.measured)},
        {QStringLiteral("measured_json"), textOrNull(step.measuredJson)},
        {QStringLiteral("limits"), textOrNull(step.limits)},
        {QStringLiteral("unit"), textOrNull(step.unit)},
        {QStringLiteral("message"), textOrNull(step.message)},
        {QStringLiteral("start_ms"), step.startedMs},
        {QStringLiteral("ms"), step.ms},
    };
}

// The reverse of runJson. A record without a run ID, serial, verdict, valid start and end or an
// attempt of at least 1 gives nothing; the other fields may be absent and are then left empty.
std::optional<Results::RunRow> runFromJson(const QJsonObject& json) {
    Results::RunRow run;
    run.uuid = json.value(QStringLiteral("run_id")).toString();
    run.serial = json.value(QStringLiteral("serial")).toString();
    const QDateTime started =
        QDateTime::fromString(json.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
    const QDateTime ended =
        QDateTime::fromString(json.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs);
    run.verdict = json.value(QStringLiteral("verdict")).toString();
    // A missing or non-numeric attempt becomes 0 and is caught by the test below, so it needs no
    // check of its own.
    run.attempt = json.value(QStringLiteral("attempt")).toInt();
    if (run.uuid.isEmpty() || run.serial.isEmpty() || !started.isValid() || !ended.isValid() ||
        run.verdict.isEmpty() || run.attempt < 1) {
        return std::nullopt;
    }
    // Both times are stored as milliseconds since the epoch, and the offset is kept beside them
    // from the start alone: a start that ends in +08:00 gives 28800.
    run.startedMs = started.toMSecsSinceEpoch();
    run.endedMs = ended.toMSecsSinceEpoch();
    run.utcOffsetSeconds = started.offsetFromUtc();
    const auto text = [&json](const char* key) {
        return json.value(QLatin1String(key)).toString();
    };
    run.station = text("station");
    run.socket = text("socket");
    run.port = text("port");
    run.adapter = text("adapter");
    run.operatorName = text("operator");
    run.plan = text("plan");
    run.planSha256 = text("plan_sha256");
    // An object in the JSON but text in the row, so it is made compact again just as runRow does
    // it.
    run.paramsSha256 = jsonText(json.value(QStringLiteral("params_sha256")));
    run.programVersion = text("program_version");
    run.firstFailed = text("first_failed");
    // A missing list reads as an empty one, so a run without steps is accepted. The steps are not
    // checked the way the run's own fields are.
    for (const QJsonValue& each : json.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = each.toObject();
        Results::StepRow row;
        row.seq = step.value(QStringLiteral("seq")).toInt();
        row.name = step.value(QStringLiteral("name")).toString();
        row.kind = step.value(QStringLiteral("do")).toString();
        row.section = step.value(QStringLiteral("section")).toString();
        // A step that does not state its attempt counts as the first. The run's own attempt has no
        // such default and must be given.
        row.attempt = step.value(QStringLiteral("attempt")).toInt(1);
        row.outcome = step.value(QStringLiteral("outcome")).toString();
        row.measured = step.value(QStringLiteral("measured")).toString();
        row.measuredJson = step.value(QStringLiteral("measured_json")).toString();
        row.limits = step.value(QStringLiteral("limits")).toString();
        row.unit = step.value(QStringLiteral("unit")).toString();
        row.message = step.value(QStringLiteral("message")).toString();
        // Read as a double because toInt falls back to its default beyond 32 bits, which
        // milliseconds since the epoch exceed. A double holds whole numbers exactly up to 2^53.
        row.startedMs = qint64(step.value(QStringLiteral("start_ms")).toDouble());
        row.ms = qint64(step.value(QStringLiteral("ms")).toDouble());
        run.steps.push_back(row);
    }
    return run;
}

// Compact and closed by a line end, so each answer of the command is exactly one line.
QString jsonDocument(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

// The server --db-server names, none without it; `error` says why a URL given cannot be used.
std::optional<Results::ServerAddress> namedServer(const Job& job, QString* error) {
    // Nothing comes back both when no server is named and when its URL is bad. Callers tell the
    // two apart by whether the error is empty, so they must pass in an empty one.
    return job.dbServer.isEmpty() ? std::nullopt : Results::parseServerUrl(job.dbServer, error);
}

// The store the query reads: the server with --db-server, else the local file.
std::unique_ptr<Results::Store> queriedStore(const Job& job, QString* error) {
    // The server wins when a local file is named as well. Failure gives a null pointer, with the
    // reason in the error.
    if (!job.dbServer.isEmpty()) {
        const auto address = Results::parseServerUrl(job.dbServer, error);
        return address ? Results::Store::openServer(*address, error) : nullptr;
    }
    // A file named by the user must exist, so that a mistyped path is reported as such. The
    // default path is not checked here.
    if (!job.db.isEmpty() && !QFileInfo::exists(job.db)) {
        *error = QStringLiteral("结果数据库 %1 不存在").arg(job.db);
        return nullptr;
    }
    return Results::Store::openLocal(job.db.isEmpty() ? Results::defaultLocalPath() : job.db,
                                     error);
}

// With JSON asked for, the failure goes to stdout as JSON too, so a program reading stdout still
// gets an answer; stderr gets the words in either case. The status is handed back so that callers
// can return the call itself.
int failure(const Job& job, int status, const QString& error) {
    if (job.json) {
        print(stdout, QString::fromUtf8(jsonFailure(status, error)));
    }
    print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(error));
    return status;
}

// The command's argument is the serial number. A serial without runs is no failure: the list is
// empty and the status is still kOk.
int printHistory(const Job& job, const Results::Store& store) {
    const std::vector<Results::RunRow> runs = store.history(job.resultsArgument);
    if (job.json) {
        QJsonArray attempts;
        for (const Results::RunRow& run : runs) {
            attempts.append(runJson(run));
        }
        print(stdout, jsonDocument({{QStringLiteral("serial"), job.resultsArgument},
                                    {QStringLiteral("attempts"), attempts}}));
        return kOk;
    }
    QString text =
        QStringLiteral("序列号 %1：%2 次测试\n").arg(job.resultsArgument).arg(runs.size());
    for (const Results::RunRow& run : runs) {
        // The attempt is put in first, then the five texts in one call. Texts given together are
        // not searched for placeholders, so a station name that contains %5 is printed as it
        // stands.
        text += QStringLiteral("第 %1 次  %2  %3  工位 %4  串口 %5  计划 %6")
                    .arg(run.attempt)
                    .arg(run.startedText(), run.verdict, run.station, run.port, run.plan);
        if (!run.firstFailed.isEmpty()) {
            text += QStringLiteral("  最先失败：%1").arg(run.firstFailed);
        }
        text += QStringLiteral("  记录 %1\n").arg(run.uuid);
    }
    print(stdout, text);
    return kOk;
}

int printYield(const Job& job, const Results::Store& store) {
    // Anything but the three names, the empty text included, means no grouping.
    const Results::GroupBy by = job.groupBy == QLatin1String("day") ? Results::GroupBy::Day
                                : job.groupBy == QLatin1String("station")
                                    ? Results::GroupBy::Station
                                : job.groupBy == QLatin1String("plan") ? Results::GroupBy::Plan
                                                                       : Results::GroupBy::None;
    const std::vector<Results::YieldRow> rows = store.yield(by, job.sinceMs);
    if (job.json) {
        QJsonArray groups;
        for (const Results::YieldRow& row : rows) {
            // The group is null when nothing was grouped. A grouped row whose key is empty keeps
            // the empty text, so the two remain distinct.
            groups.append(QJsonObject{
                {QStringLiteral("group"),
                 by == Results::GroupBy::None ? QJsonValue() : QJsonValue(row.group)},
                {QStringLiteral("serials"), row.serials},
                {QStringLiteral("runs"), row.runs},
                {QStringLiteral("first_pass"), row.firstPass},
                {QStringLiteral("final_pass"), row.finalPass},
                {QStringLiteral("retested"), row.retested},
                {QStringLiteral("first_pass_yield"), ratio(row.firstPass, row.serials)},
                {QStringLiteral("final_yield"), ratio(row.finalPass, row.serials)},
                {QStringLiteral("retest_rate"), ratio(row.retested, row.serials)},
            });
        }
        print(stdout, jsonDocument({{QStringLiteral("by"), textOrNull(job.groupBy)},
                                    {QStringLiteral("groups"), groups}}));
        return kOk;
    }
    // Only the plain text needs this notice; the JSON above has already answered with an empty
    // list of groups.
    if (rows.empty()) {
        print(stdout, QStringLiteral("没有记录\n"));
        return kOk;
    }
    QString text;
    for (const Results::YieldRow& row : rows) {
        if (by != Results::GroupBy::None) {
            // An empty key, such as runs without a station, is given a visible name here, or the
            // line would start with a bare colon.
            text += QStringLiteral("%1：").arg(row.group.isEmpty() ? QStringLiteral("（无）")
                                                                   : row.group);
        }
        text += QStringLiteral("%1 块板子、%2 次测试；一次通过率 %3，最终通过率 %4，重测率 %5\n")
                    .arg(row.serials)
                    .arg(row.runs)
                    .arg(percent(row.firstPass, row.serials), percent(row.finalPass, row.serials),
                         percent(row.retested, row.serials));
    }
    print(stdout, text);
    return kOk;
}

int printPareto(const Job& job, const Results::Store& store) {
    const std::vector<Results::ParetoRow> rows = store.pareto(job.sinceMs);
    // Summed before any row is written, because each share needs the whole. Counts of 6, 3 and 1
    // give a total of 10 and shares of 0.6, 0.3 and 0.1.
    int total = 0;
    for (const Results::ParetoRow& row : rows) {
        total += row.count;
    }
    if (job.json) {
        QJsonArray steps;
        for (const Results::ParetoRow& row : rows) {
            steps.append(QJsonObject{{QStringLiteral("step"), row.step},
                                     {QStringLiteral("count"), row.count},
                                     {QStringLiteral("share"), ratio(row.count, total)}});
        }
        // The number of failed runs is the sum of the rows, so it covers only the runs that the
        // store put under a step.
        print(stdout, jsonDocument({{QStringLiteral("failed_runs"), total},
                                    {QStringLiteral("steps"), steps}}));
        return kOk;
    }
    // Rows are printed in the order the store returns them; nothing is sorted here. Without rows
    // only this line appears, with a count of 0.
    QString text = QStringLiteral("未通过的测试 %1 次，最先失败的步骤：\n").arg(total);
    for (const Results::ParetoRow& row : rows) {
        text += QStringLiteral("%1  %2 次  %3\n")
                    .arg(row.step)
                    .arg(row.count)
                    .arg(percent(row.count, total));
    }
    print(stdout, text);
    return kOk;
}

int printExport(const Job& job, const Results::Store& store) {
    const std::vector<Results::RunRow> runs = store.runs(job.sinceMs);
    // JSON is the default and the form that ingest reads back, steps included. The CSV has one
    // line a run and leaves out the steps, the adapter and the parameter hashes, so it cannot be
    // imported again.
    if (!job.csv) {
        QJsonArray all;
        for (const Results::RunRow& run : runs) {
            all.append(runJson(run));
        }
        print(stdout, jsonDocument({{QStringLiteral("runs"), all}}));
        return kOk;
    }
    QString text = QStringLiteral(
        "run_id,serial,attempt,verdict,start,end,station,socket,port,operator,plan,plan_sha256,"
        "program_version,first_failed\n");
    for (const Results::RunRow& run : runs) {
        // In the order of the names above; a column added to one must be added at the same place
        // in the other.
        QStringList fields{run.uuid,           run.serial,        QString::number(run.attempt),
                           run.verdict,        run.startedText(), run.endedText(),
                           run.station,        run.socket,        run.port,
                           run.operatorName,   run.plan,          run.planSha256,
                           run.programVersion, run.firstFailed};
        // Replaced in place by the same rule as the station log, so that a serial or plan name
        // with a comma cannot shift the columns.
        for (QString& field : fields) {
            field = csvField(field);
        }
        text += fields.join(u',') + u'\n';
    }
    print(stdout, text);
    return kOk;
}

int printStatus(const Job& job) {
    QString error;
    const std::optional<Results::ServerAddress> address = namedServer(job, &error);
    // The error decides, not the missing address: without a server the address is empty too, and
    // the command goes on with the local store alone.
    if (!error.isEmpty()) {
        return failure(job, kBadCommandLine, error);
    }
    std::unique_ptr<Results::Store> local =
        Results::Store::openLocal(job.db.isEmpty() ? Results::defaultLocalPath() : job.db, &error);
    if (!local) {
        return failure(job, kBadCommandLine, error);
    }
    const Results::Totals totals = local->totals();
    // JSON and text are built side by side, and the last step prints one of them. The server stays
    // null unless one was named, which differs from a named server that is not reachable.
    QJsonObject json{{QStringLiteral("database"), local->where()},
                     {QStringLiteral("runs"), totals.runs},
                     {QStringLiteral("waiting"), totals.waiting},
                     {QStringLiteral("server"), QJsonValue()}};
    QString text = QStringLiteral("本机结果数据库 %1：%2 条记录，%3\n")
                       .arg(local->where())
                       .arg(totals.runs)
                       .arg(Results::waitingText(totals.waiting));
    int status = kOk;
    // A server that cannot be opened does not hide the local figures. Its error becomes part of
    // the answer, and only the status returned tells of the failure.
    if (address) {
        const std::unique_ptr<Results::Store> server = Results::Store::openServer(*address, &error);
        QJsonObject state{{QStringLiteral("url"), job.dbServer},
                          {QStringLiteral("reachable"), server != nullptr}};
        if (server) {
            // Asked once and used for both forms, so the JSON and the text cannot show different
            // counts.
            const int runs = server->totals().runs;
            state.insert(QStringLiteral("runs"), runs);
            state.insert(QStringLiteral("schema"), server->schemaVersion());
            text += QStringLiteral("服务器 %1：已连接，%2 条记录\n").arg(job.dbServer).arg(runs);
        } else {
            state.insert(QStringLiteral("error"), error);
            text += QStringLiteral("服务器 %1：%2\n").arg(job.dbServer, error);
            status = kPortFailed;
        }
        json.insert(QStringLiteral("server"), state);
    }
    print(stdout, job.json ? jsonDocument(json) : text);
    return status;
}

// push and ingest: the local store, and the server where one is named.
int forward(const Job& job) {
    QString error;
    const std::optional<Results::ServerAddress> address = namedServer(job, &error);
    // As in printStatus, a URL that cannot be used stops the command before any store is opened.
    if (!error.isEmpty()) {
        return failure(job, kBadCommandLine, error);
    }
    Results::Recorder recorder;
    // The local store is opened for both actions. Ingest adds its records there first, and the
    // push further down is the same step for both, so imported runs go on to a named server in the
    // same call.
    if (!recorder.open(job.db.isEmpty() ? Results::defaultLocalPath() : job.db, address, &error)) {
        return failure(job, kBadCommandLine, error);
    }
    QJsonObject json;
    QString text;
    if (job.resultsAction == QLatin1String("ingest")) {
        QFile file(job.resultsArgument);
        if (!file.open(QIODevice::ReadOnly)) {
            return failure(
                job, kBadCommandLine,
                QStringLiteral("无法读取 %1：%2").arg(job.resultsArgument, file.errorString()));
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        // A text that is not JSON gives an empty document, which is no object, so this one test
        // covers both a broken file and JSON of another shape.
        if (!document.isObject() || !document.object().value(QStringLiteral("runs")).isArray()) {
            return failure(
                job, kBadCommandLine,
                QStringLiteral("%1 不是 kerv-ctl results export 的 JSON").arg(job.resultsArgument));
        }
        int added = 0;
        int known = 0;
        int index = 0;
        for (const QJsonValue& each : document.object().value(QStringLiteral("runs")).toArray()) {
            // Counted from 1, for the message below.
            ++index;
            std::optional<Results::RunRow> run = runFromJson(each.toObject());
            // An incomplete record ends the import, but the records before it stay stored. If the
            // first two were new and the third has no verdict, the message names record 3 and says
            // 2 were imported; on the next try those two count as known.
            if (!run) {
                return failure(job, kBadCommandLine,
                               QStringLiteral("%1：第 %2 条记录不完整（run_id、serial、start、end、"
                                              "verdict、attempt），已导入 %3 条")
                                   .arg(job.resultsArgument)
                                   .arg(index)
                                   .arg(added));
            }
            // Set by add for a record that is new. A call that succeeds and leaves it false met a
            // run already in the store, which makes importing the same file twice harmless to the
            // counts of added runs.
            bool stored = false;
            if (!recorder.local().add(*run, &error, &stored)) {
                return failure(job, kPortFailed, error);
            }
            (stored ? added : known) += 1;
        }
        json.insert(QStringLiteral("ingested"), added);
        json.insert(QStringLiteral("known"), known);
        text += QStringLiteral("导入 %1 条记录，%2 条已在库中\n").arg(added).arg(known);
    }
    int status = kOk;
    if (address) {
        const Results::Recorder::Outcome pushed = recorder.push();
        json.insert(QStringLiteral("sent"), pushed.sent);
        json.insert(QStringLiteral("waiting"), pushed.waiting);
        text += QStringLiteral("已上传 %1 条，%2\n")
                    .arg(pushed.sent)
                    .arg(Results::waitingText(pushed.waiting));
        // Records still waiting count as a failure even when no error came back; the note then
        // explains why. The summary still goes to stdout below, so the caller sees what was sent.
        if (pushed.waiting > 0 || !pushed.error.isEmpty()) {
            status = kPortFailed;
            print(stderr, QStringLiteral("kerv-ctl：%1\n")
                              .arg(pushed.error.isEmpty() ? pushed.note : pushed.error));
        }
    }
    print(stdout, job.json ? jsonDocument(json) : text);
    return status;
}

}  // namespace

// Flattens a board's record into the row that the stores keep: enums become their names, and lists
// and JSON values become text. All attempts at a step are kept, each as a row of its own.
Results::RunRow runRow(const BoardRecord& board) {
    Results::RunRow run;
    run.uuid = board.runId;
    run.serial = board.serial;
    run.station = board.station;
    run.socket = board.socket;
    run.port = board.port;
    run.adapter = board.adapter;
    run.operatorName = board.operatorName;
    run.plan = board.plan;
    run.planSha256 = board.planSha256;
    // File names become the keys of one object. QJsonObject keeps its keys sorted, so the same
    // files give the same text in whatever order they were listed; a board without parameter files
    // gives {}.
    QJsonObject params;
    for (const auto& [name, sha] : board.parameterFiles) {
        params.insert(name, QString::fromLatin1(sha));
    }
    run.paramsSha256 = jsonText(params);
    run.programVersion = board.version;
    run.startedMs = board.started;
    run.endedMs = board.ended;
    // The offset in force when the run started, not the one at the time of storing, so a change to
    // or from summer time in between does not alter it.
    run.utcOffsetSeconds = QDateTime::fromMSecsSinceEpoch(board.started).offsetFromUtc();
    run.verdict = outcomeName(board.verdict);
    run.attempt = board.attempt;
    int seq = 0;
    for (const StepRecord& step : board.steps) {
        Results::StepRow row;
        // Counted from 1 over all attempts. A step tried twice takes two numbers with the same
        // name, and the attempt tells them apart.
        row.seq = ++seq;
        row.name = step.name;
        row.kind = kindName(step.kind);
        row.section = step.end ? QStringLiteral("end") : QStringLiteral("step");
        row.attempt = step.attempt;
        row.outcome = outcomeName(step.outcome);
        row.measured = step.measured;
        row.measuredJson = jsonText(step.measuredJson);
        row.limits = step.limits;
        QStringList units;
        // Each unit once, in the order of first appearance: limits in V, A and V give "V、A".
        // Limits without a unit add nothing.
        for (const StepLimit& limit : step.limitValues) {
            if (!limit.unit.isEmpty() && !units.contains(limit.unit)) {
                units << limit.unit;
            }
        }
        row.unit = units.join(QStringLiteral("、"));
        row.message = step.message;
        row.startedMs = step.started;
        row.ms = step.ms;
        run.steps.push_back(row);
        // The first failure or error that was not retried, and later ones do not replace it. If
        // step A fails, is retried and passes, and step B then ends in an error, the name kept is
        // B. Skipped steps do not count.
        if (run.firstFailed.isEmpty() && !step.retried &&
            (step.outcome == Outcome::Fail || step.outcome == Outcome::Error)) {
            run.firstFailed = step.name;
        }
    }
    return run;
}

// The outcome is passed on as it is, so the caller has to look at its error and at the number of
// rows still waiting.
Results::Recorder::Outcome storeBoard(Results::Recorder& recorder, const BoardRecord& board) {
    return recorder.record(runRow(board));
}

// Empty text means the board may be tested. The limit counts retests, not tests: with a limit of 2
// the first test and two more are allowed, so 2 used attempts pass and 3 are refused. A plan
// without a limit never refuses.
QString retestRefusal(const Plan& plan, const QString& serial, int usedAttempts) {
    if (!plan.retestLimit || usedAttempts <= *plan.retestLimit) {
        return {};
    }
    return QStringLiteral("序列号 %1 已测试 %2 次，计划只允许重测 %3 次：不再测试，请交给维修")
        .arg(serial)
        .arg(usedAttempts)
        .arg(*plan.retestLimit);
}

// Used by the history and the export alike, so both show a run in the same form. runFromJson
// depends on these keys when an export is imported.
QJsonObject runJson(const Results::RunRow& run) {
    QJsonArray steps;
    for (const Results::StepRow& step : run.steps) {
        steps.append(stepRowJson(step));
    }
    // The parameter hashes are stored as text and parsed here, so that they appear as a nested
    // object and not as a quoted string. Text that is empty or does not parse gives an empty
    // object.
    return {
        {QStringLiteral("run_id"), run.uuid},
        {QStringLiteral("serial"), run.serial},
        {QStringLiteral("attempt"), run.attempt},
        {QStringLiteral("verdict"), run.verdict},
        {QStringLiteral("first_failed"), textOrNull(run.firstFailed)},
        {QStringLiteral("start"), run.startedText()},
        {QStringLiteral("end"), run.endedText()},
        {QStringLiteral("station"), run.station},
        {QStringLiteral("socket"), run.socket},
        {QStringLiteral("port"), run.port},
        {QStringLiteral("adapter"), run.adapter},
        {QStringLiteral("operator"), run.operatorName},
        {QStringLiteral("plan"), run.plan},
        {QStringLiteral("plan_sha256"), run.planSha256},
        {QStringLiteral("params_sha256"),
         QJsonDocument::fromJson(run.paramsSha256.toUtf8()).object()},
        {QStringLiteral("program_version"), run.programVersion},
        {QStringLiteral("steps"), steps},
    };
}

int runResults(const Job& job) {
    // These two and the status open their stores themselves. They are handled before queriedStore,
    // which refuses a local file that does not exist yet.
    if (job.resultsAction == QLatin1String("push") ||
        job.resultsAction == QLatin1String("ingest")) {
        return forward(job);
    }
    if (job.resultsAction == QLatin1String("status")) {
        return printStatus(job);
    }
    QString error;
    const std::unique_ptr<Results::Store> store = queriedStore(job, &error);
    if (!store) {
        // The status depends on which store was asked for: a server that fails gives kPortFailed,
        // a local file kBadCommandLine.
        return failure(job, job.dbServer.isEmpty() ? int(kBadCommandLine) : int(kPortFailed),
                       error);
    }
    if (job.resultsAction == QLatin1String("history")) {
        return printHistory(job, *store);
    }
    if (job.resultsAction == QLatin1String("yield")) {
        return printYield(job, *store);
    }
    if (job.resultsAction == QLatin1String("pareto")) {
        return printPareto(job, *store);
    }
    // Any action not matched above ends in an export, so a new action needs its own test before
    // this line.
    return printExport(job, *store);
}

}  // namespace Ctl
