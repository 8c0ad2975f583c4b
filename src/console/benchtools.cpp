// SPDX-License-Identifier: MIT
#include "console/benchtools.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <limits>

#include "console/boardturns.h"
#include "console/inputwatch.h"
#include "console/monitorfrm.h"
#include "console/paramsets.h"
#include "console/portchooser.h"
#include "console/savefolder.h"
#include "link/serialcontrol.h"
#include "protocol/convert.h"
#include "protocol/fields.h"

namespace {

// The one choice the console keeps on disk for the tools: the adapter, by its stable name.
const QString kAdapterKey = QStringLiteral("adapter");
// The three file dialogs share this filter; the second half lets a file with another extension be
// chosen too.
const QString kSetFilter = QStringLiteral("参数文件 (*.json);;所有文件 (*)");

// Each field that one button alone sends, that button, and the unit its value is in.
struct FieldButton {
    // The parameter must have a field and the button must be a QPushButton, since helpFields()
    // uses both without a check. An empty unit leaves the unit out of the tooltip.
    Module1::Param param;
    Control button;
    const char* unit;
};
// Two fields may share a button, as Microsteps and StepAngle share Command16: Enter in either one
// sends both. A field that goes out with several buttons has no row here.
constexpr FieldButton kFieldButtons[] = {
    {Module1::Param::PortNumber, Control::Command1, ""},
    {Module1::Param::Microsteps, Control::Command16, ""},
    {Module1::Param::StepAngle, Control::Command16, "度"},
    {Module1::Param::StartFreq, Control::Command26, "HZ"},
    {Module1::Param::Distance, Control::Command8, "脉冲"},
    {Module1::Param::AccFreq, Control::Command15, "HZ"},
    {Module1::Param::Speed, Control::Command15, "RPM"},
    {Module1::Param::Homing, Control::Command27, ""},
    {Module1::Param::RunMode, Control::Command29, ""},
    {Module1::Param::StopMode, Control::Command28, ""},
    {Module1::Param::Mode5Type, Control::Command30, ""},
};

}  // namespace

// Enter goes through QPushButton::click, which does nothing while the button is disabled, so Enter
// cannot send what the button itself would refuse.
void helpFields(Monitorfrm& window) {
    Controls& controls = window.controls();
    auto& widgets = static_cast<WindowControls&>(controls);
    for (const FieldButton& entry : kFieldButtons) {
        const Control field = *Module1::FieldOf(entry.param);
        auto* edit = widgets.widget<QLineEdit>(field);
        auto* button = widgets.widget<QPushButton>(entry.button);
        const QString unit = QString::fromUtf8(entry.unit);
        // The port field's tooltip lists the ports present, made when it is asked for.
        if (entry.param != Module1::Param::PortNumber) {
            // For Speed this gives the accepted range, then "，单位 RPM", then a second line quoting
            // the button's caption. The caption is read now, so a caption changed later would not
            // show here.
            edit->setToolTip(Module1::Accepts(entry.param) +
                             (unit.isEmpty() ? QString() : QStringLiteral("，单位 %1").arg(unit)) +
                             QStringLiteral("\n回车：按“%1”发送").arg(button->text()));
        }
        QObject::connect(edit, &QLineEdit::returnPressed, button, &QPushButton::click);
    }
    // The motor selection and the device ID go with every motor's frame, so no one button
    // sends them; they say what they take.
    for (const Module1::Param param : {Module1::Param::Channel, Module1::Param::NewId}) {
        widgets.widget<QLineEdit>(*Module1::FieldOf(param))->setToolTip(Module1::Accepts(param));
    }
}

// The button is made without a parent and the destructor does not delete it: whoever places it in
// a layout or bar takes it over.
BenchTools::BenchTools(Monitorfrm& window)
    : QObject(&window), m_window(window), m_button(new QPushButton(QStringLiteral("工具"))) {
    m_button->setObjectName(QStringLiteral("toolsButton"));
    m_button->setToolTip(QStringLiteral("选择串口、参数文件（打开、保存、比较、写入）、监视输入"));
    m_button->setAutoDefault(false);
    // Without focus of its own, the button leaves the keyboard in the field the operator was
    // typing in.
    m_button->setFocusPolicy(Qt::NoFocus);
    // The menu opens above the button, its right edge on the button's: the bar is the window's
    // lowest line.
    connect(m_button, &QPushButton::clicked, this, [this] {
        // The size hint is used because a menu not yet shown has no final size. With a button 60
        // wide and a menu of 200 by 150, the menu's corner lies at (-140, -150) from the button's.
        const QSize size = menu()->sizeHint();
        menu()->popup(
            m_button->mapToGlobal(QPoint(m_button->width() - size.width(), -size.height())));
    });
}

BenchTools::~BenchTools() {
    // The menu has no parent that would delete it; if it was never opened, the pointer is null and
    // this does nothing.
    delete m_menu;
}

QMenu* BenchTools::menu() {
    if (m_menu) {
        return m_menu;
    }
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("toolsMenu"));
    // Adds one entry that runs `slot` and gives it an object name, by which it can be found
    // whatever its caption says.
    const auto entry = [this](const QString& text, const char* name, auto slot) {
        QAction* action = m_menu->addAction(text, this, slot);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    entry(QStringLiteral("选择串口…"), "choosePortAction", [this] { openPortChooser(); });
    m_menu->addSeparator();
    entry(QStringLiteral("打开参数文件…"), "openSetAction", [this] { openSetDialog(); });
    QAction* writeAll = entry(QStringLiteral("全部写入（打开的参数文件，两个电机，读回核对）"),
                              "writeAllAction", [this] { paramSets().writeOpenSet(); });
    entry(QStringLiteral("保存板上参数…"), "saveSetAction", [this] { saveSetDialog(); });
    entry(QStringLiteral("与参数文件比较…"), "compareAction", [this] { compareDialog(); });
    m_menu->addSeparator();
    entry(QStringLiteral("监视输入…"), "inputWatchAction", [this] { openInputWatch(); });
    // Asked anew at each opening, so the entry is enabled as soon as a set is open. The first
    // opening therefore also makes the parameter tools.
    connect(m_menu, &QMenu::aboutToShow, this,
            [this, writeAll] { writeAll->setEnabled(paramSets().hasOpenSet()); });
    return m_menu;
}

// The settings are kept by pointer and not owned, so they must outlive their use here. If the
// stored adapter is not present, the port field and the stored name both stay as they are, and a
// later start can still find it.
void BenchTools::remember(QSettings& settings) {
    m_settings = &settings;
    const QString adapter = settings.value(kAdapterKey).toString();
    if (adapter.isEmpty()) {
        return;
    }
    for (const SerialPortEntry& entry : presentPorts()) {
        if (entry.stableName == adapter) {
            choosePort(entry);
            return;
        }
    }
}

// The list is made anew on each call, so an adapter plugged in meanwhile is in it.
QList<SerialPortEntry> BenchTools::presentPorts() const {
    const PortMap& ports = m_window.comm().ports();
    return m_stableFolder.isEmpty() ? presentSerialPorts(ports)
                                    : presentSerialPorts(ports, linksByTarget(m_stableFolder));
}

// Closing the chooser deletes it and the QPointer becomes null, so the next call makes a new one.
// The stable-name folder is handed over when it is made, so a folder set later does not reach a
// chooser already open.
PortChooser* BenchTools::openPortChooser() {
    if (!m_chooser) {
        m_chooser = new PortChooser(m_window.comm().ports(), m_stableFolder, &m_window);
        m_chooser->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_chooser, &PortChooser::chosen, this, &BenchTools::choosePort);
    }
    m_chooser->show();
    m_chooser->raise();
    m_chooser->activateWindow();
    return m_chooser;
}

// A free number typed by the operator goes before the entry's own. With entry number 3 and 5
// typed, the result is 5 if 5 is free and 3 if it is taken. With neither usable, the lowest free
// number from 1 is given, and 0 if there is none.
int BenchTools::numberFor(const SerialPortEntry& entry,
                          const QList<SerialPortEntry>& present) const {
    const PortMap& ports = m_window.comm().ports();
    // A number is taken while it names a device of its own or reaches another port present.
    const auto taken = [&](int number) {
        // An override settles the matter alone. If number 4 is already mapped to this adapter, by
        // device or stable name, it is not taken, so choosing the adapter again can keep 4.
        if (ports.overrides().contains(number)) {
            const QString device = ports.device(number);
            return device != entry.device && device != entry.stableName;
        }
        // The entry itself is passed over by its device, so its own number does not count against
        // it.
        for (const SerialPortEntry& other : present) {
            if (other.device != entry.device && other.number == number) {
                return true;
            }
        }
        return false;
    };
    const auto typed = Module1::Int16Field(m_window.controls().text(Control::Text2));
    if (entry.number > 0 && (!typed || *typed == entry.number || taken(*typed))) {
        return entry.number;
    }
    if (typed && *typed >= 1 && !taken(*typed)) {
        return *typed;
    }
    // The number must fit the 16-bit field it is typed in; 32766 is the last one tried.
    for (int number = 1; number < std::numeric_limits<qint16>::max(); ++number) {
        if (!taken(number)) {
            return number;
        }
    }
    return 0;
}

// The number is mapped to the device before it goes into the field, and the chooser is refreshed
// last so that it lists the new mapping. With no number to give, nothing changes.
void BenchTools::choosePort(const SerialPortEntry& entry) {
    const int number = numberFor(entry, presentPorts());
    if (number <= 0) {
        return;
    }
    // By its stable name, the number reaches the adapter whatever device it becomes.
    m_window.comm().setPortDevice(number,
                                  entry.stableName.isEmpty() ? entry.device : entry.stableName);
    m_window.controls().setText(Control::Text2, Module1::FormatDecimal(number));
    // A port without a stable name is not stored, and the adapter remembered before stays. sync()
    // writes the choice out at once instead of leaving it to a later moment.
    if (m_settings && !entry.stableName.isEmpty()) {
        m_settings->setValue(kAdapterKey, entry.stableName);
        m_settings->sync();
    }
    if (m_chooser) {
        m_chooser->refresh();
    }
}

// BoardTurns and the parameter tools are made together, so m_turns is set whenever m_paramSets is.
ParamSetTools& BenchTools::paramSets() {
    if (!m_paramSets) {
        m_turns = new BoardTurns(m_window, this);
        m_paramSets = new ParamSetTools(m_window, *m_turns, this);
        // The watch gives the line to whatever the parameter tools send.
        connect(m_paramSets, &ParamSetTools::started, this, &BenchTools::stopWatching);
    }
    return *m_paramSets;
}

InputWatch* BenchTools::openInputWatch() {
    // Called for its side effect: it makes m_turns, which the watch is given below.
    paramSets();
    if (!m_inputWatch) {
        m_inputWatch = new InputWatch(m_window, *m_turns, &m_window);
        m_inputWatch->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_inputWatch->show();
    m_inputWatch->raise();
    m_inputWatch->activateWindow();
    return m_inputWatch;
}

// The pointer is null when the watch was never opened or has been closed.
void BenchTools::stopWatching() {
    if (m_inputWatch) {
        m_inputWatch->stop();
    }
}

// An empty path means the dialog was cancelled, here and in the two dialogs below; the folder and
// the sets are then left alone.
void BenchTools::openSetDialog() {
    const QString path = QFileDialog::getOpenFileName(&m_window, QStringLiteral("打开参数文件"),
                                                      lastFolder(), kSetFilter);
    if (!path.isEmpty()) {
        useFolder(path);
        paramSets().openSet(path);
    }
}

void BenchTools::saveSetDialog() {
    // The dialog starts in the last folder with parameters.json as the proposed name.
    const QString path = QFileDialog::getSaveFileName(
        &m_window, QStringLiteral("保存板上参数"),
        QFileInfo(lastFolder(), QStringLiteral("parameters.json")).filePath(), kSetFilter);
    if (!path.isEmpty()) {
        useFolder(path);
        paramSets().saveSet(path);
    }
}

void BenchTools::compareDialog() {
    const QString path = QFileDialog::getOpenFileName(&m_window, QStringLiteral("与参数文件比较"),
                                                      lastFolder(), kSetFilter);
    if (!path.isEmpty()) {
        useFolder(path);
        paramSets().compareWith(path);
    }
}
