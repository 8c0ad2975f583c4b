// SPDX-License-Identifier: MIT
// The reference for the console's start-up figures: a Qt Widgets window of the console's
// size and nothing else, built with the same compiler, flags and Qt. With --text it also
// shows one line of Chinese in the console's font, so that the font system starts as it
// does in the console: that part of the start is any Chinese window's, not the console's.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(849, 616);
    if (QApplication::arguments().contains(QStringLiteral("--text"))) {
        QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("AR PL UMing CN"),
                                                            QStringLiteral("Noto Serif CJK SC")});
        auto* label = new QLabel(QStringLiteral("KERV-RS485上位机调试软件"), &window);
        label->setFont(QFont(QStringLiteral("宋体"), 12));
        label->move(8, 8);
    }
    window.show();
    return QApplication::exec();
}
