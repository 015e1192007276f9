// The runtime's links: one line queue per open link id, kept by its sending end. Dropping an
// entry closes that queue, which is how a link worker is told to end.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "korvi/common/result.hpp"
#include "korvi/link/line_queue.hpp"
#include "korvi/protocol/link_types.hpp"

namespace korvi::runtime_detail {

class LinkMap {
  public:
    // Starts the worker of a new link with the receiving end of its queue.
    using Starter = std::function<Status(LinkId, const LinkTarget&, LineReceiver)>;

    // The entry is in place before this returns, so a line sent next reaches the new link;
    // an entry under the same id is replaced, which ends the older link.
    Status open(LinkId link, const LinkTarget& target, const Starter& start);
    // An unknown id changes nothing.
    void close(LinkId link);
    // Dropped when the id is unknown or its worker has gone.
    void send(LinkId link, std::string line);
    void clear() { senders_.clear(); }
    std::size_t size() const { return senders_.size(); }

  private:
    std::unordered_map<LinkId, LineSender> senders_;
};

}  // namespace korvi::runtime_detail
