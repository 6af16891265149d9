/*
 * Converts one WebSocket frame between bytes and an nlohmann JSON tree, in either JSON or
 * MessagePack framing. decode checks the frame's size first, then either parses JSON text under a
 * depth-checking callback, or unpacks MessagePack under count and depth limits and walks the
 * unpacked object with fromMsgpack. Every failure, whether thrown or returned, ends as an empty
 * optional. encode either dumps compact JSON text or walks the tree with toMsgpack into a buffer.
 * Both walkers recurse once per nesting level.
 */
#include "realtime/FrameCodec.h"

#include <msgpack.hpp>
#include <string>

#include "realtime/RealtimeTexts.h"

namespace marv::realtime {

namespace {

// Recurses with depth one higher per array or map level, so the root is depth 0 and any value
// reached at depth 33 is refused. A child that fails empties the whole result, so no partial tree
// is returned.
std::optional<nlohmann::json> fromMsgpack(const msgpack::object& object, std::size_t depth) {
    if (depth > FrameCodec::maxDepth) {
        return std::nullopt;
    }
    switch (object.type) {
        case msgpack::type::NIL:
            return nlohmann::json(nullptr);
        case msgpack::type::BOOLEAN:
            return nlohmann::json(object.via.boolean);
        case msgpack::type::POSITIVE_INTEGER:
            return nlohmann::json(object.via.u64);
        case msgpack::type::NEGATIVE_INTEGER:
            return nlohmann::json(object.via.i64);
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
            // msgpack keeps both float widths in f64, so a FLOAT32 reads as a double.
            return nlohmann::json(object.via.f64);
        case msgpack::type::STR:
            return nlohmann::json(std::string(object.via.str.ptr, object.via.str.size));
        // The bytes are copied because the unpacked object's memory belongs to the handle in
        // decode, which is gone once decode returns.
        case msgpack::type::BIN: {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(object.via.bin.ptr);
            return nlohmann::json::binary(
                std::vector<std::uint8_t>(bytes, bytes + object.via.bin.size));
        }
        case msgpack::type::ARRAY: {
            auto array = nlohmann::json::array();
            for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
                auto item = fromMsgpack(object.via.array.ptr[i], depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                array.push_back(std::move(*item));
            }
            return array;
        }
        case msgpack::type::MAP: {
            auto map = nlohmann::json::object();
            for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
                const auto& entry = object.via.map.ptr[i];
                // Only text keys fit a JSON object, so a map with any other key type fails the
                // whole frame.
                if (entry.key.type != msgpack::type::STR) {
                    return std::nullopt;
                }
                auto value = fromMsgpack(entry.val, depth + 1);
                if (!value) {
                    return std::nullopt;
                }
                // With a duplicate key, the value that comes last wins, because the assignment
                // replaces the earlier one.
                map[std::string(entry.key.via.str.ptr, entry.key.via.str.size)] = std::move(*value);
            }
            return map;
        }
        // EXT values and any other type end here as a failure.
        default:
            return std::nullopt;
    }
}

void toMsgpack(msgpack::packer<msgpack::sbuffer>& packer, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        // Discarded values only come from parser callbacks that drop items; they go out as nil,
        // like null.
        case nlohmann::json::value_t::discarded:
            packer.pack_nil();
            break;
        case nlohmann::json::value_t::boolean:
            value.get<bool>() ? packer.pack_true() : packer.pack_false();
            break;
        case nlohmann::json::value_t::number_integer:
            packer.pack_int64(value.get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            packer.pack_uint64(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            packer.pack_double(value.get<double>());
            break;
        case nlohmann::json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            packer.pack_str(static_cast<std::uint32_t>(text.size()));
            packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
            break;
        }
        case nlohmann::json::value_t::binary: {
            const auto& bytes = value.get_binary();
            packer.pack_bin(static_cast<std::uint32_t>(bytes.size()));
            packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size()));
            break;
        }
        case nlohmann::json::value_t::array:
            packer.pack_array(static_cast<std::uint32_t>(value.size()));
            for (const auto& item : value) {
                toMsgpack(packer, item);
            }
            break;
        case nlohmann::json::value_t::object:
            packer.pack_map(static_cast<std::uint32_t>(value.size()));
            // On a default nlohmann object, items() yields keys in sorted order, so the packed map
            // is sorted by key rather than kept in insertion order.
            for (const auto& [key, item] : value.items()) {
                packer.pack_str(static_cast<std::uint32_t>(key.size()));
                packer.pack_str_body(key.data(), static_cast<std::uint32_t>(key.size()));
                toMsgpack(packer, item);
            }
            break;
    }
}

}  // namespace

std::optional<nlohmann::json> FrameCodec::decode(std::span<const std::uint8_t> frame,
                                                 ClientOptions::Format format) {
    // The size check comes before any parsing, so an oversized frame is never read.
    if (frame.size() > maxFrameBytes) {
        return std::nullopt;
    }
    try {
        if (format == ClientOptions::Format::Json) {
            // The parser's callback sees the depth before building anything deeper.
            auto value = nlohmann::json::parse(
                frame.begin(), frame.end(),
                [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                    // Throwing from the callback stops the parse. The catch below turns this into
                    // an empty result, as it does for the parser's own errors on malformed text.
                    if (static_cast<std::size_t>(depth) > maxDepth) {
                        throw std::length_error(std::string(texts::kFrameTooDeep));
                    }
                    return true;
                });
            return value;
        }
        // Limits: counts cannot exceed the frame's own size, so a header that claims four
        // billion entries fails before anything is allocated for them.
        const msgpack::unpack_limit limit(frame.size(), frame.size(), frame.size(), frame.size(), 0,
                                          maxDepth);
        // unpack moves offset past the one value it read.
        std::size_t offset = 0;
        const auto handle = msgpack::unpack(reinterpret_cast<const char*>(frame.data()),
                                            frame.size(), offset, nullptr, nullptr, limit);
        // Any bytes left after that value, for example two values packed back to back, make the
        // frame invalid.
        if (offset != frame.size()) {
            return std::nullopt;
        }
        // handle.get() gives the root object, which stays valid while handle lives; handle lasts
        // until this call returns.
        return fromMsgpack(handle.get(), 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string FrameCodec::encode(const nlohmann::json& value, ClientOptions::Format format) {
    if (format == ClientOptions::Format::Json) {
        // Writes compact text with no indentation. Invalid UTF-8 in strings is replaced instead of
        // throwing, so encode does not fail on bad text.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    toMsgpack(packer, value);
    return std::string(buffer.data(), buffer.size());
}

}  // namespace marv::realtime
