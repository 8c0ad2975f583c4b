// SPDX-License-Identifier: MIT
// Usage: link_openprobe DEVICE. Prints the number of the LinkError that opening DEVICE
// as port 1 gives.
#include <QCoreApplication>
#include <QTextStream>

#include "link/serialcontrol.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        return 2;
    }
    PortMap ports;
    ports.setDevice(1, arguments[1]);
    SerialControl comm(ports);
    comm.SetCommPort(1);
    QTextStream(stdout) << int(comm.SetPortOpen(true).error) << "\n";
    return 0;
}
