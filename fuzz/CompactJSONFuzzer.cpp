// The settings file takes a saved library's compact text as Qt's compact form on a quick reading,
// and lays it out indented by hand. Whatever that reading accepts must be what Qt writes back,
// byte for byte, and the layout must be Qt's indented one: else the file's bytes would change.

#include "FuzzCheck.h"

#include "platform/CompactJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    const bool compact = error.error == QJsonParseError::NoError && document.toJson(QJsonDocument::Compact) == text;
    if (isSurelyQtCompactJSON(text))
        FUZZ_CHECK(compact);
    if (compact) {
        QByteArray indented;
        appendIndentedJSON(text, 0, indented);
        FUZZ_CHECK_EQUAL(indented + '\n', document.toJson(QJsonDocument::Indented));
    }
    return 0;
}
