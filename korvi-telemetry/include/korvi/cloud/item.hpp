// One cloud operation waiting in the outbox, and its file form: compact JSON tagged by "kind".
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/common/result.hpp"

namespace korvi {

namespace items {
struct Patch {
    std::string path;
    nlohmann::json body;
    bool operator==(const Patch&) const = default;
};
struct Put {
    std::string path;
    nlohmann::json body;
    bool operator==(const Put&) const = default;
};
struct Delete {
    std::string path;
    bool operator==(const Delete&) const = default;
};
struct EndLive {
    std::string path;
    std::string status;
    bool operator==(const EndLive&) const = default;
};
struct Upload {
    std::string object;
    std::string blob;
    std::string meta;
    nlohmann::json then;
    bool operator==(const Upload&) const = default;
};
struct DeleteProject {
    std::string object;
    std::vector<std::string> paths;
    bool operator==(const DeleteProject&) const = default;
};
struct Preview {
    std::string document;
    nlohmann::json fields;
    bool operator==(const Preview&) const = default;
};
}  // namespace items

struct Item {
    std::variant<items::Patch, items::Put, items::Delete, items::EndLive, items::Upload,
                 items::DeleteProject, items::Preview>
        value;
    bool operator==(const Item&) const = default;

    // {"kind":...,fields in order}, no white space anywhere.
    std::string serialize() const;
    // The whole file; fails with the reader's message naming what is wrong.
    static Result<Item> from_json(std::string_view bytes);
    // The tag's variant index, or the unknown-variant message listing the seven tags.
    static Result<std::size_t> variant_from_name(std::string_view name);
};

}  // namespace korvi
