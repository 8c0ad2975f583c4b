// SPDX-License-Identifier: MIT
#include "console/portchooser.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Lists the serial ports in a table and hands the picked one on through chosen(). refresh() joins
// the ports the system reports with the overrides of the port map, and rebuilds the rows when that
// result differs from m_entries. Each row carries its index into m_entries, which choose() uses to
// find the entry again, so rows and list are replaced together. The timer calls refresh() between
// showEvent() and hideEvent().
QString hexId(std::optional<quint16> vendor, std::optional<quint16> product) {
    if (!vendor && !product) {
        return {};
    }
    const auto hex = [](std::optional<quint16> id) {
        return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')).toUpper()
                  : QStringLiteral("????");
    };
    return hex(vendor) + u':' + hex(product);
}

// Compares position by position, so the same ports in another order count as a change.
bool sameEntries(const QList<SerialPortEntry>& a, const QList<SerialPortEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].device != b[i].device || a[i].stableName != b[i].stableName ||
            a[i].number != b[i].number || a[i].description != b[i].description) {
            return false;
        }
    }
    return true;
}

}  // namespace

// `ports` is kept as a reference and read at each refresh, so it must outlive the dialog. The
// timer only gets its interval here; showEvent() starts it.
PortChooser::PortChooser(const PortMap& ports, const QString& stableFolder, QWidget* parent)
    : QDialog(parent),
      m_ports(ports),
      m_stableFolder(stableFolder),
      m_list(new QTreeWidget(this)),
      m_choose(new QPushButton(QStringLiteral("选用"), this)) {
    setObjectName(QStringLiteral("portChooser"));
    setWindowTitle(QStringLiteral("选择串口"));
    m_list->setObjectName(QStringLiteral("portList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("编号"), QStringLiteral("设备"), QStringLiteral("描述"),
                             QStringLiteral("制造商"), QStringLiteral("USB VID:PID"),
                             QStringLiteral("序列号"), QStringLiteral("/dev/serial/by-id/ 名称")});
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QString text = QStringLiteral(
        "选用一个串口：它得到一个编号（已有的，或“串口号：”中未被占用的，或下一个空闲的），编号"
        "填入“串口号：”，再点击“连 接”。插入转换器后列表自动更新。");
#ifdef Q_OS_WIN
    // Windows has no stable names of its own.
    m_list->hideColumn(6);
#else
    text += QStringLiteral("下次启动时按 /dev/serial/by-id/ 名称认出所选的转换器。");
#endif
    auto* note = new QLabel(text, this);
    note->setWordWrap(true);
    m_choose->setObjectName(QStringLiteral("choosePort"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The box's accepted signal is left unconnected: choose() closes the dialog itself, after it
    // has emitted the entry.
    buttons->addButton(m_choose, QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(m_choose, &QPushButton::clicked, this, &PortChooser::choose);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &PortChooser::choose);
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this] { m_choose->setEnabled(m_list->currentItem() != nullptr); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(note);
    layout->addWidget(buttons);
    resize(760, 300);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &PortChooser::refresh);
    refresh();
}

void PortChooser::refresh() {
    QList<SerialPortEntry> present =
        m_stableFolder.isEmpty() ? presentSerialPorts(m_ports)
                                 : presentSerialPorts(m_ports, linksByTarget(m_stableFolder));
    // The demo's board and the devices --port names that the system lists as no serial port.
    for (auto it = m_ports.overrides().cbegin(); it != m_ports.overrides().cend(); ++it) {
        // An override may name a port by its device or by its stable name; matching either keeps a
        // listed port from getting a second row.
        const bool listed = std::any_of(present.cbegin(), present.cend(), [&](const auto& entry) {
            return entry.device == it.value() || entry.stableName == it.value();
        });
        if (!listed) {
            SerialPortEntry entry;
            entry.device = it.value();
            entry.number = it.key();
            entry.description = it.key() == m_ports.demoNumber() ? QStringLiteral("演示板")
                                                                 : QStringLiteral("命令行指定");
            present << entry;
        }
    }
    // With nothing changed the rows stay untouched, so the timer does not disturb selection or
    // scrolling. An empty m_entries goes on, so the first call also sets the button's state.
    if (!m_entries.isEmpty() && sameEntries(present, m_entries)) {
        return;
    }
    // Taken before clear() deletes the items. The device is kept, not the row: if row 0 goes away,
    // the port selected in row 1 is found again in row 0.
    const QString current =
        m_list->currentItem() ? m_list->currentItem()->data(1, Qt::UserRole).toString() : QString();
    m_entries = present;
    m_list->clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const SerialPortEntry& entry = m_entries[i];
        auto* item = new QTreeWidgetItem(
            m_list, {entry.number > 0 ? QString::number(entry.number) : QStringLiteral("—"),
                     entry.device, entry.description, entry.manufacturer,
                     hexId(entry.vendorId, entry.productId), entry.serialNumber, entry.stableName});
        item->setData(1, Qt::UserRole, entry.device);
        item->setData(0, Qt::UserRole, int(i));
        item->setToolTip(1, portLines(entry).join(u'\n'));
        if (entry.device == current) {
            m_list->setCurrentItem(item);
        }
    }
    // On the first fill, or when the selected port is gone, the first row takes its place.
    if (!m_list->currentItem() && m_list->topLevelItemCount() > 0) {
        m_list->setCurrentItem(m_list->topLevelItem(0));
    }
    // An empty list may never have had a current item, so no currentItemChanged would disable the
    // button.
    m_choose->setEnabled(m_list->currentItem() != nullptr);
}

void PortChooser::choose() {
    if (const QTreeWidgetItem* item = m_list->currentItem()) {
        // Emitted before accept(), so directly connected receivers run while the dialog is still
        // open.
        emit chosen(m_entries.at(item->data(0, Qt::UserRole).toInt()));
        accept();
    }
}

void PortChooser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Reads at once, so the list is up to date on showing and not only after the first interval.
    refresh();
    m_refresh.start();
}

void PortChooser::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    m_refresh.stop();
}
