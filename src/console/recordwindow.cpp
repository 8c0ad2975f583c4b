// SPDX-License-Identifier: MIT
#include "console/recordwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "receive/record.h"

namespace {

constexpr QSize kStartSize{960, 520};

}  // namespace

RecordWindow::RecordWindow(Receive::TrafficRecord& record, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_record(record),
      m_view(new QTableView(this)),
      m_count(new QLabel(this)),
      m_note(new QLabel(this)) {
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
        m_record.clear();
        m_note->clear();
    });
    connect(copy, &QPushButton::clicked, this, &RecordWindow::copySelection);
    connect(save, &QPushButton::clicked, this, &RecordWindow::save);
    auto* copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    connect(copyKey, &QAction::triggered, this, &RecordWindow::copySelection);
    addAction(copyKey);

    m_count->setObjectName(QStringLiteral("recordCount"));
    m_note->setObjectName(QStringLiteral("recordNote"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_count);
    bottom->addWidget(m_note, 1);
    bottom->addWidget(clear);
    bottom->addWidget(copy);
    bottom->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(bottom);

    // The newest row stays in view while the operator is at the bottom; scrolled up, the
    // view keeps its rows.
    connect(&m_record, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        m_atNewest = bar->value() == bar->maximum();
    });
    connect(&m_record, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_atNewest) {
            m_view->scrollToBottom();
        }
        showCount();
    });
    // At the bound the rows move up under the view: a view scrolled up, and the selection,
    // move with them, so that they keep showing the same rows.
    connect(&m_record, &Receive::TrafficRecord::rowsMovedUp, this, [this](int count) {
        QScrollBar* bar = m_view->verticalScrollBar();
        if (bar->value() != bar->maximum()) {
            bar->setValue(bar->value() - count);
        }
        QItemSelection moved;
        for (const QItemSelectionRange& range : m_view->selectionModel()->selection()) {
            const int top = range.top() - count;
            const int bottom = range.bottom() - count;
            if (bottom >= 0) {
                moved.select(m_record.index(std::max(top, 0), range.left()),
                             m_record.index(bottom, range.right()));
            }
        }
        m_view->selectionModel()->select(moved, QItemSelectionModel::ClearAndSelect);
    });
    connect(&m_record, &Receive::TrafficRecord::droppedChanged, this, &RecordWindow::showCount);
    connect(&m_record, &QAbstractItemModel::modelReset, this, &RecordWindow::showCount);
    m_view->scrollToBottom();
    showCount();
}

void RecordWindow::showCount() {
    QString text = QStringLiteral("共 %1 行").arg(m_record.rowCount());
    if (m_record.dropped() > 0) {
        text += QStringLiteral("，较早的 %1 行已删除（只保留最新的 %2 行）")
                    .arg(m_record.dropped())
                    .arg(Receive::TrafficRecord::kCapacity);
    }
    m_count->setText(text);
}

void RecordWindow::copySelection() {
    QList<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    if (rows.isEmpty()) {
        return;
    }
    std::sort(rows.begin(), rows.end());
    QApplication::clipboard()->setText(m_record.text(rows));
    m_note->setText(QStringLiteral("已复制 %1 行").arg(rows.size()));
}

std::optional<QString> RecordWindow::saveTo(const QString& path) {
    m_record.publish();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    const QByteArray text = Receive::fileBytes(m_record.text(), true);
    if (file.write(text) != text.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

void RecordWindow::save() {
    // The user's Documents folder, where there is one.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString start =
        !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
    auto* dialog = new QFileDialog(this, QStringLiteral("保存通信记录"), start,
                                   QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(QStringLiteral("通信记录-%1.txt")
                           .arg(QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss")));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (const std::optional<QString> failure = saveTo(path)) {
            m_note->setText(QStringLiteral("未保存"));
            auto* box = new QMessageBox(
                QMessageBox::Warning, windowTitle(),
                QStringLiteral("无法保存通信记录到 %1：%2。记录仍在窗口中，可以换个位置再保存。")
                    .arg(QDir::toNativeSeparators(path), *failure),
                QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("saveFailed"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        m_note->setText(QStringLiteral("已保存到 %1").arg(QDir::toNativeSeparators(path)));
    });
    dialog->open();
}
