/*
 * Parses JSON text into a Node tree by handing nlohmann's event parser a builder that receives one
 * call per value, key or container end. Values go through add(), which charges the budget and
 * attaches them to the innermost open container, while open() also pushes new containers on the
 * stack until their end event pops them. A handler that returns false stops the parse, and
 * parse_tree turns the recorded message into an error result.
 */
#include "json_value.hpp"

#include <cmath>

namespace korvi::wire {
namespace {

// Builds a Node tree from the parser's events. Only the innermost open container receives
// children, so the pointers to its ancestors stay valid while it grows.
class TreeBuilder {
  public:
    using json = nlohmann::json;

    // Each value costs one and keys are free: `[1,2]` needs a budget of 3, `{"a":1}` needs 2.
    TreeBuilder(Node& root, std::size_t max_values) : root_(root), budget_(max_values) {}

    bool null() { return add(Node{}) != nullptr; }
    bool boolean(bool b) {
        Node n;
        n.kind = Kind::boolean;
        n.boolean = b;
        return add(std::move(n)) != nullptr;
    }
    bool number_integer(json::number_integer_t i) {
        Node n;
        // Zero and above go to the unsigned kind, so Kind::negative means strictly below zero, as
        // in the nlohmann::json overload of kind().
        if (i < 0) {
            n.kind = Kind::negative;
            n.negative = i;
        } else {
            n.kind = Kind::unsigned_int;
            n.unsigned_int = static_cast<std::uint64_t>(i);
        }
        return add(std::move(n)) != nullptr;
    }
    bool number_unsigned(json::number_unsigned_t u) {
        Node n;
        n.kind = Kind::unsigned_int;
        n.unsigned_int = u;
        return add(std::move(n)) != nullptr;
    }
    bool number_float(json::number_float_t d, const std::string& source) {
        if (!std::isfinite(d)) return fail("number out of range: " + source);
        Node n;
        n.kind = Kind::floating;
        n.floating = d;
        // The source digits let whole_number_text recognise an oversized integer, which the double
        // alone could not show.
        n.text = source;
        return add(std::move(n)) != nullptr;
    }
    bool string(std::string& s) {
        Node n;
        n.kind = Kind::string;
        n.text = std::move(s);
        return add(std::move(n)) != nullptr;
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Kind::object); }
    bool key(std::string& k) {
        // The key event comes before its value, so the name waits here until add() stores the two
        // together; this keeps `keys` and `items` the same length.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() {
        // Growth by doubling leaves up to half of a long list unused; its members are closed
        // now, so nothing points into it.
        stack_.back()->items.shrink_to_fit();
        stack_.back()->keys.shrink_to_fit();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Kind::array); }
    bool end_array() {
        stack_.back()->items.shrink_to_fit();
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view what = ex.what();
        if (const auto close = what.find("] "); what.starts_with('[') && close != what.npos)
            what.remove_prefix(close + 2);
        return fail(std::string(what));
    }

    const std::string& error_text() const { return error_; }

  private:
    Node* add(Node n) {
        // Checked before anything is attached, so a refused value leaves the tree as it was.
        if (budget_ == 0) {
            fail("too many values");
            return nullptr;
        }
        --budget_;
        if (stack_.empty()) {
            root_ = std::move(n);
            return &root_;
        }
        Node& parent = *stack_.back();
        if (parent.kind == Kind::object) parent.keys.push_back(std::move(pending_key_));
        parent.items.push_back(std::move(n));
        return &parent.items.back();
    }
    bool open(Kind k) {
        // With 127 containers open one more is accepted, with 128 it is refused. The limit also
        // bounds how deep destroying the tree recurses.
        if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
        Node n;
        n.kind = k;
        Node* added = add(std::move(n));
        if (!added) return false;
        stack_.push_back(added);
        return true;
    }
    bool fail(std::string text) {
        // Keeps the first message, which is nearest to the cause.
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    Node& root_;
    std::size_t budget_;
    std::vector<Node*> stack_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

Result<Node> parse_tree(std::string_view text, std::size_t max_values) {
    Node root;
    TreeBuilder builder(root, max_values);
    bool ok = false;
    // Exceptions thrown during the parse, such as a failed allocation, become an error result too.
    try {
        // The final `true` asks for strict parsing, which refuses text after the first value.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return error(e.what());
    }
    if (!ok) return error(builder.error_text().empty() ? "malformed JSON" : builder.error_text());
    return root;
}

}  // namespace korvi::wire
