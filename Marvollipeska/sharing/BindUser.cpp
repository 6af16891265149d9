#include "sharing/BindUser.h"

#include "backend/JsonHelper.h"

namespace marv::sharing {

namespace {

// A JSON string for a value: quote, backslash and control characters escaped, the rest kept as
// UTF-8. Values that are not valid UTF-8 have their bad bytes replaced rather than failing, so a
// record is always produced.
std::string quoted(const std::string& value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

}  // namespace

std::string BindUser::toJson() const {
    return "{\"id\":" + quoted(id) + ",\"name\":" + quoted(name) + ",\"role\":" + quoted(role) +
           ",\"mhistory\":" + quoted(mhistory) + "}";
}

nlohmann::json BindUser::toDictionary() const {
    return nlohmann::json::object(
        {{"id", id}, {"name", name}, {kDictionaryRoleKey, role}, {"mhistory", mhistory}});
}

BindUser BindUser::fromJson(const std::string& text) {
    BindUser user;
    auto object = backend::JsonHelper::jsonToDictionary(text);
    if (!object) {
        return user;
    }
    user.id = textOf(*object, "id");
    user.name = textOf(*object, "name");
    user.role = textOf(*object, "role");
    user.mhistory = textOf(*object, "mhistory");
    return user;
}

}  // namespace marv::sharing
