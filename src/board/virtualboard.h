// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>

// The board's side of the RS485 protocol, without any transport: bytes from the line go
// in through feed(), answers come out through answerReady(). Motion runs on a clock that
// the owner drives with advance(), so tests decide when time passes.
class VirtualBoard : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameSize = 10;
    static constexpr int kAnswerSize = 7;
    static constexpr int kReadoutSize = 67;
    static constexpr int kRecordSize = 30;
    static constexpr quint8 kSetIdMarker = 0xBD;
    static constexpr quint8 kReadIdMarker = 0xBE;

    // The parameters of one motor, as the commands set them and the readout reports them.
    // The defaults are what the console's fields show at start.
    struct Motor {
        quint16 microsteps = 8;
        quint8 stepAngle100 = 180;
        quint32 distance = 1600;  // 24 bits
        quint8 direction = 1;     // 0 reverse, anything else forward
        quint16 startFreq = 50;
        quint16 accFreq = 20;
        quint16 speed = 200;  // RPM
        quint8 runMode = 0;
        quint8 stopMode = 1;  // 1 slow stop, 2 immediate stop
        quint8 homing = 0;
        quint8 mode5Type = 0;

        bool operator==(const Motor& other) const;
    };

    // What save stores and power-up restores.
    struct Parameters {
        std::array<Motor, 2> motors{};
        quint8 deviceId = 1;

        bool operator==(const Parameters& other) const;
    };

    // The parameters a command sets, one by one.
    enum class Setting {
        None,
        Microsteps,
        StepAngle,
        Distance,
        Direction,
        StartFreq,
        AccFreq,
        Speed,
        RunMode,
        StopMode,
        Homing,
        Mode5Type,
    };

    explicit VirtualBoard(quint8 deviceId = 1, QObject* parent = nullptr);

    // A fault of the board's firmware: the command that sets `setting` is taken and answered
    // as ever, but that one value is not kept (the others of the same frame are).
    void setIgnored(Setting setting) { m_ignored = setting; }

    // Takes bytes as they come from the line, in any pieces.
    void feed(const QByteArray& bytes);
    // Lets `ms` milliseconds of motion pass.
    void advance(qint64 ms);
    // Power off and on: parameters from the saved set, motors at rest, LED and outputs
    // off, half-read frames gone. The limit inputs stay as the mechanics leave them.
    void powerCycle();

    const Parameters& parameters() const { return m_current; }
    const Parameters& savedParameters() const { return m_saved; }
    quint8 deviceId() const { return m_current.deviceId; }
    bool led() const { return m_led; }
    // OC1 to OC3.
    bool output(int number) const;
    // IN1 to IN4; active means what the board reports as active.
    bool input(int number) const;
    void setInput(int number, bool active);
    // An input the fixture holds where it is: motion no longer moves it (IN3 and IN4 are the
    // limit switches, which a forward run sets and a reverse run frees and the other way round).
    void holdInput(int number);
    // Motor 1 or 2.
    bool moving(int motor) const;
    // Pulses from where the motor stood at power-up, forward positive.
    qint64 position(int motor) const;
    // The speed of a run, in pulses per second.
    static double pulseRate(const Motor& motor);

signals:
    void frameAccepted(const QByteArray& frame);
    // Bytes that are no frame for this board, with the reason in words.
    void frameRejected(const QByteArray& bytes, const QString& reason);
    void answerReady(const QByteArray& answer);
    void ledChanged(bool on);
    void outputChanged(int number, bool on);
    void inputChanged(int number, bool active);
    // True when a motor starts while none moved, false when the last one comes to rest.
    void motionChanged(bool anyMoving);

private:
    enum class Run { Idle, Distance, ToForwardLimit, ToReverseLimit };
    struct Motion {
        Run run = Run::Idle;
        double remaining = 0;  // pulses still to go
        double rate = 0;       // pulses per second
        int sign = 1;
        bool stopping = false;  // decelerating after a slow stop
        double position = 0;
    };

    void takeFrames();
    void handleFrame(const QByteArray& frame);
    void handleMotorCommand(const QByteArray& frame, int motor);
    bool handleIo(const QByteArray& frame);
    void startMotion(int motor, Run run);
    void stopMotion(int motor);
    void endMotion(int motor);
    void reachEnd(Run run);
    void stepMotion(int motor);
    bool anyMoving() const;
    void setLed(bool on);
    // A limit input as motion moves it, unless it is held.
    void moveLimit(int number, bool active);
    void setOutput(int number, bool on);
    QByteArray answer(quint8 channel, quint8 code, quint8 byte5 = 0, quint8 byte6 = 0) const;
    QByteArray readout(quint8 channel) const;

    QByteArray m_pending;
    Parameters m_current;
    Parameters m_saved;
    bool m_led = false;
    std::array<bool, 3> m_outputs{};
    std::array<bool, 4> m_inputs{};
    std::array<bool, 4> m_held{};  // by holdInput
    std::array<Motion, 2> m_motion{};
    Setting m_ignored = Setting::None;
};
