// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ctl/report.h"
#include "ctl/stationfile.h"
#include "ctl/stationoutputs.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace Ctl {
class BoardTest;
class Exchange;
}  // namespace Ctl

// The station as an operator uses it: one tile per socket of the station file, a scanned serial
// number that starts its socket, the verdict on the tile until the next scan there, the plan's
// questions answered on the tile, and the shift's count. Every socket runs on its own; the
// engine and the records are kerv-ctl test's. Editing the plan and sending single commands are
// not here: the commissioning form is, behind the engineer's password where the file sets one.
namespace Station {

class SocketTile;

class StationWindow : public QWidget {
    Q_OBJECT
public:
    explicit StationWindow(Ctl::StationFile station, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Opens the records (the CSV log, the folders, the results store) and, where the station
    // holds its ports, every socket's port; false and why in words when the records cannot be
    // kept. `db`: the local store in place of the default.
    bool open(QString* error, const QString& db = {});
    // What "调试界面" opens once the password, where one is set, was given.
    void setCommissioning(std::function<void()> open);

    int socketCount() const { return int(m_sockets.size()); }
    SocketTile* tile(int index) const;
    // Sockets that run a board now.
    int running() const;

    // The grid that holds `sockets` tiles on a landscape screen: columns, rows.
    static std::pair<int, int> gridOf(int sockets);

signals:
    // The window has closed, every socket's end section run.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Socket;

    void scan(size_t index, const QString& serial);
    // Why the serial may not start the socket, the retest limit aside; empty when it may.
    QString refusal(size_t index, const QString& serial);
    void start(size_t index, const QString& serial, int attempt);
    void finished(size_t index);
    void focusNextIdle(size_t after);
    void showCount();
    void showWaiting(int waiting);
    void engineering();
    void checkPassword();

    Ctl::StationFile m_station;
    Ctl::StationOutputs m_outputs;
    // Of the held ports' exchanges: none is written.
    Ctl::Trace m_noTrace;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::function<void()> m_commissioning;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_countLabel = nullptr;
    QLabel* m_waitingLabel = nullptr;
    QPushButton* m_engineering = nullptr;
    QDialog* m_passwordDialog = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_passwordNotice = nullptr;
    bool m_closing = false;

    // Since the window opened.
    int m_passed = 0;
    int m_failed = 0;
    int m_errors = 0;
    int m_firstTried = 0;
    int m_firstPassed = 0;
};

}  // namespace Station
