#include "views/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zantoro {

namespace {

// Content is there but too large: what is handed on is only just too large for any reader, which refuses
// it as unreadable (not as an empty clipboard) without the whole of it being copied.
std::string tooLarge(const QByteArray& bytes) {
    return bytes.left(static_cast<qsizetype>(QtClipboard::kMaximumReadBytes + 1)).toStdString();
}

}  // namespace

void QtClipboard::write(std::string_view customType, std::string data, std::string plainText) {
    auto* mime = new QMimeData;
    mime->setData(QString::fromUtf8(customType.data(), static_cast<qsizetype>(customType.size())),
                  QByteArray::fromStdString(data));
    mime->setText(QString::fromStdString(plainText));
    QGuiApplication::clipboard()->setMimeData(mime);
}

void QtClipboard::writeText(std::string plainText) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(plainText));
}

std::optional<std::string> QtClipboard::read(std::string_view customType) const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    const QString type = QString::fromUtf8(customType.data(), static_cast<qsizetype>(customType.size()));
    if (!mime || !mime->hasFormat(type)) return std::nullopt;
    const QByteArray bytes = mime->data(type);
    if (static_cast<std::size_t>(bytes.size()) > kMaximumReadBytes) return tooLarge(bytes);
    return bytes.toStdString();
}

std::optional<std::string> QtClipboard::readText() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) return std::nullopt;
    const QByteArray text = mime->text().toUtf8();
    if (static_cast<std::size_t>(text.size()) > kMaximumReadBytes) return tooLarge(text);
    return text.toStdString();
}

}  // namespace zantoro
