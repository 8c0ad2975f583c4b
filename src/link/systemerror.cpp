// SPDX-License-Identifier: MIT
#include "link/systemerror.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Turns an error text from Qt into a Chinese reason for the operator by comparing it with the
// texts of known errors. systemErrorText asks systemErrorReason for the reason, puts the caller's
// fallback in its place when there is none, and appends the system's own words. Both rely on
// systemSaidSomething to set aside texts that carry no information. The tables are constant, so
// calls share no changing state and may come in any order.
struct Known {
    int code;
    const char16_t* reason;
};

// The codes as the system reports them: errno on Unix, the Win32 error codes (GetLastError)
// on Windows, where Qt's file engine and Qt Serial Port pass those on.
#ifdef Q_OS_WIN
constexpr Known kKnown[] = {
    {ERROR_FILE_NOT_FOUND, u"找不到该文件或设备"},
    {ERROR_PATH_NOT_FOUND, u"路径不存在"},
    {ERROR_ACCESS_DENIED, u"拒绝访问，可能已被其他程序占用或没有权限"},
    {ERROR_INVALID_HANDLE, u"设备已关闭或已被拔出"},
    {ERROR_WRITE_PROTECT, u"磁盘有写保护，不能写入"},
    {ERROR_NOT_READY, u"设备未就绪"},
    {ERROR_BAD_COMMAND, u"设备不接受该命令，可能已被拔出"},
    {ERROR_GEN_FAILURE, u"设备故障，可能已被拔出"},
    {ERROR_SHARING_VIOLATION, u"已被其他程序占用"},
    {ERROR_LOCK_VIOLATION, u"已被其他程序锁定"},
    {ERROR_HANDLE_DISK_FULL, u"磁盘已满"},
    {ERROR_DISK_FULL, u"磁盘已满"},
    {ERROR_INVALID_PARAMETER, u"设备不支持该设置"},
    {ERROR_SEM_TIMEOUT, u"设备没有响应，已超时"},
    {ERROR_INVALID_NAME, u"文件、文件夹或设备的名称不正确"},
    {ERROR_DIRECTORY, u"文件夹名无效"},
    {ERROR_OPERATION_ABORTED, u"操作被中止，设备可能已被拔出"},
    {ERROR_DEVICE_NOT_CONNECTED, u"设备未连接"},
    {ERROR_DEVICE_REMOVED, u"设备已被拔出"},
};
#else
// A new error needs only a row here, since its text is looked up at run time. Should two codes
// share one text, the earlier row wins.
constexpr Known kKnown[] = {
    {ENOENT, u"文件或文件夹不存在"},
    {ENOTDIR, u"路径中有一段不是文件夹"},
    {EISDIR, u"这是一个文件夹，不是文件"},
    {EACCES, u"没有访问权限"},
    {EPERM, u"系统不允许该操作"},
    {ENOSPC, u"磁盘已满"},
    {EDQUOT, u"超出了磁盘配额"},
    {EFBIG, u"文件太大"},
    {EROFS, u"只读的文件系统，不能写入"},
    {EIO, u"输入/输出错误，设备或磁盘出了故障或已被拔出"},
    {ENXIO, u"设备不存在或未连接"},
    {ENODEV, u"设备已不存在"},
    {ENOTTY, u"设备不接受串口操作，不是串口或已断开"},
    {EBUSY, u"设备正忙，已被占用"},
    {EAGAIN, u"设备暂时无法访问"},
    {EINVAL, u"设备不支持该设置"},
    {EBADF, u"文件或设备已关闭"},
    {EPIPE, u"读取的一方已关闭"},
    {ENAMETOOLONG, u"文件名太长"},
    {EMFILE, u"打开的文件太多"},
    {ETXTBSY, u"文件正被使用"},
    {ELOOP, u"符号链接的层数太多"},
};
#endif

// Words of Qt's own for what the system does not call an error.
struct QtText {
    // The translation context Qt files the text under; with a wrong one, translate() returns the
    // English unchanged and a translated text no longer matches.
    const char* context;
    const char* text;
    const char16_t* reason;
};

constexpr QtText kQtTexts[] = {
    {"QIODevice", "file to open is a directory", u"这是一个文件夹，不是文件"},
    {"QSaveFile", "Filename refers to a directory", u"这是一个文件夹，不是文件"},
};

}  // namespace

bool systemSaidSomething(const QString& systemText) {
    const QString text = systemText.trimmed();
    // Both forms are compared because the text may have been made with or without Qt's
    // translations loaded.
    return !text.isEmpty() && text != QLatin1String("Unknown error") &&
           text != QCoreApplication::translate("QIODevice", "Unknown error");
}

QString systemErrorReason(const QString& systemText) {
    const QString text = systemText.trimmed();
    if (!systemSaidSomething(text)) {
        return {};
    }
    for (const Known& known : kKnown) {
        // The whole text must match, so words added around it, such as a file name, prevent
        // recognition.
        if (text == qt_error_string(known.code)) {
            return QString::fromUtf16(known.reason);
        }
    }
    for (const QtText& own : kQtTexts) {
        if (text == QLatin1String(own.text) ||
            text == QCoreApplication::translate(own.context, own.text)) {
            return QString::fromUtf16(own.reason);
        }
    }
    return {};
}

QString systemErrorText(const QString& systemText, const QString& fallback) {
    const QString reason = systemErrorReason(systemText);
    const QString said = reason.isEmpty() ? fallback : reason;
    // A silent text also gave no reason above, so `said` is the fallback here.
    if (!systemSaidSomething(systemText)) {
        return said;
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside `said` stays literal.
    return QStringLiteral("%1（系统信息：%2）").arg(said, systemText.trimmed());
}
