#include "console/monitorfrm.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QToolTip>
#include <cmath>

#include "console/layout.h"
#include "console/logview.h"
#include "link/serialcontrol.h"
#include "protocol/convert.h"
#include "receive/receive.h"

namespace {

constexpr QSize kClientSize{849, 616};
constexpr quint32 kWindowColour = 0x00FFC0C0;

using Module1::Param;

struct FieldHelp {
    const char* field;
    const char* message;
};

// The field each parameter comes from and what that field accepts.
std::optional<FieldHelp> helpFor(Param param) {
    switch (param) {
        case Param::DeviceAddress:
        case Param::NewId:
            return FieldHelp{"Text9", "设备ID号：请输入 0 到 255 之间的数"};
        case Param::Microsteps:
            return FieldHelp{"Text3", "细分数：请输入 0 到 32767 之间的数"};
        case Param::StepAngle:
            return FieldHelp{"Text1", "步进角：请输入 0 到 2.55 之间的数"};
        case Param::Distance:
            return FieldHelp{"Text6", "运行距离（脉冲个数）：请输入 0 到 16777215 之间的数"};
        case Param::StartFreq:
            return FieldHelp{"Text10", "启动频率：请输入 0 到 32767 之间的数"};
        case Param::AccFreq:
            return FieldHelp{"Text11", "加减频率：请输入 0 到 32767 之间的数"};
        case Param::Speed:
            return FieldHelp{"Text7", "运行速度：请输入 0 到 32767 之间的数"};
        case Param::RunMode:
            return FieldHelp{"Text13", "运行模式：请输入 0 到 255 之间的数"};
        case Param::StopMode:
            return FieldHelp{"Text14", "停止模式：请输入 0 到 255 之间的数"};
        case Param::Homing:
            return FieldHelp{"Text12", "回零设定：请输入 0 到 255 之间的数"};
        case Param::Mode5Type:
            return FieldHelp{"Text15", "模式5触发方式：请输入 0 到 255 之间的数"};
        case Param::None:
        case Param::Channel:
        case Param::Direction:
        case Param::IoFunction:
            break;
    }
    return std::nullopt;
}

}  // namespace

int centredTwips(double screenTwips, double windowTwips) {
    return int(std::nearbyint((std::nearbyint(screenTwips) - windowTwips) / 2));
}

Monitorfrm::Monitorfrm(SerialControl& comm, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_comm(comm) {
    mapSongFont();
    setObjectName(QStringLiteral("Monitorfrm"));
    setWindowTitle(QStringLiteral("KERV-RS485上位机调试软件"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/kerv-console-48.png")));
    setFixedSize(kClientSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colorFromBgr(kWindowColour));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    buildLayout(*this);

    Module1::Bind(&m_comm, &m_controls);
    connect(&m_comm, &SerialControl::OnComm, this, [this] { Receive::OnComm(m_comm, m_controls); });
    connect(&m_comm, &SerialControl::linkLost, this, &Monitorfrm::warnLink);
    connect(findChild<LogView*>(QStringLiteral("Text16")), &LogView::clicked, this,
            [this] { Receive::ClearLog(m_controls); });
    connect(findChild<QLineEdit*>(QStringLiteral("Text17")), &QLineEdit::textChanged, this,
            &Monitorfrm::selectMotor);
    findChild<QLineEdit*>(QStringLiteral("Text2"))->installEventFilter(this);

    const auto onClick = [this](const char* name, auto handler) {
        connect(findChild<QPushButton*>(QString::fromLatin1(name)), &QPushButton::clicked, this,
                handler);
    };
    using namespace Module1;
    onClick("Command1", [this] { connectPort(); });
    onClick("Command24", [this] { setId(); });
    onClick("Command25", [this] { sent(SendReadId()); });
    onClick("Command11", [this] { sent(SendIo(1)); });
    onClick("Command10", [this] { sent(SendIo(0)); });
    onClick("Command16", [this] { sendStepAngle(); });
    onClick("Command26", [this] { sendStartFreq(); });
    onClick("Command22", [this] { sent(SendForward(MotorChannel)); });
    onClick("Command23", [this] { sent(SendReverse(MotorChannel)); });
    onClick("Command6", [this] { sent(SendRun(MotorChannel)); });
    onClick("Command7", [this] { sent(SendStop(MotorChannel)); });
    onClick("Command8", [this] { sendDistance(); });
    onClick("Command34", [this] { sendSaveData(); });
    onClick("Command36", [this] { sent(SendReadData()); });
    onClick("Command15", [this] { sendSpeed(); });
    onClick("Command9", [this] { sent(SendIo(2)); });
    onClick("Command12", [this] { sent(SendIo(3)); });
    onClick("Command35", [this] { readInputs12(); });
    onClick("Command19", [this] { readInputs34(); });
    onClick("Command27",
            [this] { sendByteField(QStringLiteral("Text12"), Param::Homing, SendHomingMode); });
    onClick("Command29",
            [this] { sendByteField(QStringLiteral("Text13"), Param::RunMode, SendRunMode); });
    onClick("Command28",
            [this] { sendByteField(QStringLiteral("Text14"), Param::StopMode, SendStopMode); });
    onClick("Command30",
            [this] { sendByteField(QStringLiteral("Text15"), Param::Mode5Type, SendMode5Type); });
    onClick("Command32", [this] { sent(SendReadArrived()); });

    load();
}

Monitorfrm::~Monitorfrm() {
    Module1::Bind(nullptr, nullptr);
}

void Monitorfrm::load() {
    centre();
    SetPortDefaults(m_comm);
    auto* combo = findChild<QComboBox*>(QStringLiteral("Combo5"));
    combo->addItem(QStringLiteral("反向"));
    combo->addItem(QStringLiteral("正向"));
    m_controls.setText(QStringLiteral("Text17"), Module1::FormatDecimal(1));
    selectMotor();
    m_controls.setText(QStringLiteral("Combo5"), m_controls.listEntry(QStringLiteral("Combo5"), 1));
}

void Monitorfrm::centre() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QSize screenTwips = screen->geometry().size() * kTwipsPerPixel;
    const QSize outerTwips = frameGeometry().size() * kTwipsPerPixel;
    const int left = centredTwips(screenTwips.width(), outerTwips.width());
    const int top = centredTwips(screenTwips.height(), outerTwips.height());
    move(int(std::nearbyint(double(left) / kTwipsPerPixel)),
         int(std::nearbyint(double(top) / kTwipsPerPixel)));
}

void Monitorfrm::selectMotor() {
    const auto number = Module1::ParseStrict(m_controls.text(QStringLiteral("Text17")));
    if (number == 1.0) {
        Module1::MotorChannel = 3;
    } else if (number == 2.0) {
        Module1::MotorChannel = 4;
    }
}

void Monitorfrm::connectPort() {
    const auto number = int16Field(QStringLiteral("Text2"));
    if (!number) {
        refuseField(QStringLiteral("Text2"), QStringLiteral("串口号：请输入 1 到 32767 之间的数"));
        return;
    }
    const LinkOutcome outcome = ConnectPort(m_comm, *number);
    if (!outcome.ok()) {
        warnLink(outcome);
    }
}

void Monitorfrm::setId() {
    if (const auto id = byteField(QStringLiteral("Text9"))) {
        sent(Module1::SendSetId(*id));
    } else {
        refuse(Param::NewId);
    }
}

void Monitorfrm::sendStepAngle() {
    const auto microsteps = int16Field(QStringLiteral("Text3"));
    if (!microsteps) {
        return refuse(Param::Microsteps);
    }
    const auto angle100 = Module1::RoundToInt16(
        Module1::ParseLenient(m_controls.text(QStringLiteral("Text1"))) * 100);
    if (!angle100) {
        return refuse(Param::StepAngle);
    }
    sent(Module1::SendStepAngle(Module1::MotorChannel, *microsteps, *angle100));
}

void Monitorfrm::sendStartFreq() {
    const QString reverse = m_controls.listEntry(QStringLiteral("Combo5"), 0);
    const qint16 direction = m_controls.text(QStringLiteral("Combo5")) == reverse ? 0 : 1;
    const auto startFreq = int16Field(QStringLiteral("Text10"));
    if (!startFreq) {
        return refuse(Param::StartFreq);
    }
    sent(Module1::SendStartFreq(Module1::MotorChannel, direction, *startFreq));
}

void Monitorfrm::sendDistance() {
    const double distance = Module1::ParseLenient(m_controls.text(QStringLiteral("Text6")));
    if (sent(Module1::SendDistance(Module1::MotorChannel, distance))) {
        m_controls.setBackColor(QStringLiteral("Command8"), IndicatorRed);
    }
}

void Monitorfrm::sendSaveData() {
    if (sent(Module1::SendSaveData())) {
        m_controls.setBackColor(QStringLiteral("Command34"), IndicatorRed);
    }
}

void Monitorfrm::sendSpeed() {
    const double speed = Module1::ParseLenient(m_controls.text(QStringLiteral("Text7")));
    const auto accFreq = int16Field(QStringLiteral("Text11"));
    if (!accFreq) {
        return refuse(Param::AccFreq);
    }
    sent(Module1::SendSpeed(Module1::MotorChannel, speed, *accFreq));
}

void Monitorfrm::readInputs12() {
    if (sent(Module1::SendIo(9))) {
        m_controls.setBackColor(QStringLiteral("Shape4"), IndicatorWhite);
        m_controls.setBackColor(QStringLiteral("Shape3"), IndicatorWhite);
    }
}

void Monitorfrm::readInputs34() {
    if (sent(Module1::SendIo(8))) {
        m_controls.setBackColor(QStringLiteral("Shape1"), IndicatorWhite);
        m_controls.setBackColor(QStringLiteral("Shape2"), IndicatorWhite);
    }
}

void Monitorfrm::sendByteField(const QString& field, Param param,
                               Module1::SendResult (*sender)(quint8)) {
    if (const auto value = byteField(field)) {
        sent(sender(*value));
    } else {
        refuse(param);
    }
}

std::optional<qint16> Monitorfrm::int16Field(const QString& field) const {
    return Module1::RoundToInt16(Module1::ParseLenient(m_controls.text(field)));
}

std::optional<quint8> Monitorfrm::byteField(const QString& field) const {
    return Module1::RoundToByte(Module1::ParseLenient(m_controls.text(field)));
}

bool Monitorfrm::sent(const Module1::SendResult& result) {
    switch (result.status) {
        case Module1::SendResult::Status::Sent:
            return true;
        case Module1::SendResult::Status::ConversionFailed:
            refuse(result.param);
            return false;
        case Module1::SendResult::Status::LinkFailed:
            warnLink(currentLink(result.link));
            return false;
    }
    return false;
}

void Monitorfrm::refuse(Param param) {
    if (const auto help = helpFor(param)) {
        refuseField(QString::fromLatin1(help->field), QString::fromUtf8(help->message));
    }
}

void Monitorfrm::refuseField(const QString& field, const QString& message) {
    auto* edit = findChild<QLineEdit*>(field);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), message, edit);
}

LinkOutcome Monitorfrm::currentLink(LinkError error) const {
    LinkOutcome outcome;
    outcome.error = error;
    outcome.number = m_comm.CommPort();
    outcome.device = m_comm.ports().device(m_comm.CommPort());
    return outcome;
}

void Monitorfrm::warnLink(const LinkOutcome& outcome) {
    if (!m_warning) {
        m_warning =
            new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        m_warning->setObjectName(QStringLiteral("linkWarning"));
        m_warning->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_warning->setText(describeLinkOutcome(outcome));
    m_warning->open();
}

bool Monitorfrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        static_cast<QWidget*>(watched)->setToolTip(portTip());
    }
    return QWidget::eventFilter(watched, event);
}

QString Monitorfrm::portTip() const {
    const PortMap& ports = m_comm.ports();
    QStringList lines{QStringLiteral("串口号：填入编号后点击“连 接”。")};
    const QList<QSerialPortInfo> present = QSerialPortInfo::availablePorts();
    if (present.isEmpty()) {
        lines << QStringLiteral("本机未发现串口。");
    } else {
        lines << QStringLiteral("本机串口及其编号：");
        for (const QSerialPortInfo& info : present) {
            const QString device = info.systemLocation();
            const int number = ports.numberFor(device);
            lines << (number > 0
                          ? QStringLiteral("  %1 → %2").arg(device).arg(number)
                          : QStringLiteral("  %1 → 无编号（可用 --port N=%1 指定）").arg(device));
        }
    }
    if (!ports.overrides().isEmpty()) {
        lines << QStringLiteral("命令行指定：");
        for (auto it = ports.overrides().cbegin(); it != ports.overrides().cend(); ++it) {
            lines << QStringLiteral("  %1 → %2").arg(it.key()).arg(it.value());
        }
    }
    return lines.join(QLatin1Char('\n'));
}
