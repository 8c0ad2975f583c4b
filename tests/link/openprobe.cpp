// SPDX-License-Identifier: MIT
// Usage: link_openprobe DEVICE [hold]. Prints the number of the LinkError that opening DEVICE
// as port 1 gives; with "hold", keeps the port open until it is killed.
#include <QCoreApplication>
#include <QTextStream>

#include "link/serialcontrol.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool hold = arguments.size() == 3 && arguments[2] == QLatin1String("hold");
    if (arguments.size() != 2 && !hold) {
        return 2;
    }
    PortMap ports;
    ports.setDevice(1, arguments[1]);
    SerialControl comm(ports);
    comm.SetCommPort(1);
    QTextStream(stdout) << int(comm.SetPortOpen(true).error) << Qt::endl;
    return hold ? QCoreApplication::exec() : 0;
}
