// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "link/portlist.h"

class BoardTurns;
class InputWatch;
class Monitorfrm;
class ParamSetTools;
class PortChooser;
class QMenu;
class QPushButton;
class QSettings;

// What a bench technician reaches for beside the form, behind one "工具" button in the status
// bar (the form keeps every control and the window its size): the adapter chosen from a list,
// parameter sets opened, saved, compared and written, the inputs watched live. Each tool's
// widgets are made when it is first used.
class BenchTools : public QObject {
    Q_OBJECT
public:
    explicit BenchTools(Monitorfrm& window);
    ~BenchTools() override;

    // The status bar's button that opens the tools' menu.
    QPushButton* button() const { return m_button; }
    // The menu, made on first use.
    QMenu* menu();
    // From now on the adapter chosen is kept in `settings` by its /dev/serial/by-id/ name, and
    // taken from there now: present, it gets its number again and the number goes into 串口号：.
    void remember(QSettings& settings);
    // Where the adapters' stable names are links; the system's own (/dev/serial/by-id) unless
    // a test names another.
    void setStableNameFolder(const QString& folder) { m_stableFolder = folder; }

    PortChooser* openPortChooser();
    // Gives `entry` a number (its own, the one in 串口号： where no other present port has it,
    // or the next free one), puts it into 串口号： and remembers the adapter.
    void choosePort(const SerialPortEntry& entry);
    ParamSetTools& paramSets();
    InputWatch* openInputWatch();

private:
    void openSetDialog();
    void saveSetDialog();
    void compareDialog();
    // The number that `entry` is given when chosen.
    int numberFor(const SerialPortEntry& entry, const QList<SerialPortEntry>& present) const;
    QList<SerialPortEntry> presentPorts() const;
    void stopWatching();

    Monitorfrm& m_window;
    QPushButton* m_button;
    QMenu* m_menu = nullptr;
    QSettings* m_settings = nullptr;
    QString m_stableFolder;
    BoardTurns* m_turns = nullptr;
    ParamSetTools* m_paramSets = nullptr;
    QPointer<PortChooser> m_chooser;
    QPointer<InputWatch> m_inputWatch;
};

// The small things a technician expects of the form's fields: each field's tooltip says what it
// takes (range and unit) before any mistake, and Enter in a field presses the one button that
// sends it, where exactly one does.
void helpFields(Monitorfrm& window);
