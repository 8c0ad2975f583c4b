// SPDX-License-Identifier: MIT
#include "link/portmap.h"

#include <algorithm>

namespace {

// Default names cover the numbers an operator can reasonably type for a local adapter.
constexpr int defaultNameCount = 256;

// Port numbers start at 1 but ttyUSB names at 0, hence the minus one: 1 is /dev/ttyUSB0 and 256 is
// /dev/ttyUSB255. COM names take the number unchanged.
QString defaultDevice(int number) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
#endif
}

// "串口 1 → /dev/ttyUSB0", or "串口号 0" for a number that reaches no device.
QString portName(qint16 number, const QString& device) {
    if (device.isEmpty()) {
        return QStringLiteral("串口号 %1").arg(number);
    }
    return QStringLiteral("串口 %1 → %2").arg(QString::number(number), device);
}

// On Windows, COM names are compared by number, so "com3" equals its form with the device prefix,
// and a COM name never equals another kind of name. Elsewhere the text must match exactly; links
// are not resolved.
bool sameDevice(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
    const int comA = comPortNumber(a);
    const int comB = comPortNumber(b);
    if (comA > 0 || comB > 0) {
        return comA == comB;
    }
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

}  // namespace

QString exampleDevice() {
#ifdef Q_OS_WIN
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyS0");
#endif
}

QString portNamed(const QString& given) {
#ifdef Q_OS_WIN
    bool number = false;
    const int n = given.toInt(&number);
    // The digit check is needed beside toInt, which would also accept a sign, as in "+3". Text
    // that is not a plain positive number is returned as given.
    if (number && n > 0 &&
        std::all_of(given.begin(), given.end(), [](QChar c) { return c.isDigit(); })) {
        return defaultDevice(n);
    }
#endif
    return given;
}

int comPortNumber(const QString& name) {
    QStringView rest(name);
    if (rest.startsWith(QLatin1String("\\\\.\\"))) {
        rest = rest.mid(4);
    }
    // The size is tested before the fourth character is read, so a bare "COM" is refused without
    // reading past its end. A leading zero is refused too: "COM03" gives 0.
    if (!rest.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || rest.size() == 3 ||
        rest.at(3) == QLatin1Char('0')) {
        return 0;
    }
    int number = 0;
    for (const QChar c : rest.mid(3)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return 0;
        }
        number = number * 10 + (c.unicode() - '0');
        // Checked after each digit, so a long run of digits cannot overflow: the value never
        // exceeds 327679 before it is refused.
        if (number > 32767) {
            return 0;
        }
    }
    return number;
}

std::optional<std::pair<int, QString>> PortMap::parseOption(const QString& value) {
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    // This refuses a missing equals sign (-1), an empty number and an empty device. The split is
    // at the first sign, so "2=/dev/a=b" gives 2 and "/dev/a=b".
    if (equals <= 0 || equals == value.size() - 1) {
        return std::nullopt;
    }
    const QString digits = value.left(equals);
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const int number = digits.toInt(&ok);
    // A number too long for an int clears `ok`, so it is refused like one out of range.
    if (!ok || number < 1 || number > 32767) {
        return std::nullopt;
    }
    return std::make_pair(number, value.mid(equals + 1));
}

void PortMap::setDevice(int number, const QString& device) {
    if (number > 0) {
        m_overrides.insert(number, device);
    }
}

void PortMap::setDemoDevice(int number, const QString& device) {
    setDevice(number, device);
    if (number > 0) {
        m_demoNumber = number;
    }
}

QString PortMap::shownDevice(const QString& device) const {
    // The parameter hides the method of the same name, hence `this->`. The demo device is looked
    // up at each call through its number.
    if (m_demoNumber > 0 && !device.isEmpty() && sameDevice(device, this->device(m_demoNumber))) {
        return QStringLiteral("演示板（%1）").arg(device);
    }
    return device;
}

QString PortMap::shownName(qint16 number, const QString& device) const {
    return portName(number, shownDevice(device));
}

// A null end takes the name back. Names are matched by their exact text here, not by sameDevice.
void PortMap::setInProcessDevice(const QString& device, QIODevice* end) {
    if (end) {
        m_inProcess.insert(device, end);
    } else {
        m_inProcess.remove(device);
    }
}

QIODevice* PortMap::inProcessDevice(const QString& device) const {
    return m_inProcess.value(device);
}

QString PortMap::device(int number) const {
    if (number <= 0) {
        return {};
    }
    return m_overrides.value(number, defaultDevice(number));
}

// Devices set by setDevice are searched before the default names, and 0 means that no number was
// found, which numberPorts relies on.
int PortMap::numberFor(const QString& device) const {
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        if (sameDevice(it.value(), device)) {
            return it.key();
        }
    }
    for (int number = 1; number <= defaultNameCount; ++number) {
        // A number set to another device no longer reaches its default one: with 1 set to
        // /dev/ttyS0, /dev/ttyUSB0 gets 0 and not 1.
        if (!m_overrides.contains(number) && sameDevice(defaultDevice(number), device)) {
            return number;
        }
    }
    return 0;
}
