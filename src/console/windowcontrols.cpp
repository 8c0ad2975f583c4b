#include "console/windowcontrols.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "console/logview.h"
#include "console/shape.h"

QColor colorFromBgr(quint32 bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

namespace {

constexpr QRgb kBorder = 0x404040;
constexpr QRgb kDisabledText = 0x808080;

// Paints a push button flat in its palette's button colour, with a 1-pixel border, a 2-pixel
// black frame while it has focus, the caption moved 1 pixel down and right while pressed, and
// black text (grey while disabled). A colour change is then a palette change; a style sheet
// per change re-polishes the button, which costs more than all the rest of handling an answer.
class FlatButtonFace : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = static_cast<QPushButton*>(watched);
        if (event->type() == QEvent::Show || event->type() == QEvent::Polish) {
            // The face covers every pixel, so the frame behind it need not be painted first.
            // Polishing and showing clear the attribute, so it is set again after each.
            button->setAttribute(Qt::WA_OpaquePaintEvent);
            return false;
        }
        if (event->type() != QEvent::Paint) {
            return false;
        }
        QPainter painter(button);
        const QRect face = button->rect();
        painter.fillRect(face, button->palette().color(QPalette::Button));
        const bool framed = button->hasFocus() || button->isDown();
        const int width = framed ? 2 : 1;
        const QColor border = button->hasFocus() ? QColor(Qt::black) : QColor(kBorder);
        painter.fillRect(QRect(face.left(), face.top(), face.width(), width), border);
        painter.fillRect(QRect(face.left(), face.bottom() - width + 1, face.width(), width),
                         border);
        painter.fillRect(QRect(face.left(), face.top(), width, face.height()), border);
        painter.fillRect(QRect(face.right() - width + 1, face.top(), width, face.height()), border);
        painter.setPen(button->isEnabled() ? QColor(Qt::black) : QColor(kDisabledText));
        const int shift = button->isDown() ? 1 : 0;
        painter.drawText(face.translated(shift, shift), Qt::AlignCenter, button->text());
        return true;
    }
};

}  // namespace

void paintButtonFace(QPushButton& button, const QColor& face) {
    static const QString painterName = QStringLiteral("flatButtonFace");
    if (!button.findChild<QObject*>(painterName, Qt::FindDirectChildrenOnly)) {
        auto* painter = new FlatButtonFace(&button);
        painter->setObjectName(painterName);
        button.installEventFilter(painter);
    }
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, face);
    button.setPalette(palette);
}

QWidget* WindowControls::find(const QString& name) const {
    if (QWidget* known = m_found.value(name)) {
        return known;
    }
    QWidget* control = m_window.findChild<QWidget*>(name);
    if (control) {
        m_found.insert(name, control);
    }
    return control;
}

QString WindowControls::text(const QString& name) const {
    QWidget* control = find(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* log = qobject_cast<LogView*>(control)) {
        return log->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return combo->currentText();
    }
    return {};
}

void WindowControls::setText(const QString& name, const QString& text) {
    QWidget* control = find(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* log = qobject_cast<LogView*>(control)) {
        log->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setEditText(text);
    }
}

void WindowControls::appendText(const QString& name, const QString& added, qsizetype capacity) {
    if (auto* log = qobject_cast<LogView*>(find(name))) {
        log->append(added, capacity);
    }
}

void WindowControls::setBackColor(const QString& name, quint32 bgr) {
    QWidget* control = find(name);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        paintButtonFace(*button, colorFromBgr(bgr));
    } else if (auto* shape = qobject_cast<Shape*>(control)) {
        shape->setFillColor(colorFromBgr(bgr));
    }
}

QString WindowControls::listEntry(const QString& name, int index) const {
    if (auto* combo = qobject_cast<QComboBox*>(find(name))) {
        return combo->itemText(index);
    }
    return {};
}
