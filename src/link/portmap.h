// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QIODevice>
#include <QMap>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

// The number N of a Windows COM port's name, "COMN" or its device path "\\.\COMN" (as
// QSerialPortInfo::systemLocation() gives it), in any case; 0 for any other name.
int comPortNumber(const QString& name);

// A device as help texts give it for an example: "COM3" on Windows, "/dev/ttyS0" elsewhere.
QString exampleDevice();

// A port as a command line gives it (a device, or a port number), named as the system names
// it: on Windows a port number is its COM port ("3" is COM3); any other, and every port
// elsewhere, stays as given.
QString portNamed(const QString& given);

// Port number to device name: on Windows number N is COMN, elsewhere /dev/ttyUSB{N-1}.
// `--port N=DEVICE` overrides a number. A number of 0 or below names no port.
class PortMap {
public:
    // Parses the value of one --port option, exactly "N=DEVICE" with N a decimal
    // number and DEVICE not empty.
    static std::optional<std::pair<int, QString>> parseOption(const QString& value);

    void setDevice(int number, const QString& device);
    // Empty for a number that names no port.
    QString device(int number) const;
    // The number that reaches a device, or 0 when none does (only the overrides
    // and the default names of 1 to 256 are considered). On Windows a COM port's name and
    // its device path are the same port.
    int numberFor(const QString& device) const;
    const QMap<int, QString>& overrides() const { return m_overrides; }

    // The demo's board: number `number` reaches it at `device`, and the operator knows it as
    // the demo's board.
    void setDemoDevice(int number, const QString& device);
    // The number of the demo's board, 0 when there is none.
    int demoNumber() const { return m_demoNumber; }
    // A device as the operator knows it: the demo's board as "演示板（/dev/pts/3）", any other
    // by its name.
    QString shownDevice(const QString& device) const;
    // Number `number` at `device` as every text for the operator names a port (the status bar,
    // the traffic record, the warnings, kerv-ctl's messages): "串口 1 → /dev/ttyUSB0", the
    // device as shownDevice gives it, or "串口号 0" for a number that reaches no device.
    QString shownName(qint16 number, const QString& device) const;

    // The device `device` is `end`, inside the program: an end of an in-process line
    // (InProcessLine), or any sequential device that reports its loss with readChannelFinished. A
    // serial control opens it in place of a serial port of that name, and everything stays as with
    // a serial port but the line settings, which only a serial port has. A null `end`, or `end`
    // going away, takes the name back.
    void setInProcessDevice(const QString& device, QIODevice* end);
    // The device inside the program that `device` names; null for any other.
    QIODevice* inProcessDevice(const QString& device) const;

private:
    QMap<int, QString> m_overrides;
    int m_demoNumber = 0;
    QHash<QString, QPointer<QIODevice>> m_inProcess;
};
