#include "sharing/ScreenShareMessage.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "backend/JsonUtil.h"

namespace marv::sharing {

namespace {

using nlohmann::json;

constexpr std::array<const char*, 7> kRequiredKeys = {"action", "posX",   "posY",      "key",
                                                      "orginX", "orginY", "hasControl"};

// Numbers beyond the float range have no nearest float: they would become infinities that the
// pointer injection cannot place, so they count as unusable.
std::optional<float> readFloat(const json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    auto number = static_cast<float>(value.get<double>());
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// Integers may arrive written as whole floats ("3.0"); those count, fractions do not.
std::optional<std::int64_t> readInteger(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 is exactly representable as a double and is the first value out of range.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -0x1p63 &&
            number < 0x1p63) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

std::optional<bool> readBool(const json& value) {
    if (!value.is_boolean()) {
        return std::nullopt;
    }
    return value.get<bool>();
}

template <typename T, typename Reader>
void take(const json& object, const char* key, T& field, Reader reader) {
    auto it = object.find(key);
    if (it == object.end()) {
        return;
    }
    if (auto value = reader(*it)) {
        field = *value;
    }
}

std::string floatText(float value) {
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
    if (std::isfinite(value) && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

ScreenShareMessage ScreenShareMessage::fromJson(const std::string& text) {
    ScreenShareMessage message;
    std::optional<json> object = backend::JsonUtil::jsonToDictionary(text);
    if (!object) {
        return message;
    }
    for (const char* key : kRequiredKeys) {
        if (!object->contains(key)) {
            return message;
        }
    }
    const json& action = (*object)["action"];
    if (action.is_string()) {
        message.action = action.get<std::string>();
    }
    if ((*object)["posX"].is_null() || (*object)["posY"].is_null()) {
        return message;
    }
    take(*object, "posX", message.posX, readFloat);
    take(*object, "posY", message.posY, readFloat);
    take(*object, "key", message.key, readInteger);
    take(*object, "orginX", message.orginX, readInteger);
    take(*object, "orginY", message.orginY, readInteger);
    take(*object, "hasControl", message.hasControl, readBool);
    take(*object, "isPresenter", message.isPresenter, readBool);
    take(*object, "bitRateScore", message.bitRateScore, readInteger);
    return message;
}

std::string ScreenShareMessage::toJson() const {
    // The action goes out as it is: this text only feeds the status line's debug echo.
    std::string text = "{\"action\":\"" + action + "\"";
    text += ",\"posX\":" + floatText(posX);
    text += ",\"posY\":" + floatText(posY);
    text += ",\"orginX\":" + std::to_string(orginX);
    text += ",\"orginY\":" + std::to_string(orginY);
    text += ",\"key\":" + std::to_string(key);
    text += ",\"hasControl\":";
    text += hasControl ? "true" : "false";
    text += "}";
    return text;
}

}  // namespace marv::sharing
