/*
 * Applies and undoes the service's encodings on message data. encode picks one step from the
 * value's type and the framing. decode removes steps from the right end of the encoding text with
 * undo, and stops at the first step that fails or is unknown.
 */
#include "realtime/MessageEncoding.h"

#include <QByteArray>

#include "rtc/JsonReader.h"

namespace marv::realtime {

namespace {

// Returns the data with one named step undone. Returns none when the step is unknown or does not
// fit the data's type, for example "base64" on binary data.
std::optional<nlohmann::json> undo(const std::string& step, const nlohmann::json& data) {
    if (step == "json" && data.is_string()) {
        // Any member writes this text; its nesting is bounded like every other outside JSON, since
        // presence and message data are copied level by level later on.
        return rtc::JsonReader::parseStrict(data.get_ref<const std::string&>());
    }
    if (step == "base64" && data.is_string()) {
        const auto& text = data.get_ref<const std::string&>();
        auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        // AbortOnBase64DecodingErrors makes any character outside the base64 alphabet give a false
        // result, which stops the decoding.
        if (!result) {
            return std::nullopt;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(result.decoded.constData());
        return nlohmann::json::binary(
            std::vector<std::uint8_t>(bytes, bytes + result.decoded.size()));
    }
    if (step == "utf-8") {
        if (data.is_binary()) {
            const auto& bytes = data.get_binary();
            // The bytes go into the string exactly as they are.
            return nlohmann::json(std::string(bytes.begin(), bytes.end()));
        }
        if (data.is_string()) {
            return data;
        }
    }
    return std::nullopt;
}

}  // namespace

EncodedData MessageEncoding::encode(const nlohmann::json& data, ClientOptions::Format format) {
    if (data.is_null() || data.is_string()) {
        return {data, std::nullopt};
    }
    if (data.is_binary()) {
        if (format == ClientOptions::Format::MessagePack) {
            return {data, std::nullopt};
        }
        const auto& bytes = data.get_binary();
        const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        return {nlohmann::json(raw.toBase64().toStdString()), "base64"};
    }
    return {nlohmann::json(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
            "json"};
}

EncodedData MessageEncoding::decode(EncodedData wire) {
    if (!wire.encoding) {
        return wire;
    }
    std::string remaining = *wire.encoding;
    // Example: "utf-8/base64" undoes "base64" first, giving binary, then "utf-8", giving text.
    // With "json/cipher/base64" only "base64" is undone and "json/cipher" is left. An empty
    // encoding text skips the loop and becomes none below.
    while (!remaining.empty()) {
        const auto slash = remaining.rfind('/');
        const std::string step =
            slash == std::string::npos ? remaining : remaining.substr(slash + 1);
        auto decoded = undo(step, wire.data);
        if (!decoded) {
            break;
        }
        wire.data = std::move(*decoded);
        // Cutting at the slash drops the step just undone; with no slash, the whole text was a
        // single step.
        remaining.resize(slash == std::string::npos ? 0 : slash);
    }
    wire.encoding = remaining.empty() ? std::nullopt : std::optional<std::string>(remaining);
    return wire;
}

}  // namespace marv::realtime
