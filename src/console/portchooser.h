// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>

#include "link/portlist.h"

class QTreeWidget;
class QPushButton;

// The serial ports present, as `kerv-ctl ports` lists them: device, description, maker, USB
// VID:PID, serial number, /dev/serial/by-id/ name and the number that reaches each. Read anew
// every second while it is shown, so an adapter plugged in appears in it; choosing one hands
// it on (chosen), the dialog giving it no number itself.
class PortChooser : public QDialog {
    Q_OBJECT
public:
    // Re-reads the ports this often while shown.
    static constexpr int kRefreshMs = 1000;

    // `stableFolder`: where the ports' stable names are links (/dev/serial/by-id on Linux;
    // empty: the system's own place).
    PortChooser(const PortMap& ports, const QString& stableFolder, QWidget* parent);

    const QList<SerialPortEntry>& entries() const { return m_entries; }
    QTreeWidget* list() const { return m_list; }
    // Reads the ports anew and shows them, the one chosen before still selected.
    void refresh();

signals:
    void chosen(const SerialPortEntry& entry);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void choose();

    const PortMap& m_ports;
    QString m_stableFolder;
    QList<SerialPortEntry> m_entries;
    QTreeWidget* m_list;
    QPushButton* m_choose;
    QTimer m_refresh;
};
