// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QTableView;

namespace Receive {
class TrafficRecord;
}

// Where a window of outer size `outer` (frame included) opens beside the window whose frame
// is `beside`, all of it within `available`: to its right, else to its left, else over it,
// its bottom on the other's bottom and moved as little as needed to lie within `available`.
// An `outer` larger than `available` is to be made smaller first.
QPoint besidePosition(const QRect& beside, const QSize& outer, const QRect& available);

// The window "通信记录": the traffic record as a list of uniform rows, newest at the bottom,
// followed unless the operator has scrolled up; the selected rows copied, the whole record
// saved as text.
class RecordWindow : public QWidget {
    Q_OBJECT
public:
    // Its size when it first opens, unless one is given.
    static constexpr QSize kStartSize{960, 520};

    explicit RecordWindow(Receive::TrafficRecord& record, QWidget* parent = nullptr);

    // Before it first shows: `size` (or the start size) as far as the screen of `main` has
    // room, beside or over `main` on that screen. Placed once more when the window manager
    // has framed it, frame included.
    void openBeside(const QWidget& main, const QSize& size = {});
    // Shows it again where and as large as it was when it was closed.
    void reopen();

    // Writes the whole record to `path` (TrafficRecord::save): the file is replaced only once
    // all of it is written; the reason when it cannot. The record stays as it is either way.
    // A path ending in .pcapng gets the record as a pcapng capture (saveCapture), any other
    // as text; `capture` chooses either whatever the path's suffix.
    std::optional<QString> saveTo(const QString& path, std::optional<bool> capture = {});
    // The selected rows to the clipboard, in the saved file's format.
    void copySelection();
    QTableView* view() const { return m_view; }
    // The --trace file could not be written: `detail` says which and why, above the rows, with a
    // button "知道了" beside it, until the operator acknowledges it there or in the main window.
    void showTraceFailure(const QString& detail);
    void acknowledgeTraceFailure();

signals:
    void traceFailureAcknowledged();

private:
    // Asks where to save, then saves there or says why it could not.
    void save();
    void showCount();
    void place();

protected:
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Receive::TrafficRecord& m_record;
    QTableView* m_view;
    QLabel* m_count;
    QLabel* m_note;
    QWidget* m_traceFailure;
    QLabel* m_traceFailureText;
    bool m_atNewest = true;
    const QWidget* m_main = nullptr;
    bool m_placedWithFrame = false;
    // Where it stood (its frame) and its size when it was last closed.
    std::optional<QRect> m_closedAt;
};
