// SPDX-License-Identifier: MIT
// The reference for the console's start-up figures: a Qt Widgets window of the console's
// size and nothing else, built with the same compiler, flags and Qt. With --text it also
// shows one line of Chinese in the console's font, so that the font system starts as it
// does in the console: that part of the start is any Chinese window's, not the console's.
// With --widgets it holds about a hundred plain Qt widgets (labels, buttons, text boxes,
// group boxes) with Chinese captions in the console's face and its sizes: what any form of
// that many controls costs, against which the console's own start is measured.
#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <iterator>

namespace {

constexpr int kWidth = 849;
// The console's form and its status bar below it.
constexpr int kFormHeight = 616;
constexpr int kHeight = 656;

QFont songFont(double points, bool bold = false) {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Four group boxes of twelve controls each (a label, a text box and a button per row) and
// the rest on the window: 4 + 4 * 12 + 12 * 4 = 100 widgets.
void addWidgets(QWidget& window) {
    const char* const captions[] = {"运行速度：",           "加速度：", "启动频率", "细分数：",
                                    "运行距离（脉冲个数）", "电机选择", "读取参数", "设定完成",
                                    "接收数据显示：",       "步进角："};
    const char* const buttons[] = {"确 定", "运 行", "停 止", "正转", "反转", "数据保存"};
    const double sizes[] = {9, 10.5, 12, 14.25};
    int n = 0;
    const auto next = [&n](const auto& list) {
        return QString::fromUtf8(list[n++ % std::size(list)]);
    };
    for (int g = 0; g < 4; ++g) {
        auto* group = new QGroupBox(QStringLiteral("步进电机参数设定 %1").arg(g + 1), &window);
        group->setFont(songFont(12));
        group->setGeometry(8 + (g % 2) * 420, 8 + (g / 2) * 200, 412, 192);
        for (int row = 0; row < 4; ++row) {
            const int y = 24 + row * 40;
            auto* label = new QLabel(next(captions), group);
            label->setFont(songFont(10.5));
            label->setGeometry(8, y, 150, 28);
            auto* edit = new QLineEdit(QString::number(50 * (row + 1)), group);
            edit->setFont(songFont(10.5, true));
            edit->setAlignment(Qt::AlignCenter);
            edit->setGeometry(162, y, 100, 28);
            auto* button = new QPushButton(next(buttons), group);
            button->setFont(songFont(10.5));
            button->setGeometry(270, y, 90, 28);
        }
    }
    for (int i = 0; i < 12; ++i) {
        const int x = 8 + (i % 4) * 210;
        const int y = 416 + (i / 4) * 64;
        auto* label = new QLabel(next(captions), &window);
        label->setFont(songFont(sizes[i % std::size(sizes)], i % 2 == 0));
        label->setGeometry(x, y, 200, 24);
        auto* edit = new QLineEdit(QString::number(i + 1), &window);
        edit->setFont(songFont(10.5));
        edit->setGeometry(x, y + 26, 60, 28);
        auto* button = new QPushButton(next(buttons), &window);
        button->setFont(songFont(12));
        button->setGeometry(x + 64, y + 26, 70, 28);
        auto* state = new QLabel(QStringLiteral("IN%1 无效").arg(i % 4 + 1), &window);
        state->setFont(songFont(9));
        state->setGeometry(x + 138, y + 26, 70, 28);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    const QStringList arguments = QApplication::arguments();
    const bool widgets = arguments.contains(QStringLiteral("--widgets"));
    window.setFixedSize(kWidth, widgets ? kHeight : kFormHeight);
    if (widgets || arguments.contains(QStringLiteral("--text"))) {
        QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("AR PL UMing CN"),
                                                            QStringLiteral("Noto Serif CJK SC")});
    }
    if (widgets) {
        window.setFont(songFont(9));
        addWidgets(window);
    } else if (arguments.contains(QStringLiteral("--text"))) {
        auto* label = new QLabel(QStringLiteral("KERV-RS485上位机调试软件"), &window);
        label->setFont(songFont(12));
        label->move(8, 8);
    }
    window.show();
    return QApplication::exec();
}
