#include <korvi/engine/prompt.hpp>

#include <algorithm>

namespace korvi {

void PromptSlot::open(Prompt prompt) {
    if (open_) {
        queue_.push_back(std::move(prompt));
    } else {
        open_ = std::move(prompt);
    }
}

std::optional<Prompt> PromptSlot::take() {
    std::optional<Prompt> taken = std::move(open_);
    open_.reset();
    if (!queue_.empty()) {
        open_ = std::move(queue_.front());
        queue_.pop_front();
    }
    return taken;
}

bool PromptSlot::is_open(PromptKind kind) const {
    return open_ && kind_of(*open_) == kind;
}

bool PromptSlot::holds(PromptKind kind) const {
    return is_open(kind) || std::any_of(queue_.begin(), queue_.end(),
                                        [&](const Prompt& p) { return kind_of(p) == kind; });
}

bool PromptSlot::withdraw(PromptKind kind) {
    const auto before = queue_.size();
    std::erase_if(queue_, [&](const Prompt& p) { return kind_of(p) == kind; });
    bool removed = queue_.size() != before;
    if (is_open(kind)) {
        take();
        removed = true;
    }
    return removed;
}

}  // namespace korvi
