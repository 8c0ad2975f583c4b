// SPDX-License-Identifier: MIT
#include "console/paramsets.h"

#include <QBrush>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "console/boardturns.h"
#include "console/monitorfrm.h"
#include "link/serialcontrol.h"
#include "protocol/catalogue.h"
#include "protocol/convert.h"
#include "protocol/describe.h"
#include "protocol/fields.h"

namespace {

using Ctl::Key;

// Light red background for the cells of a row that differs. The summary line in showSets tells the
// operator that red marks the differences, so the colour and that text have to change together.
const QColor kDifferColour(255, 200, 200);

// A value as its field shows it: the step angle in degrees, the direction by its list entry's
// word, the others as they are.
QString valueText(Key key, qint32 value) {
    // The direction is tested first because it is shown as a word. Of the other keys only the step
    // angle is divided by its scale before formatting; the rest go to FormatReal as they are.
    if (key == Key::Direction) {
        return Ctl::directionWord(value);
    }
    return Module1::FormatReal(key == Key::StepAngle ? value / Wire::kStepAngleScale : value);
}

QString motorName(int motor) {
    return QStringLiteral("电机%1").arg(motor);
}

// For messages and titles only: on Windows C:/sets/a.json reads C:\sets\a.json, elsewhere the path
// stays as it is. Files are opened by the path as given.
QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The keys of `motor` whose value in `wanted` the board holds otherwise.
std::vector<Key> differingKeys(const Ctl::Values& wanted, const Ctl::Values& found) {
    // Goes through the wanted values only, so a key the board holds and `wanted` lacks is not
    // reported. A key missing from `found` counts as differing, just like an unequal value.
    std::vector<Key> keys;
    for (const auto& [key, value] : wanted) {
        const auto it = found.find(key);
        if (it == found.end() || it->second != value) {
            keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace

// Builds the window with an empty table; rows arrive through showSets. The write and re-read
// buttons only emit writeRequested and readRequested, so the dialog itself never talks to the
// board.
CompareDialog::CompareDialog(const QString& path, QWidget* parent)
    : QDialog(parent),
      m_table(new QTableWidget(this)),
      m_summary(new QLabel(this)),
      m_write(new QPushButton(QStringLiteral("将文件中的值写入不同项"), this)) {
    setObjectName(QStringLiteral("compareDialog"));
    setWindowTitle(QStringLiteral("与参数文件比较：%1").arg(shownPath(path)));
    m_table->setObjectName(QStringLiteral("compareTable"));
    m_table->setColumnCount(5);
    m_table->setHorizontalHeaderLabels({QStringLiteral("电机"), QStringLiteral("参数"),
                                        QStringLiteral("文件中的值"), QStringLiteral("板上的值"),
                                        QStringLiteral("比较")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_write->setObjectName(QStringLiteral("writeDiffering"));
    // Push buttons in a dialog are auto-default, so Enter could press one. Switching that off here
    // keeps a stray Enter from writing to the board.
    m_write->setAutoDefault(false);
    auto* reread = new QPushButton(QStringLiteral("重新读取"), this);
    reread->setObjectName(QStringLiteral("reread"));
    reread->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // With ActionRole a click neither accepts nor rejects the dialog, so it stays open to show the
    // result of the write or the new read.
    buttons->addButton(m_write, QDialogButtonBox::ActionRole);
    buttons->addButton(reread, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(m_write, &QPushButton::clicked, this, &CompareDialog::writeRequested);
    connect(reread, &QPushButton::clicked, this, &CompareDialog::readRequested);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_summary);
    layout->addWidget(buttons);
    // A row for each parameter of both motors, as many as the screen holds.
    QSize size(540, 720);
    if (const QScreen* screen = parent ? parent->screen() : nullptr) {
        // At most nine tenths of the available screen per side: with 1366 x 728 available the
        // limit is 1229 x 655, so the window becomes 540 x 655. Without a parent the size stays
        // 540 x 720.
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size);
}

// Fills the table afresh from a file's set and a board reading, then shows the window and brings
// it to the front. It can be called again on an open window, since the old rows go first. Motors
// come from the file's set, and each gets one row per key of allKeys, including keys that one side
// or both lack.
void CompareDialog::showSets(const Ctl::ParamSet& set, const BoardValues& board) {
    m_table->setRowCount(0);
    int differ = 0;
    for (const auto& [motor, values] : set.motors) {
        const Ctl::Values found =
            board.motors.count(motor) ? board.motors.at(motor) : Ctl::Values();
        for (const Key key : Ctl::allKeys()) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            const auto wanted = values.find(key);
            const auto held = found.find(key);
            // Equal only when both sides hold the key with the same value. A key missing on either
            // side makes the row differ, and one missing on both does too.
            const bool same =
                wanted != values.end() && held != found.end() && wanted->second == held->second;
            const QStringList cells{
                motorName(motor), Wire::paramWord(key),
                wanted != values.end() ? valueText(key, wanted->second) : QString(),
                held != found.end() ? valueText(key, held->second) : QStringLiteral("（未读到）"),
                same ? QStringLiteral("相同") : QStringLiteral("不同")};
            for (int column = 0; column < cells.size(); ++column) {
                auto* item = new QTableWidgetItem(cells[column]);
                if (!same) {
                    item->setBackground(kDifferColour);
                }
                m_table->setItem(row, column, item);
            }
            differ += same ? 0 : 1;
        }
    }
    m_summary->setText(differ == 0 ? QStringLiteral("板上的参数与文件相同。")
                                   : QStringLiteral("%1 项不同（红色标出）。").arg(differ));
    m_write->setEnabled(differ > 0);
    QDialog::show();
    raise();
}

QStringList CompareDialog::differing() const {
    QStringList rows;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // The verdict is read back from the text of the fifth column, so this word must stay
        // identical to the one showSets writes there.
        if (m_table->item(row, 4)->text() == QStringLiteral("不同")) {
            rows << m_table->item(row, 0)->text() + u' ' + m_table->item(row, 1)->text();
        }
    }
    return rows;
}

ParamSetTools::ParamSetTools(Monitorfrm& window, BoardTurns& turns, QObject* parent)
    : QObject(parent), m_window(window), m_turns(turns) {
    // m_turns can stop for requests that are not from this object; m_busy tells whether one of its
    // own is under way, and only then is the stop reported as a failure here.
    connect(&m_turns, &BoardTurns::stopped, this, [this](const QString& why) {
        if (m_busy) {
            fail(why);
        }
    });
}

// Returns the file's first set, or nullopt after fail has told the operator and emitted finished,
// so callers just return. Values the parser refuses go into `refused` when the caller passes a
// list.
std::optional<Ctl::ParamSet> ParamSetTools::readFile(const QString& path,
                                                     std::vector<Ctl::RefusedValue>* refused) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("无法打开参数文件 %1：%2").arg(shownPath(path), file.errorString()));
        return std::nullopt;
    }
    QString error;
    const auto sets = Ctl::parseParamSets(file.readAll(), &error, refused);
    if (!sets) {
        fail(QStringLiteral("%1：%2").arg(shownPath(path), error));
        return std::nullopt;
    }
    // A file of several ports' sets is opened by its first.
    const Ctl::ParamSet& set = sets->front();
    // A set can record that reading the board failed when it was made; it then holds no parameters
    // to use, and the recorded reason is shown instead.
    if (set.failure) {
        fail(QStringLiteral("%1 中没有参数：读取时出错（%2）").arg(shownPath(path), *set.failure));
        return std::nullopt;
    }
    return set;
}

// Fills the window's fields from the file for the selected motor and sends nothing. The return
// value says whether that motor's values were all usable. The set in m_open is replaced only once
// the file has been read and concerns this motor; an earlier return leaves the former one in
// place.
bool ParamSetTools::openSet(const QString& path) {
    if (!m_window.selectedMotor()) {
        return false;
    }
    // The window's channel is 3 for motor 1 and 4 for motor 2, while sets are keyed by motor
    // number, hence the way back from channel to number.
    const int motor = m_window.motorChannel() == Wire::motorChannel(1) ? 1 : 2;
    std::vector<Ctl::RefusedValue> refused;
    const std::optional<Ctl::ParamSet> set = readFile(path, &refused);
    if (!set) {
        return false;
    }
    const auto values = set->motors.find(motor);
    const bool refusedHere = std::any_of(refused.begin(), refused.end(),
                                         [motor](const auto& r) { return r.motor == motor; });
    // A motor whose values were all refused may have no entry in the set, yet the file does
    // concern it, so the refused list is consulted before saying that the file has nothing for it.
    if (values == set->motors.end() && !refusedHere) {
        fail(QStringLiteral("%1 中没有%2的参数").arg(shownPath(path), motorName(motor)));
        return false;
    }
    Controls& controls = m_window.controls();
    // The direction is picked from a list, so its value becomes a list entry; other keys go into
    // their text field, and a key without a field is passed over.
    for (const auto& [key, value] : values != set->motors.end() ? values->second : Ctl::Values()) {
        if (key == Key::Direction) {
            controls.setText(Control::Combo5, controls.listEntry(Control::Combo5, value));
        } else if (const auto field = Module1::FieldOf(key)) {
            controls.setText(*field, valueText(key, value));
        }
    }
    std::optional<Ctl::RefusedValue> first;
    // Refused values are put into their fields as the file spells them, so the operator sees the
    // text complained about. The outer loop runs over allKeys, so `first` is the earliest in that
    // order, whatever the order in the file.
    for (const Key key : Ctl::allKeys()) {
        for (const Ctl::RefusedValue& value : refused) {
            if (value.motor == motor && value.key == key) {
                controls.setText(*Module1::FieldOf(key), value.text);
                if (!first) {
                    first = value;
                }
            }
        }
    }
    // Every set a file holds is written whole by 全部写入; one with a value refused is not.
    m_open = refused.empty() ? set : std::nullopt;
    // Only the other motor has refused values. The selected motor's fields are good, hence true,
    // but the operator is told that the set cannot be written whole.
    if (!first && !refused.empty()) {
        fail(QStringLiteral("%1：%2。%3的参数已填入；文件不能用“全部写入”。")
                 .arg(shownPath(path), refused.front().error, motorName(motor)));
        return true;
    }
    if (first) {
        m_window.refuseField(*Module1::FieldOf(first->key),
                             QStringLiteral("参数文件中的值 %1 无效。%2")
                                 .arg(first->text, Module1::Accepts(first->key)));
        emit finished(first->error);
        return false;
    }
    emit finished(QString());
    return true;
}

// Requests the parameters of both motors and hands them to `then` when the answer arrives. `then`
// runs only if the records of motor 1 and motor 2 were both found, so it may look up either
// without checking; otherwise fail reports it. `then` must itself end the operation by emitting
// finished, directly or through tell or fail.
void ParamSetTools::readBoard(std::function<void(const BoardValues&)> then) {
    emit started();
    m_busy = true;
    m_turns.send(
        Module1::SendReadData, 0,
        [this, then = std::move(then)](const std::optional<QByteArray>& answer) {
            BoardValues board;
            for (const int motor : {1, 2}) {
                if (const auto record = Wire::motorRecord(answer.value_or(QByteArray()), motor)) {
                    board.motors[motor] = Ctl::valuesOf(*record);
                    // The device ID is taken from motor 1's record alone.
                    if (motor == 1) {
                        board.deviceId = record->deviceId;
                    }
                }
            }
            if (board.motors.size() != 2) {
                fail(QStringLiteral("板的参数没有读全"));
                return;
            }
            // Cleared before `then` runs, so a later stop of m_turns is not reported as a failure
            // of this finished read.
            m_busy = false;
            then(board);
        });
    // If m_turns is idle straight after the send, nothing went out: the busy mark is taken back,
    // and finished carries the reason so that listeners do not wait for an answer.
    if (!m_turns.busy()) {
        m_busy = false;
        emit finished(QStringLiteral("未发送"));
    }
}

// Sends the setters one at a time: each answer starts the call for the rest, and the empty list
// ends in readBoard, whose reading goes to `then`. The answers are not looked at here; what the
// board holds is judged from that final reading. Each step emits started, so two setters give
// three started signals but one finished.
void ParamSetTools::write(std::vector<Ctl::Setter> setters,
                          std::function<void(const BoardValues&)> then) {
    if (setters.empty()) {
        readBoard(std::move(then));
        return;
    }
    const Ctl::Setter next = setters.front();
    setters.erase(setters.begin());
    emit started();
    m_busy = true;
    // The lambda is mutable because it moves its captured list and `then` on into the next call.
    m_turns.send(next.send, next.channel,
                 [this, setters = std::move(setters),
                  then = std::move(then)](const std::optional<QByteArray>&) mutable {
                     write(std::move(setters), std::move(then));
                 });
    if (!m_turns.busy()) {
        m_busy = false;
        emit finished(QStringLiteral("未发送"));
    }
}

void ParamSetTools::writeOpenSet() {
    if (!m_open) {
        return;
    }
    // A copy, captured by the callback too, so that opening another file while the frames are
    // going out does not change what the reading is checked against.
    const Ctl::ParamSet set = *m_open;
    write(Ctl::writeSetters(set), [this, set](const BoardValues& board) {
        QStringList differ;
        for (const auto& [motor, values] : set.motors) {
            for (const QString& difference : Ctl::differences(values, board.motors.at(motor))) {
                differ << motorName(motor) + QStringLiteral("的") + difference;
            }
        }
        if (!differ.isEmpty()) {
            fail(QStringLiteral("读回的参数与参数集不同：%1")
                     .arg(differ.join(QStringLiteral("；"))));
            return;
        }
        QStringList motors;
        for (const auto& [motor, values] : set.motors) {
            motors << motorName(motor);
        }
        tell(QStringLiteral("参数集已写入%1并读回核对无误").arg(motors.join(QStringLiteral("、"))));
    });
}

// Saves what the board holds, read anew, not what the window's fields show.
void ParamSetTools::saveSet(const QString& path) {
    readBoard([this, path](const BoardValues& board) {
        Ctl::ParamSet set;
        set.port = m_window.comm().openDevice();
        set.motors = board.motors;
        set.deviceId = board.deviceId;
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and replaces `path` only on commit. The tests run
        // in order and stop at the first failure, so a failed open or write never reaches commit
        // and an existing file keeps its contents.
        if (!file.open(QIODevice::WriteOnly) || file.write(Ctl::paramSetJson(set)) < 0 ||
            !file.commit()) {
            fail(
                QStringLiteral("参数文件没有写入 %1：%2").arg(shownPath(path), file.errorString()));
            return;
        }
        tell(QStringLiteral("板上两个电机的参数已保存到 %1").arg(shownPath(path)));
    });
}

// Reads the file before anything else, so a bad file leaves an open comparison as it was. One
// window serves all comparisons: while it is open, a new file only changes its title and contents.
void ParamSetTools::compareWith(const QString& path) {
    const std::optional<Ctl::ParamSet> set = readFile(path);
    if (!set) {
        return;
    }
    m_compared = set;
    if (!m_compare) {
        m_compare = new CompareDialog(path, &m_window);
        // Closing the window deletes it, and its connections go with it. They are made only here,
        // at creation; connecting again on reuse would make one click act twice.
        m_compare->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_compare, &CompareDialog::writeRequested, this, &ParamSetTools::writeDiffering);
        connect(m_compare, &CompareDialog::readRequested, this, [this] {
            readBoard([this](const BoardValues& board) {
                m_board = board;
                m_compare->showSets(*m_compared, board);
                emit finished(QString());
            });
        });
    } else {
        m_compare->setWindowTitle(QStringLiteral("与参数文件比较：%1").arg(shownPath(path)));
    }
    readBoard([this](const BoardValues& board) {
        m_board = board;
        // The operator may have closed the window while the board was being read; the reading is
        // still kept and finished still emitted.
        if (m_compare) {
            m_compare->showSets(*m_compared, board);
        }
        emit finished(QString());
    });
}

// Writes the file's values for the keys in which the last reading, m_board, differs, for each
// motor in the file, then shows the board as read back. If no key of the file differs, the setter
// list is empty and write merely reads the board again.
void ParamSetTools::writeDiffering() {
    if (!m_compared || !m_board) {
        return;
    }
    std::vector<Ctl::Setter> setters;
    for (const auto& [motor, values] : m_compared->motors) {
        const std::vector<Key> keys = differingKeys(values, m_board->motors.at(motor));
        if (keys.empty()) {
            continue;
        }
        // The frames carry their partners too, which agree already: the file's values of both.
        const std::vector<Ctl::Setter> more =
            Ctl::settersFor(keys, values, Wire::motorChannel(motor));
        setters.insert(setters.end(), more.begin(), more.end());
    }
    write(std::move(setters), [this](const BoardValues& board) {
        m_board = board;
        if (m_compare) {
            m_compare->showSets(*m_compared, board);
        }
        emit finished(QString());
    });
}

// Ends the current operation with a warning. The box is opened without blocking, so finished goes
// out at once, before the operator has acknowledged it, and the box deletes itself when closed.
void ParamSetTools::fail(const QString& error) {
    m_busy = false;
    auto* box = new QMessageBox(QMessageBox::Warning, m_window.windowTitle(), error,
                                QMessageBox::Ok, &m_window);
    box->setObjectName(QStringLiteral("paramSetFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    emit finished(error);
}

// The counterpart of fail for success: finished carries an empty text. It leaves m_busy alone
// because its callers run from readBoard's callback, which has already cleared it.
void ParamSetTools::tell(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, m_window.windowTitle(), text,
                                QMessageBox::Ok, &m_window);
    box->setObjectName(QStringLiteral("paramSetDone"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    emit finished(QString());
}
