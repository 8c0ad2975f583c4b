// SPDX-License-Identifier: MIT
#include "console/recordwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/savefolder.h"
#include "receive/record.h"
#include "receive/recordsink.h"

// Shows the traffic record in a window of its own, follows its newest rows, and copies or saves
// them. The record is the table's model, and its signals drive the count line, the scrolling and
// the shift of the selection when old rows drop out. openBeside() must come first for the window
// to be placed against the main one; moveEvent() places it once more when its real frame is known.
// After a close, hideEvent() has stored the geometry that reopen() restores. Saving runs through
// dialogs that do not block, so its result arrives in a callback.
QPoint besidePosition(const QRect& beside, const QSize& outer, const QRect& available) {
    // QRect::right() is the last column inside, hence the + 1: a form at x 100, 400 wide, ends at
    // 499 and the window starts at 500. The right side is tried before the left.
    const QRect right(QPoint(beside.right() + 1, beside.top()), outer);
    const QRect left(QPoint(beside.left() - outer.width(), beside.top()), outer);
    for (const QRect& place : {right, left}) {
        if (place.left() >= available.left() && place.right() <= available.right()) {
            // Moves the window up when it would reach below the screen: with 1000 usable rows from
            // 0 and a height of 600, a top of 500 becomes 400. The std::max keeps the upper bound
            // from falling below the lower one for a window taller than the screen, which
            // std::clamp requires.
            return QPoint(
                place.left(),
                std::clamp(place.top(), available.top(),
                           std::max(available.top(), available.bottom() + 1 - outer.height())));
        }
    }
    // Over the form's lower part, where the receive log it details is: the port and the
    // first buttons stay in sight.
    const auto within = [](int at, int length, int start, int size) {
        // The start is applied last and so wins: a window larger than the screen keeps its top
        // left corner in sight. Otherwise it is pushed back inside, as 900 with length 300 in a
        // size of 1000 becomes 700.
        return std::max(start, std::min(at, start + size - length));
    };
    // Left edges and bottom edges are aligned with the form's before the limits apply.
    return {within(beside.left(), outer.width(), available.left(), available.width()),
            within(beside.bottom() + 1 - outer.height(), outer.height(), available.top(),
                   available.height())};
}

// The record is held by reference and must outlive the window. Qt::Window makes this a top-level
// window although `parent` still owns it.
RecordWindow::RecordWindow(Receive::TrafficRecord& record, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_record(record),
      m_view(new QTableView(this)),
      m_count(new QLabel(this)),
      m_note(new QLabel(this)),
      m_traceFailure(new QWidget(this)),
      m_traceFailureText(new QLabel(m_traceFailure)) {
    setObjectName(QStringLiteral("recordWindow"));
    setWindowTitle(QStringLiteral("通信记录"));
    resize(kStartSize);

    m_view->setObjectName(QStringLiteral("recordView"));
    m_view->setModel(&m_record);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);
    // One height for every row, and no header per row: the view's cost stays that of the
    // rows in sight however long the record.
    QHeaderView* rows = m_view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* columns = m_view->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    // Widths are counted in digits of the current font, so the columns grow with it.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_view->setColumnWidth(Receive::TrafficRecord::TimeColumn, 15 * digit);
    m_view->setColumnWidth(Receive::TrafficRecord::DirectionColumn, 6 * digit);
    m_view->setColumnWidth(Receive::TrafficRecord::BytesColumn, 32 * digit);

    auto* copy = new QPushButton(QStringLiteral("复制"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto* save = new QPushButton(QStringLiteral("保存…"), this);
    save->setObjectName(QStringLiteral("saveButton"));
    auto* clear = new QPushButton(QStringLiteral("清空"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    connect(clear, &QPushButton::clicked, this, [this] {
        // Empties the shared record itself, not just this view of it; the note goes too, as it
        // speaks of an earlier copy or save.
        m_record.clear();
        m_note->clear();
    });
    connect(copy, &QPushButton::clicked, this, &RecordWindow::copySelection);
    connect(save, &QPushButton::clicked, this, &RecordWindow::save);
    auto* copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    connect(copyKey, &QAction::triggered, this, &RecordWindow::copySelection);
    // Added to the window, so the shortcut works whichever of its widgets has the focus.
    addAction(copyKey);

    m_count->setObjectName(QStringLiteral("recordCount"));
    m_note->setObjectName(QStringLiteral("recordNote"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_count);
    bottom->addWidget(m_note, 1);
    bottom->addWidget(clear);
    bottom->addWidget(copy);
    bottom->addWidget(save);
    m_traceFailure->setObjectName(QStringLiteral("traceFailure"));
    m_traceFailureText->setObjectName(QStringLiteral("traceFailureText"));
    // The detail is shown literally, so characters such as < in it are not taken as markup.
    m_traceFailureText->setTextFormat(Qt::PlainText);
    m_traceFailureText->setWordWrap(true);
    QPalette bad = m_traceFailureText->palette();
    bad.setColor(QPalette::WindowText, QColor(200, 0, 0));
    m_traceFailureText->setPalette(bad);
    auto* acknowledge = new QPushButton(QStringLiteral("知道了"), m_traceFailure);
    acknowledge->setObjectName(QStringLiteral("acknowledgeButton"));
    // The click does not hide the bar by itself; that happens in acknowledgeTraceFailure().
    connect(acknowledge, &QPushButton::clicked, this, &RecordWindow::traceFailureAcknowledged);
    auto* failureRow = new QHBoxLayout(m_traceFailure);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->addWidget(m_traceFailureText, 1);
    failureRow->addWidget(acknowledge);
    m_traceFailure->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_traceFailure);
    layout->addWidget(m_view, 1);
    layout->addLayout(bottom);

    // The newest row stays in view while the operator is at the bottom; scrolled up, the
    // view keeps its rows. The range changes with every row that comes and every resize of
    // the window: a view at its end then goes to the new end.
    QScrollBar* bar = m_view->verticalScrollBar();
    // m_atNewest changes with the value alone. When the maximum grows from 100 to 101, the flag
    // still tells whether the view stood at 100, which is what the next handler needs.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_atNewest = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_atNewest) {
            bar->setValue(maximum);
        }
    });
    connect(&m_record, &QAbstractItemModel::rowsInserted, this, &RecordWindow::showCount);
    // At the bound the rows move up under the view: a view scrolled up, and the selection,
    // move with them, so that they keep showing the same rows.
    connect(&m_record, &Receive::TrafficRecord::rowsMovedUp, this, [this](int count) {
        QScrollBar* bar = m_view->verticalScrollBar();
        // A view at the end is left there. One at 50 goes to 40 when 10 rows drop out; setValue()
        // stops at the minimum if its rows are gone.
        if (bar->value() != bar->maximum()) {
            bar->setValue(bar->value() - count);
        }
        QItemSelection moved;
        for (const QItemSelectionRange& range : m_view->selectionModel()->selection()) {
            // With 5 rows dropped, a selection of rows 3 to 8 becomes -2 to 3 and is cut to 0 to
            // 3. A range whose bottom turns negative has left the record and is omitted.
            const int top = range.top() - count;
            const int bottom = range.bottom() - count;
            if (bottom >= 0) {
                moved.select(m_record.index(std::max(top, 0), range.left()),
                             m_record.index(bottom, range.right()));
            }
        }
        // Replaces the old selection in one step; if no selected row is left, this clears it.
        m_view->selectionModel()->select(moved, QItemSelectionModel::ClearAndSelect);
    });
    connect(&m_record, &Receive::TrafficRecord::droppedChanged, this, &RecordWindow::showCount);
    connect(&m_record, &QAbstractItemModel::modelReset, this, &RecordWindow::showCount);
    m_view->scrollToBottom();
    // The record may already hold rows from before the window was made, for which no signal comes.
    showCount();
}

// `main` is kept as a pointer and used again by the later placing in moveEvent(), so it must stay
// alive. An invalid size, such as a default QSize, stands for kStartSize.
void RecordWindow::openBeside(const QWidget& main, const QSize& size) {
    m_main = &main;
    resize(size.isValid() ? size : kStartSize);
    place();
}

// The frame's margins are taken to be those of `main` until this window has its own.
void RecordWindow::place() {
    const QScreen* screen = m_main->screen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // Equal sizes mean the window system has not yet given this window a frame.
    const bool framed = frameGeometry().size() != size();
    const QWidget& framedOne = framed ? static_cast<const QWidget&>(*this) : *m_main;
    // What the frame adds in both directions: an outer size of 1016 x 639 around 1000 x 600 gives
    // 16 x 39.
    const QSize frame = framedOne.frameGeometry().size() - framedOne.size();
    // Comes before the move, because the position is worked out from the size that is left after
    // fitting window and frame into the screen.
    resize(size().boundedTo(available.size() - frame));
    move(besidePosition(m_main->frameGeometry(), size() + frame, available));
}

// A window that is already visible is not moved, and before the first close there is no stored
// geometry, so the place from openBeside() stands.
void RecordWindow::reopen() {
    if (m_closedAt && !isVisible()) {
        resize(m_closedAt->size());
        move(m_closedAt->topLeft());
    }
    show();
}

void RecordWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Places the window again once, when its frame first shows up in the geometry. After a close
    // the stored geometry takes precedence, so no placing is done then.
    if (m_main && !m_placedWithFrame && !m_closedAt && frameGeometry().size() != size()) {
        // Set before place(), whose move can bring control back here.
        m_placedWithFrame = true;
        place();
    }
}

void RecordWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for instance on minimising, and is not a
    // close.
    if (!event->spontaneous()) {
        // pos() includes the frame and size() does not, which is just what move() and resize()
        // take in reopen().
        m_closedAt = QRect(pos(), size());
    }
}

// Reads both numbers from the record each time, so it can follow any of the connected signals
// without their arguments.
void RecordWindow::showCount() {
    QString text = QStringLiteral("共 %1 行").arg(m_record.rowCount());
    if (m_record.dropped() > 0) {
        text += QStringLiteral("，较早的 %1 行已删除（只保留最新的 %2 行）")
                    .arg(m_record.dropped())
                    .arg(Receive::TrafficRecord::kCapacity);
    }
    m_count->setText(text);
}

// A later failure replaces the text of one still shown.
void RecordWindow::showTraceFailure(const QString& detail) {
    m_traceFailureText->setText(detail);
    m_traceFailure->show();
}

void RecordWindow::acknowledgeTraceFailure() {
    m_traceFailure->hide();
    m_traceFailureText->clear();
}

void RecordWindow::copySelection() {
    QList<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
        // One index comes per selected row, in no order to rely on; hence the sort below, which
        // copies rows picked as 7 then 3 in the order 3, 7.
        rows << index.row();
    }
    if (rows.isEmpty()) {
        // Without a selection the clipboard keeps what it holds.
        return;
    }
    std::sort(rows.begin(), rows.end());
    QApplication::clipboard()->setText(m_record.text(rows));
    m_note->setText(QStringLiteral("已复制 %1 行").arg(rows.size()));
}

// Returns nothing on success and the reason on failure. publish() must come before the write, so
// that the file is made from the record as that call leaves it.
std::optional<QString> RecordWindow::saveTo(const QString& path, std::optional<bool> capture) {
    m_record.publish();
    return Receive::saveRecordFile(path, m_record, capture);
}

// Returns as soon as the dialog is open. The record is read when a file is chosen, so rows that
// arrive in the meantime are saved too.
void RecordWindow::save() {
    const QString start = lastFolder();
    const QString textFilter = QStringLiteral("文本文件 (*.txt)");
    const QString captureFilter = QStringLiteral("pcapng 抓包文件，供 Wireshark 打开 (*.pcapng)");
    auto* dialog = new QFileDialog(
        this, QStringLiteral("保存通信记录"), start,
        textFilter + QStringLiteral(";;") + captureFilter + QStringLiteral(";;所有文件 (*)"));
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Added to a typed name that has no suffix; the filter handler below changes it along with the
    // file type.
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(QStringLiteral("通信记录-%1.txt")
                           .arg(QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss")));
    // The file type chosen gives the name its suffix and the file its format.
    connect(
        dialog, &QFileDialog::filterSelected, dialog,
        [dialog, textFilter, captureFilter](const QString& filter) {
            // The filter for all files leaves name and suffix as they are.
            if (filter != textFilter && filter != captureFilter) {
                return;
            }
            const QString suffix =
                filter == captureFilter ? QStringLiteral("pcapng") : QStringLiteral("txt");
            dialog->setDefaultSuffix(suffix);
            const QStringList chosen = dialog->selectedFiles();
            if (!chosen.isEmpty()) {
                // completeBaseName() cuts the last suffix only, so a.b.txt becomes a.b.pcapng. It
                // also drops the folder, and the bare name stays in the one the dialog shows.
                dialog->selectFile(QFileInfo(chosen.first()).completeBaseName() + u'.' + suffix);
            }
        });
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, dialog, captureFilter](const QString& path) {
                // Remembered before the write, so the next dialog starts in this folder even if
                // saving fails.
                useFolder(path);
                // The capture's type, or a name that ends in .pcapng under any other.
                const std::optional<bool> capture = dialog->selectedNameFilter() == captureFilter
                                                        ? std::optional<bool>(true)
                                                        : std::nullopt;
                // A value here is the reason for a failure; an empty optional means the file was
                // written.
                if (const std::optional<QString> failure = saveTo(path, capture)) {
                    m_note->setText(QStringLiteral("未保存：%1").arg(*failure));
                    auto* box = new QMessageBox(
                        QMessageBox::Warning, windowTitle(),
                        QStringLiteral("未保存：通信记录没有写入 %1：%2。该位置原有的文件保持原样；"
                                       "记录仍在窗口中，可以换个位置再保存。")
                            .arg(QDir::toNativeSeparators(path), *failure),
                        QMessageBox::Ok, this);
                    box->setObjectName(QStringLiteral("saveFailed"));
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    // Does not block, so the record goes on being filled; the box deletes itself
                    // when closed.
                    box->open();
                    return;
                }
                m_note->setText(QStringLiteral("已保存到 %1").arg(QDir::toNativeSeparators(path)));
            });
    dialog->open();
}
