#include "views/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zantoro {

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
    if (static_cast<std::size_t>(bytes.size()) > kMaximumReadBytes) return std::nullopt;
    return bytes.toStdString();
}

std::optional<std::string> QtClipboard::readText() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) return std::nullopt;
    const QByteArray text = mime->text().toUtf8();
    if (static_cast<std::size_t>(text.size()) > kMaximumReadBytes) return std::nullopt;
    return text.toStdString();
}

}  // namespace zantoro
