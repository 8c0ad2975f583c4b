// The reference for the console's start-up figures: a Qt Widgets window of the console's
// size and nothing else, built with the same compiler, flags and Qt.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(849, 616);
    window.show();
    return QApplication::exec();
}
