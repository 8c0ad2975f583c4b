// SPDX-License-Identifier: MIT
#include "station/sockettile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include "station/stationfonts.h"

namespace Station {

namespace {

// Draws one socket's tile and takes the operator's input. The owner calls begin() for a board,
// feeds it steps, the running step and notices, and sets the final state. ask() puts a question
// panel in place of the step list until reply() or withdraw() brings the list back. Input leaves
// the tile by the `scanned` signal and by the callback given to ask(). The ticket and that
// callback together mark a question as open, and m_firstBad points at an item the list owns.
struct StateLook {
    const char* text;
    QColor back;
    QColor fore;
};

// One table serves the state label, stateText() and the answer buttons, so a colour changed here
// changes the matching button too.
StateLook lookOf(TileState state) {
    switch (state) {
        case TileState::Idle:
            return {"待测", QColor(0xD9, 0xD9, 0xD9), Qt::black};
        case TileState::Running:
            return {"测试中", QColor(0x15, 0x65, 0xC0), Qt::white};
        case TileState::Pass:
            return {"合格", QColor(0x2E, 0x7D, 0x32), Qt::white};
        case TileState::Fail:
            return {"不合格", QColor(0xC6, 0x28, 0x28), Qt::white};
        case TileState::Error:
            return {"错误", QColor(0xE6, 0x51, 0x00), Qt::white};
    }
    // Reached only for a value outside the enumerators.
    return {"", Qt::white, Qt::black};
}

const QColor kTileBack(0xF4, 0xF6, 0xF8);
const QColor kBadText(0xB7, 0x1C, 0x1C);
const QColor kPlainText(Qt::black);

// A step in the tile's list, as the operator reads it: its outcome, name, what it measured and
// its limits.
QString stepText(const Ctl::StepRecord& step) {
    QString outcome;
    switch (step.outcome) {
        case Ctl::Outcome::Pass:
            outcome = QStringLiteral("通过");
            break;
        case Ctl::Outcome::Fail:
            outcome = QStringLiteral("未通过");
            break;
        case Ctl::Outcome::Error:
            outcome = QStringLiteral("错误");
            break;
        case Ctl::Outcome::Skipped:
            outcome = QStringLiteral("跳过");
            break;
    }
    // A passed closing step named X with a measured 5 reads "通过  结束 X  测得 5". The parts after the
    // name appear only when they have something to say.
    QString text = QStringLiteral("%1  %2%3")
                       .arg(outcome, step.end ? QStringLiteral("结束 ") : QString(), step.name);
    if (!step.measured.isEmpty()) {
        text += QStringLiteral("  测得 %1").arg(step.measured);
    }
    if (!step.limits.isEmpty()) {
        text += QStringLiteral("  限值 %1").arg(step.limits);
    }
    // A pass that rests on the command having been sent is marked, so that it is not read as a
    // measured one.
    if (step.outcome == Ctl::Outcome::Pass && step.evidence == Ctl::Evidence::Sent) {
        text += QStringLiteral("  （仅发送）");
    }
    if (step.retried) {
        text += QStringLiteral("  （第 %1 次，重试）").arg(step.attempt);
    }
    return text;
}

// The palette is copied and changed, so its other roles stay. Without autoFillBackground a child
// label would not paint its Window colour.
void setColours(QWidget& widget, const QColor& back, const QColor& fore) {
    QPalette colours = widget.palette();
    colours.setColor(QPalette::Window, back);
    colours.setColor(QPalette::WindowText, fore);
    widget.setPalette(colours);
    widget.setAutoFillBackground(true);
}

// Labels draw with WindowText and item views with Text; setting both suits either kind.
void setTextColour(QWidget& widget, const QColor& fore) {
    QPalette colours = widget.palette();
    colours.setColor(QPalette::WindowText, fore);
    colours.setColor(QPalette::Text, fore);
    widget.setPalette(colours);
}

// A picture that fills the room the tile gives it, scaled to keep its shape.
class PictureLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setPicture(const QPixmap& picture) {
        m_picture = picture;
        rescale();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        rescale();
    }

private:
    // Scales from the kept original each time, so shrinking and then growing the tile loses no
    // sharpness. A picture of 800 by 600 in a label of 400 by 400 becomes 400 by 300.
    void rescale() {
        // With no picture or hardly any room the label is emptied, so an earlier picture does not
        // linger.
        if (m_picture.isNull() || width() < 2 || height() < 2) {
            clear();
            return;
        }
        setPixmap(m_picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    QPixmap m_picture;
};

// The first `most` lines of `text` wrapped at `width`, the last ending in "…" where some is left
// over: a tile's notice keeps its height whatever the reason's length.
QStringList linesThatFit(const QString& text, const QFont& font, int width, int most) {
    QStringList lines;
    // Below 8 pixels nothing useful fits, as before the first layout; the notice then has no
    // lines.
    if (text.isEmpty() || width < 8) {
        return lines;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before textLength() is read, because this is what breaks the
        // line.
        line.setLineWidth(width);
        // Reached only when text is left beyond the last allowed line. With `most` 2 and text that
        // wraps to three lines, the third line triggers this, and the second is joined with the
        // rest and cut to the width. `most` must be at least 1, since last() needs an entry.
        if (int(lines.size()) == most) {
            const QFontMetrics metrics(font);
            lines.last() = metrics.elidedText(lines.last() + text.mid(line.textStart()),
                                              Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QPushButton* answerButton(const QString& text, const char* name, const QColor& back,
                          QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(songFont(18, true));
    button->setMinimumHeight(44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without focus of its own, a clicked button leaves the keyboard where it was, for instance in
    // a serial field that a scanner types into.
    button->setFocusPolicy(Qt::NoFocus);
    QPalette colours = button->palette();
    colours.setColor(QPalette::Button, back);
    colours.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(colours);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; "
                                         "border: none; border-radius: 4px; padding: 4px; }")
                              .arg(back.name()));
    return button;
}

}  // namespace

QString stateText(TileState state) {
    return QString::fromUtf8(lookOf(state).text);
}

// Builds the widgets once, with the question panel and the notice hidden. Every widget has the
// tile or the question panel as its parent, which deletes it.
SocketTile::SocketTile(int index, const QString& name, const QString& adapter, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("socketTile_%1").arg(index));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setColours(*this, kTileBack, kPlainText);

    m_name = new QLabel(name, this);
    m_name->setObjectName(QStringLiteral("socketName"));
    m_name->setFont(songFont(16, true));
    m_adapter = new QLabel(adapter, this);
    m_adapter->setObjectName(QStringLiteral("adapterLabel"));
    m_adapter->setFont(songFont(10, false));
    // The tool tip is also the store of the full adapter name: resizeEvent() shortens the label's
    // text from it, so it must hold the whole name.
    m_adapter->setToolTip(adapter);
    // An ignored width keeps a long name from widening the tile.
    m_adapter->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_board = new QLabel(this);
    m_board->setObjectName(QStringLiteral("boardSerial"));
    m_board->setFont(songFont(14, true));
    setTextColour(*m_name, kPlainText);
    setTextColour(*m_adapter, kPlainText);
    setTextColour(*m_board, kPlainText);

    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("serialEdit"));
    m_serial->setFont(songFont(14, false));
    m_serial->setPlaceholderText(QStringLiteral("扫描序列号"));
    m_serial->setMaxLength(256);
    QPalette fieldColours = m_serial->palette();
    fieldColours.setColor(QPalette::Base, Qt::white);
    fieldColours.setColor(QPalette::Text, Qt::black);
    m_serial->setPalette(fieldColours);
    connect(m_serial, &QLineEdit::returnPressed, this, [this] {
        // The text is taken before the field is cleared, and the field is cleared before the
        // signal, so it is ready for the next scan whatever the receiver does. An empty entry is
        // emitted too, as an empty string.
        const QString serial = m_serial->text().trimmed();
        m_serial->clear();
        emit scanned(serial);
    });

    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("stateLabel"));
    m_stateLabel->setFont(songFont(kStatePoints, true));
    m_stateLabel->setAlignment(Qt::AlignCenter);
    m_stateLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("noticeLabel"));
    m_notice->setFont(songFont(12, true));
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width is left to the tile, and fitNotice() fixes the height from the number of lines.
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_notice->hide();

    m_running = new QLabel(this);
    m_running->setObjectName(QStringLiteral("stepLabel"));
    m_running->setFont(songFont(12, false));
    m_running->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColour(*m_running, kPlainText);

    m_steps = new QListWidget(this);
    m_steps->setObjectName(QStringLiteral("stepList"));
    m_steps->setFont(songFont(10, false));
    // Lets the list measure one item for all, which holds as long as each step is a single line in
    // the same font.
    m_steps->setUniformItemSizes(true);
    m_steps->setFocusPolicy(Qt::NoFocus);
    m_steps->setSelectionMode(QAbstractItemView::NoSelection);
    // Two rows at the least, so that sixteen tiles fit one screen; it scrolls.
    m_steps->setMinimumHeight(2 * m_steps->fontMetrics().lineSpacing() + 2 * m_steps->frameWidth());
    QPalette listColours = m_steps->palette();
    listColours.setColor(QPalette::Base, Qt::white);
    listColours.setColor(QPalette::Text, Qt::black);
    m_steps->setPalette(listColours);

    m_question = new QWidget(this);
    m_question->setObjectName(QStringLiteral("questionPanel"));
    m_questionText = new QLabel(m_question);
    m_questionText->setObjectName(QStringLiteral("questionText"));
    m_questionText->setFont(songFont(16, true));
    m_questionText->setWordWrap(true);
    setTextColour(*m_questionText, kPlainText);
    auto* picture = new PictureLabel(m_question);
    picture->setObjectName(QStringLiteral("pictureLabel"));
    picture->setAlignment(Qt::AlignCenter);
    // The label must not ask for room by its pixmap: a scaled picture would otherwise feed back
    // into the layout that decides its size.
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The member is a plain QLabel pointer, and ask() casts it back to PictureLabel, so nothing
    // else may be stored in it.
    m_picture = picture;
    m_yes =
        answerButton(QStringLiteral("合格"), "yesButton", lookOf(TileState::Pass).back, m_question);
    m_no = answerButton(QStringLiteral("不合格"), "noButton", lookOf(TileState::Fail).back,
                        m_question);
    m_go = answerButton(QStringLiteral("继续"), "goButton", lookOf(TileState::Running).back,
                        m_question);
    // Each button passes its own caption as the typed text, so the answer records the words the
    // operator saw.
    connect(m_yes, &QPushButton::clicked, this,
            [this] { reply(Ctl::OperatorReply::Yes, m_yes->text()); });
    connect(m_no, &QPushButton::clicked, this,
            [this] { reply(Ctl::OperatorReply::No, m_no->text()); });
    connect(m_go, &QPushButton::clicked, this,
            [this] { reply(Ctl::OperatorReply::Go, m_go->text()); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_yes);
    buttons->addWidget(m_no);
    buttons->addWidget(m_go);
    auto* questionLayout = new QVBoxLayout(m_question);
    questionLayout->setContentsMargins(0, 0, 0, 0);
    questionLayout->addWidget(m_questionText);
    questionLayout->addWidget(m_picture, 1);
    questionLayout->addLayout(buttons);
    m_question->hide();

    auto* header = new QHBoxLayout;
    header->addWidget(m_name);
    header->addWidget(m_adapter, 1);
    header->addWidget(m_board);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addWidget(m_serial);
    layout->addWidget(m_stateLabel);
    layout->addWidget(m_notice);
    layout->addWidget(m_running);
    // The list and the question panel have the same stretch and are shown in turn, so either one
    // takes the room that is left.
    layout->addWidget(m_steps, 1);
    layout->addWidget(m_question, 1);
    // Comes last because it writes to the state label, which has to exist.
    setState(TileState::Idle);
}

void SocketTile::begin(const QString& serial) {
    m_steps->clear();
    // clear() deletes the items, so the pointer to the first bad one must go with them, or later
    // scrolling would use a deleted item.
    m_firstBad = nullptr;
    setNotice({}, false);
    setState(TileState::Running);
    m_board->setText(serial);
    m_running->clear();
}

void SocketTile::setState(TileState state) {
    m_state = state;
    const StateLook look = lookOf(state);
    m_stateLabel->setText(QString::fromUtf8(look.text));
    setColours(*m_stateLabel, look.back, look.fore);
    // Room for the words at the state's size, whatever the tile's width.
    m_stateLabel->setMinimumHeight(m_stateLabel->fontMetrics().height() + 8);
    // While the board runs the list follows the newest step. With steps pass, fail, pass, the
    // change to a final state brings the second one to the top.
    if (m_firstBad && state != TileState::Running) {
        m_steps->scrollToItem(m_firstBad, QAbstractItemView::PositionAtTop);
    }
}

void SocketTile::setNotice(const QString& text, bool bad, const QString& whole) {
    // The uncut text is kept because each resize wraps it anew.
    m_noticeText = text;
    fitNotice();
    // The tool tip gives the full text even where the label ends in "…"; `whole` replaces it when
    // there is more to tell than the notice.
    m_notice->setToolTip(whole.isEmpty() ? text : whole);
    setTextColour(*m_notice, bad ? kBadText : kPlainText);
    m_notice->setVisible(!text.isEmpty());
}

void SocketTile::showRunning(const QString& step) {
    m_running->setText(step.isEmpty() ? QString() : QStringLiteral("正在：%1").arg(step));
}

void SocketTile::addStep(const Ctl::StepRecord& step) {
    // Giving the list as parent appends the item and hands over its ownership.
    auto* item = new QListWidgetItem(stepText(step), m_steps);
    const bool bad = step.outcome == Ctl::Outcome::Fail || step.outcome == Ctl::Outcome::Error;
    item->setForeground(bad ? kBadText : kPlainText);
    // Only the first failure or error is remembered; later ones are coloured but do not move the
    // pointer.
    if (bad && !m_firstBad) {
        m_firstBad = item;
    }
    // The newest while the board runs; once it is done, the step that decided its verdict.
    m_steps->scrollToItem(m_state == TileState::Running || !m_firstBad ? item : m_firstBad);
}

// Opens a question and returns the ticket that withdraw() needs. Asking while another is open
// replaces that one: its callback is dropped without a call, and its ticket no longer matches.
int SocketTile::ask(const Ctl::OperatorQuestion& question, Answered answered) {
    m_ticket = m_nextTicket++;
    m_answered = std::move(answered);
    m_questionText->setText(question.text);
    m_pixmap = question.picture.isEmpty() ? QPixmap() : QPixmap(question.picture);
    static_cast<PictureLabel*>(m_picture)->setPicture(m_pixmap);
    // A picture that cannot be loaded gives a null pixmap, so the question appears with its text
    // alone.
    m_picture->setVisible(!m_pixmap.isNull());
    m_yes->setVisible(question.yesNo);
    m_no->setVisible(question.yesNo);
    m_go->setVisible(!question.yesNo);
    m_steps->hide();
    m_running->hide();
    m_question->show();
    return m_ticket;
}

void SocketTile::withdraw(int ticket) {
    // A late withdrawal must not close a newer question. If ticket 4 was answered and 5 is open,
    // withdraw(4) does nothing; the second test stops a caller that passes -1 while none is open.
    if (ticket != m_ticket || m_ticket < 0) {
        return;
    }
    m_ticket = -1;
    // The callback is dropped without being called: a withdrawn question gets no reply.
    m_answered = nullptr;
    m_question->hide();
    m_running->show();
    m_steps->show();
}

void SocketTile::reply(Ctl::OperatorReply reply, const QString& typed) {
    // Only an open question can be answered, and only once.
    if (m_ticket < 0 || !m_answered) {
        return;
    }
    // The callback is moved out and the panel closed before the call at the end. It may then call
    // ask() at once, and the new question's ticket, callback and panel are not undone here.
    const Answered answered = std::move(m_answered);
    m_answered = nullptr;
    m_ticket = -1;
    m_question->hide();
    m_running->show();
    m_steps->show();
    answered(reply, typed);
}

void SocketTile::fitNotice() {
    // The tile's width, which the notice takes whole once shown: its own may not be laid out yet.
    const QMargins margins = layout()->contentsMargins();
    // A contents width of 300 with side margins of 8 and 8 leaves 284 for the text.
    const int width = contentsRect().width() - margins.left() - margins.right();
    const QStringList lines = linesThatFit(m_noticeText, m_notice->font(), width, kNoticeLines);
    m_notice->setText(lines.join(u'\n'));
    // No lines give a height of 2, which does not show because setNotice() hides an empty notice.
    m_notice->setFixedHeight(int(lines.size()) * m_notice->fontMetrics().lineSpacing() + 2);
}

void SocketTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitNotice();
    // Shortened from the tool tip and not from the current text, so a tile that grows gets its
    // full name back. The cut is in the middle, which keeps both ends readable.
    m_adapter->setText(m_adapter->fontMetrics().elidedText(m_adapter->toolTip(), Qt::ElideMiddle,
                                                           m_adapter->width()));
}

}  // namespace Station
