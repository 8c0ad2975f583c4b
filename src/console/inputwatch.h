// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

class BoardTurns;
class Monitorfrm;
class QListWidget;
class QPushButton;
class QSpinBox;

// Each input's state over the last minute, drawn by the console itself: a row per input, red
// while it is active, with a tick and the time at each change.
class InputStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kSpanMs = 60 * 1000;
    static constexpr int kInputs = 4;

    explicit InputStrip(QWidget* parent = nullptr);

    // Input `input` (1 to 4) read as `active` at `atMs` (milliseconds since the epoch); true
    // when that is a change from its last reading.
    bool take(int input, bool active, qint64 atMs);
    // The times of the changes of `input` still in the strip.
    QList<qint64> changes(int input) const;
    void clear();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Reading {
        qint64 atMs;
        bool active;
        bool change;
    };
    std::array<QList<Reading>, kInputs> m_readings;
};

// IN1 to IN4 read at a chosen interval while the toggle is on: the indicators painted as the
// answers come (by the window's own rules), each input's changes in the strip and listed with
// their times. Stops on any button of the form, when the port goes away, when the window is
// hidden, and when this one closes; each read is in the record as a click's is.
class InputWatch : public QWidget {
    Q_OBJECT
public:
    // Both pairs read and answered take 36 ms on a 9600-baud line: the shortest interval.
    static constexpr int kLeastIntervalMs = 50;

    InputWatch(Monitorfrm& window, BoardTurns& turns, QWidget* parent = nullptr);

    void start();
    void stop();
    bool running() const { return m_running; }
    void setInterval(int ms);
    InputStrip* strip() const { return m_strip; }
    QListWidget* changeList() const { return m_changes; }
    QPushButton* toggle() const { return m_toggle; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void readPair(int first);
    void taken(int first, const QByteArray& answer);

    Monitorfrm& m_window;
    BoardTurns& m_turns;
    QPushButton* m_toggle;
    QSpinBox* m_interval;
    InputStrip* m_strip;
    QListWidget* m_changes;
    QTimer m_next;
    QTimer m_repaint;
    QElapsedTimer m_cycle;
    bool m_running = false;
    bool m_placed = false;
};
