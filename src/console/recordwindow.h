// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QTableView;

namespace Receive {
class TrafficRecord;
}

// The window "通信记录": the traffic record as a list of uniform rows, newest at the bottom,
// followed unless the operator has scrolled up; the selected rows copied, the whole record
// saved as text.
class RecordWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecordWindow(Receive::TrafficRecord& record, QWidget* parent = nullptr);

    // Writes the whole record to `path` (TrafficRecord::save): the file is replaced only once
    // all of it is written; the reason when it cannot. The record stays as it is either way.
    std::optional<QString> saveTo(const QString& path);
    // The selected rows to the clipboard, in the saved file's format.
    void copySelection();
    QTableView* view() const { return m_view; }

private:
    // Asks where to save, then saves there or says why it could not.
    void save();
    void showCount();

    Receive::TrafficRecord& m_record;
    QTableView* m_view;
    QLabel* m_count;
    QLabel* m_note;
    bool m_atNewest = true;
};
