// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/paramset.h"

// A test plan of the station, as its engineer writes it by hand: a TOML file of steps, each
// with a name and, where it measures, its limits, and an end section that runs whatever
// became of the steps. The whole file is read and checked before any port is touched.
namespace Ctl {

struct PlanStep {
    enum class Kind {
        Apply,  // a parameter set written and read back
        Set,    // values sent to a motor
        Run,    // the four motion commands and stop
        Stop,
        Forward,
        Reverse,
        Led,
        Oc1,
        Read,    // the parameters read back and compared with their limits
        Inputs,  // the inputs read and compared, optionally until they agree
        Id,      // the device ID read and compared
        Wait,
        Prompt,  // a text for the operator, then Enter
        Judge,   // a yes/no question for the operator: yes passes, no fails
        Save,    // 数据保存, passing on its acknowledgement
        SetId,   // a new device ID, read back and used from then on
    };
    Kind kind = Kind::Wait;
    QString name;
    int line = 0;
    int motor = 1;
    ParamSet paramSet;                                // Apply
    Values values;                                    // Set
    std::map<Key, std::pair<qint32, qint32>> limits;  // Read: lowest and highest
    bool on = false;                                  // Led, Oc1
    std::map<int, bool> inputs;                       // Inputs: IN1 to IN4, active or not
    qint64 withinMs = 0;                              // Inputs: how long they may take
    std::optional<std::pair<int, int>> idLimits;      // Id
    qint64 waitMs = 0;                                // Wait
    QString text;                                     // Prompt, Judge (the question)
    QString picture;                                  // Judge: a file the operator looks at
    int newId = 0;                                    // SetId
    int retry = 0;            // how often a step that did not pass is run again
    qint64 retryDelayMs = 0;  // before each of those

    qint16 channel() const { return Wire::motorChannel(motor); }
    bool sendsFrames() const { return !asksOperator() && kind != Kind::Wait; }
    bool asksOperator() const { return kind == Kind::Prompt || kind == Kind::Judge; }
    // The board's documentation defines no answer for its frame: the step is verified by an
    // answer the board sends anyway, or only sent.
    bool answerUndefined() const {
        return kind == Kind::Run || kind == Kind::Stop || kind == Kind::Forward ||
               kind == Kind::Reverse || kind == Kind::Led || kind == Kind::Oc1;
    }
};

// A limit of a step as a number (or a word, or a state) with its unit: the step angle in
// degrees, the speed in RPM.
struct StepLimit {
    QString name;
    QJsonValue low;
    QJsonValue high;
    QString unit;  // empty where the value has none
};

struct Plan {
    QString path;
    QString name;
    QByteArray sha256;                             // of the plan file's bytes, in hexadecimal
    std::map<QString, QByteArray> parameterFiles;  // each parameter file read: its SHA-256
    std::vector<PlanStep> steps;
    // Runs after the steps, after a failure, an error, a lost port and Ctrl+C too. A plan
    // without one gets endDefaults().
    std::vector<PlanStep> end;
    // How often a serial may be tested again after its first attempt; none without one.
    std::optional<int> retestLimit;

    bool hasPrompt() const;
};

// What the end section does when a plan gives none: both motors stopped, the LED and OC1 off.
std::vector<PlanStep> endDefaults();

// Reads and checks the plan at `path`; on failure `error` names the file, the line and the
// cause.
std::optional<Plan> loadPlan(const QString& path, QString* error);

// A step's kind as the plan names it ("apply", "set", ...).
QString kindName(PlanStep::Kind kind);
// Every kind a step's `do` may name, in the plan reader's order, with the keys it takes
// besides name and do: what the reader accepts, for the help.
std::vector<std::pair<QString, QStringList>> stepKinds();
// A value as the plan and params --json write it: the step angle in degrees, the direction as
// its word.
QString plainText(Key key, qint32 value);
// A step's limits in words, as the records show them ("speed 290..310"); empty where the step
// measures nothing.
QString limitsText(const PlanStep& step);
std::vector<StepLimit> stepLimits(const PlanStep& step);

// The bytes of a plan or parameter file, read whole in bounded memory: a file that is not a
// regular file (a FIFO, a device) or is larger than any plan is refused, saying why.
std::optional<QByteArray> readInputFile(const QString& path, const QString& what, QString* error);
// The file's text as UTF-8: a byte order mark (UTF-8, UTF-16) is read; text that is not UTF-8
// (a plan saved as ANSI, GBK) is refused with a message that says how to save it.
std::optional<QByteArray> utf8Text(const QByteArray& bytes, QString* error);

}  // namespace Ctl
